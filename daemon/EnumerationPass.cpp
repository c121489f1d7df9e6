#include "EnumerationPass.h"

#include "DaemonLog.h"
#include "DaemonStartup.h"
#include "DesktopNotification.h"
#include "DetachedThread.h"
#include "ManagerStarter.h"
#include "Pkcs11SlotManager.h"
#include "PlatformApi.h"
#include "ZVTokenExp_fundef.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

const uint64_t g_nPostions_init = 1;
const uint64_t g_nPostions_add = 2;
const uint64_t g_nPostions_del = 3;

std::atomic<uint64_t> g_dwDevCount{0};

namespace
{

constexpr int ENUM_ATTEMPTS = 15;
constexpr size_t DEVICE_NAME_SIZE = 260;
constexpr size_t TOKEN_INFO_SIZE = 208;
constexpr size_t TOKEN_LABEL_SIZE = 256;
constexpr uint64_t DEVICE_ATTR_NAME = 0;
constexpr uint64_t DEVICE_ATTR_SLOT = 4;
constexpr uint64_t CHANGE_REMOVED = 3;
constexpr uint64_t CHANGE_ADDED = 2;

static_assert(sizeof(CK_TOKEN_INFO) == TOKEN_INFO_SIZE, "the kernel's token information layout");

// The token kernel keeps one enumeration per process, and ZVToken_DestroyEnum
// ends it for every caller: a pass that ended it while an overlapping pass was
// still opening the keys of its listing would leave that pass's keys unwritten
// although their slots are then announced as added. So the kernel's
// enumeration belongs to one pass at a time, from the listing the pass uses to
// its end; the rest of the passes (announcement, waits, change queries) still
// overlap.
std::mutex g_enumerationMutex;

// One pass's announcement: notification, a pause for the token kernel to see
// the change, then the count.
void announceEvent(uint64_t position)
{
    if (position == g_nPostions_add)
    {
        sendSystemNotification(QStringLiteral("Device_Insert"));
        Sleep(1000);
        g_dwDevCount.fetch_add(1);
    }
    else if (position == g_nPostions_del)
    {
        sendSystemNotification(QStringLiteral("Device_Remove"));
        Sleep(1000);
        decrementDevCountIfAboveZero();
    }
}

// What became of one listed key.
enum class KeyPublication
{
    Written,
    // The kernel gave a slot number the table has none for: no try writes it.
    NoSuchSlot,
    // A call failed (open, attribute read, the slot table): another try may.
    Failed,
};

// Writes the slot record of one listed key.
KeyPublication publishKey(int i, ZVHANDLE handle, char (&name)[DEVICE_NAME_SIZE],
                          uint64_t& slotNumber)
{
    ZV_RV ret = ZVToken_OpenDeviceByHandle(handle);
    if (ret != 0)
    {
        DAEMON_LOG(0x1000, "threadEnumDevice()->ZVToken_OpenDeviceByHandle failed  i=%d,dwRet=%x",
                   i, static_cast<unsigned>(ret));
        return KeyPublication::Failed;
    }
    // Every key that was opened is closed before the next one is taken.
    struct CloseOnExit
    {
        ZVHANDLE h;
        ~CloseOnExit() { ZVToken_CloseDevice(h); }
    } closer{handle};

    std::memset(name, 0, sizeof(name));
    uint64_t length = sizeof(name);
    ret = pfn_ZVToken_GetDeviceAttr(handle, DEVICE_ATTR_NAME, name, &length);
    if (ret != 0 || length == 0)
    {
        DAEMON_LOG(0x1000, "DthreadEnumDevice()->CToken_GetDeviceName i=%d,dwRet=%x", i,
                   static_cast<unsigned>(ret));
        return KeyPublication::Failed;
    }
    // The kernel's name need not be terminated within the buffer.
    name[std::min<uint64_t>(length, sizeof(name) - 1)] = '\0';
    name[sizeof(name) - 1] = '\0';
    DAEMON_LOG(0x1000, "threadEnumDevice()->g_szDeviceName[i]=%s", name);

    CK_TOKEN_INFO tokenInfo;
    std::memset(&tokenInfo, 0, sizeof(tokenInfo));
    length = sizeof(tokenInfo);
    ret = ZVToken_GetTokenInfo(handle, &tokenInfo, &length);
    if (ret != 0)
    {
        DAEMON_LOG(0x1000, "threadEnumDevice()->ZVToken_GetTokenInfo i=%d,dwRet=%x", i,
                   static_cast<unsigned>(ret));
        return KeyPublication::Failed;
    }

    unsigned char label[TOKEN_LABEL_SIZE] = {};
    length = sizeof(label);
    ret = pfn_ZVToken_GetTokenLabel(handle, label, &length);
    if (ret != 0)
    {
        DAEMON_LOG(0x1000, "threadEnumDevice()->pfn_ZVToken_GetTokenLabel  dwRet=%x",
                   static_cast<unsigned>(ret));
        return KeyPublication::Failed;
    }

    length = sizeof(slotNumber);
    ret = pfn_ZVToken_GetDeviceAttr(handle, DEVICE_ATTR_SLOT, &slotNumber, &length);
    if (ret != 0)
    {
        DAEMON_LOG(0x1000, "threadEnumDevice()->ZVToken_GetDeviceSlotNO i=%d,dwRet=%x", i,
                   static_cast<unsigned>(ret));
        return KeyPublication::Failed;
    }

    int slot = 0;
    const bool slotExists = checkedSlotNumber(slotNumber, &slot) == 0;
    ret = slotExists ? SlotManagerAddSlotInfo(slot, name, &tokenInfo, handle, label)
                     : ZV_DAEMON_ERR_BAD_SLOT;
    if (ret != 0)
    {
        DAEMON_LOG(0x1000, "threadEnumDevice()->SlotManagerAddSlotInfo i=%d,dwRet=%x", i,
                   static_cast<unsigned>(ret));
        return slotExists ? KeyPublication::Failed : KeyPublication::NoSuchSlot;
    }
    return KeyPublication::Written;
}

// Steps 2 to 4 of a pass: enumerate until the kernel agrees with the USB count,
// then write every listed key's slot record.
void enumerateAndPublish(uint64_t position)
{
    ZVHANDLE keyList[KEY_LIST_CAPACITY] = {};
    uint64_t keyCount = KEY_LIST_CAPACITY;
    uint64_t allCount = KEY_LIST_CAPACITY;
    char deviceNames[KEY_LIST_CAPACITY][DEVICE_NAME_SIZE];
    uint64_t slotNumber = 0;
    bool enumerationOpen = false;
    // Held from the listing the pass goes on with until it has ended the
    // enumeration; the waits between attempts are made without it.
    std::unique_lock<std::mutex> enumeration(g_enumerationMutex, std::defer_lock);
    try
    {
        ZV_RV ret = 0;
        for (int attempt = 0; attempt < ENUM_ATTEMPTS; ++attempt)
        {
            Sleep(200);
            enumeration.lock();
            keyCount = KEY_LIST_CAPACITY;
            ret = ZVToken_EnumDeviceWithAllCount(&keyCount, keyList, &allCount);
            const uint64_t devCount = g_dwDevCount.load();
            bool agreed;
            if (position == g_nPostions_add)
            {
                DAEMON_LOG(0x1000,
                           "ADD threadEnumDevice()=======%d======= dwRet=%x,g_dwDevCount %d "
                           "dwDevCount %d dwDevAllCount %d\n\n",
                           attempt, static_cast<unsigned>(ret), static_cast<int>(devCount),
                           static_cast<int>(keyCount), static_cast<int>(allCount));
                agreed = ret == 0 && devCount == allCount;
            }
            else
            {
                DAEMON_LOG(0x1000,
                           "INIT/DEL threadEnumDevice()=======%d======= dwRet=%x,g_dwDevCount %d "
                           "dwDevCount %d dwDevAllCount %d\n\n",
                           attempt, static_cast<unsigned>(ret), static_cast<int>(devCount),
                           static_cast<int>(keyCount), static_cast<int>(allCount));
                agreed = devCount == allCount || devCount == keyCount;
            }
            if (agreed || attempt + 1 == ENUM_ATTEMPTS)
                break;
            enumeration.unlock();
        }
        if (position != g_nPostions_add && ret != 0 && g_dwDevCount.load() == allCount)
        {
            DAEMON_LOG(0x1000, "threadEnumDevice()->ZVToken_EnumDevice() failed dwRet=%x",
                       static_cast<unsigned>(ret));
            return;
        }

        DAEMON_LOG(0x1000,
                   "threadEnumDevice()->ZVToken_EnumDevice() sucessed g_dwDevCount=%d "
                   "dwDevCount=%d",
                   static_cast<int>(g_dwDevCount.load()), static_cast<int>(keyCount));
        if (keyCount == 0)
        {
            DAEMON_LOG(0x1000, "threadEnumDevice()->ZVToken_EnumDevice() dwDevCount == 0 ");
            ZVToken_DestroyEnum();
            return;
        }

        enumerationOpen = true;
        DAEMON_LOG(0x1000, "threadEnumDevice()->for() start-------->%d",
                   static_cast<int>(keyCount));
        const int listed = static_cast<int>(std::min<uint64_t>(keyCount, KEY_LIST_CAPACITY));
        for (int i = 0; i < listed; ++i)
        {
            // A key that fails is skipped and the others are still written.
            // All four slots are deliberately not cleared when the last key
            // fails: that would hide the keys that were just written.
            publishKey(i, keyList[i], deviceNames[i], slotNumber);
        }
        DAEMON_LOG(0x1000, "threadEnumDevice()->for() end<--------");
        enumerationOpen = false;
        ZVToken_DestroyEnum();
    }
    catch (...)
    {
        if (enumerationOpen)
            ZVToken_DestroyEnum();
    }
}

// Asks the kernel for the slots of one kind of change and posts them; returns
// the change count the query left (KEY_LIST_CAPACITY when it set none).
uint64_t postSlotChanges(uint64_t kind)
{
    uint64_t changeList[KEY_LIST_CAPACITY];
    std::fill(std::begin(changeList), std::end(changeList), ~uint64_t(0));
    uint64_t changeCount = KEY_LIST_CAPACITY;
    const ZV_RV ret = ZVToken_GetDeviceChange(kind, changeList, &changeCount);
    const char* tag = kind == CHANGE_REMOVED ? "DEL" : "ADD";
    DAEMON_LOG(0x1000, "%s~~ ZVToken_GetDeviceChange=%d and dwDevChangeSlotCount = %d", tag,
               static_cast<int>(ret), static_cast<int>(changeCount));
    if (ret != 0 || changeCount == 0)
        return changeCount;

    DAEMON_LOG(0x1000, "%s dwDevChangeSlotCount=%d", tag, static_cast<int>(changeCount));
    const uint64_t posted = std::min<uint64_t>(changeCount, KEY_LIST_CAPACITY);
    for (uint64_t k = 0; k < posted; ++k)
    {
        const uint64_t kernelSlot = changeList[k];
        DAEMON_LOG(0x1000, "SlotManagerSetSlotChanged() : dwSoltID=%d",
                   static_cast<int>(kernelSlot));
        int slot = 0;
        if (checkedSlotNumber(kernelSlot, &slot) != 0)
        {
            // Not a slot: narrowed to int it could name a real one.
            DAEMON_LOG(0x1000, "SlotManagerSetSlotChanged() dwSoltID=%llu refused, dwRet=%x",
                       static_cast<unsigned long long>(kernelSlot),
                       static_cast<unsigned>(ZV_DAEMON_ERR_BAD_SLOT));
            continue;
        }
        SlotManagerSetSlotChanged(static_cast<int>(kind), slot);
        if (kind == CHANGE_REMOVED)
            ZVToken_ClearMemInfo(kernelSlot, 1);
    }
    return changeCount;
}

} // namespace

void republishSlotTable()
{
    // The kernel's enumeration and the slot writes of a pass's listing are
    // one pass's at a time: a pass writing now finishes first.
    std::lock_guard<std::mutex> enumeration(g_enumerationMutex);
    // A publication that failed (a table that stays shrunk, a failing
    // kernel) is tried again every second: its lines come once.
    static bool retrying = false;
    if (!retrying)
        DAEMON_LOG(0x4000, "slot table not as published: publishing the keys again");
    const unsigned int restored = SlotManagerRestoreTable();
    if (restored != 0)
    {
        if (!retrying)
            DAEMON_LOG(0x4000, "slot table not usable (dwRet=%x): publishing again later",
                       restored);
        retrying = true;
        return;
    }
    bool written[ZV_SLOT_COUNT] = {};
    int failed = 0;
    bool enumerationOpen = false;
    try
    {
        ZVHANDLE keyList[KEY_LIST_CAPACITY] = {};
        uint64_t keyCount = KEY_LIST_CAPACITY;
        uint64_t allCount = KEY_LIST_CAPACITY;
        const ZV_RV ret = ZVToken_EnumDeviceWithAllCount(&keyCount, keyList, &allCount);
        if (ret != 0)
        {
            if (!retrying)
                DAEMON_LOG(0x4000, "threadEnumDevice()->ZVToken_EnumDevice() failed dwRet=%x",
                           static_cast<unsigned>(ret));
            retrying = true;
            return;
        }
        enumerationOpen = true;
        char deviceNames[KEY_LIST_CAPACITY][DEVICE_NAME_SIZE];
        const int listed = static_cast<int>(std::min<uint64_t>(keyCount, KEY_LIST_CAPACITY));
        for (int i = 0; i < listed; ++i)
        {
            uint64_t slotNumber = 0;
            // Written only with a checked slot number.
            const KeyPublication published = publishKey(i, keyList[i], deviceNames[i], slotNumber);
            if (published == KeyPublication::Written)
                written[slotNumber] = true;
            else if (published == KeyPublication::Failed)
                ++failed;
        }
        enumerationOpen = false;
        ZVToken_DestroyEnum();
    }
    catch (...)
    {
        if (enumerationOpen)
            ZVToken_DestroyEnum();
        retrying = true;
        return;
    }
    if (failed != 0)
    {
        // The keys written stay in the table; the whole publication, with
        // its notices, is made again at the next look.
        if (!retrying)
            DAEMON_LOG(0x4000, "slot table not published again: %d key(s) not written", failed);
        retrying = true;
        return;
    }
    retrying = false;
    int keys = 0;
    for (int slot = 0; slot < ZV_SLOT_COUNT; ++slot)
    {
        if (!written[slot])
            continue;
        ++keys;
        DAEMON_LOG(0x1000, "SlotManagerSetSlotChanged() : dwSoltID=%d", slot);
        SlotManagerSetSlotChanged(static_cast<int>(CHANGE_ADDED), slot);
    }
    SlotManagerTableRepublished();
    DAEMON_LOG(0x4000, "slot table published again: %d key(s)", keys);
}

uint64_t checkedSlotNumber(uint64_t kernelSlot, int* slot)
{
    if (kernelSlot > 3)
        return ZV_DAEMON_ERR_BAD_SLOT;
    *slot = static_cast<int>(kernelSlot);
    return 0;
}

uint64_t decrementDevCountIfAboveZero()
{
    uint64_t current = g_dwDevCount.load();
    // Two removals at once must not both see 1 and wrap the count below 0.
    while (current > 0 && !g_dwDevCount.compare_exchange_weak(current, current - 1))
    {
    }
    return current > 0 ? current - 1 : 0;
}

int runThreadEnumDevice(int position)
{
    const uint64_t* pPosition = position == 2   ? &g_nPostions_add
                                : position == 3 ? &g_nPostions_del
                                                : &g_nPostions_init;
    return startDetached([pPosition] { threadEnumDevice(pPosition); }) ? 0 : -1;
}

int threadEnumDevice(const uint64_t* pPosition)
{
    const uint64_t position = *pPosition;
    announceEvent(position);
    DAEMON_LOG(0x1000, "#############----enter threadEnumDevice *pPostion=%d----############",
               static_cast<int>(position));

    enumerateAndPublish(position);

    postSlotChanges(CHANGE_REMOVED);
    const uint64_t addedCount = postSlotChanges(CHANGE_ADDED);

    DAEMON_LOG(0x1000, "#############----leave threadEnumDevice()----############\n\n\n");

    // A failed query that left the count at its capacity still counts as
    // "added": the key manager is started rather than missed.
    if (addedCount != 0)
    {
        const ManagerToolRequest request{MANAGER_TOOL_START, g_canAutoShowUkeyManagerTool};
        runThreadManagerTool(request);
    }
    return 0;
}
