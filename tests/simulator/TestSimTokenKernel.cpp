// The token-kernel stand-in: enumeration, attributes, the shared state across
// processes, change lists, containers, memory store, PIN information.
#include "SimTestSupport.h"
#include "maker/ZVTokenKernelApi.h"

#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>

namespace
{
// The binding table of the token kernel, as the programs' loader builds it.
struct Kernel
{
// ZV_TOKEN_KERNEL_EXPORTS expands ZVSIM_MEMBER once per export, giving one function-pointer field
// per export, named after the export and typed as the macro supplies, each null until initTestCase
// binds it.
#define ZVSIM_MEMBER(exportName, pointerName, required, type) type exportName = nullptr;
    ZV_TOKEN_KERNEL_EXPORTS(ZVSIM_MEMBER)
#undef ZVSIM_MEMBER
    uint64_t (*OpenHandleCount)(void) = nullptr;
};

// The stand-in's answer for a key that left while its handle was open.
constexpr ZV_RV kDeviceRemoved = 0x1000000C;
// ... and for a handle it does not know (closed, or of an ended enumeration).
constexpr ZV_RV kInvalidHandle = 0x1000000B;

// One key as listKeys reports it: the name read as device attribute 0 and the slot read as device
// attribute 4.
struct Listed
{
    QString name;
    uint64_t slot;
};
} // namespace

class TestSimTokenKernel : public QObject
{
    Q_OBJECT

private:
    // initTestCase fails the whole run when this library did not load.
    StandIn m_lib{ZVSIM_TOKEN_KERNEL_PATH};
    Kernel k;
    // The open-handle count recorded by init before each test, compared by cleanup and by the
    // threaded test.
    uint64_t m_openBefore = 0;

    // Enumerates and opens every listed key: names and slotList, in list order.
    QList<Listed> listKeys(uint64_t* allCount = nullptr)
    {
        // count is in/out: capacity on entry, number listed on return; all receives a separate
        // total of attached keys, which can differ from count, as injectedFailures shows.
        ZVHANDLE list[10] = {};
        uint64_t count = 10, all = 0;
        QList<Listed> out;
        // On a failed enumeration an empty list is returned, allCount is left untouched and
        // DestroyEnum is not called.
        if (k.ZVToken_EnumDeviceWithAllCount(&count, list, &all) != 0)
            return out;
        for (uint64_t i = 0; i < count; ++i)
        {
            // A key that cannot be opened is skipped, so the result can be shorter than count.
            if (k.ZVToken_OpenDeviceByHandle(list[i]) != 0)
                continue;
            char name[260] = {};
            // len carries the name buffer capacity; slotLen 8 asks for the slot as one 64-bit
            // value.
            uint64_t len = sizeof name, slot = 0, slotLen = 8;
            // Both attributes must succeed for the key to be listed; the handle is closed either
            // way.
            if (k.ZVToken_GetDeviceAttr(list[i], 0, name, &len) == 0 &&
                k.ZVToken_GetDeviceAttr(list[i], 4, &slot, &slotLen) == 0)
                out.append({QString::fromUtf8(name), slot});
            k.ZVToken_CloseDevice(list[i]);
        }
        // Ends the enumeration so its handles do not outlive the call;
        // destroyEnumEndsTheEnumeration shows that unopened handles of an ended enumeration no
        // longer open.
        k.ZVToken_DestroyEnum();
        if (allCount)
            *allCount = all;
        return out;
    }

    // Returns the slots GetDeviceChange reports for kind; the tests use 2 for arrivals and 3 for
    // removals.
    QList<uint64_t> changes(uint64_t kind)
    {
        uint64_t slotList[10], count = 10;
        // All-ones filler, so entries the call did not write cannot pass for slot 0.
        memset(slotList, 0xFF, sizeof slotList);
        QList<uint64_t> out;
        // A failing call yields an empty list, which looks the same here as no changes.
        if (k.ZVToken_GetDeviceChange(kind, slotList, &count) == 0)
            for (uint64_t i = 0; i < count && i < 10; ++i)
                out.append(slotList[i]);
        return out;
    }

    // Returns null on any error, including an unplugged or unknown name, so callers only need
    // QVERIFY(h).
    ZVHANDLE openByName(const char* name, uint64_t slot)
    {
        ZVHANDLE h = nullptr;
        return k.ZVToken_OpenDeviceByNameAndSetSlotID(name, &h, slot) == 0 ? h : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_lib.isLoaded());
// Each export is looked up by its own name; QVERIFY2 fails only when a required export is missing,
// leaving optional ones null.
#define ZVSIM_BIND(exportName, pointerName, required, type)                                        \
    k.exportName = m_lib.fn<type>(#exportName);                                                    \
    QVERIFY2(k.exportName || !required, #exportName);
        ZV_TOKEN_KERNEL_EXPORTS(ZVSIM_BIND)
#undef ZVSIM_BIND
        k.OpenHandleCount = m_lib.fn<uint64_t (*)(void)>("ZVSim_OpenHandleCount");
        QVERIFY(k.OpenHandleCount);
    }

    void init()
    {
        m_openBefore = k.OpenHandleCount();
    }

    void cleanup()
    {
        // A failing QCOMPARE returns from the test early, so injectedFailures and enumerationLag
        // cannot unset these themselves; clearing them here keeps a failure from spreading into
        // later tests.
        qunsetenv("ZVSIM_FAIL");
        qunsetenv("ZVSIM_ENUM_LAG");
        // Every test closes what it opened.
        QCOMPARE(k.OpenHandleCount(), m_openBefore);
    }

    void unservedExportsAnswerNotSupported()
    {
        // These two exports take no arguments here and answer ZV_ERR_NOT_SUPPORTED; InitZVToken
        // accepts both 1 and 2.
        QCOMPARE(k.ZVToken_GenRandom(), ZV_ERR_NOT_SUPPORTED);
        QCOMPARE(k.ZVToken_TransmitAPDU(), ZV_ERR_NOT_SUPPORTED);
        QCOMPARE(k.InitZVToken(1), ZV_OK);
        QCOMPARE(k.InitZVToken(2), ZV_OK);
    }

    void enumerationAndDeviceAttributes()
    {
        SimDir dir;
        SimKeySpec a = keySpec("SIMKEY-A");
        a.serial = "0123456789ABCDEF";
        a.label = "Demo";
        a.tokenFlags = "0x80000";
        dir.writeKey("a", a);
        SimKeySpec b = keySpec("SIMKEY-B");
        b.label = QString::fromUtf8("\xE5\xAF\x86\xE9\x92\xA5"); // two CJK characters
        dir.writeKey("b", b);
        SimKeySpec off = keySpec("SIMKEY-OFF");
        // Written but unplugged: it must be absent from both the listed count and the total, and
        // openByName must reject it.
        off.plugged = false;
        dir.writeKey("off", off);

        ZVHANDLE list[10] = {};
        uint64_t count = 10, all = 0;
        // count and all are both 2: the unplugged key counts in neither.
        QCOMPARE(k.ZVToken_EnumDeviceWithAllCount(&count, list, &all), ZV_OK);
        QCOMPARE(count, uint64_t(2));
        QCOMPARE(all, uint64_t(2));

        QCOMPARE(k.ZVToken_OpenDeviceByHandle(list[0]), ZV_OK);
        char name[260];
        // Filled with 'x' so the QByteArray comparison proves the call wrote a terminating zero
        // right after the name.
        memset(name, 'x', sizeof name);
        uint64_t len = sizeof name;
        QCOMPARE(k.ZVToken_GetDeviceAttr(list[0], 0, name, &len), ZV_OK);
        QCOMPARE(QByteArray(name), QByteArray("SIMKEY-A"));
        QVERIFY(len > 0);
        uint64_t slot = 99, slotLen = 8;
        QCOMPARE(k.ZVToken_GetDeviceAttr(list[0], 4, &slot, &slotLen), ZV_OK);
        // A gets slot 0 and B slot 1: slots are handed out in list order from the lowest.
        QCOMPARE(slot, uint64_t(0));

        uint8_t info[208];
        len = sizeof info;
        // The token info block is 208 bytes; the serial is read as 16 bytes at offset 80 and the
        // flags as a 64-bit value at offset 96, so the spec's string "0x80000" comes back as that
        // number.
        QCOMPARE(k.ZVToken_GetTokenInfo(list[0], info, &len), ZV_OK);
        QCOMPARE(len, uint64_t(208));
        QCOMPARE(QByteArray(reinterpret_cast<char*>(info) + 80, 16),
                 QByteArray("0123456789ABCDEF"));
        uint64_t flags = 0;
        memcpy(&flags, info + 96, 8);
        QCOMPARE(flags, uint64_t(0x80000));

        // Label: UTF-16LE, padded with 0x20 bytes (units 20 20).
        uint8_t label[256];
        len = sizeof label;
        QCOMPARE(k.ZVToken_GetTokenLabel(list[0], label, &len), ZV_OK);
        // "Demo" is four UTF-16LE units, 8 bytes; the remaining 56 of the first 64 bytes are 0x20.
        QByteArray expected("D\0e\0m\0o\0", 8);
        expected += QByteArray(56, 0x20);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(label), 64), expected);
        QCOMPARE(k.ZVToken_CloseDevice(list[0]), ZV_OK);

        QCOMPARE(k.ZVToken_OpenDeviceByHandle(list[1]), ZV_OK);
        len = sizeof label;
        QCOMPARE(k.ZVToken_GetTokenLabel(list[1], label, &len), ZV_OK);
        // The first four bytes are the two UTF-16LE units of b's label, then the 0x20 padding
        // begins.
        QCOMPARE(QByteArray(reinterpret_cast<char*>(label), 6),
                 QByteArray("\xC6\x5B\xA5\x94\x20\x20", 6));
        slotLen = 8;
        QCOMPARE(k.ZVToken_GetDeviceAttr(list[1], 4, &slot, &slotLen), ZV_OK);
        QCOMPARE(slot, uint64_t(1));
        QCOMPARE(k.ZVToken_CloseDevice(list[1]), ZV_OK);
        QCOMPARE(k.ZVToken_DestroyEnum(), ZV_OK);

        // Closed handles are unknown; a second close fails instead of crashing.
        QVERIFY(k.ZVToken_CloseDevice(list[1]) != ZV_OK);
        len = sizeof name;
        QVERIFY(k.ZVToken_GetDeviceAttr(list[1], 0, name, &len) != ZV_OK);
        QVERIFY(k.ZVToken_OpenDeviceByHandle(reinterpret_cast<ZVHANDLE>(0x1234)) != ZV_OK);

        // Opening by name ties the handle to the slot given.
        ZVHANDLE h = openByName("SIMKEY-B", 3);
        QVERIFY(h);
        slotLen = 8;
        QCOMPARE(k.ZVToken_GetDeviceAttr(h, 4, &slot, &slotLen), ZV_OK);
        QCOMPARE(slot, uint64_t(3));
        QCOMPARE(k.ZVToken_CloseDevice(h), ZV_OK);
        // The unplugged key and an empty name both fail to open.
        QVERIFY(!openByName("SIMKEY-OFF", 0));
        QVERIFY(!openByName("", 0));
    }

    void destroyEnumEndsTheEnumeration()
    {
        SimDir dir;
        dir.writeKey("a", keySpec("SIMKEY-A"));
        dir.writeKey("b", keySpec("SIMKEY-B"));
        QCOMPARE(k.ZVToken_DestroyEnum(), ZV_OK); // none runs: nothing to end

        // Two callers list the keys: they share the process's one enumeration.
        ZVHANDLE first[10] = {}, second[10] = {};
        uint64_t count = 10, all = 0;
        QCOMPARE(k.ZVToken_EnumDeviceWithAllCount(&count, first, &all), ZV_OK);
        QCOMPARE(count, uint64_t(2));
        count = 10;
        QCOMPARE(k.ZVToken_EnumDeviceWithAllCount(&count, second, &all), ZV_OK);
        // The same handle value comes back: the second call reused the running enumeration instead
        // of issuing new handles.
        QCOMPARE(second[0], first[0]);
        QCOMPARE(k.ZVToken_OpenDeviceByHandle(first[0]), ZV_OK);

        // The second ends it: the first caller's key that is open stays usable
        // until closed, the one it has not opened yet is gone.
        QCOMPARE(k.ZVToken_DestroyEnum(), ZV_OK);
        // After DestroyEnum, a handle that was listed but never opened answers kInvalidHandle.
        QCOMPARE(k.ZVToken_OpenDeviceByHandle(first[1]), kInvalidHandle);
        char name[260] = {};
        uint64_t len = sizeof name;
        QCOMPARE(k.ZVToken_GetDeviceAttr(first[0], 0, name, &len), ZV_OK);
        QCOMPARE(QByteArray(name), QByteArray("SIMKEY-A"));
        QCOMPARE(k.ZVToken_CloseDevice(first[0]), ZV_OK);
        // Once closed, the handle of an ended enumeration is unknown as well.
        QCOMPARE(k.ZVToken_OpenDeviceByHandle(first[0]), kInvalidHandle);

        // A new enumeration lists the keys under new handles; the old ones
        // stay ended.
        ZVHANDLE next[10] = {};
        count = 10;
        QCOMPARE(k.ZVToken_EnumDeviceWithAllCount(&count, next, &all), ZV_OK);
        QCOMPARE(count, uint64_t(2));
        // Every handle of the new enumeration differs from the old one at the same position.
        QVERIFY(next[0] != first[0] && next[1] != first[1]);
        QCOMPARE(k.ZVToken_OpenDeviceByHandle(first[1]), kInvalidHandle);
        QCOMPARE(k.ZVToken_OpenDeviceByHandle(next[1]), ZV_OK);
        QCOMPARE(k.ZVToken_CloseDevice(next[1]), ZV_OK);
        QCOMPARE(k.ZVToken_DestroyEnum(), ZV_OK);
    }

    // Rows: no forced slot, so B takes the next free slot 1; a forced slot 4; and a slot above 32
    // bits, which must come back whole through the 64-bit attribute.
    void slotsStableAndForced_data()
    {
        QTest::addColumn<QString>("forced");
        QTest::addColumn<quint64>("reported");
        QTest::newRow("none") << QString() << quint64(1);
        QTest::newRow("4") << QString("4") << quint64(4);
        QTest::newRow("above 32 bits") << QString("0x100000002") << quint64(0x100000002ULL);
    }
    void slotsStableAndForced()
    {
        QFETCH(QString, forced);
        QFETCH(quint64, reported);
        SimDir dir;
        dir.writeKey("a", keySpec("SIMKEY-A"));
        // A is listed alone first, so it holds slot 0 before B appears.
        QCOMPARE(listKeys().size(), 1);
        SimKeySpec b = keySpec("SIMKEY-B");
        // An empty string means no forced slot.
        b.slot = forced;
        dir.writeKey("b", b);
        QList<Listed> keys = listKeys();
        QCOMPARE(keys.size(), 2);
        QCOMPARE(keys[1].name, QString("SIMKEY-B"));
        QCOMPARE(quint64(keys[1].slot), reported);

        // Slots stay with their keys: A leaves, B keeps its slot; a new key
        // takes the lowest free slot.
        dir.setPlugged("a", false);
        // With A gone, B is the only key and keeps its slot: 1, 4 or 0x100000002 depending on the
        // row.
        keys = listKeys();
        QCOMPARE(keys.size(), 1);
        QCOMPARE(quint64(keys[0].slot), reported);
        dir.writeKey("c", keySpec("SIMKEY-C"));
        keys = listKeys();
        QCOMPARE(keys.size(), 2);
        // C takes slot 0, which A freed, and in every row it is listed before B.
        QCOMPARE(keys[0].name, QString("SIMKEY-C"));
        QCOMPARE(keys[0].slot, uint64_t(0));
    }

    void keyPluggedByOneProcessIsEnumeratedByAnother()
    {
        SimDir dir;
        dir.writeKey("a", keySpec("SIMKEY-A"));
        // The probe prints the number of keys, then each key as name@slot.
        QCOMPARE(runProbe({"enum"}), QString("1: SIMKEY-A@0"));
        // B exists in the folder but stays out of every listing until it is plugged.
        QVERIFY(runZvsim({"create", dir.path(), "b", "--name", "SIMKEY-B", "--unplugged"}));
        QCOMPARE(runProbe({"enum"}), QString("1: SIMKEY-A@0"));
        QVERIFY(runZvsim({"plug", dir.path(), "b"}));
        // Plugged by the script, enumerated by the probe and by this process,
        // which agree on the slots.
        QCOMPARE(runProbe({"enum"}), QString("2: SIMKEY-A@0 SIMKEY-B@1"));
        const QList<Listed> keys = listKeys();
        QCOMPARE(keys.size(), 2);
        QCOMPARE(keys[1].name, QString("SIMKEY-B"));
        QCOMPARE(keys[1].slot, uint64_t(1));
        QVERIFY(runZvsim({"unplug", dir.path(), "a"}));
        // After A is unplugged, B keeps slot 1 in the other process too.
        QCOMPARE(runProbe({"enum"}), QString("1: SIMKEY-B@1"));
    }

    void memoryStoreIsSharedAcrossProcesses()
    {
        SimDir dir;
        SimKeySpec a = keySpec("SIMKEY-A");
        const QByteArray sign = fakeDer('S', 700), enc = fakeDer('E', 300);
        // One container with a 700-byte sign certificate and a 300-byte encryption certificate.
        a.containers = {{"CON1", 2, sign, enc, 2}};
        dir.writeKey("a", a);

        // Another process reads the certificates, filling slot 0's store.
        QCOMPARE(runProbe({"readcerts", "SIMKEY-A", "0"}), QString("read 2"));
        uint8_t buf[4096];
        uint64_t len = sizeof buf;
        // Index 1 returns the sign certificate and index 2 the encryption one, with len set to
        // each size.
        QCOMPARE(k.ZVToken_ReadMemCertByIndex(0, 1, buf, &len), ZV_OK);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), int(len)), sign);
        len = sizeof buf;
        QCOMPARE(k.ZVToken_ReadMemCertByIndex(0, 2, buf, &len), ZV_OK);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), int(len)), enc);
        len = sizeof buf;
        QVERIFY(k.ZVToken_ReadMemCertByIndex(1, 1, buf, &len) != ZV_OK); // other slot: empty

        // Another process clears it: gone here too.
        QCOMPARE(runProbe({"clearmem", "0"}), QString("cleared 0"));
        len = sizeof buf;
        // Either an error or an empty result counts as cleared.
        QVERIFY(k.ZVToken_ReadMemCertByIndex(0, 1, buf, &len) != ZV_OK || len == 0);

        // And the other way round.
        ZVHANDLE h = openByName("SIMKEY-A", 0);
        QVERIFY(h);
        len = sizeof buf;
        QCOMPARE(k.ZVToken_ReadCert(h, 1, buf, &len), ZV_OK);
        QCOMPARE(k.ZVToken_CloseDevice(h), ZV_OK);
        // The probe prints the stored size: 700 for the sign certificate, then 0 after
        // ClearMemInfo.
        QCOMPARE(runProbe({"memcert", "0", "1"}), QString("mem 700"));
        QCOMPARE(k.ZVToken_ClearMemInfo(0, 1), ZV_OK);
        QCOMPARE(runProbe({"memcert", "0", "1"}), QString("mem 0"));
    }

    void changesReportedOncePerProcess()
    {
        SimDir dir;
        dir.writeKey("a", keySpec("SIMKEY-A"));
        dir.writeKey("b", keySpec("SIMKEY-B"));
        // This process's earlier tests used other folders: their keys are
        // reported removed once, then only this folder's changes count.
        changes(3);
        // The first arrival query lists both keys by slot; asking again lists nothing, since each
        // change is reported once.
        QCOMPARE(changes(2), (QList<uint64_t>{0, 1}));
        QCOMPARE(changes(2), QList<uint64_t>{});
        QCOMPARE(changes(3), QList<uint64_t>{});

        dir.setPlugged("a", false);
        // Unplugging A gives one removal at its slot 0, reported once and never as an arrival.
        QCOMPARE(changes(3), QList<uint64_t>{0});
        QCOMPARE(changes(3), QList<uint64_t>{});
        QCOMPARE(changes(2), QList<uint64_t>{});

        // Unplugged and plugged again: a new arrival, and a removal of the old one.
        dir.setPlugged("a", true);
        listKeys();
        dir.setPlugged("a", false);
        listKeys();
        dir.setPlugged("a", true);
        QCOMPARE(changes(2), QList<uint64_t>{0});
        QCOMPARE(changes(3), QList<uint64_t>{});

        // A fresh process: its first question about additions reports every
        // attached key, its first about removals none; then each change once.
        QCOMPARE(runProbe({"change", "2", "change", "2", "change", "3"}),
                 QString("change2: 0 1\nchange2:\nchange3:"));

        // More changes than the list holds: all counted, as many as fit listed.
        uint64_t slotList[1] = {0xFFFFFFFFFFFFFFFFULL};
        uint64_t count = 1;
        dir.writeKey("c", keySpec("SIMKEY-C"));
        dir.writeKey("d", keySpec("SIMKEY-D"));
        // C and D arrived but the list holds one entry: count reports 2 and slotList[0] holds C's
        // slot 2, the first free one after A's 0 and B's 1.
        QCOMPARE(k.ZVToken_GetDeviceChange(2, slotList, &count), ZV_OK);
        QCOMPARE(count, uint64_t(2));
        QCOMPARE(slotList[0], uint64_t(2));
        count = 10;
        // Kind 5 is neither of the kinds used above and is refused.
        QVERIFY(k.ZVToken_GetDeviceChange(5, slotList, &count) != ZV_OK);
    }

    void containersAndCertificates()
    {
        SimDir dir;
        SimKeySpec a = keySpec("SIMKEY-A");
        const QByteArray sign1 = fakeDer('1', 900), enc1 = fakeDer('2', 500),
                         sign2 = fakeDer('3', 400), sign3 = fakeDer('4', 100);
        // As the expectations below show, the second field becomes the container type and the last
        // its state.
        a.containers = {{"RSA-CON", 1, sign1, enc1, 2},
                        {"SM2-CON", 2, sign2, QByteArray(), 2},
                        {"NOT-READY", 1, sign3, QByteArray(), 1},
                        {"EMPTY", 1, QByteArray(), QByteArray(), 2}};
        dir.writeKey("a", a);
        ZVHANDLE h = openByName("SIMKEY-A", 2);
        QVERIFY(h);

        // Expected attributes per container: name (attribute 0), type byte (1), state (8), and the
        // result and certificate index for the sign (6) and encryption (7) certificates.
        struct Expect
        {
            const char* name;
            uint8_t type;
            uint64_t state;
            ZV_RV signRv;
            uint64_t signIndex;
            ZV_RV encRv;
            uint64_t encIndex;
        };
        // Container i owns indexes 2i+1 (sign) and 2i+2 (encryption): RSA-CON 1 and 2, SM2-CON 3,
        // NOT-READY 5; a missing certificate answers 0x10000601 and leaves the value at 0.
        const Expect expected[] = {{"RSA-CON", 1, 2, 0, 1, 0, 2},
                                   {"SM2-CON", 2, 2, 0, 3, 0x10000601, 0},
                                   {"NOT-READY", 1, 1, 0, 5, 0x10000601, 0},
                                   {"EMPTY", 1, 2, 0x10000601, 0, 0x10000601, 0}};
        uint64_t start = 0;
        ZVHANDLE con = nullptr;
        for (const Expect& e : expected)
        {
            // Each call returns the next container in con and advances start; after all four,
            // start is 4 and a fifth call fails.
            QCOMPARE(k.ZVToken_EnumContainer(h, 255, &start, &con), ZV_OK);
            char name[260] = {};
            uint64_t len = sizeof name;
            QCOMPARE(k.ZVToken_GetContainerAttr(con, 0, name, &len), ZV_OK);
            QCOMPARE(QByteArray(name), QByteArray(e.name));
            uint8_t type[8];
            // Filled with 0xEE so the check proves the type byte was written.
            memset(type, 0xEE, sizeof type);
            len = 8;
            QCOMPARE(k.ZVToken_GetContainerAttr(con, 1, type, &len), ZV_OK);
            QCOMPARE(type[0], e.type);
            uint64_t value = 0;
            len = 8;
            QCOMPARE(k.ZVToken_GetContainerAttr(con, 8, &value, &len), ZV_OK);
            QCOMPARE(value, e.state);
            value = 0;
            len = 8;
            QCOMPARE(k.ZVToken_GetContainerAttr(con, 6, &value, &len), e.signRv);
            QCOMPARE(value, e.signIndex);
            value = 0;
            len = 8;
            QCOMPARE(k.ZVToken_GetContainerAttr(con, 7, &value, &len), e.encRv);
            QCOMPARE(value, e.encIndex);
        }
        QCOMPARE(start, uint64_t(4));
        QVERIFY(k.ZVToken_EnumContainer(h, 255, &start, &con) != ZV_OK);

        // Certificates by index, with the size query and a short buffer;
        // each read lands in the store of the handle's slot (2).
        uint64_t len = 0;
        // A null buffer asks only for the size: 900, the sign certificate of RSA-CON.
        QCOMPARE(k.ZVToken_ReadCert(h, 1, nullptr, &len), ZV_OK);
        QCOMPARE(len, uint64_t(900));
        uint8_t buf[4096];
        len = 100;
        // A 100-byte buffer is too short: the call fails but still reports the 900 bytes needed.
        QVERIFY(k.ZVToken_ReadCert(h, 1, buf, &len) != ZV_OK);
        QCOMPARE(len, uint64_t(900));
        for (uint64_t index : {1, 2, 3})
        {
            len = sizeof buf;
            QCOMPARE(k.ZVToken_ReadCert(h, index, buf, &len), ZV_OK);
        }
        len = sizeof buf;
        // Index 4 is SM2-CON's missing encryption certificate, so it fails with the same code as
        // the missing-certificate attributes above.
        QCOMPARE(k.ZVToken_ReadCert(h, 4, buf, &len), ZV_RV(0x10000601));
        QCOMPARE(k.ZVToken_CloseDevice(h), ZV_OK);

        // Slot 2's store, the slot the handle was opened with, keeps the three certificates under
        // their indexes after the handle is closed.
        const QByteArray stored[] = {sign1, enc1, sign2};
        for (uint64_t index = 1; index <= 3; ++index)
        {
            len = sizeof buf;
            QCOMPARE(k.ZVToken_ReadMemCertByIndex(2, index, buf, &len), ZV_OK);
            QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), int(len)), stored[index - 1]);
        }
        len = sizeof buf;
        // Nothing was stored under index 17.
        QVERIFY(k.ZVToken_ReadMemCertByIndex(2, 17, buf, &len) != ZV_OK);
        // Clearing index 1 of slot 2 removes only that entry from the store.
        QCOMPARE(k.ZVToken_ClearMemInfo(2, 1), ZV_OK);
        len = sizeof buf;
        QVERIFY(k.ZVToken_ReadMemCertByIndex(2, 1, buf, &len) != ZV_OK);
    }

    void pinInfoBytes_data()
    {
        QTest::addColumn<int>("retries");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("initialized");
        QTest::newRow("fresh key") << 6 << true << true;
        QTest::newRow("initial PIN") << 4 << false << true;
        QTest::newRow("locked, not initialised") << 0 << true << false;
    }
    void pinInfoBytes()
    {
        QFETCH(int, retries);
        QFETCH(bool, changed);
        QFETCH(bool, initialized);
        SimDir dir;
        SimKeySpec a = keySpec("SIMKEY-A");
        a.retries = retries;
        a.changed = changed;
        a.initialized = initialized;
        dir.writeKey("a", a);
        ZVHANDLE h = openByName("SIMKEY-A", 0);
        QVERIFY(h);
        uint8_t info[6];
        memset(info, 0xEE, sizeof info);
        uint64_t len = sizeof info;
        // Six bytes: the maximum count, the retries left, the changed flag, two zero bytes and the
        // initialized flag.
        QCOMPARE(k.ZVToken_GetPinInfo(h, 1, info, &len), ZV_OK);
        QCOMPARE(len, uint64_t(6));
        QCOMPARE(int(info[0]), 6); // the count shown after a change: the maximum
        QCOMPARE(int(info[1]), retries);
        QCOMPARE(info[2] != 0, changed);
        // The sum is 0 only if both bytes are zero.
        QCOMPARE(int(info[3]) + int(info[4]), 0);
        QCOMPARE(info[5] != 0, initialized);
        // A five-byte buffer is refused.
        len = 5;
        QVERIFY(k.ZVToken_GetPinInfo(h, 1, info, &len) != ZV_OK);
        QCOMPARE(k.ZVToken_CloseDevice(h), ZV_OK);
    }

    void ccidRecords()
    {
        SimDir dir;
        uint64_t count = 0;
        // A null buffer asks for the record count only; with no ccid.ini in the folder there is
        // one record.
        QCOMPARE(k.ZVToken_GetCCIDDeviceInfoFromConfigFile(nullptr, &count), ZV_OK);
        QCOMPARE(count, uint64_t(1));
        // Each record is 780 bytes; the vendor and product ids are 32-bit values at offsets 772
        // and 776.
        QByteArray records(int(count * 780), '\xEE');
        QCOMPARE(k.ZVToken_GetCCIDDeviceInfoFromConfigFile(records.data(), &count), ZV_OK);
        uint32_t vid = 0, pid = 0;
        memcpy(&vid, records.constData() + 772, 4);
        memcpy(&pid, records.constData() + 776, 4);
        QCOMPARE(vid, uint32_t(0x2EC9));
        QCOMPARE(pid, uint32_t(0x1001));

        // Each [DeviceN] section becomes one record, in order; VendorId is read in hex (0x1) and
        // in decimal, and the second record at offset 780 starts with its name, Two, and carries
        // vendor 3.
        dir.writeFile("ccid.ini", "[Device1]\nName=One\nVendorId=0x1\nProductId=2\n"
                                  "[Device2]\nName=Two\nVendorId=3\nProductId=4\n");
        count = 0;
        QCOMPARE(k.ZVToken_GetCCIDDeviceInfoFromConfigFile(nullptr, &count), ZV_OK);
        QCOMPARE(count, uint64_t(2));
        records = QByteArray(int(2 * 780), '\xEE');
        QCOMPARE(k.ZVToken_GetCCIDDeviceInfoFromConfigFile(records.data(), &count), ZV_OK);
        QCOMPARE(QByteArray(records.constData() + 780), QByteArray("Two"));
        memcpy(&vid, records.constData() + 780 + 772, 4);
        QCOMPARE(vid, uint32_t(3));
    }

    void injectedFailures()
    {
        SimDir dir;
        dir.writeKey("a", keySpec("SIMKEY-A"));
        // Only the first call fails, then the call works again.
        qputenv("ZVSIM_FAIL",
                "ZVToken_GetTokenInfo=0x10000002;ZVToken_OpenDeviceByHandle=0x10000001*1");
        // Entries are export=code separated by semicolons; *1 limits the open failure to the first
        // call, while GetTokenInfo, with no count, fails on its call below.
        ZVHANDLE list[10];
        uint64_t count = 10, all = 0;
        // The enumeration is not named in the variable, so it succeeds.
        QCOMPARE(k.ZVToken_EnumDeviceWithAllCount(&count, list, &all), ZV_OK);
        QCOMPARE(k.ZVToken_OpenDeviceByHandle(list[0]), ZV_RV(0x10000001));
        QCOMPARE(k.ZVToken_OpenDeviceByHandle(list[0]), ZV_OK);
        uint8_t info[208];
        uint64_t len = sizeof info;
        QCOMPARE(k.ZVToken_GetTokenInfo(list[0], info, &len), ZV_RV(0x10000002));
        // The handle opened on the second try must be closed for cleanup's count; the failed first
        // open left nothing open.
        QCOMPARE(k.ZVToken_CloseDevice(list[0]), ZV_OK);

        // A failing enumeration lists nothing but still counts the keys.
        qputenv("ZVSIM_FAIL", "ZVToken_EnumDeviceWithAllCount=0x10000009");
        count = 10;
        all = 10;
        QCOMPARE(k.ZVToken_EnumDeviceWithAllCount(&count, list, &all), ZV_RV(0x10000009));
        // Both values set to 10 above are overwritten: nothing listed, but the total is the real
        // 1.
        QCOMPARE(count, uint64_t(0));
        QCOMPARE(all, uint64_t(1));
    }

    void enumerationLag()
    {
        SimDir dir;
        dir.writeKey("a", keySpec("SIMKEY-A"));
        // By calls: the first two enumerations of a process see no key.
        qputenv("ZVSIM_ENUM_LAG", "2");
        // Each "enum" in one probe run is a call; with a lag of 2 the first two list no key and
        // the third lists A at slot 0.
        QCOMPARE(runProbe({"enum", "enum", "enum"}), QString("0:\n0:\n1: SIMKEY-A@0"));
        // By time: a key is seen once it has been attached for that long.
        SimDir fresh;
        // The lag is wide so that a loaded machine still makes its first call
        // within it; the key then turns up without any further change.
        qputenv("ZVSIM_ENUM_LAG", "1500ms");
        // The key is written after the lag is set, so its attached time starts here.
        fresh.writeKey("b", keySpec("SIMKEY-B"));
        uint64_t all = 9;
        // Right after writing, B is too new: nothing is listed and the total is 0 as well, so the
        // lag hides the key from both counts.
        QCOMPARE(listKeys(&all).size(), 0);
        QCOMPARE(all, uint64_t(0));
        // Retries listKeys until B appears or 10 s pass, with no further change to the folder.
        QTRY_COMPARE_WITH_TIMEOUT(listKeys(&all).size(), 1, 10000);
        QCOMPARE(all, uint64_t(1));
    }

    void eightThreadsStayConsistent()
    {
        SimDir dir;
        for (const char* id : {"a", "b", "c"})
            dir.writeKey(id, keySpec(QString("SIMKEY-") + QString(id).toUpper()));
        dir.writeKey("t", keySpec("SIMKEY-T"));
        const QList<Listed> initial = listKeys();
        // A, B, C and T; initial is the reference set of name and slot pairs the workers check
        // against.
        QCOMPARE(initial.size(), 4);

        // Counts every inconsistency any thread sees; the test passes only if it stays 0.
        std::atomic<int> faults{0};
        std::atomic<bool> stop{false};
        // One thread plugs and unplugs key T while eight enumerate and open.
        std::thread toggler(
            [&]
            {
                // Twenty writes alternating Plugged 0 and 1, 5 ms apart; stop ends the loop early
                // once the workers are done.
                for (int i = 0; i < 20 && !stop; ++i)
                {
                    const QByteArray ini =
                        QString("[Key]\nDeviceName=SIMKEY-T\nPlugged=%1\n").arg(i % 2).toUtf8();
                    // Written to a temporary file and renamed over key.ini, so a reader finds
                    // either the old or the new content, not a half-written file.
                    QFile f(dir.path() + "/keys/t/key.ini.tmp");
                    if (f.open(QIODevice::WriteOnly))
                    {
                        f.write(ini);
                        f.close();
                        ::rename(qPrintable(f.fileName()),
                                 qPrintable(dir.path() + "/keys/t/key.ini"));
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        std::vector<std::thread> workers;
        for (int t = 0; t < 8; ++t)
            workers.emplace_back(
                [&]
                {
                    // Each of the eight workers runs 40 rounds of enumerate, open, read, close and
                    // DestroyEnum.
                    for (int round = 0; round < 40; ++round)
                    {
                        ZVHANDLE list[10] = {};
                        uint64_t count = 10, all = 0;
                        // A consistent listing has count equal to all and 3 or 4 keys, depending
                        // on whether T is attached at that moment.
                        if (k.ZVToken_EnumDeviceWithAllCount(&count, list, &all) != 0 ||
                            count != all || count < 3 || count > 4)
                            ++faults;
                        for (uint64_t i = 0; i < count && i < 10; ++i)
                        {
                            if (k.ZVToken_OpenDeviceByHandle(list[i]) != 0)
                                continue; // T may have left meanwhile
                            char name[260] = {};
                            uint64_t len = sizeof name, slot = 0, slotLen = 8;
                            const ZV_RV r1 = k.ZVToken_GetDeviceAttr(list[i], 0, name, &len);
                            const ZV_RV r2 = k.ZVToken_GetDeviceAttr(list[i], 4, &slot, &slotLen);
                            // Keys other than T must match a name and slot pair from initial; T is
                            // left out because it comes and goes.
                            if (r1 == 0 && r2 == 0 && strcmp(name, "SIMKEY-T") != 0)
                            {
                                // The keys that stay keep their slots throughout.
                                bool found = false;
                                for (const Listed& l : initial)
                                    found |= l.name == QString::fromUtf8(name) && l.slot == slot;
                                if (!found)
                                    ++faults;
                            }
                            else if ((r1 != 0 && r1 != kDeviceRemoved) ||
                                     (r2 != 0 && r2 != kDeviceRemoved))
                                ++faults; // only T may leave under an open handle
                            // Close must succeed even for a key that left while it was open.
                            if (k.ZVToken_CloseDevice(list[i]) != 0)
                                ++faults;
                        }
                        // The enumeration is shared by the process, so this also ends the one
                        // other workers are using; their unopened handles then fail to open and
                        // are skipped, while opened ones stay usable until closed.
                        k.ZVToken_DestroyEnum();
                    }
                });
        for (std::thread& w : workers)
            w.join();
        // The toggler is stopped only after every worker finished, so T keeps changing throughout.
        stop = true;
        toggler.join();
        QCOMPARE(faults.load(), 0);
        // Every handle opened by any thread was closed again.
        QCOMPARE(k.OpenHandleCount(), m_openBefore);
    }
};

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(TestSimTokenKernel)
#include "TestSimTokenKernel.moc"
