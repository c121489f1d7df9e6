// The slot records and the change notices of the shared slot table.
#include "SlotTableFixture.h"

#include <QtTest>

#include <thread>

using namespace slottest;

namespace
{

// Drives the slot-manager API against a freshly created shared slot table and checks the results
// through two views: the raw bytes of the shared-memory file from readShmFile, decoded at literal
// offsets, and the structured mapping from mappedTable(). init creates the table before every test
// and cleanup removes the objects afterwards, so no test sees another's records, counter or
// registrations. Key managers are played by forked children that reopen the table by name and
// exchange bytes with the test through ForkedChild's send and expect calls. The tampering tests
// write straight into the mapping to mimic another local user corrupting the table.
const int kSlotBase = 96;
// Four slot records of this size follow the 96-byte header, so the process records start at 96 + 4
// * 13144 = 52672, which is kProcBase.
const int kSlotSize = 13144;
const int kProcBase = 52672;
// 100 process records of 48 bytes end at 52672 + 4800 = 57472, the table size the raw-byte tests
// expect.
const int kProcSize = 48;

// Reads eight bytes as a little-endian value: the loop starts at the most significant byte, off +
// 7, and shifts each lower byte in, so 02 00 00 00 00 00 00 00 gives 2. off + 8 must lie within b.
uint64_t u64At(const QByteArray& b, int off)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[off + i]);
    return v;
}

// Same little-endian decoding over four bytes, then reinterpreted as signed so FF FF FF FF reads
// as -1, the value of an empty notice field.
int32_t i32At(const QByteArray& b, int off)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[off + i]);
    return static_cast<int32_t>(v);
}

// The table pads its fixed-width text fields with spaces, so most expected field images are built
// from this.
QByteArray blanks(int n)
{
    return QByteArray(n, ' ');
}

// A recognisable CK_TOKEN_INFO: byte i is i, serial "SERIAL0123456789", flags
// CKF_USER_PIN_TO_BE_CHANGED.
CK_TOKEN_INFO makeTokenInfo()
{
    CK_TOKEN_INFO info;
    uint8_t* p = reinterpret_cast<uint8_t*>(&info);
    // Filling each byte with its own index (wrapping at 256) makes a shifted or partial copy of
    // the structure show up in a byte comparison.
    for (size_t i = 0; i < sizeof(info); ++i)
        p[i] = static_cast<uint8_t>(i);
    memcpy(info.serialNumber, "SERIAL0123456789", 16);
    // CKF_USER_PIN_TO_BE_CHANGED is 0x80000, the value the tests read back at token-info offset 96
    // (record offset 480).
    info.flags = CKF_USER_PIN_TO_BE_CHANGED;
    return info;
}

// "KEY" as UTF-16LE padded with 0x20 bytes.
QByteArray makeLabel()
{
    // The explicit length is needed: built from the literal alone the array would stop at the
    // first NUL and hold only "K".
    QByteArray label("K\0E\0Y\0", 6);
    // The padding brings the label to the full field width, so the whole field can be compared
    // against the table's copy.
    return label + blanks(ZV_SLOT_LABEL_SIZE - label.size());
}

} // namespace

class TestPkcs11SlotManager : public QObject
{
    Q_OBJECT

private:
    CK_TOKEN_INFO m_token = makeTokenInfo();
    QByteArray m_label = makeLabel();

    // The handle value is recognisable so additionThenClearing can see that only its low four
    // bytes, 0x9ABCDEF0, are stored at record offset 264.
    unsigned int addKey(int slot, const char* name)
    {
        return SlotManagerAddSlotInfo(slot, name, &m_token,
                                      reinterpret_cast<void*>(uintptr_t(0x123456789ABCDEF0ULL)),
                                      m_label.constData());
    }

    // A record claimed by a process that certainly lives (our parent).
    static void claimForLiveProcess(int k)
    {
        // The test runner's parent process outlives the test, so a liveness check on this record
        // always finds its process alive.
        ProcessRecord& rec = mappedTable()->processes[k];
        rec.inUse = 1;
        rec.processId = getppid();
        // -1 in slotmap means no pending notice; a claimed record starts with none.
        rec.slotmap = -1;
    }

private slots:
    void initTestCase()
    {
        // 1 is the library's success value; the table and lock names depend on it being loaded.
        QCOMPARE(LoadZVUtilLib(), (unsigned short)1);
        QVERIFY(!shmName().isEmpty());
        // Leftover objects from an earlier run are removed so that init's first
        // SlotManagerInitialize creates the table afresh.
        removeSlotTableObjects();
    }
    void init() { QCOMPARE(SlotManagerInitialize(), 0u); }
    void cleanup() { removeSlotTableObjects(); }

    // The byte image every key manager reads, checked at literal offsets.
    void freshTableRawBytes()
    {
        const QByteArray b = readShmFile();
        // 57472 = 96 header bytes + 4 slot records of 13144 + 100 process records of 48.
        QCOMPARE(b.size(), 57472);
        QCOMPARE(int(b[0]), 0);
        QCOMPARE(b.mid(1, 7), QByteArray(7, '\0'));
        QCOMPARE(int(b[8]), 2);
        QCOMPARE(int(b[9]), 20);
        // Header text fields are fixed at 32 bytes and padded with blanks, with no terminator.
        QCOMPARE(b.mid(10, 32), QByteArray("ZV") + blanks(30));
        QCOMPARE(b.mid(42, 14), QByteArray(14, '\0')); // padding and flags
        QCOMPARE(b.mid(56, 32), QByteArray("Zelvan PKCS11 LIBRARY") + blanks(11));
        QCOMPARE(int(b[88]), 1);
        QCOMPARE(int(b[89]), 1);
        QCOMPARE(b.mid(90, 6), QByteArray(6, '\0'));

        for (int s = 0; s < 4; ++s)
        {
            // r is the start of slot record s; the record's first eight bytes hold the slot's own
            // number.
            const int r = kSlotBase + s * kSlotSize;
            QCOMPARE(u64At(b, r), uint64_t(s));
            QCOMPARE(b.mid(r + 8, 256), blanks(256));
            QCOMPARE(b.mid(r + 264, 4), QByteArray(4, '\0'));
            QCOMPARE(int(b[r + 268]), 0);
            // The length 25 takes the literal's terminating NUL too, so this field holds a NUL
            // before its blank padding.
            QCOMPARE(b.mid(r + 272, 64), QByteArray("The Cryptographic Device", 25) + blanks(39));
            QCOMPARE(b.mid(r + 336, 32), QByteArray("Zelvan Co.,Ltd.", 16) + blanks(16));
            // A fresh slot's slot-info flags read 2, CKF_REMOVABLE_DEVICE alone; a slot holding a
            // key reads 3, with CKF_TOKEN_PRESENT added.
            QCOMPARE(u64At(b, r + 368), uint64_t(2));
            QCOMPARE(b.mid(r + 376, 4), QByteArray(4, '\0'));
            QCOMPARE(b.mid(r + 384, 208), QByteArray(208, '\0'));
            QCOMPARE(b.mid(r + 592, 3 * 4097), blanks(3 * 4097));
            // 12883 = 592 + 3 * 4097; the 261 zero bytes run to the record's end at 13144 and
            // include the 64-byte label field at offset 12888.
            QCOMPARE(b.mid(r + 12883, 5 + 64 + 192), QByteArray(5 + 64 + 192, '\0'));
        }
        for (int k = 0; k < 100; ++k)
        {
            const int p = kProcBase + k * kProcSize;
            QCOMPARE(int(b[p]), 0);
            // Every process record starts unused, with its notice field at offset 16 set to -1.
            QCOMPARE(i32At(b, p + 16), -1);
        }
    }

    void additionThenClearing()
    {
        QCOMPARE(addKey(2, "SIMKEY-0001"), 0u);
        QByteArray b = readShmFile();
        const int r = kSlotBase + 2 * kSlotSize;
        // Byte 0 of the table is a change counter: one addition moves it from 0 to 1.
        QCOMPARE(int(b[0]), 1);
        QCOMPARE(u64At(b, r), uint64_t(2));
        // Twelve bytes take the eleven-character name and its terminator; the add writes no blanks
        // of its own.
        QCOMPARE(b.mid(r + 8, 12), QByteArray("SIMKEY-0001", 12));
        QCOMPARE(b.mid(r + 20, 244), blanks(244)); // the rest keeps the clearing's blanks
        QCOMPARE(i32At(b, r + 264), int32_t(0x9ABCDEF0));
        QCOMPARE(int(b[r + 268]), 1);
        QCOMPARE(u64At(b, r + 368), uint64_t(3));
        QCOMPARE(b.mid(r + 376, 4), QByteArray("\x01\x00\x01\x00", 4));
        // The token info is copied byte for byte into the 208 bytes at record offset 384, so its
        // serial number lands at 384 + 80 = 464 and its flags at 384 + 96 = 480.
        QCOMPARE(b.mid(r + 384, 208), QByteArray(reinterpret_cast<const char*>(&m_token), 208));
        QCOMPARE(b.mid(r + 464, 16), QByteArray("SERIAL0123456789"));
        QCOMPARE(u64At(b, r + 480), uint64_t(0x80000));
        QCOMPARE(b.mid(r + 12888, 64), m_label);

        // Clearing resets the present flag, the slot flags and the name, but leaves the counter,
        // the token info and the label as they were.
        QCOMPARE(SlotManagerClearSlotInfo(), 0u);
        b = readShmFile();
        QCOMPARE(int(b[0]), 1);
        QCOMPARE(int(b[r + 268]), 0);
        QCOMPARE(u64At(b, r + 368), uint64_t(2));
        QCOMPARE(b.mid(r + 8, 256), blanks(256));
        QCOMPARE(b.mid(r + 384, 208), QByteArray(reinterpret_cast<const char*>(&m_token), 208));
        QCOMPARE(b.mid(r + 12888, 64), m_label);
    }

    void counterWrapsModulo256()
    {
        for (int i = 0; i < 5; ++i)
            QCOMPARE(addKey(0, "K"), 0u);
        // The counter is a single byte: five additions read 5, and 256 in all wrap it back to 0.
        QCOMPARE(int(mappedTable()->counter), 5);
        for (int i = 5; i < 256; ++i)
            QCOMPARE(addKey(0, "K"), 0u);
        QCOMPARE(int(mappedTable()->counter), 0);
    }

    void removalRecord()
    {
        QCOMPARE(addKey(1, "OLD"), 0u);
        CK_TOKEN_INFO other = m_token;
        memcpy(other.serialNumber, "OTHERSERIAL00000", 16);
        // Removal writes the given name and token info into the record and sets the present flag
        // to 0.
        QCOMPARE(SlotManagerRemoveSlotInfo(1, "GONE", &other, nullptr), 0u);
        const QByteArray b = readShmFile();
        const int r = kSlotBase + kSlotSize;
        // After one addition and one removal the counter reads 0 again.
        QCOMPARE(int(b[0]), 0);
        QCOMPARE(b.mid(r + 8, 5), QByteArray("GONE", 5));
        QCOMPARE(int(b[r + 268]), 0);
        // After a removal the description fields are padded with NULs instead of the fresh table's
        // blanks.
        QCOMPARE(b.mid(r + 272, 64),
                 QByteArray("The Cryptographic Device", 25) + QByteArray(39, '\0'));
        QCOMPARE(b.mid(r + 336, 32), QByteArray("Zelvan Co.,Ltd.", 16) + QByteArray(16, '\0'));
        QCOMPARE(u64At(b, r + 368), uint64_t(2));
        QCOMPARE(b.mid(r + 376, 4), QByteArray("\x01\x00\x01\x00", 4));
        QCOMPARE(b.mid(r + 464, 16), QByteArray("OTHERSERIAL00000"));
        QCOMPARE(b.mid(r + 12888, 64), m_label);
        char name[ZV_DEVICE_NAME_SIZE];
        // A removed slot reads as absent, error 0x1004.
        QCOMPARE(SlotManagerGetSlotName(1, name), 0x1004u);
    }

    void slotByName_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expected");
        // Slot 1 holds ABC, slot 3 holds ABD; slot 0 is empty.
        QTest::newRow("prefix") << QByteArray("AB") << 4 << 1;
        QTest::newRow("whole name") << QByteArray("ABD") << 4 << 3;
        QTest::newRow("empty name: first present") << QByteArray("") << 4 << 1;
        // The query must be a prefix of a stored name; "ABCD" begins with "ABC" yet matches
        // nothing.
        QTest::newRow("longer than the stored name") << QByteArray("ABCD") << 4 << 77;
        // count limits how many slots are searched: with 3, slot 3 is never looked at.
        QTest::newRow("beyond the searched count") << QByteArray("ABD") << 3 << 77;
        QTest::newRow("count 0") << QByteArray("ABC") << 0 << 77;
        // A count above the four slots is capped at 4 instead of running past the records.
        QTest::newRow("count above 4") << QByteArray("ABD") << 100 << 3;
        // A query longer than the 256-byte name field matches nothing and is not read past the
        // field.
        QTest::newRow("longer than the field") << QByteArray(300, 'A') << 4 << 77;
    }
    void slotByName()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, count);
        QFETCH(int, expected);
        QCOMPARE(addKey(1, "ABC"), 0u);
        QCOMPARE(addKey(3, "ABD"), 0u);
        int slot = 77;
        // The call returns 0 even when nothing matches; a miss shows only as the untouched 77.
        QCOMPARE(SlotManagerGetSlotByName(&slot, query.constData(), count), 0u);
        QCOMPARE(slot, expected);
    }

    void labelTrim_data()
    {
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("all blank") << blanks(64) << QByteArray();
        // Padding is stripped in two-byte units that are both 0x20, from the end, until a unit
        // that is not blank.
        QTest::newRow("AB then blank units")
            << QByteArray("A\0B\0", 4) + blanks(60) << QByteArray("A\0B\0", 4);
        // Only a whole 0x20 0x20 unit is padding: the character 0x41 0x20 ends the label and
        // stays.
        QTest::newRow("character with high byte 0x20 stays")
            << QByteArray("A\0\x41\x20", 4) + blanks(60) << QByteArray("A\0\x41\x20", 4);
        QTest::newRow("no padding") << QByteArray(64, 'x') << QByteArray(64, 'x');
        // Only blank units are stripped; NUL units are returned as stored.
        QTest::newRow("zero padding is kept") << QByteArray("A\0", 2) + QByteArray(62, '\0')
                                              << QByteArray("A\0", 2) + QByteArray(62, '\0');
    }
    void labelTrim()
    {
        QFETCH(QByteArray, label);
        QFETCH(QByteArray, expected);
        QCOMPARE(SlotManagerAddSlotInfo(0, "K", &m_token, nullptr, label.constData()), 0u);
        // Set to non-null so the test can see the stored null handle written over it.
        void* handle = reinterpret_cast<void*>(1);
        char name[ZV_DEVICE_NAME_SIZE] = {0};
        char out[ZV_SLOT_LABEL_SIZE] = {0};
        char serial[16] = {0};
        uint64_t flags = 0;
        QCOMPARE(SlotManagerGetSlotInfoBySlotNo(0, &handle, name, out, serial, &flags), 0u);
        // The output field holds the trimmed label followed by zeros up to 64 bytes.
        QCOMPARE(QByteArray(out, 64), expected + QByteArray(64 - expected.size(), '\0'));
        QVERIFY(handle == nullptr);
        QCOMPARE(QByteArray(name), QByteArray("K"));
        QCOMPARE(QByteArray(serial, 16), QByteArray("SERIAL0123456789"));
        QCOMPARE(flags, uint64_t(0x80000));
    }

    void absentSlotLeavesOutputs()
    {
        // Every output is pre-filled with a known value; slot 2 was never added, so none may be
        // written.
        void* handle = reinterpret_cast<void*>(5);
        char name[ZV_DEVICE_NAME_SIZE];
        memset(name, 'n', sizeof(name));
        char label[64], serial[16];
        memset(label, 'l', sizeof(label));
        memset(serial, 's', sizeof(serial));
        uint64_t flags = 9;
        QCOMPARE(SlotManagerGetSlotInfoBySlotNo(2, &handle, name, label, serial, &flags), 0x1004u);
        QCOMPARE(SlotManagerGetSlotName(2, name), 0x1004u);
        QVERIFY(handle == reinterpret_cast<void*>(5));
        QCOMPARE(QByteArray(name, sizeof(name)), QByteArray(sizeof(name), 'n'));
        QCOMPARE(QByteArray(label, 64), QByteArray(64, 'l'));
        QCOMPARE(QByteArray(serial, 16), QByteArray(16, 's'));
        QCOMPARE(flags, uint64_t(9));
    }

    void invalidArguments_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<int>("kind");
        // Four slots exist, so 4 and -1 lie outside the range 0 to 3.
        QTest::newRow("slot 4") << 4 << 2;
        QTest::newRow("slot -1") << -1 << 3;
        // kind 5 is no valid change kind; slot 0 is valid, so only the notice call is tested in
        // this row.
        QTest::newRow("kind 5") << 0 << 5;
    }
    void invalidArguments()
    {
        QFETCH(int, slot);
        QFETCH(int, kind);
        QCOMPARE(addKey(0, "K"), 0u);
        // A registered process makes sure a successful notice would have changed the table, so the
        // unchanged bytes below really show the rejection.
        QCOMPARE(SlotManagerRegisterProcess(), (unsigned short)1);
        const QByteArray before = readShmFile();
        QCOMPARE(SlotManagerSetSlotChanged(kind, slot), 0x10000007u);
        if (slot != 0)
        {
            char name[ZV_DEVICE_NAME_SIZE];
            int found = 0;
            QCOMPARE(addKey(slot, "K"), 0x10000007u);
            QCOMPARE(SlotManagerRemoveSlotInfo(slot, "K", &m_token, nullptr), 0x10000007u);
            QCOMPARE(SlotManagerChangeDeviceLabel(slot, m_label.constData(), 0), 0x10000007u);
            QCOMPARE(SlotManagerGetSlotName(slot, name), 0x10000007u);
            QCOMPARE(SlotManagerGetSlotInfoBySlotNo(slot, nullptr, name, nullptr, nullptr, nullptr),
                     0x10000007u);
            // The search takes no slot number, so it has nothing invalid to reject here.
            QCOMPARE(SlotManagerGetSlotByName(&found, "K", 4), 0u);
        }
        // None of the rejected calls may have written a single byte of the table.
        QCOMPARE(readShmFile(), before);
    }

    void withoutTable()
    {
        // With the mapping gone, every table call below reports 0x10000003 and registration
        // returns 0.
        DetachFromSharedMemory();
        char name[ZV_DEVICE_NAME_SIZE];
        int kind = 0, slot = 0;
        QCOMPARE(addKey(0, "K"), 0x10000003u);
        QCOMPARE(SlotManagerRemoveSlotInfo(0, "K", &m_token, nullptr), 0x10000003u);
        QCOMPARE(SlotManagerChangeDeviceLabel(0, m_label.constData(), 0), 0x10000003u);
        QCOMPARE(SlotManagerGetSlotName(0, name), 0x10000003u);
        QCOMPARE(SlotManagerGetSlotByName(&slot, "K", 4), 0x10000003u);
        QCOMPARE(SlotManagerGetSlotInfoBySlotNo(0, nullptr, name, nullptr, nullptr, nullptr),
                 0x10000003u);
        QCOMPARE(SlotManagerClearSlotInfo(), 0x10000003u);
        QCOMPARE(InitSharedMemory(), 0x10000003u);
        QCOMPARE(SlotManagerSetSlotChanged(2, 0), 0x10000003u);
        QCOMPARE(SlotManagerGetSlotChanged(&kind, &slot), 0x10000003u);
        QCOMPARE(SlotManagerRegisterProcess(), (unsigned short)0);
    }

    // Another local user may have written anything into the table. A slot
    // whose present flag is not 0 or 1, or whose device name does not end
    // within its field, was not written by the daemon and reads as absent;
    // the outputs stay as they were.
    void tamperedSlotReadsAbsent_data()
    {
        QTest::addColumn<int>("present");
        QTest::addColumn<int>("nameLength"); // 256: no terminator in the field
        QTest::addColumn<quint64>("slotNumber");
        QTest::addColumn<quint64>("slotFlags");
        QTest::addColumn<bool>("shown");
        QTest::newRow("flag 1, longest name") << 1 << 255 << 2ull << 3ull << true;
        QTest::newRow("flag 1, no terminator") << 1 << 256 << 2ull << 3ull << false;
        QTest::newRow("flag 2") << 2 << 3 << 2ull << 3ull << false;
        QTest::newRow("flag 0xFF") << 0xFF << 3 << 2ull << 3ull << false;
        QTest::newRow("flag 0") << 0 << 3 << 2ull << 3ull << false;
        // Random bytes that pass the flag and the name carry another slot's
        // number or flags other than the daemon's.
        QTest::newRow("another slot's number") << 1 << 3 << 1ull << 3ull << false;
        QTest::newRow("number beyond 32 bits") << 1 << 3 << (2ull | 1ull << 32) << 3ull << false;
        QTest::newRow("flags of a removed key") << 1 << 3 << 2ull << 2ull << false;
        QTest::newRow("flags present alone") << 1 << 3 << 2ull << 1ull << false;
        QTest::newRow("flags with another bit") << 1 << 3 << 2ull << (3ull | 1ull << 40) << false;
    }
    void tamperedSlotReadsAbsent()
    {
        QFETCH(int, present);
        QFETCH(int, nameLength);
        QFETCH(quint64, slotNumber);
        QFETCH(quint64, slotFlags);
        QFETCH(bool, shown);
        QCOMPARE(addKey(2, "K"), 0u);
        SlotRecord& rec = mappedTable()->slotRecords[2];
        rec.present = uint8_t(present);
        rec.slotID = slotNumber;
        rec.slotInfo.flags = slotFlags;
        memset(rec.deviceName, 'Z', sizeof(rec.deviceName));
        if (nameLength < int(sizeof(rec.deviceName)))
            rec.deviceName[nameLength] = '\0';
        // Only used when the slot is shown: a name of nameLength 'Z's; a field with no terminator
        // is never shown.
        const QByteArray stored(nameLength < 256 ? nameLength : 0, 'Z');

        // Eight guard bytes past the field size catch any copy longer than 256 bytes.
        char name[ZV_DEVICE_NAME_SIZE + 8];
        memset(name, 'n', sizeof(name));
        QCOMPARE(SlotManagerGetSlotName(2, name), shown ? 0u : 0x1004u);
        // An untouched buffer has no terminator, so strnlen stops at the buffer's end and the
        // whole 'n' fill is compared.
        QCOMPARE(QByteArray(name, int(strnlen(name, sizeof(name)))),
                 shown ? stored : QByteArray(sizeof(name), 'n'));
        memset(name, 'n', sizeof(name));
        char serial[16] = {};
        QCOMPARE(SlotManagerGetSlotInfoBySlotNo(2, nullptr, name, nullptr, serial, nullptr),
                 shown ? 0u : 0x1004u);
        QCOMPARE(QByteArray(name, int(strnlen(name, sizeof(name)))),
                 shown ? stored : QByteArray(sizeof(name), 'n'));
        int slot = -1;
        // "ZZZ" is a prefix of the tampered name, so the search finds slot 2 only when the slot
        // passes the checks.
        QCOMPARE(SlotManagerGetSlotByName(&slot, "ZZZ", 4), 0u);
        QCOMPARE(slot, shown ? 2 : -1);
    }

    // Another local user may have written anything into the table.
    void tamperedTableIsBounded()
    {
        QCOMPARE(addKey(0, "K"), 0u);
        SlotRecord& rec = mappedTable()->slotRecords[0];
        memset(rec.deviceName, 'Z', sizeof(rec.deviceName));
        char name[ZV_DEVICE_NAME_SIZE + 8];
        memset(name, 'n', sizeof(name));
        QCOMPARE(SlotManagerGetSlotName(0, name), 0x1004u);
        QCOMPARE(name[0], 'n');
        // Index 256 is past the name field; finding 'n' there shows nothing was copied beyond it.
        QCOMPARE(name[256], 'n');
        QCOMPARE(SlotManagerGetSlotInfoBySlotNo(0, nullptr, name, nullptr, nullptr, nullptr),
                 0x1004u);
        QCOMPARE(name[0], 'n');

        QCOMPARE(SlotManagerRegisterProcess(), (unsigned short)1);
        // A notice field holding no valid slot number, as random bytes would.
        mappedTable()->processes[g_MgrProcIndex].slotmap = 0x41414141;
        int kind = 7, slot = 8;
        QCOMPARE(SlotManagerGetSlotChanged(&kind, &slot), 0x10000007u);
        QCOMPARE(kind, 7);
        QCOMPARE(slot, 8);
        // The rejected notice is dropped and the record reset to no pending notice.
        QCOMPARE(mappedTable()->processes[g_MgrProcIndex].slotmap, -1);
    }

    // A key manager (forked, opening the table by name) registers and waits;
    // the daemon posts an arrival in slot 1.
    void noticeReachesWaitingProcess()
    {
        QCOMPARE(addKey(1, "SIMKEY-0001"), 0u);
        ForkedChild keyManager;
        QVERIFY(keyManager.start(
            [](ForkedChild& parent)
            {
                // Each failing step returns its own exit code, so wait() shows where the child
                // stopped.
                if (reopenAsKeyManager() != 0 || SlotManagerRegisterProcess() != 1)
                    return 1;
                // 'W' is sent after registration and before the blocking take, so the post below
                // cannot come before the record exists.
                parent.sendByte('W');
                int taken[2] = {0, 0};
                if (SlotManagerGetSlotChanged(&taken[0], &taken[1]) != 0)
                    return 2;
                parent.send(taken, sizeof(taken));
                SlotManagerUnRegisterProcess();
                return 0;
            }));
        QVERIFY(keyManager.expectByte('W'));
        QCOMPARE(SlotManagerSetSlotChanged(SlotChangeAdded, 1), 0u);
        int taken[2] = {0, 0};
        QVERIFY(keyManager.receive(taken, sizeof(taken)));
        // 2 is the value SlotChangeAdded delivers as the kind.
        QCOMPARE(taken[0], 2);
        QCOMPARE(taken[1], 1);
        QCOMPARE(keyManager.wait(), 0);
        // The key manager's record is free again.
        for (const ProcessRecord& rec : mappedTable()->processes)
            QCOMPARE(int(rec.inUse), 0);
    }

    // Removal then re-addition before the take: one notice, of an arrival.
    void removalThenAdditionGiveOneNotice()
    {
        QCOMPARE(addKey(1, "K"), 0u);
        QCOMPARE(SlotManagerRegisterProcess(), (unsigned short)1);
        const int me = int(g_MgrProcIndex);

        QCOMPARE(SlotManagerSetSlotChanged(SlotChangeRemoved, 1), 0u);
        QCOMPARE(int(mappedTable()->slotRecords[1].present), 0);
        // With a registered process the removal also drops the slot flags to 2.
        QCOMPARE(mappedTable()->slotRecords[1].slotInfo.flags, uint64_t(2));
        QCOMPARE(addKey(1, "K"), 0u);
        QCOMPARE(SlotManagerSetSlotChanged(SlotChangeAdded, 1), 0u);

        QElapsedTimer timer;
        timer.start();
        int kind = 0, slot = -1;
        QCOMPARE(SlotManagerGetSlotChanged(&kind, &slot), 0u);
        // Only the later arrival is delivered, since the addition overwrote the pending removal
        // for the same slot.
        QVERIFY(timer.elapsed() < 500); // pending: taken without a wait
        QCOMPARE(kind, 2);
        QCOMPARE(slot, 1);
        // The single notice was taken and nothing remains queued.
        QCOMPARE(mappedTable()->processes[me].slotmap, -1); // nothing else queued
    }

    // A process with a pending notice is skipped; a free record is reset.
    void postSkipsPendingNotice()
    {
        QCOMPARE(SlotManagerRegisterProcess(), (unsigned short)1);
        const int me = int(g_MgrProcIndex);
        // On a fresh table the first registration takes record 0, so me + 1 and me + 2 are free
        // records the test can fill.
        const int other = me + 1;
        claimForLiveProcess(other);
        mappedTable()->processes[other + 1].slotmap = 3; // stray value in a free record

        QCOMPARE(SlotManagerSetSlotChanged(SlotChangeAdded, 0), 0u);
        // Each registered record receives the slot number, 0 here.
        QCOMPARE(mappedTable()->processes[me].slotmap, 0);
        QCOMPARE(mappedTable()->processes[other].slotmap, 0);

        mappedTable()->processes[other].slotmap = -1; // the other one took its notice
        // me still holds the slot-0 notice and is skipped; only other, now empty, gets slot 2.
        QCOMPARE(SlotManagerSetSlotChanged(SlotChangeRemoved, 2), 0u);
        QCOMPARE(mappedTable()->processes[me].slotmap, 0);
        QCOMPARE(mappedTable()->processes[other].slotmap, 2);
        // A record not in use never keeps a notice: its stray 3 is reset to -1.
        QCOMPARE(mappedTable()->processes[other + 1].slotmap, -1);
    }

    // With nobody registered a removal only clears the present flag.
    void removalWithoutRegisteredProcess()
    {
        QCOMPARE(addKey(3, "K"), 0u);
        QCOMPARE(SlotManagerSetSlotChanged(SlotChangeRemoved, 3), 0u);
        QCOMPARE(int(mappedTable()->slotRecords[3].present), 0);
        // Unlike removalThenAdditionGiveOneNotice, the flags stay 3 when no process is registered.
        QCOMPARE(mappedTable()->slotRecords[3].slotInfo.flags, uint64_t(3));
    }

    void exitFlagEndsWait()
    {
        QCOMPARE(SlotManagerRegisterProcess(), (unsigned short)1);
        std::thread closer(
            []
            {
                usleep(200 * 1000);
                // The exit flag is global; setting it from another thread must end the blocked
                // take.
                g_nThreadExit = 1;
            });
        QElapsedTimer timer;
        timer.start();
        int kind = 7, slot = 8;
        const unsigned int rv = SlotManagerGetSlotChanged(&kind, &slot);
        const qint64 waited = timer.elapsed();
        closer.join();
        QCOMPARE(rv, 0u);
        // The take returns within about a second of the flag being set instead of waiting for a
        // notice.
        QVERIFY2(waited < 1200, qPrintable(QString::number(waited)));
        // Ending on the exit flag leaves the outputs untouched.
        QCOMPARE(kind, 7);
        QCOMPARE(slot, 8);
    }

    // The exact standard-output lines, and a second registration reusing the
    // first record.
    void registrationLines()
    {
        ForkedChild keyManager;
        QVERIFY(keyManager.start(
            [](ForkedChild& parent)
            {
                int out[2];
                if (pipe(out) != 0)
                    return 1;
                // Standard output is sent into the pipe so the lines printed by registration can
                // be captured.
                dup2(out[1], STDOUT_FILENO);
                close(out[1]);
                unsigned short first = SlotManagerRegisterProcess();
                uint32_t index = g_MgrProcIndex;
                unsigned short second = SlotManagerRegisterProcess();
                // stdio buffers its output, so it must be flushed into the pipe before the pipe is
                // read.
                fflush(stdout);
                // Closing the last write end means the read cannot block: it returns the captured
                // text or end of file.
                close(STDOUT_FILENO);
                char text[512] = {0};
                ssize_t n = read(out[0], text, sizeof(text) - 1);
                // The second registration must keep the same record index instead of taking a new
                // one.
                if (first != 1 || second != 1 || index != g_MgrProcIndex || n <= 0)
                    return 2;
                // The whole fixed-size buffer is sent, so the parent's receive reads exactly 512
                // bytes.
                parent.send(text, sizeof(text));
                return 0;
            }));
        char text[512] = {0};
        QVERIFY(keyManager.receive(text, sizeof(text)));
        QCOMPARE(keyManager.wait(), 0);
        QCOMPARE(QByteArray(text), QByteArray("[GenAPI_RegisterProcess]  free is 0\n"
                                              "[GenAPI_RegisterProcess] free indx is 0\n"
                                              "[GenAPI_RegisterProcess]  free is 1\n"
                                              "[GenAPI_RegisterProcess] reuse indx is 0\n"));
    }

    // Crashed key managers never release their records. A record whose
    // process is gone is claimed again only when no record is free: a key
    // manager in another PID namespace looks gone from here and must keep its
    // record while there is another. The record claimed holds no notice.
    // Records: dead (D), live (L), free (.), free with a stray value (S).
    void registrationWithDeadRecords_data()
    {
        QTest::addColumn<QByteArray>("records"); // the first ones; the rest free
        QTest::addColumn<int>("claimed");        // -1: none
        // Record 4 is free, so it is claimed although records 0 and 3 belong to a dead process.
        QTest::newRow("dead before a free one") << QByteArray("DLLD.") << 4;
        // All 100 records in use and records 3 and 4 dead: the first dead record, 3, is claimed.
        QTest::newRow("no free record")
            << QByteArray(ZV_PROCESS_RECORD_COUNT, 'L').replace(3, 2, "DD") << 3;
        // With every record live and none free, registration fails and returns 0.
        QTest::newRow("all live") << QByteArray(ZV_PROCESS_RECORD_COUNT, 'L') << -1;
        // Random bytes over the table: a record not in use, a value in its
        // notice field.
        QTest::newRow("free record holding a stray value") << QByteArray("LS") << 1;
    }
    void registrationWithDeadRecords()
    {
        QFETCH(QByteArray, records);
        QFETCH(int, claimed);
        // A process id that is gone: a child's, after it has been reaped.
        ForkedChild crashed;
        // The child exits at once; after wait() reaps it, its process id no longer belongs to a
        // running process.
        QVERIFY(crashed.start([](ForkedChild&) { return 0; }));
        const pid_t deadPid = crashed.pid();
        QCOMPARE(crashed.wait(), 0);

        SharedSlotTable* t = mappedTable();
        for (int k = 0; k < records.size(); ++k)
        {
            if (records[k] == 'L')
                claimForLiveProcess(k);
            if (records[k] == 'S')
            {
                // An inUse value other than 1 counts as free, so this record is claimed and its
                // notice field reset.
                t->processes[k].inUse = 0x7A;
                t->processes[k].slotmap = 0x41414141;
            }
            if (records[k] != 'D')
                continue;
            t->processes[k].inUse = 1;
            t->processes[k].processId = deadPid;
            // A dead record's pending notice must survive untouched when that record is not the
            // one claimed.
            t->processes[k].slotmap = 2; // its notice, never taken
        }

        QCOMPARE(SlotManagerRegisterProcess(), (unsigned short)(claimed >= 0 ? 1 : 0));
        QCOMPARE(bool(g_bMgrProcRegistered), claimed >= 0);
        for (int k = 0; k < records.size(); ++k)
        {
            const ProcessRecord& rec = t->processes[k];
            if (k == claimed)
            {
                QCOMPARE(g_MgrProcIndex, uint32_t(k));
                QCOMPARE(rec.processId, int64_t(getpid()));
                // A claimed record starts with no notice, whatever it held before.
                QCOMPARE(rec.slotmap, -1); // what the record held is not ours
            }
            else if (records[k] == 'D')
            {
                QCOMPARE(rec.processId, int64_t(deadPid));
                QCOMPARE(rec.slotmap, 2);
            }
        }
        if (claimed < 0)
            return;
        // Release frees the record.
        SlotManagerUnRegisterProcess();
        const ProcessRecord& rec = t->processes[claimed];
        // Unregistering zeroes inUse and the process id and empties the notice field.
        QCOMPARE(int(rec.inUse), 0);
        QCOMPARE(rec.processId, int64_t(0));
        QCOMPARE(rec.slotmap, -1);
    }

    void labelChangeNotifiesOneProcess()
    {
        // For an absent slot the call still returns 0 but changes nothing.
        QCOMPARE(SlotManagerChangeDeviceLabel(0, m_label.constData(), 0), 0u); // absent: nothing
        QCOMPARE(addKey(0, "K"), 0u);
        QCOMPARE(SlotManagerRegisterProcess(), (unsigned short)1);
        const int me = int(g_MgrProcIndex);
        claimForLiveProcess(me + 1);
        const QByteArray newLabel = QByteArray("N\0", 2) + blanks(62);
        QCOMPARE(SlotManagerChangeDeviceLabel(0, newLabel.constData(), 0), 0u);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(mappedTable()->slotRecords[0].label), 64),
                 newLabel);
        // After the change only the caller's own record holds a notice for slot 0; the other live
        // record gets none.
        QCOMPARE(mappedTable()->processes[me].slotmap, 0);
        QCOMPARE(mappedTable()->processes[me + 1].slotmap, -1);
    }
};

// Runs each private slot as a test, with init and cleanup around every one, without creating a GUI
// application.
QTEST_GUILESS_MAIN(TestPkcs11SlotManager)
#include "TestPkcs11SlotManager.moc"
