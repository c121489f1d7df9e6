#include "KeyListUpdate.h"
#include "KeyTables.h"
#include "ListedKeys.h"

#include "CertReading.h"
#include "ManagerConfig.h"
#include "ManagerLog.h"
#include "Pkcs11SharedMemory.h"
#include "Pkcs11SlotManager.h"
#include "UKeyMainWindow.h"
#include "common_function.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

uint64_t g_nPostions_init = 1;
uint64_t g_nPostions_add = 2;
uint64_t g_nPostions_del = 3;

char g_szDeviceNameNew[ZV_KEY_TABLE_ENTRIES][260];
char g_szLabelUtf16New[ZV_KEY_TABLE_ENTRIES][64];
char g_szSNNew[ZV_KEY_TABLE_ENTRIES][20];
QString g_qstrLabelNew[ZV_KEY_TABLE_ENTRIES];

std::atomic<bool> g_hasOpened{false};
int g_i_slotNeedSetPin = -1;
uint64_t g_dwIniForceModifyPin = 0;
std::mutex g_mutexEnumDeviceNew;

namespace
{

constexpr uint32_t kLockFailed = 0x10000007;
constexpr uint64_t kUserPinToBeChanged = 0x80000;
// A slot read that meets the slot-table lock held elsewhere (a daemon pass
// posting notices holds it for a while) is tried again before the slot is
// left out of the tree.
constexpr int kSlotReadTries = 5;
constexpr auto kSlotReadPause = std::chrono::milliseconds(20);
// A watcher whose take failed waits this long before it looks again, so that
// a lock held for long does not spin a core.
constexpr auto kWatcherRetryPause = std::chrono::milliseconds(100);
constexpr auto kUpdateDelay = std::chrono::milliseconds(500);

std::mutex g_threadsLock;
std::condition_variable g_threadsDone;
int g_threadsRunning = 0;

UKeyMainWindow* mainWindow()
{
    return qobject_cast<UKeyMainWindow*>(g_hWndNew);
}

unsigned int readSlot(int slot, uint64_t* tokenFlags)
{
    unsigned int r = kLockFailed;
    for (int attempt = 0; attempt < kSlotReadTries; ++attempt)
    {
        void* handle = nullptr;
        {
            // The GUI thread copies the serial and name tables under this lock.
            std::lock_guard<std::mutex> tables(g_mutexKeyTables);
            r = SlotManagerGetSlotInfoBySlotNo(slot, &handle, g_szDeviceNameNew[slot],
                                               g_szLabelUtf16New[slot], g_szSNNew[slot],
                                               tokenFlags);
        }
        if (r != kLockFailed)
            break;
        std::this_thread::sleep_for(kSlotReadPause);
    }
    return r;
}

// The label entry as text: UTF-16LE up to the first zero unit, 32 units at most.
QString labelText(int slot)
{
    char16_t units[32];
    memcpy(units, g_szLabelUtf16New[slot], sizeof units);
    int n = 0;
    while (n < 32 && units[n] != 0)
        ++n;
    return QString::fromUtf16(units, n);
}

bool listedBefore(const std::vector<ListedKeys::Key>& listed, int slot)
{
    const ListedKeys::Key key(g_szDeviceNameNew[slot], g_szSNNew[slot]);
    return std::find(listed.begin(), listed.end(), key) != listed.end();
}

void updatePass(uint64_t position, UKeyMainWindow* window)
{
    DLG_LOG(0x1000, "enter threadUpdateUI *pPostion=%d----########################", int(position));
    // A slot left out because the lock could not be had may hold a key: no
    // notice comes for a key that was already in the table, so the watcher
    // has this pass made again at its next look, until one reads every slot.
    bool lockMissed = false;
    int count = 0;
    int slotNeedSetPin = -1;
    int nodeNeedSetPin = 0;
    const bool arrival = position == 2;
    const bool readCounts = g_listedKeys.beginPass(arrival);
    // Taken before the slots are read: the pass may find a listed key in
    // another slot than before (a table published anew in another order).
    const std::vector<ListedKeys::Key> listed = g_listedKeys.keys();
    bool keyArrived = false;
    try
    {
        window->sendSignal_addDeviceToUI(0, QString(), nullptr);
        memset(g_szLabelUtf16New, 0, sizeof g_szLabelUtf16New);
        uint64_t tokenFlags = 0;
        DLG_LOG(0x1000, "threadUpdateUI()->for() start-------->");
        for (int slot = 0; slot < 4; ++slot)
        {
            const unsigned int r = readSlot(slot, &tokenFlags);
            DLG_LOG(
                0x1000,
                "SlotManagerGetSlotInfo, slot = %d, dwRet = %d, g_szLabelUtf16 = %s g_szSN = %s",
                slot, int(r), g_szLabelUtf16New[slot], g_szSNNew[slot]);
            if (r == kLockFailed)
                lockMissed = true;
            else if (r != 0)
                g_listedKeys.clear(slot);
            if (r != 0)
                continue;
            if (arrival && !listedBefore(listed, slot))
                keyArrived = true;
            g_listedKeys.read(slot, g_szDeviceNameNew[slot], g_szSNNew[slot], readCounts);
            g_qstrLabelNew[slot] = labelText(slot) + "(" + QString::fromUtf8(g_szSNNew[slot]) + ")";
            DLG_LOG(0x1000, "===================== g_qstrLabel = %s g_szSN = %s",
                    g_qstrLabelNew[slot].toUtf8().constData(), g_szSNNew[slot]);
            window->sendSignal_addDeviceToUI(1, g_qstrLabelNew[slot], g_szDeviceNameNew[slot]);
            readDeviceCerts(slot);
            DLG_LOG(0x1000, "threadUpdateUI uPinStatusFlag:%d, %d", int(tokenFlags),
                    int(tokenFlags & kUserPinToBeChanged));
            if ((tokenFlags & kUserPinToBeChanged) && g_dwIniForceModifyPin == 1)
            {
                slotNeedSetPin = slot;
                nodeNeedSetPin = count; // key nodes come in slot order
            }
            ++count;
        }
        DLG_LOG(0x1000, "threadEnumDevice()->for() end<----DeviceNum--%d--\n", count);
        // An arrival opens the bank page again. A notice for keys that were
        // all listed already (the daemon announces every key again when it
        // publishes its table anew) is none. An arrival that finds no key
        // leaves the page due for the next pass that finds one.
        if (arrival && (keyArrived || (count == 0 && !lockMissed)))
            g_hasOpened = false;
        if (count > 0)
        {
            const uint32_t openPage = configUInt("UkeyManage", "OpenWebPageAtStartup", 1);
            if (openPage != 0 && !g_hasOpened.exchange(true))
            {
                emit window->signal_openWebBank();
                DLG_LOG(0xF000, "OpenWebBank\xEF\xBC\x81");
            }
            emit window->signal_addCertNodeToUI(1, nullptr);
        }
        else
        {
            window->sendSignal_setStatusBarText(QStringLiteral("Enum_NotFoundDev"), 0);
        }
    }
    catch (...)
    {
        // Go on with the keys counted so far: buttons, selection, request.
    }

    if (count > 0)
    {
        DLG_LOG(0x1000, "Device num >0 enable button");
        emit window->signal_displayButton(true, 0);
    }
    else
    {
        DLG_LOG(0x1000, "Device num = 0  unable button");
        emit window->signal_displayButton(false, 0);
    }
    DLG_LOG(0x1000, "threadUpdateUI *pPostion=%d*****slotNeedSetPin=%d, g_i_slotNeedSetPin=%d",
            int(position), slotNeedSetPin, g_i_slotNeedSetPin);
    if (slotNeedSetPin < 0)
    {
        emit window->signal_selectSpecifiedNode(0);
    }
    else
    {
        emit window->signal_selectSpecifiedNode(nodeNeedSetPin);
        if (slotNeedSetPin != g_i_slotNeedSetPin)
        {
            g_i_slotNeedSetPin = slotNeedSetPin;
            emit window->signal_setPinBySlotID(slotNeedSetPin);
        }
    }
    if (position == 3)
        g_i_slotNeedSetPin = -1;
    if (lockMissed)
    {
        DLG_LOG(0x4000, "slot table lock not had: the key list is read again at the next look");
        g_bSlotReadAgain = true;
    }
}

// The slot table and our record in it are open to every local user: a daemon
// that starts again replaces the table under its name and frees every record,
// a peer may shrink the table or write over our record. Either way no notice
// reaches us any more; follow the table to the object its name now names,
// register again, and update the tree once, since what changed meanwhile was
// announced to no one. True when the tree is to be updated.
bool followSlotTable()
{
    bool moved = false;
    if (!SharedMemoryIsCurrent())
    {
        if (ReattachSharedMemory() != 0)
            return false; // nothing usable at the name yet: look again later
        moved = true;
    }
    if (!moved && SlotManagerIsRegistered())
        return false;
    if (SlotManagerRegisterProcess() == 0)
        return false;
    DLG_LOG(0x4000, "slot table %s: registered again, updating the key list",
            moved ? "opened again" : "record lost");
    return true;
}

} // namespace

void* threadWaitForSlotChangedNew(void*)
{
    DLG_LOG(0x1000, "~~~~~     ~~~~~g_nThreadExit %d\n", g_nThreadExit.load());
    while (g_nThreadExit.load() == 0)
    {
        int kind = 0;
        int slot = -1;
        if (SlotManagerGetSlotChanged(&kind, &slot) != 0)
        {
            // The notice stays pending; take it on the next look. The take
            // also fails when no notice can reach us any more: look why. The
            // wait also ends when a pass could not read every slot.
            const bool readAgain = g_bSlotReadAgain.exchange(false);
            if (followSlotTable() || readAgain)
                startUpdateThread(&g_nPostions_init);
            std::this_thread::sleep_for(kWatcherRetryPause);
            continue;
        }
        DLG_LOG(0x1000, "SlotManagerGetSlotChanged~~~~~      ~~~~~~runThreadUpdateUI\n");
        if (g_nThreadExit.load() != 0)
            break;
        // The key there left: plugged in again, it is a new arrival.
        if (kind == 3)
            g_listedKeys.clear(slot);
        uint64_t* position = kind == 2   ? &g_nPostions_add
                             : kind == 3 ? &g_nPostions_del
                                         : &g_nPostions_init;
        startUpdateThread(position);
    }
    return nullptr;
}

void* threadUpdateUINew(void* positionArg)
{
    const uint64_t position = *static_cast<uint64_t*>(positionArg);
    if (position == 2 || position == 3)
        std::this_thread::sleep_for(kUpdateDelay);

    std::lock_guard<std::mutex> hold(g_mutexEnumDeviceNew);
    UKeyMainWindow* window = mainWindow();
    // A pass that got here after the window began to close uses nothing.
    if (window != nullptr && g_nThreadExit.load() == 0)
        updatePass(position, window);
    DLG_LOG(0x1000, "leave threadUpdateUI()----######################\n\n\n");
    return nullptr;
}

bool startUpdateThread(uint64_t* position)
{
    {
        std::lock_guard<std::mutex> hold(g_threadsLock);
        ++g_threadsRunning;
    }
    try
    {
        std::thread(
            [position]
            {
                threadUpdateUINew(position);
                std::lock_guard<std::mutex> hold(g_threadsLock);
                if (--g_threadsRunning == 0)
                    g_threadsDone.notify_all();
            })
            .detach();
        return true;
    }
    catch (...)
    {
        std::lock_guard<std::mutex> hold(g_threadsLock);
        if (--g_threadsRunning == 0)
            g_threadsDone.notify_all();
        return false;
    }
}

void waitForUpdateThreads()
{
    std::unique_lock<std::mutex> hold(g_threadsLock);
    g_threadsDone.wait(hold, [] { return g_threadsRunning == 0; });
}
