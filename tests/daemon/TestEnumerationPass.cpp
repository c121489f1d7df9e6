// One enumeration pass against a scripted token kernel and a real slot table.
//
// The daemon's pointers to the kernel's functions are bound to fakes here, so
// that each case gives the answers, attempt by attempt, that a real kernel may
// give and the stand-in never does (a name without terminator, slot numbers
// beyond 32 bits, a failing change query). The fakes end an enumeration on
// ZVToken_DestroyEnum as the stand-in does: a handle of an ended enumeration
// cannot be opened, so a pass that ends one under another pass shows.
//
// The pass is built here from the daemon's sources with two neighbours
// replaced: the desktop notification and the key manager starter only record
// what they were asked (no desktop, no key manager in a unit test). Slot
// records go into a slot table of the staged installation's names; the posted
// notices are read from the pass's log lines.
#include "LogDirGuard.h"
#include "SlotTableFixture.h"
#include "ZVTokenExp_fundef.h"
#include "ZVUKeyDaemon.h"

#include <QtTest>

#include <QRegularExpression>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The stand-in's answer to a handle it does not know.
constexpr ZV_RV kInvalidHandle = 0x1000000B;

// ---- The neighbours of the pass ----

std::mutex g_neighbourMutex;
QStringList g_notifications;
std::vector<ManagerToolRequest> g_managerStarts;

} // namespace

void sendSystemNotification(const QString& key)
{
    std::lock_guard<std::mutex> lock(g_neighbourMutex);
    g_notifications << key;
}

int runThreadManagerTool(const ManagerToolRequest& request)
{
    std::lock_guard<std::mutex> lock(g_neighbourMutex);
    g_managerStarts.push_back(request);
    return 0;
}

namespace
{

// ---- The scripted token kernel ----

struct FakeKey
{
    std::string name; // bytes handed out for attribute 0
    bool terminate = true;
    ZV_RV openResult = 0;
    ZV_RV labelResult = 0;
    uint64_t slot = 0;
    int labelFailures = 0; // label reads that fail before labelResult is given
};

// One answer of ZVToken_EnumDeviceWithAllCount: its result, how many of the
// attached keys it lists and the all-key count it reports.
struct Attempt
{
    ZV_RV ret;
    uint64_t listed;
    uint64_t all;
};

struct FakeKernel
{
    std::vector<FakeKey> keys; // attached keys, in list order
    // Answers in turn, the last one repeated; none: every key, result 0.
    std::vector<Attempt> script;
    // Change queries: these lists, or with trackChanges the difference of the
    // attached keys' slots to what the previous query of that kind saw.
    std::vector<uint64_t> removed;
    std::vector<uint64_t> added;
    ZV_RV addedResult = 0; // non-zero: the query fails and leaves the count
    bool trackChanges = false;
    std::set<uint64_t> seenAdded, seenRemoved;

    uint64_t enumeration = 1; // the running enumeration's number
    int enumCalls = 0;
    int destroyCalls = 0;
    std::vector<int> opened, closed, refusedOpens;
    std::vector<uint64_t> clearedSlots;
    // Runs before an open is answered, outside the kernel's lock.
    std::function<void(int key)> beforeOpen;
};

std::mutex g_kernelMutex;
FakeKernel g_fake;

// Handles carry their enumeration's number above the key index.
ZVHANDLE makeHandle(uint64_t enumeration, size_t index)
{
    return reinterpret_cast<ZVHANDLE>(uintptr_t((enumeration << 8) | (index + 1)));
}
int keyIndex(ZVHANDLE h)
{
    return static_cast<int>(reinterpret_cast<uintptr_t>(h) & 0xFF) - 1;
}
uint64_t handleEnumeration(ZVHANDLE h)
{
    return uint64_t(reinterpret_cast<uintptr_t>(h) >> 8);
}

extern "C" ZV_RV fakeEnum(uint64_t* count, ZVHANDLE* list, uint64_t* allCount)
{
    std::lock_guard<std::mutex> lock(g_kernelMutex);
    const size_t call = size_t(g_fake.enumCalls++);
    Attempt a{0, g_fake.keys.size(), g_fake.keys.size()};
    if (!g_fake.script.empty())
        a = g_fake.script[std::min(call, g_fake.script.size() - 1)];
    const uint64_t n = std::min<uint64_t>({a.listed, g_fake.keys.size(), *count});
    for (uint64_t i = 0; i < n; ++i)
        list[i] = makeHandle(g_fake.enumeration, i);
    *count = n;
    *allCount = a.all;
    return a.ret;
}

extern "C" ZV_RV fakeOpen(ZVHANDLE h)
{
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> lock(g_kernelMutex);
        hook = g_fake.beforeOpen;
    }
    if (hook)
        hook(keyIndex(h));
    std::lock_guard<std::mutex> lock(g_kernelMutex);
    if (handleEnumeration(h) != g_fake.enumeration)
    {
        g_fake.refusedOpens.push_back(keyIndex(h));
        return kInvalidHandle;
    }
    g_fake.opened.push_back(keyIndex(h));
    return g_fake.keys.at(size_t(keyIndex(h))).openResult;
}

extern "C" ZV_RV fakeClose(ZVHANDLE h)
{
    std::lock_guard<std::mutex> lock(g_kernelMutex);
    g_fake.closed.push_back(keyIndex(h));
    return 0;
}

extern "C" ZV_RV fakeAttr(ZVHANDLE h, uint64_t attr, void* data, uint64_t* len)
{
    std::lock_guard<std::mutex> lock(g_kernelMutex);
    const FakeKey& key = g_fake.keys.at(size_t(keyIndex(h)));
    if (attr == 4)
    {
        std::memcpy(data, &key.slot, 8);
        *len = 8;
        return 0;
    }
    // A kernel may fill the whole buffer without a terminator.
    const size_t n = std::min<size_t>(key.name.size() + (key.terminate ? 1 : 0), *len);
    std::memcpy(data, key.name.c_str(), n);
    *len = n;
    return 0;
}

extern "C" ZV_RV fakeTokenInfo(ZVHANDLE, void* info, uint64_t* len)
{
    std::memset(info, 'I', size_t(*len));
    return 0;
}

extern "C" ZV_RV fakeLabel(ZVHANDLE h, void* label, uint64_t* len)
{
    std::lock_guard<std::mutex> lock(g_kernelMutex);
    std::memset(label, ' ', size_t(*len));
    FakeKey& key = g_fake.keys.at(size_t(keyIndex(h)));
    if (key.labelFailures > 0)
    {
        --key.labelFailures;
        return 0x10000001;
    }
    return key.labelResult;
}

extern "C" ZV_RV fakeDestroyEnum()
{
    std::lock_guard<std::mutex> lock(g_kernelMutex);
    ++g_fake.destroyCalls;
    ++g_fake.enumeration;
    return 0;
}

extern "C" ZV_RV fakeChange(uint64_t kind, uint64_t* out, uint64_t* count)
{
    std::lock_guard<std::mutex> lock(g_kernelMutex);
    if (kind == 2 && g_fake.addedResult != 0)
        return g_fake.addedResult;
    std::vector<uint64_t> list = kind == 3 ? g_fake.removed : g_fake.added;
    if (g_fake.trackChanges)
    {
        std::set<uint64_t> now;
        for (const FakeKey& k : g_fake.keys)
            now.insert(k.slot);
        std::set<uint64_t>& seen = kind == 2 ? g_fake.seenAdded : g_fake.seenRemoved;
        list.clear();
        const std::set<uint64_t>& from = kind == 2 ? now : seen;
        const std::set<uint64_t>& without = kind == 2 ? seen : now;
        std::set_difference(from.begin(), from.end(), without.begin(), without.end(),
                            std::back_inserter(list));
        seen = now;
    }
    for (size_t i = 0; i < list.size() && i < *count; ++i)
        out[i] = list[i];
    *count = list.size(); // may exceed the capacity, as a real kernel's may
    return 0;
}

extern "C" ZV_RV fakeClearMem(uint64_t slot, uint64_t)
{
    std::lock_guard<std::mutex> lock(g_kernelMutex);
    g_fake.clearedSlots.push_back(slot);
    return 0;
}

// The CCID record query: the count it reports, and the buffers it was given.
uint64_t g_ccidCount = 0;
std::vector<const void*> g_ccidBuffers;

extern "C" ZV_RV fakeCcid(void* records, uint64_t* count)
{
    g_ccidBuffers.push_back(records);
    if (records == nullptr)
        *count = g_ccidCount;
    else
        std::memset(records, 0xCC, size_t(*count * CCID_DEVICE_INFO_SIZE));
    return 0;
}

// "ret:listed/all ..." with ret in hex, e.g. "0:1/1" or "10000001:0/1 0:1/1".
std::vector<Attempt> parseScript(const QString& text)
{
    std::vector<Attempt> script;
    for (const QString& item : text.split(' ', Qt::SkipEmptyParts))
    {
        const QStringList parts = item.split(QRegularExpression("[:/]"));
        script.push_back({parts.value(0).toULongLong(nullptr, 16), parts.value(1).toULongLong(),
                          parts.value(2).toULongLong()});
    }
    return script;
}

// "-0 +1": slot 0 reported removed, slot 1 added; "+fail": the added-slots
// query fails.
void setChanges(const QString& text)
{
    for (const QString& item : text.split(' ', Qt::SkipEmptyParts))
    {
        if (item == "+fail")
            g_fake.addedResult = 0x10000001;
        else
            (item.startsWith('-') ? g_fake.removed : g_fake.added)
                .push_back(item.mid(1).toULongLong());
    }
}

// Keys KEY-0 ... KEY-3 in slots 0 to 3.
std::vector<FakeKey> standardKeys()
{
    std::vector<FakeKey> keys;
    for (uint64_t i = 0; i < 4; ++i)
        keys.push_back({"KEY-" + std::to_string(i), true, 0, 0, i});
    return keys;
}

// The slots that hold a key, e.g. "0 1".
QString presentSlots()
{
    QStringList present;
    for (int slot = 0; slot < 4; ++slot)
    {
        char name[256] = {};
        if (SlotManagerGetSlotInfoBySlotNo(slot, nullptr, name, nullptr, nullptr, nullptr) == 0)
            present << QString::number(slot);
    }
    return present.join(' ');
}

} // namespace

class TestEnumerationPass : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ZVToken_EnumDeviceWithAllCount = fakeEnum;
        ZVToken_OpenDeviceByHandle = fakeOpen;
        ZVToken_CloseDevice = fakeClose;
        pfn_ZVToken_GetDeviceAttr = fakeAttr;
        ZVToken_GetTokenInfo = fakeTokenInfo;
        pfn_ZVToken_GetTokenLabel = fakeLabel;
        ZVToken_DestroyEnum = fakeDestroyEnum;
        ZVToken_GetDeviceChange = fakeChange;
        ZVToken_ClearMemInfo = fakeClearMem;
        ZVToken_GetCCIDDeviceInfoFromConfigFile = fakeCcid;
        // The table's names come from the staged Config.ini.
        QCOMPARE(LoadZVUtilLib(), (unsigned short)1);
        slottest::removeSlotTableObjects();
        QCOMPARE(SlotManagerInitialize(), 0u);
        QVERIFY(m_logDir.create());
    }

    void cleanupTestCase() { slottest::removeSlotTableObjects(); }

    void init()
    {
        {
            std::lock_guard<std::mutex> lock(g_kernelMutex);
            g_fake = FakeKernel();
            g_fake.keys = standardKeys();
        }
        {
            std::lock_guard<std::mutex> lock(g_neighbourMutex);
            g_notifications.clear();
            g_managerStarts.clear();
        }
        QCOMPARE(InitSharedMemory(), 0u);
        m_logDir.clear();
        QVERIFY(m_logDir.create());
    }

    void cleanup()
    {
        // Every key the pass opened was closed, once.
        std::vector<int> opened = g_fake.opened, closed = g_fake.closed;
        std::sort(opened.begin(), opened.end());
        std::sort(closed.begin(), closed.end());
        for (size_t i = 0; i < g_fake.keys.size(); ++i)
            if (g_fake.keys[i].openResult != 0)
                opened.erase(std::remove(opened.begin(), opened.end(), int(i)), opened.end());
        QCOMPARE(closed, opened);
    }

    // One pass from its position, the kernel's answers per attempt and the
    // daemon's key count to what it did.
    void pass_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("changes");
        QTest::addColumn<int>("devCount");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("notices");
        QTest::addColumn<bool>("managerStarted");
        QTest::addColumn<int>("devCountAfter");
        QTest::addColumn<int>("enumerationsEnded");

        QTest::newRow("arrival seen at once") << 2 << "0:1/1"
                                              << "+0" << 0 << 1 << "0"
                                              << "+0" << true << 1 << 1;
        // The kernel sees the key one attempt late: the pass must ask again.
        QTest::newRow("arrival seen late") << 2 << "0:0/0 0:1/1"
                                           << "+0" << 0 << 2 << "0"
                                           << "+0" << true << 1 << 1;
        QTest::newRow("second key arrives") << 2 << "0:1/1 0:2/2"
                                            << "+1" << 1 << 2 << "0 1"
                                            << "+1" << true << 2 << 1;
        // All 15 attempts, then the keys of the last answer.
        QTest::newRow("arrival, kernel keeps failing") << 2 << "10000001:1/0"
                                                       << "+0" << 0 << 15 << "0"
                                                       << "+0" << true << 1 << 1;
        QTest::newRow("start-up with a key") << 1 << "0:1/1"
                                             << "+0" << 1 << 1 << "0"
                                             << "+0" << true << 1 << 1;
        QTest::newRow("start-up, two keys in slots 0 and 1") << 1 << "0:2/2"
                                                             << "+0 +1" << 2 << 1 << "0 1"
                                                             << "+0 +1" << true << 2 << 1;
        QTest::newRow("start-up without key") << 1 << "0:0/0"
                                              << "" << 0 << 1 << ""
                                              << "" << false << 0 << 1;
        // The USB count and the kernel disagree: all attempts, then the list.
        QTest::newRow("start-up, kernel behind USB") << 1 << "0:0/0"
                                                     << "" << 1 << 15 << ""
                                                     << "" << false << 1 << 1;
        QTest::newRow("removal of the last key") << 3 << "0:0/0"
                                                 << "-0" << 1 << 1 << ""
                                                 << "-0" << false << 0 << 1;
        QTest::newRow("removal of one of two keys") << 3 << "0:1/1"
                                                    << "-1" << 2 << 1 << "0"
                                                    << "-1" << false << 1 << 1;
        QTest::newRow("removal with the count at 0") << 3 << "0:0/0"
                                                     << "-0" << 0 << 1 << ""
                                                     << "-0" << false << 0 << 1;
        // The kernel cannot enumerate any more: nothing is written, the
        // enumeration is not ended, and the removal is still published.
        QTest::newRow("removal, enumeration fails") << 3 << "10000001:0/0"
                                                    << "-0" << 1 << 1 << ""
                                                    << "-0" << false << 0 << 0;
        // A failed query posts nothing but leaves the count at its capacity:
        // the key manager is started rather than missed.
        QTest::newRow("added-slots query fails") << 1 << "0:1/1"
                                                 << "+fail" << 1 << 1 << "0"
                                                 << "" << true << 1 << 1;
    }
    void pass()
    {
        QFETCH(int, position);
        QFETCH(QString, script);
        QFETCH(QString, changes);
        QFETCH(int, devCount);
        QFETCH(int, attempts);
        QFETCH(QString, written);
        QFETCH(QString, notices);
        QFETCH(bool, managerStarted);
        QFETCH(int, devCountAfter);
        QFETCH(int, enumerationsEnded);

        g_fake.script = parseScript(script);
        setChanges(changes);
        g_dwDevCount = uint64_t(devCount);
        runPass(position);

        QCOMPARE(g_fake.enumCalls, attempts);
        QCOMPARE(presentSlots(), written);
        QCOMPARE(postedNotices(), notices);
        QCOMPARE(g_managerStarts.size(), size_t(managerStarted ? 1 : 0));
        QCOMPARE(int(g_dwDevCount.load()), devCountAfter);
        QCOMPARE(g_fake.destroyCalls, enumerationsEnded);
        // Removed slots leave the kernel's memory store with their notice.
        std::vector<uint64_t> cleared(g_fake.removed.begin(), g_fake.removed.end());
        QCOMPARE(g_fake.clearedSlots, cleared);
        const QStringList announced = position == 2   ? QStringList{"Device_Insert"}
                                      : position == 3 ? QStringList{"Device_Remove"}
                                                      : QStringList();
        QCOMPARE(g_notifications, announced);
    }

    void keyManagerRequestFollowsSetting_data()
    {
        QTest::addColumn<bool>("show");
        QTest::newRow("hidden") << false;
        QTest::newRow("shown") << true;
    }
    void keyManagerRequestFollowsSetting()
    {
        QFETCH(bool, show);
        g_canAutoShowUkeyManagerTool = show;
        g_fake.added = {0};
        g_dwDevCount = 1;
        runPass(1);
        g_canAutoShowUkeyManagerTool = false;
        QCOMPARE(g_managerStarts.size(), size_t(1));
        QCOMPARE(g_managerStarts[0].operation, uint64_t(2));
        QCOMPARE(g_managerStarts[0].show, show);
    }

    // The start-up pass lists the key present and is opening it when a second
    // key arrives. Each pass ends the kernel's enumeration when it is done;
    // the arrival pass must not have its listing ended under it by the
    // start-up pass (nor the other way round), or the new key is announced to
    // the key managers without a slot record.
    void overlappingPasses()
    {
        g_fake.keys.resize(1);
        g_fake.trackChanges = true;
        g_dwDevCount = 1;

        std::mutex m;
        std::condition_variable changed;
        bool arrivalListed = false;
        bool startupEnded = false;
        int startupOpens = 0;
        static thread_local char role = 0;
        g_fake.beforeOpen = [&](int)
        {
            std::unique_lock<std::mutex> lock(m);
            if (role == 'S' && startupOpens++ == 0)
            {
                // The second key arrives while the start-up pass opens the
                // first; wait (bounded: passes that keep out of each other's
                // way never get here) until the arrival pass has listed both.
                {
                    std::lock_guard<std::mutex> kernel(g_kernelMutex);
                    g_fake.keys.push_back({"KEY-1", true, 0, 0, 1});
                }
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(3), [&] { return arrivalListed; });
            }
            else if (role == 'A')
            {
                arrivalListed = true;
                changed.notify_all();
                // ... and let the start-up pass finish before it opens a key.
                changed.wait_for(lock, std::chrono::seconds(3), [&] { return startupEnded; });
            }
        };

        std::thread startup(
            [&]
            {
                role = 'S';
                threadEnumDevice(&g_nPostions_init);
                std::lock_guard<std::mutex> lock(m);
                startupEnded = true;
                changed.notify_all();
            });
        {
            // The arrival's pass starts once the key is plugged.
            std::unique_lock<std::mutex> lock(m);
            QVERIFY(
                changed.wait_for(lock, std::chrono::seconds(10), [&] { return startupOpens > 0; }));
        }
        std::thread arrival(
            [&]
            {
                role = 'A';
                threadEnumDevice(&g_nPostions_add);
            });
        startup.join();
        arrival.join();

        QCOMPARE(presentSlots(), QString("0 1"));
        QCOMPARE(g_fake.refusedOpens, std::vector<int>());
        QCOMPARE(int(g_dwDevCount.load()), 2);
        QVERIFY(!g_managerStarts.empty());
        // Each slot is announced as added once, by one pass or the other.
        const QByteArray log = ownLog();
        QCOMPARE(log.count("SlotManagerSetSlotChanged() : dwSoltID="), 2);
        QVERIFY(!log.contains("OpenDeviceByHandle failed"));
    }

    void unterminatedNameIsCut()
    {
        g_fake.keys = {{std::string(260, 'A'), false}};
        runStartupPass();
        const QByteArray log = ownLog();
        QVERIFY(log.contains("g_szDeviceName[i]=" + QByteArray(259, 'A') + "\n"));
        QCOMPARE(g_fake.closed, std::vector<int>{0});
        QCOMPARE(presentSlots(), QString("0"));
    }

    void slotsBeyondIntAreRefused()
    {
        // Narrowed to int, 2^32 would be slot 0 and 2^32 + 1 slot 1.
        g_fake.keys = {{"KEY-1", true, 0, 0, 0x100000000ULL}};
        g_fake.removed = {0x100000000ULL, 1, 0x100000001ULL, ~uint64_t(0)};
        runStartupPass();
        const QByteArray log = ownLog();
        QVERIFY(log.contains("SlotManagerAddSlotInfo i=0,dwRet=10000007\n"));
        QCOMPARE(g_fake.clearedSlots, std::vector<uint64_t>{1});
        QCOMPARE(log.count("refused"), 3);
        QCOMPARE(presentSlots(), QString());
    }

    void eachOpenedKeyClosedOnce()
    {
        // Key 0 cannot be opened (nothing to close); key 1 fails after opening
        // (closed); key 2 reaches the slot table (closed).
        g_fake.keys = {{"KEY-0", true, 0x10000001, 0, 0},
                       {"KEY-1", true, 0, 0x10000001, 1},
                       {"KEY-2", true, 0, 0, 2}};
        runStartupPass();
        QCOMPARE(g_fake.opened, (std::vector<int>{0, 1, 2}));
        QCOMPARE(g_fake.closed, (std::vector<int>{1, 2}));
        QCOMPARE(g_fake.destroyCalls, 1);
        const QByteArray log = ownLog();
        QVERIFY(log.contains("ZVToken_OpenDeviceByHandle failed  i=0,dwRet=10000001\n"));
        QVERIFY(log.contains("pfn_ZVToken_GetTokenLabel  dwRet=10000001\n"));
        QCOMPARE(presentSlots(), QString("2"));
    }

    void atMostTenChangesPosted()
    {
        g_fake.keys.clear();
        g_fake.removed = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
        runStartupPass();
        QCOMPARE(g_fake.clearedSlots.size(), size_t(10));
        QCOMPARE(ownLog().count("SlotManagerSetSlotChanged() : dwSoltID="), 10);
        QCOMPARE(g_fake.destroyCalls, 1); // no key: the enumeration still ends
    }

    // A peer wipes the table, or writes a key record of its own over it: the
    // daemon's look finds it, and the keys the kernel lists are published
    // again with an added notice each; a failing kernel, or a key that could
    // not be written, leaves the whole publication to the next look.
    void republishAfterPeer_data()
    {
        QTest::addColumn<int>("keys");            // KEY-0 ... in slots 0 ...
        QTest::addColumn<QString>("peer");        // "", "wipe" or "ghost" (a key in slot 3)
        QTest::addColumn<QString>("script");      // the kernel's answers after start-up
        QTest::addColumn<QString>("keyOne");      // KEY-1 after start-up
        QTest::addColumn<QStringList>("present"); // after each look that was due
        const QString none;
        QTest::newRow("nothing changed") << 2 << none << none << none << QStringList();
        QTest::newRow("wiped, two keys") << 2 << "wipe" << none << none << QStringList{"0 1"};
        QTest::newRow("wiped, no key") << 0 << "wipe" << none << none << QStringList{none};
        QTest::newRow("ghost key") << 2 << "ghost" << none << none << QStringList{"0 1"};
        QTest::newRow("wiped, kernel fails once")
            << 2 << "wipe"
            << "10000001:0/0 0:2/2" << none << QStringList{none, "0 1"};
        QTest::newRow("wiped, a key's label read fails once")
            << 2 << "wipe" << none << "label fails once" << QStringList{"0", "0 1"};
        // No try would write it: the publication is complete without it.
        QTest::newRow("wiped, a key without a slot")
            << 2 << "wipe" << none << "slot 4" << QStringList{"0"};
    }
    void republishAfterPeer()
    {
        QFETCH(int, keys);
        QFETCH(QString, peer);
        QFETCH(QString, script);
        QFETCH(QString, keyOne);
        QFETCH(QStringList, present);
        g_fake.keys.resize(size_t(keys));
        runStartupPass();
        QVERIFY(!SlotManagerTableNeedsRepublish());
        {
            std::lock_guard<std::mutex> lock(g_kernelMutex);
            g_fake.script = parseScript(script);
            g_fake.enumCalls = 0;
            if (keyOne == "label fails once")
                g_fake.keys.at(1).labelFailures = 1;
            if (keyOne == "slot 4")
                g_fake.keys.at(1).slot = 4;
        }
        SharedSlotTable* table = slottest::mappedTable();
        if (peer == "wipe")
            std::memset(table, 0, sizeof(*table));
        if (peer == "ghost")
        {
            SlotRecord& ghost = table->slotRecords[3];
            ghost.slotID = 3;
            ghost.present = 1;
            ghost.slotInfo.flags = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE;
            snprintf(ghost.deviceName, sizeof(ghost.deviceName), "GHOST");
            QCOMPARE(presentSlots(), QString("0 1 3"));
        }
        // A key manager that found its record gone registers again; it has
        // no notice yet (the record a peer left is not its own, so
        // registration resets whatever value the peer left there to -1).
        QCOMPARE(SlotManagerRegisterProcess(), (unsigned short)1);
        QCOMPARE(table->processes[g_MgrProcIndex].slotmap, -1);
        for (const QString& expected : present)
        {
            QVERIFY(SlotManagerTableNeedsRepublish());
            republishSlotTable();
            QCOMPARE(presentSlots(), expected);
        }
        QVERIFY(!SlotManagerTableNeedsRepublish());
        QCOMPARE(ownLog().count("SlotManagerSetSlotChanged() : dwSoltID="),
                 present.isEmpty() ? 0 : present.last().split(' ', Qt::SkipEmptyParts).size());
        // Its notice: the first slot published (the others are not queued).
        const int32_t notice = table->processes[g_MgrProcIndex].slotmap;
        SlotManagerUnRegisterProcess();
        QCOMPARE(notice, present.isEmpty() || keys == 0 ? -1 : 0);
    }

    void ccidRecordCount_data()
    {
        QTest::addColumn<quint64>("count");
        QTest::addColumn<quint64>("result");
        QTest::addColumn<int>("queries");
        QTest::addColumn<bool>("buffer");
        QTest::newRow("none") << quint64(0) << quint64(0) << 2 << false;
        QTest::newRow("two") << quint64(2) << quint64(0) << 2 << true;
        // count x 780 would wrap to a small allocation that the second query
        // then overruns; a huge one is refused before any allocation.
        QTest::newRow("wraps") << quint64(0x4000000000000001ULL) << quint64(0x10000002) << 1
                               << false;
        QTest::newRow("at limit") << quint64(CCID_DEVICE_INFO_MAX_COUNT) << quint64(0) << 2 << true;
        QTest::newRow("beyond limit")
            << quint64(CCID_DEVICE_INFO_MAX_COUNT + 1) << quint64(0x10000002) << 1 << false;
    }
    void ccidRecordCount()
    {
        QFETCH(quint64, count);
        QFETCH(quint64, result);
        QFETCH(int, queries);
        QFETCH(bool, buffer);
        g_ccidCount = count;
        g_ccidBuffers.clear();
        QCOMPARE(quint64(getSystemSupportDeviceInfo()), result);
        QCOMPARE(int(g_ccidBuffers.size()), queries);
        QCOMPARE(g_ccidBuffers.back() != nullptr, buffer);
        QCOMPARE(g_pEnumInfo != nullptr, buffer);
    }

private:
    void runPass(int position)
    {
        threadEnumDevice(position == 2   ? &g_nPostions_add
                         : position == 3 ? &g_nPostions_del
                                         : &g_nPostions_init);
    }
    void runStartupPass()
    {
        // The USB count agrees with the kernel: one attempt.
        g_dwDevCount = g_fake.keys.size();
        runPass(1);
    }
    QByteArray ownLog() const
    {
        return LogDirGuard::ownLines(m_logDir.dir() + "/zvdaemon_log.log");
    }
    // The notices one pass posted, in order: "-0" slot 0 removed, "+1" slot 1
    // added.
    QString postedNotices() const
    {
        QStringList notices;
        QString kind;
        for (const QByteArray& line : ownLog().split('\n'))
        {
            if (line.contains("DEL dwDevChangeSlotCount="))
                kind = "-";
            else if (line.contains("ADD dwDevChangeSlotCount="))
                kind = "+";
            const int at = line.indexOf("SlotManagerSetSlotChanged() : dwSoltID=");
            if (at >= 0)
                notices << kind + QString::fromLatin1(line.mid(at + 39));
        }
        return notices.join(' ');
    }

    LogDirGuard m_logDir;
};

QTEST_GUILESS_MAIN(TestEnumerationPass)
#include "TestEnumerationPass.moc"
