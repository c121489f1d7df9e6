// One enumeration pass against a scripted token kernel: the daemon's pointers
// to the kernel's functions are bound to fakes here, so that each case can
// give the answers a real kernel may give and the stand-in never does (a name
// without terminator, slot numbers beyond 32 bits). No slot table is mapped,
// so slot writes fail with "no table"; the log and the fakes' records show
// what the pass did.
#include "LogDirGuard.h"
#include "ZVTokenExp_fundef.h"
#include "ZVUKeyDaemon.h"

#include <QtTest>

#include <cstring>
#include <string>
#include <vector>

namespace
{

struct FakeKey
{
    std::string name; // bytes handed out for attribute 0
    bool terminate = true;
    ZV_RV openResult = 0;
    ZV_RV labelResult = 0;
    uint64_t slot = 0;
};

struct FakeKernel
{
    std::vector<FakeKey> keys;
    std::vector<uint64_t> removed; // answer to the "removed" change query
    std::vector<uint64_t> added;
    std::vector<uint64_t> clearedSlots;
    std::vector<int> opened;
    std::vector<int> closed;
    int destroyEnum = 0;
};

FakeKernel g_fake;

int keyIndex(ZVHANDLE h)
{
    return static_cast<int>(reinterpret_cast<uintptr_t>(h)) - 1;
}

extern "C" ZV_RV fakeEnum(uint64_t* count, ZVHANDLE* list, uint64_t* allCount)
{
    const uint64_t n = std::min<uint64_t>(g_fake.keys.size(), *count);
    for (uint64_t i = 0; i < n; ++i)
        list[i] = reinterpret_cast<ZVHANDLE>(uintptr_t(i + 1));
    *count = n;
    *allCount = g_fake.keys.size();
    return 0;
}

extern "C" ZV_RV fakeOpen(ZVHANDLE h)
{
    g_fake.opened.push_back(keyIndex(h));
    return g_fake.keys.at(size_t(keyIndex(h))).openResult;
}

extern "C" ZV_RV fakeClose(ZVHANDLE h)
{
    g_fake.closed.push_back(keyIndex(h));
    return 0;
}

extern "C" ZV_RV fakeAttr(ZVHANDLE h, uint64_t attr, void* data, uint64_t* len)
{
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
    std::memset(label, ' ', size_t(*len));
    return g_fake.keys.at(size_t(keyIndex(h))).labelResult;
}

extern "C" ZV_RV fakeDestroyEnum()
{
    ++g_fake.destroyEnum;
    return 0;
}

extern "C" ZV_RV fakeChange(uint64_t kind, uint64_t* out, uint64_t* count)
{
    const std::vector<uint64_t>& list = kind == 3 ? g_fake.removed : g_fake.added;
    for (size_t i = 0; i < list.size() && i < *count; ++i)
        out[i] = list[i];
    *count = list.size(); // may exceed the capacity, as a real kernel's may
    return 0;
}

extern "C" ZV_RV fakeClearMem(uint64_t slot, uint64_t)
{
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
        QVERIFY(m_logDir.create());
    }

    void init()
    {
        g_fake = FakeKernel();
        m_logDir.clear();
        QVERIFY(m_logDir.create());
    }

    void unterminatedNameIsCut()
    {
        g_fake.keys = {{std::string(260, 'A'), false}};
        runStartupPass();
        const QByteArray log = ownLog();
        QVERIFY(log.contains("g_szDeviceName[i]=" + QByteArray(259, 'A') + "\n"));
        QCOMPARE(g_fake.closed, std::vector<int>{0});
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
        QCOMPARE(g_fake.destroyEnum, 1);
        const QByteArray log = ownLog();
        QVERIFY(log.contains("ZVToken_OpenDeviceByHandle failed  i=0,dwRet=10000001\n"));
        QVERIFY(log.contains("pfn_ZVToken_GetTokenLabel  dwRet=10000001\n"));
        QVERIFY(log.contains("SlotManagerAddSlotInfo i=2,dwRet="));
    }

    void atMostTenChangesPosted()
    {
        g_fake.removed = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
        runStartupPass();
        QCOMPARE(g_fake.clearedSlots.size(), size_t(10));
        QCOMPARE(ownLog().count("SlotManagerSetSlotChanged() : dwSoltID="), 10);
        QCOMPARE(g_fake.destroyEnum, 1); // no key: the enumeration still ends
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
    void runStartupPass()
    {
        // The USB count agrees with the kernel: one attempt.
        g_dwDevCount = g_fake.keys.size();
        threadEnumDevice(&g_nPostions_init);
    }
    QByteArray ownLog() const
    {
        return LogDirGuard::ownLines(m_logDir.dir() + "/zvdaemon_log.log");
    }

    LogDirGuard m_logDir;
};

QTEST_GUILESS_MAIN(TestEnumerationPass)
#include "TestEnumerationPass.moc"
