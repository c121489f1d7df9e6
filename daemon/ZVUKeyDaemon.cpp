/*
 * Runs the key daemon: it loads the utility, token and UI-extension libraries, counts the
 * supported USB keys, then keeps the slot table in step with keys as they come and go.
 * InitResource counts the keys present, starts the hot-plug thread and a first enumeration pass,
 * and each libusb arrival or departure starts another pass on its own detached thread. A pass
 * announces the change and adjusts g_dwDevCount, retries the token library's enumeration until its
 * count agrees, writes each listed key's slot record, posts the slots reported removed or added,
 * and may start the key manager tool. A signal sets g_nThreadExit, which ends the hot-plug loop.
 */
#include "ZVUKeyDaemon.h"

#include "Language.h"
#include "PlatformApi.h"
#include "Pkcs11SlotManager.h"
#include "ZVBrand.h"
#include "ZVLog.h"
#include "ZVTokenExp_fundef.h"
#include "ZVUIExtend_fundef.h"
#include "ZVUtil_fundef.h"
#include "common_function.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <libusb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <unistd.h>

// Log source names: the program entry logs as "main", the module as
// "ZVUKeyDaemon"; the daemon's lines go to zvdaemon_log.log.
#define MAIN_LOG(level, ...) ZVLog::DaemonWriteLog(level, "main", __LINE__, __VA_ARGS__)
// __LINE__ expands where the macro is used, so each log line carries the caller's line, not this
// one.
#define DAEMON_LOG(level, ...) ZVLog::DaemonWriteLog(level, "ZVUKeyDaemon", __LINE__, __VA_ARGS__)

// Pass kinds: runThreadEnumDevice maps 2 to add, 3 to delete and any other value to init; the
// callbacks pass these constants' addresses, which stay valid for the process's life.
const uint64_t g_nPostions_init = 1;
const uint64_t g_nPostions_add = 2;
const uint64_t g_nPostions_del = 3;

// The daemon's count of supported keys on the bus: raised by runEnumDevice and each add pass,
// lowered but never below zero by each delete pass, and compared with the token library's counts
// during enumeration.
std::atomic<uint64_t> g_dwDevCount{0};
// Read from the configuration in InitResource; decides whether the manager tool is started with or
// without -sys.
bool g_canAutoShowUkeyManagerTool = false;
// Entry count and buffer filled by getSystemSupportDeviceInfo; the buffer holds count ×
// CCID_DEVICE_INFO_SIZE bytes, or is null for a count of 0.
uint64_t g_dwEnumInfoCount = 0;
std::unique_ptr<unsigned char[]> g_pEnumInfo;
// Reset to 0 at the start of openAndRunPinDialog and set to the opened key's handle just before
// the dialog; it keeps that value after the key is closed.
uint64_t g_szHandles = 0;

namespace
{

// A key counts as supported only when both ids match (isSupportedKey); the hot-plug registrations
// filter on the same pair.
constexpr uint16_t SUPPORTED_VENDOR_ID = 0x2EC9;
constexpr uint16_t SUPPORTED_PRODUCT_ID = 0x1001;

// Capacity of the key and change lists handed to the token library; counts it returns are clamped
// to this before any indexing.
constexpr int KEY_LIST_CAPACITY = 10;
// With a 200 ms pause before each attempt, a pass waits at most about 15 × 200 ms = 3 s for the
// counts to agree.
constexpr int ENUM_ATTEMPTS = 15;
constexpr size_t DEVICE_NAME_SIZE = 260;
constexpr size_t TOKEN_INFO_SIZE = 208;
constexpr size_t TOKEN_LABEL_SIZE = 256;
// Attribute selectors passed to pfn_ZVToken_GetDeviceAttr for the name and the slot number.
constexpr uint64_t DEVICE_ATTR_NAME = 0;
constexpr uint64_t DEVICE_ATTR_SLOT = 4;
// Change kinds for ZVToken_GetDeviceChange and SlotManagerSetSlotChanged.
constexpr uint64_t CHANGE_REMOVED = 3;
constexpr uint64_t CHANGE_ADDED = 2;
// The ManagerToolRequest operation that makes startOrStopUkeyManagerTool launch the tool; any
// other value only checks once.
constexpr uint64_t MANAGER_TOOL_START = 2;
// pgrep gets up to 30 s to finish before it is killed.
constexpr int PGREP_TIMEOUT_MS = 30000;

// The memset and length given to ZVToken_GetTokenInfo rely on this exact size.
static_assert(sizeof(CK_TOKEN_INFO) == TOKEN_INFO_SIZE, "the kernel's token information layout");

// Holds a reference on libusb's default context for one scope.
class DefaultUsbContext
{
public:
    // Only a successful libusb_init is matched by libusb_exit.
    DefaultUsbContext() : m_result(libusb_init(nullptr)) {}
    ~DefaultUsbContext()
    {
        if (m_result >= 0)
            libusb_exit(nullptr);
    }
    DefaultUsbContext(const DefaultUsbContext&) = delete;
    DefaultUsbContext& operator=(const DefaultUsbContext&) = delete;
    int result() const { return m_result; }

private:
    int m_result;
};

// The list of USB devices, freed (with its references) when it goes.
class UsbDeviceList
{
public:
    // A negative count means listing failed: nothing is freed and loops over count() run zero
    // times.
    UsbDeviceList() : m_count(libusb_get_device_list(nullptr, &m_list)) {}
    ~UsbDeviceList()
    {
        if (m_count >= 0 && m_list != nullptr)
            libusb_free_device_list(m_list, 1);
    }
    UsbDeviceList(const UsbDeviceList&) = delete;
    UsbDeviceList& operator=(const UsbDeviceList&) = delete;
    ssize_t count() const { return m_count; }
    // Unchecked: i must be within [0, count()).
    libusb_device* at(ssize_t i) const { return m_list[i]; }

private:
    libusb_device** m_list = nullptr;
    ssize_t m_count;
};

// Starts a detached thread; false when the system refused one.
template <typename Function> bool startDetached(Function&& body)
{
    // std::thread's constructor throws std::system_error when no thread can be made; that becomes
    // false so callers return -1. The thread is never joined, so the body must own everything it
    // uses, as the by-value lambda captures below do.
    try
    {
        std::thread(std::forward<Function>(body)).detach();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool isSupportedKey(const libusb_device_descriptor& desc)
{
    return desc.idVendor == SUPPORTED_VENDOR_ID && desc.idProduct == SUPPORTED_PRODUCT_ID;
}

// Writes the signal line with nothing but async-signal-safe calls.
void writeSignalLine(int signum)
{
    // The prefix is 36 characters; a sign, at most 10 digits and the newline bring it to 48, under
    // the 64 bytes.
    char line[64] = "+DEBUG: main receSignal(). signum = ";
    size_t len = std::strlen(line);
    char digits[12];
    size_t n = 0;
    // Negating in unsigned arithmetic handles INT_MIN, whose magnitude 2147483648 does not fit in
    // int.
    unsigned value =
        signum < 0 ? 0u - static_cast<unsigned>(signum) : static_cast<unsigned>(signum);
    // Digits come out least significant first and are reversed below: 42 is stored as '2','4' and
    // written as "42".
    do
    {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < sizeof(digits));
    if (signum < 0)
        line[len++] = '-';
    while (n > 0)
        line[len++] = digits[--n];
    line[len++] = '\n';
    // write may be called from a signal handler where printf may not; its result is dropped since
    // a handler has nowhere to report it.
    ssize_t ignored = write(STDOUT_FILENO, line, len);
    (void)ignored;
}

// Turns one libusb event into a pass of the given kind; position points at one of the g_nPostions
// constants. Returning 0 keeps the callback registered.
int hotplug_callback_common(libusb_device* device, const uint64_t* position, const char* logText)
{
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(device, &desc) < 0)
    {
        std::fputs("Error getting device descriptor\n", stderr);
        // The registration matched the supported ids before calling us, so the
        // event is the supported key's even without its descriptor.
        desc.idVendor = SUPPORTED_VENDOR_ID;
        desc.idProduct = SUPPORTED_PRODUCT_ID;
    }
    if (isSupportedKey(desc))
    {
        DAEMON_LOG(0x1000, "%s", logText);
        // This runs inside libusb_handle_events on the hot-plug thread, so the pass is started on
        // its own thread rather than run here.
        runThreadEnumDevice(static_cast<int>(*position));
    }
    return 0;
}

// Arrival callback; the user-data pointer is not used.
int LIBUSB_CALL hotplug_callback(libusb_context*, libusb_device* device, libusb_hotplug_event,
                                 void*)
{
    return hotplug_callback_common(device, &g_nPostions_add, "---------runThreadEnumDevice(ADD)");
}

int LIBUSB_CALL hotplug_callback_detach(libusb_context*, libusb_device* device,
                                        libusb_hotplug_event, void*)
{
    return hotplug_callback_common(device, &g_nPostions_del, "---------runThreadEnumDevice(DEL)");
}

// One pass's announcement: notification, a pause for the token kernel to see
// the change, then the count.
void announceEvent(uint64_t position)
{
    // The 1 s pause comes before the count changes, giving the token library time to see the key
    // before enumeration compares counts. Init passes neither notify nor change the count, which
    // runEnumDevice already set.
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
        // Lowers the count without going below zero even when two removal passes race.
        decrementDevCountIfAboveZero();
    }
}

// Writes the slot record of one listed key; true when it was written.
bool publishKey(int i, ZVHANDLE handle, char (&name)[DEVICE_NAME_SIZE], uint64_t& slotNumber)
{
    ZV_RV ret = ZVToken_OpenDeviceByHandle(handle);
    if (ret != 0)
    {
        DAEMON_LOG(0x1000, "threadEnumDevice()->ZVToken_OpenDeviceByHandle failed  i=%d,dwRet=%x",
                   i, static_cast<unsigned>(ret));
        return false;
    }
    // Every key that was opened is closed before the next one is taken.
    struct CloseOnExit
    {
        ZVHANDLE h;
        ~CloseOnExit() { ZVToken_CloseDevice(h); }
    } closer{handle};

    std::memset(name, 0, sizeof(name));
    // length goes in as the buffer size and comes back as the name's length; zero is treated as
    // failure.
    uint64_t length = sizeof(name);
    ret = pfn_ZVToken_GetDeviceAttr(handle, DEVICE_ATTR_NAME, name, &length);
    if (ret != 0 || length == 0)
    {
        DAEMON_LOG(0x1000, "DthreadEnumDevice()->CToken_GetDeviceName i=%d,dwRet=%x", i,
                   static_cast<unsigned>(ret));
        return false;
    }
    // The kernel's name need not be terminated within the buffer.
    name[std::min<uint64_t>(length, sizeof(name) - 1)] = '\0';
    // Keeps the last byte a terminator in every case: for a length of 10 the line above ends the
    // name at index 10 and this one still zeroes index 259.
    name[sizeof(name) - 1] = '\0';
    DAEMON_LOG(0x1000, "threadEnumDevice()->g_szDeviceName[i]=%s", name);

    CK_TOKEN_INFO tokenInfo;
    std::memset(&tokenInfo, 0, sizeof(tokenInfo));
    // Reset to the structure's size, since the name call changed length.
    length = sizeof(tokenInfo);
    ret = ZVToken_GetTokenInfo(handle, &tokenInfo, &length);
    if (ret != 0)
    {
        DAEMON_LOG(0x1000, "threadEnumDevice()->ZVToken_GetTokenInfo i=%d,dwRet=%x", i,
                   static_cast<unsigned>(ret));
        return false;
    }

    unsigned char label[TOKEN_LABEL_SIZE] = {};
    length = sizeof(label);
    ret = pfn_ZVToken_GetTokenLabel(handle, label, &length);
    if (ret != 0)
    {
        DAEMON_LOG(0x1000, "threadEnumDevice()->pfn_ZVToken_GetTokenLabel  dwRet=%x",
                   static_cast<unsigned>(ret));
        return false;
    }

    // The slot number is read as a full uint64_t and range-checked before narrowing to int.
    length = sizeof(slotNumber);
    ret = pfn_ZVToken_GetDeviceAttr(handle, DEVICE_ATTR_SLOT, &slotNumber, &length);
    if (ret != 0)
    {
        DAEMON_LOG(0x1000, "threadEnumDevice()->ZVToken_GetDeviceSlotNO i=%d,dwRet=%x", i,
                   static_cast<unsigned>(ret));
        return false;
    }

    int slot = 0;
    // Only slots 0 to 3 reach the slot table; any other number is refused with
    // ZV_DAEMON_ERR_BAD_SLOT and the key is not written.
    ret = checkedSlotNumber(slotNumber, &slot);
    if (ret == 0)
        ret = SlotManagerAddSlotInfo(slot, name, &tokenInfo, handle, label);
    if (ret != 0)
    {
        DAEMON_LOG(0x1000, "threadEnumDevice()->SlotManagerAddSlotInfo i=%d,dwRet=%x", i,
                   static_cast<unsigned>(ret));
        return false;
    }
    return true;
}

// Steps 2 to 4 of a pass: enumerate until the kernel agrees with the USB count,
// then write every listed key's slot record.
void enumerateAndPublish(uint64_t position)
{
    // Zero-filled so an entry the library leaves unset holds a null handle.
    ZVHANDLE keyList[KEY_LIST_CAPACITY] = {};
    uint64_t keyCount = KEY_LIST_CAPACITY;
    uint64_t allCount = KEY_LIST_CAPACITY;
    char deviceNames[KEY_LIST_CAPACITY][DEVICE_NAME_SIZE];
    uint64_t slotNumber = 0;
    bool enumerationOpen = false;
    try
    {
        ZV_RV ret = 0;
        for (int attempt = 0; attempt < ENUM_ATTEMPTS; ++attempt)
        {
            Sleep(200);
            // Reset before every call because the library overwrites it with the number it listed.
            keyCount = KEY_LIST_CAPACITY;
            ret = ZVToken_EnumDeviceWithAllCount(&keyCount, keyList, &allCount);
            const uint64_t devCount = g_dwDevCount.load();
            if (position == g_nPostions_add)
            {
                DAEMON_LOG(0x1000,
                           "ADD threadEnumDevice()=======%d======= dwRet=%x,g_dwDevCount %d "
                           "dwDevCount %d dwDevAllCount %d\n\n",
                           attempt, static_cast<unsigned>(ret), static_cast<int>(devCount),
                           static_cast<int>(keyCount), static_cast<int>(allCount));
                // An add pass stops only on a successful call whose total matches the USB count:
                // if the count is 2 after an insertion and the library still reports 1, it
                // retries, up to 15 times.
                if (ret == 0 && devCount == allCount)
                    break;
            }
            else
            {
                DAEMON_LOG(0x1000,
                           "INIT/DEL threadEnumDevice()=======%d======= dwRet=%x,g_dwDevCount %d "
                           "dwDevCount %d dwDevAllCount %d\n\n",
                           attempt, static_cast<unsigned>(ret), static_cast<int>(devCount),
                           static_cast<int>(keyCount), static_cast<int>(allCount));
                // Init and delete passes stop once either the listed or the total count matches,
                // whatever the return code: after one of two keys is removed the count is 1, and
                // the pass stops when the library lists 1.
                if (devCount == allCount || devCount == keyCount)
                    break;
            }
        }
        // After the retries, a non-add pass that failed yet agreed on the total ends here; every
        // other outcome goes on to publish what was listed.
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
        // No key listed: the enumeration is closed and no slot record is written.
        if (keyCount == 0)
        {
            DAEMON_LOG(0x1000, "threadEnumDevice()->ZVToken_EnumDevice() dwDevCount == 0 ");
            ZVToken_DestroyEnum();
            return;
        }

        // From here on a throw must still close the enumeration, which the catch below does.
        enumerationOpen = true;
        DAEMON_LOG(0x1000, "threadEnumDevice()->for() start-------->%d",
                   static_cast<int>(keyCount));
        // keyCount comes from the library and may exceed the array, so at most 10 entries are
        // read.
        const int listed = static_cast<int>(std::min<uint64_t>(keyCount, KEY_LIST_CAPACITY));
        for (int i = 0; i < listed; ++i)
        {
            // A key that fails is skipped and the others are still written.
            // All four slots are deliberately not cleared when the last key
            // fails: that would hide the keys that were just written.
            publishKey(i, keyList[i], deviceNames[i], slotNumber);
        }
        DAEMON_LOG(0x1000, "threadEnumDevice()->for() end<--------");
        // Cleared before the destroy call so a throw from it is not followed by a second destroy.
        enumerationOpen = false;
        ZVToken_DestroyEnum();
    }
    catch (...)
    {
        // No exception leaves the detached thread, where it would call std::terminate; the
        // enumeration is closed only if publishing had begun.
        if (enumerationOpen)
            ZVToken_DestroyEnum();
    }
}

// Asks the kernel for the slots of one kind of change and posts them; returns
// the change count the query left (KEY_LIST_CAPACITY when it set none).
uint64_t postSlotChanges(uint64_t kind)
{
    uint64_t changeList[KEY_LIST_CAPACITY];
    // All-ones entries are refused by checkedSlotNumber, so an entry the library does not fill is
    // never taken as slot 0.
    std::fill(std::begin(changeList), std::end(changeList), ~uint64_t(0));
    // Goes in as the list's capacity; a call that does not set it leaves 10, which
    // threadEnumDevice treats as a change.
    uint64_t changeCount = KEY_LIST_CAPACITY;
    const ZV_RV ret = ZVToken_GetDeviceChange(kind, changeList, &changeCount);
    const char* tag = kind == CHANGE_REMOVED ? "DEL" : "ADD";
    DAEMON_LOG(0x1000, "%s~~ ZVToken_GetDeviceChange=%d and dwDevChangeSlotCount = %d", tag,
               static_cast<int>(ret), static_cast<int>(changeCount));
    // A failed query still returns the count it left, so a failure that did not touch it reads as
    // 10 changes.
    if (ret != 0 || changeCount == 0)
        return changeCount;

    DAEMON_LOG(0x1000, "%s dwDevChangeSlotCount=%d", tag, static_cast<int>(changeCount));
    // At most 10 entries are read whatever count the library gives.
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

// One check of the key manager's process: the number of running ones.
int countRunningManagerTools()
{
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral(ZV_MANAGER_NAME)});
    // Returns after 30 s at most; a pgrep still running then is killed below so the child ends
    // before the QProcess goes out of scope.
    pgrep.waitForFinished(PGREP_TIMEOUT_MS);
    // pgrep prints one PID per line; a pgrep that never started or printed nothing counts as 0.
    const int count = countRunningProcesses(pgrep.readAllStandardOutput());
    if (pgrep.state() != QProcess::NotRunning)
    {
        pgrep.kill();
        pgrep.waitForFinished(1000);
    }
    return count;
}

// Proceeds only when exactly one key is listed; any other number returns 0x10000001 without
// opening anything. A token library error is returned as is, otherwise the dialog's result.
uint64_t openAndRunPinDialog(uint64_t pinType, bool change)
{
    g_szHandles = 0;
    ZVHANDLE keyList[KEY_LIST_CAPACITY] = {};
    uint64_t count = KEY_LIST_CAPACITY;
    ZV_RV ret = ZVToken_EnumDevice(&count, keyList);
    if (ret != 0)
    {
        DAEMON_LOG(0x1000, "threadEnumDevice()->ZVToken_EnumDevice() failed dwRet=%x",
                   static_cast<unsigned>(ret));
        return ret;
    }
    if (count != 1)
        return 0x10000001;
    ret = ZVToken_OpenDeviceByHandle(keyList[0]);
    if (ret != 0)
    {
        DAEMON_LOG(0x1000, "threadEnumDevice()->ZVToken_OpenDeviceByHandle failed ,dwRet=%x",
                   static_cast<unsigned>(ret));
        return ret;
    }
    g_szHandles = reinterpret_cast<uint64_t>(keyList[0]);
    ret = change ? fn_ZVUIEx_ChangePin(keyList[0], pinType)
                 : fn_ZVUIEx_VerifyPin(keyList[0], pinType);
    // Closed whatever the dialog returned.
    ZVToken_CloseDevice(keyList[0]);
    return ret;
}

} // namespace

// Counts non-blank lines up to the first NUL byte; the appended line break lets a last line
// without one count: "12\n34" gives 2, "\r\n" gives 0.
int countRunningProcesses(const QByteArray& pgrepOutput)
{
    const int nul = pgrepOutput.indexOf('\0');
    const QString text = QString::fromLocal8Bit(nul < 0 ? pgrepOutput : pgrepOutput.left(nul));
    int count = 0;
    QString piece;
    for (const QChar c : text + QLatin1Char('\n'))
    {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
        {
            if (!piece.trimmed().isEmpty())
                ++count;
            piece.clear();
        }
        else
            piece.append(c);
    }
    return count;
}

// Accepts only 0 to 3 and writes *slot just then; 4 or more returns ZV_DAEMON_ERR_BAD_SLOT and
// leaves *slot untouched.
uint64_t checkedSlotNumber(uint64_t kernelSlot, int* slot)
{
    if (kernelSlot > 3)
        return ZV_DAEMON_ERR_BAD_SLOT;
    *slot = static_cast<int>(kernelSlot);
    return 0;
}

// Returns the new count, or 0 when it already was 0; a spurious compare_exchange_weak failure
// reloads current and retries.
uint64_t decrementDevCountIfAboveZero()
{
    uint64_t current = g_dwDevCount.load();
    // Two removals at once must not both see 1 and wrap the count below 0.
    while (current > 0 && !g_dwDevCount.compare_exchange_weak(current, current - 1))
    {
    }
    return current > 0 ? current - 1 : 0;
}

// The manager path without its last component plus /runukey.sh: "a/b/Tool" gives "a/b/runukey.sh";
// a path without a slash is taken whole as the directory.
QString managerToolScriptPath()
{
    const QString managerPath = QStringLiteral(ZV_MANAGER_PATH);
    const int slash = managerPath.lastIndexOf(QLatin1Char('/'));
    const QString dir = slash < 0 ? managerPath : managerPath.left(slash);
    return QStringLiteral("%1/runukey.sh").arg(dir);
}

// Touches only write and the atomic exit flag; the hot-plug loop sees the flag once its current
// handle-events call returns, up to 60 s later.
void receSignal(int signum)
{
    writeSignalLine(signum);
    g_nThreadExit = 1;
}

// Logs and returns runThreadShowDialog's result, 0 here.
int receSignal_ShowDialog(int signum)
{
    (void)signum;
    MAIN_LOG(0xF000, " main receSignal_ShowDialog().");
    return runThreadShowDialog();
}

int runThreadShowDialog()
{
    return 0;
}

void sendSignalBack(uint64_t code, int value)
{
    (void)code;
    (void)value;
}

// Same dialog path as the change below; only the flag differs.
uint64_t call_ZVUIEx_VerifyPin(uint64_t pinType)
{
    return openAndRunPinDialog(pinType, false);
}

uint64_t call_ZVUIEx_ChangePin(uint64_t pinType)
{
    return openAndRunPinDialog(pinType, true);
}

// Adds one to g_dwDevCount per supported key on the bus; InitResource runs it before the hot-plug
// thread and init pass, which compare against it. An unreadable descriptor ends the count early.
void runEnumDevice()
{
    DefaultUsbContext context;
    if (context.result() < 0)
        return;
    UsbDeviceList devices;
    for (ssize_t i = 0; i < devices.count(); ++i)
    {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(devices.at(i), &desc) < 0)
            break;
        if (isSupportedKey(desc))
            g_dwDevCount.fetch_add(1);
    }
}

// The first call, with a null buffer, fetches the entry count; the second fills a zeroed buffer of
// count × CCID_DEVICE_INFO_SIZE bytes, or again gets null for a count of 0.
uint64_t getSystemSupportDeviceInfo()
{
    ZV_RV ret = ZVToken_GetCCIDDeviceInfoFromConfigFile(nullptr, &g_dwEnumInfoCount);
    if (ret != 0)
        return ret;
    // Drops any earlier buffer so a count of 0 or a failed allocation leaves it null.
    g_pEnumInfo.reset();
    if (g_dwEnumInfoCount != 0)
    {
        // The count comes from the kernel's configuration file: refuse one
        // whose size would overflow or is beyond any real configuration.
        if (g_dwEnumInfoCount > CCID_DEVICE_INFO_MAX_COUNT)
        {
            DAEMON_LOG(0x4000, "CCID device count %llu out of range",
                       static_cast<unsigned long long>(g_dwEnumInfoCount));
            return ZV_DAEMON_ERR_INTERNAL;
        }
        // nothrow new gives null instead of throwing, checked below; the () zero-fills.
        g_pEnumInfo.reset(
            new (std::nothrow) unsigned char[g_dwEnumInfoCount * CCID_DEVICE_INFO_SIZE]());
        if (!g_pEnumInfo)
            return ZV_DAEMON_ERR_INTERNAL;
    }
    return ZVToken_GetCCIDDeviceInfoFromConfigFile(g_pEnumInfo.get(), &g_dwEnumInfoCount);
}

int runThreadLinuxKernelEvent()
{
    return startDetached(threadLinuxKernelDeviceHotplugEvent) ? 0 : -1;
}

int runThreadEnumDevice(int position)
{
    // Any value other than 2 or 3 becomes an init pass; the pointer names a global constant, so it
    // stays valid after this function returns.
    const uint64_t* pPosition = position == 2   ? &g_nPostions_add
                                : position == 3 ? &g_nPostions_del
                                                : &g_nPostions_init;
    return startDetached([pPosition] { threadEnumDevice(pPosition); }) ? 0 : -1;
}

// Order matters: libraries before any call into them, the slot table before passes write to it,
// configuration before counting, and runEnumDevice before the hot-plug thread and init pass. A
// failure before the count returns its code and starts no thread.
uint64_t InitResource()
{
    if (!LoadZVUtilLib())
    {
        DAEMON_LOG(0xF000, "LoadZVUtilLib() failed!");
        return ZV_DAEMON_ERR_LIBRARY;
    }
    if (!LoadZVTokenLib(1))
    {
        DAEMON_LOG(0x4000, "LoadZVTokenLib() Failed!");
        return ZV_DAEMON_ERR_LIBRARY;
    }
    // The daemon never shows a dialog, but does not run without the library.
    if (!LoadZVUIExtendLib())
    {
        DAEMON_LOG(0x4000, "LoadZVUIExtendLib() Failed!");
        return ZV_DAEMON_ERR_LIBRARY;
    }
    const uint64_t tableResult = SlotManagerInitialize();
    if (tableResult != 0)
        return tableResult;
    const uint64_t ccidResult = getSystemSupportDeviceInfo();
    if (ccidResult != 0)
        return ccidResult;

    getLanguageFileName(g_szLanguageQmFileName);
    // A missing setting reads as 0, so the manager is then started with -sys.
    g_canAutoShowUkeyManagerTool =
        ZVUtil_GetIniUIntA("UkeyManage", "ShowUKeyManagerToolWhenInsertDev", 0,
                           g_szConfigFilePath) != 0;
    runEnumDevice();
    runThreadLinuxKernelEvent();
    runThreadEnumDevice(static_cast<int>(g_nPostions_init));
    return 0;
}

// Takes its own reference on the default context, registers arrival and departure callbacks
// filtered by the supported ids, then dispatches events until g_nThreadExit is set.
int threadLinuxKernelDeviceHotplugEvent()
{
    int r = libusb_init(nullptr);
    if (r < 0)
    {
        std::printf("failed to initialise libusb: %s\n", libusb_error_name(r));
        std::fflush(stdout);
        return 0;
    }
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
    {
        std::printf("Hotplug capabilites are not supported on this platform\n");
        std::fflush(stdout);
        libusb_exit(nullptr);
        return 0;
    }
    // The handles are kept for the life of the thread; the callbacks are never
    // deregistered.
    libusb_hotplug_callback_handle handles[2];
    // Flags 0 leaves out LIBUSB_HOTPLUG_ENUMERATE, so keys already present are not reported here;
    // runEnumDevice and the init pass cover them.
    r = libusb_hotplug_register_callback(nullptr, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                                         static_cast<libusb_hotplug_flag>(0), SUPPORTED_VENDOR_ID,
                                         SUPPORTED_PRODUCT_ID, LIBUSB_HOTPLUG_MATCH_ANY,
                                         hotplug_callback, nullptr, &handles[0]);
    if (r != LIBUSB_SUCCESS)
    {
        std::fputs("Error registering callback 0\n", stderr);
        return 0;
    }
    r = libusb_hotplug_register_callback(nullptr, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                                         static_cast<libusb_hotplug_flag>(0), SUPPORTED_VENDOR_ID,
                                         SUPPORTED_PRODUCT_ID, LIBUSB_HOTPLUG_MATCH_ANY,
                                         hotplug_callback_detach, nullptr, &handles[1]);
    if (r != LIBUSB_SUCCESS)
    {
        std::fputs("Error registering callback 1\n", stderr);
        return 0;
    }

    r = 0;
    while (g_nThreadExit == 0)
    {
        // Blocks until events were handled or libusb's own 60 s time-out.
        r = libusb_handle_events(nullptr);
        if (r < 0)
        {
            std::printf("libusb_handle_events() failed: %s\n", libusb_error_name(r));
            std::fflush(stdout);
            // A persistent failure would otherwise spin a core at full speed.
            Sleep(1000);
        }
    }
    // libusb_exit runs only when the last handle-events call succeeded.
    if (r >= 0)
        libusb_exit(nullptr);
    return 0;
}

int threadEnumDevice(const uint64_t* pPosition)
{
    // Announcing first means the count already reflects this change when enumerateAndPublish
    // compares against it.
    const uint64_t position = *pPosition;
    announceEvent(position);
    DAEMON_LOG(0x1000, "#############----enter threadEnumDevice *pPostion=%d----############",
               static_cast<int>(position));

    enumerateAndPublish(position);

    // Removals are posted before additions; only the added count decides whether the manager is
    // started.
    postSlotChanges(CHANGE_REMOVED);
    const uint64_t addedCount = postSlotChanges(CHANGE_ADDED);

    DAEMON_LOG(0x1000, "#############----leave threadEnumDevice()----############\n\n\n");

    // A failed query that left the count at its capacity still counts as
    // "added": the key manager is started rather than missed.
    if (addedCount != 0)
    {
        // Copied into the lambda so the request outlives this pass's stack.
        const ManagerToolRequest request{MANAGER_TOOL_START, g_canAutoShowUkeyManagerTool};
        startDetached([request] { startOrStopUkeyManagerTool(&request); });
    }
    return 0;
}

int startOrStopUkeyManagerTool(const ManagerToolRequest* request)
{
    // Each round runs pgrep; a start request launches the script while none runs, pausing 1 s, up
    // to MANAGER_TOOL_MAX_CHECKS checks, while any other operation checks once.
    int checks = 0;
    for (;;)
    {
        const int running = countRunningManagerTools();
        ++checks;
        if (request->operation != MANAGER_TOOL_START)
            break;
        if (running > 0)
        {
            DAEMON_LOG(0x1000, "UKeyManagerTool is already running. %d", running);
            break;
        }
        // Bounded: a missing script or pgrep must not keep this thread
        // starting processes for the rest of the daemon's life.
        if (checks >= MANAGER_TOOL_MAX_CHECKS)
        {
            DAEMON_LOG(0x1000, "UKeyManagerTool not running after %d checks, giving up.", checks);
            break;
        }
        const QString script = managerToolScriptPath();
        DAEMON_LOG(0x1000, "try running UKeyManagerTool %s", script.toUtf8().constData());
        // show true starts the script without arguments; false passes -sys.
        const QStringList arguments =
            request->show ? QStringList() : QStringList{QStringLiteral("-sys")};
        QProcess::startDetached(script, arguments);
        Sleep(1000);
    }
    for (int i = 0; i < checks; ++i)
        DAEMON_LOG(0x1000, "leave startOrStopUkeyManagerTools.\n");
    return 0;
}

void sendSystemNotification(const QString& key)
{
    // Without a session bus, as under a system service, the notification is logged as failed and
    // skipped.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
    {
        DAEMON_LOG(0x4000, "sendSystemNotification failed, DBus connection error: Session bus is "
                           "not connected.");
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("image-path"), QStringLiteral(ZV_RESOURCE_DIR "notifyIcon.png"));
    const QString title =
        Language_LoadString(QStringLiteral("MessageBox_Title_Notice"), g_szLanguageQmFileName);
    const QString body = Language_LoadString(key, g_szLanguageQmFileName);
    // Notify's arguments in order: app name, replaces-id 0 for a new notification, no icon name,
    // title, body, no actions, hints with the image, expiry 3000 ms.
    message << QStringLiteral("ZVUkey Monitor") << 0u << QString() << title << body << QStringList()
            << hints << 3000;
    // Blocks this pass until the notification server answers.
    const QDBusMessage reply = bus.call(message, QDBus::Block);
    if (reply.type() == QDBusMessage::ErrorMessage)
    {
        DAEMON_LOG(0x4000, "sendSystemNotification failed, DBus error: %s",
                   reply.errorMessage().toUtf8().constData());
    }
}

int ZVUKeyDaemon_main(int argc, char* argv[])
{
    parse_commandline(argc, argv);

    // Only one daemon per installation; nothing has been created yet.
    int otherPid = 0;
    // Exits with 0 before the application or signal handlers exist when another daemon already
    // runs.
    if (findpid_selfProcess(&otherPid, ZV_DAEMON_PATH) == 1)
    {
        std::printf("+DEBUG: main proess_id(%d) already exist\n", otherPid);
        return 0;
    }

    QCoreApplication app(argc, argv);

    struct sigaction action;
    // sa_flags stays 0, so without SA_RESTART a blocking call interrupted by one of these signals
    // fails with EINTR.
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = receSignal;
    sigemptyset(&action.sa_mask);
    for (int signum : {SIGINT, SIGQUIT, SIGABRT, SIGSYS})
        sigaction(signum, &action, nullptr);

    // A path failure returns 0, the same status as a normal exit.
    if (initSystemPath(g_szLanguageDirPath, g_szConfigFilePath) != 0)
    {
        MAIN_LOG(0xF000, "Can't Init SystemPath!");
        return 0;
    }
    const uint64_t result = InitResource();
    if (result != 0)
    {
        MAIN_LOG(0xF000, "InitLibrary() failed!");
        // InitResource's error code becomes the exit status, narrowed to int.
        return static_cast<int>(result);
    }
    MAIN_LOG(0xF000, "g_nThreadExit %d", g_nThreadExit.load());
    // Qt's event loop keeps the process alive; passes and the hot-plug thread run on detached
    // threads beside it.
    return app.exec();
}
