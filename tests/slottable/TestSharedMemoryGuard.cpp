// The slot table under a peer that shrinks it or replaces it under its name:
// accesses fail instead of ending the process, and the table is opened again
// once its name names a usable object.
#include "SlotTableFixture.h"

#include "SharedMemoryGuard.h"

#include <QtTest>

#include <functional>
#include <sys/stat.h>

using namespace slottest;

namespace
{

using Operation = std::function<unsigned int()>;

CK_TOKEN_INFO s_token{};
char s_label[ZV_SLOT_LABEL_SIZE] = {};

unsigned int readSlot()
{
    char name[ZV_DEVICE_NAME_SIZE] = {};
    return SlotManagerGetSlotInfoBySlotNo(0, nullptr, name, nullptr, nullptr, nullptr);
}

unsigned int slotName()
{
    char name[ZV_DEVICE_NAME_SIZE] = {};
    return SlotManagerGetSlotName(0, name);
}

unsigned int addSlot()
{
    return SlotManagerAddSlotInfo(1, "NEWKEY", &s_token, nullptr, s_label);
}

unsigned int postNotice()
{
    return SlotManagerSetSlotChanged(SlotChangeAdded, 0);
}

unsigned int takeNotice()
{
    int kind = 0, slot = -1;
    return SlotManagerGetSlotChanged(&kind, &slot);
}

} // namespace

Q_DECLARE_METATYPE(Operation)

class TestSharedMemoryGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The test framework's crash handler would stand in for the default
        // action that the guard hands foreign faults on to.
        signal(SIGBUS, SIG_DFL);
        QCOMPARE(LoadZVUtilLib(), (unsigned short)1);
        QVERIFY(!shmName().isEmpty());
        removeSlotTableObjects();
    }
    void init()
    {
        QCOMPARE(SlotManagerInitialize(), 0u);
        QCOMPARE(SlotManagerAddSlotInfo(0, "KEY", &s_token, nullptr, s_label), 0u);
        QCOMPARE(SlotManagerRegisterProcess(), (unsigned short)1);
        QCOMPARE(postNotice(), 0u);
    }
    void cleanup()
    {
        resizeTable(ZV_SHARED_SLOT_TABLE_SIZE);
        removeSlotTableObjects();
    }

    // Every operation on a table shrunk to nothing fails, the first one
    // through the fault it meets, the next ones because the table cannot be
    // opened again; once the size is back the table is opened again and
    // written through to the object every process shares.
    void shrunkTableFailsAccess_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<unsigned int>("restored"); // its result on the restored table
        QTest::newRow("slot read") << Operation(readSlot) << 0x1004u;
        QTest::newRow("slot name") << Operation(slotName) << 0x1004u;
        QTest::newRow("slot write") << Operation(addSlot) << 0u;
        QTest::newRow("notice post") << Operation(postNotice) << 0u;
        QTest::newRow("notice take") << Operation(takeNotice) << 0x10000007u;
    }
    void shrunkTableFailsAccess()
    {
        QFETCH(Operation, operation);
        QFETCH(unsigned int, restored);
        void* const mapped = g_pSharedMemory;
        const unsigned int before = SharedMemoryGuard::faults();
        QVERIFY(resizeTable(0));

        QCOMPARE(operation(), 0x10000007u);
        QCOMPARE(SharedMemoryGuard::faults(), before + 1);
        QVERIFY(SharedMemoryFaulted());
        QVERIFY(!SharedMemoryIsCurrent());
        QCOMPARE(operation(), 0x10000007u);
        QCOMPARE(SharedMemoryGuard::faults(), before + 1); // not opened again, not touched
        QCOMPARE(g_pSharedMemory, mapped);

        // The size is back, the bytes are not: the object is zero-filled and
        // this process's record is gone.
        QVERIFY(resizeTable(ZV_SHARED_SLOT_TABLE_SIZE));
        QCOMPARE(operation(), restored);
        QVERIFY(SharedMemoryIsCurrent());
        QCOMPARE(g_pSharedMemory, mapped);
        QVERIFY(!SlotManagerIsRegistered());
        QCOMPARE(SlotManagerRegisterProcess(), (unsigned short)1);
        QVERIFY(SlotManagerIsRegistered());
        QCOMPARE(SlotManagerAddSlotInfo(2, "AFTER", &s_token, nullptr, s_label), 0u);
        const QByteArray bytes = readShmFile();
        QCOMPARE(bytes.size(), int(sizeof(SharedSlotTable)));
        const auto* shared = reinterpret_cast<const SharedSlotTable*>(bytes.constData());
        QCOMPARE(QByteArray(shared->slotRecords[2].deviceName), QByteArray("AFTER"));
        QCOMPARE(int(shared->processes[g_MgrProcIndex].inUse), 1);
    }

    // A new object at the table's name (a daemon started again): this
    // process notices it and maps it in place of the old one.
    void replacedTableIsOpenedAgain()
    {
        void* const mapped = g_pSharedMemory;
        QVERIFY(SharedMemoryIsCurrent());
        QVERIFY(SlotManagerIsRegistered());
        QCOMPARE(shm_unlink(shmName().constData()), 0);
        QVERIFY(SharedMemoryIsCurrent()); // no object at the name: keep ours
        int fd = 0;
        QCOMPARE(CreateSharedMemory_Nix(&fd, ZV_SHARED_SLOT_TABLE_SIZE, shmName().constData()), 0u);
        close(fd);
        QVERIFY(!SharedMemoryIsCurrent());
        // The old object still answers until this process moves.
        QCOMPARE(readSlot(), 0u);

        QCOMPARE(ReattachSharedMemory(), 0u);
        QVERIFY(SharedMemoryIsCurrent());
        QCOMPARE(g_pSharedMemory, mapped);
        QCOMPARE(readSlot(), 0x1004u);
        QVERIFY(!SlotManagerIsRegistered());
        QCOMPARE(SlotManagerRegisterProcess(), (unsigned short)1);
        QCOMPARE(addSlot(), 0u);
        const QByteArray bytes = readShmFile();
        QCOMPARE(bytes.size(), int(sizeof(SharedSlotTable)));
        const auto* shared = reinterpret_cast<const SharedSlotTable*>(bytes.constData());
        QCOMPARE(QByteArray(shared->slotRecords[1].deviceName), QByteArray("NEWKEY"));
    }

    // An object at the name that cannot hold the table is not mapped.
    void unusableReplacementIsRefused_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("one byte short") << int(ZV_SHARED_SLOT_TABLE_SIZE) - 1;
    }
    void unusableReplacementIsRefused()
    {
        QFETCH(int, size);
        QCOMPARE(shm_unlink(shmName().constData()), 0);
        int fd = 0;
        QCOMPARE(CreateSharedMemory_Nix(&fd, size, shmName().constData()), 0u);
        close(fd);
        QVERIFY(!SharedMemoryIsCurrent());
        QCOMPARE(ReattachSharedMemory(), 0x10000003u);
        // Still the old object, whole.
        QCOMPARE(readSlot(), 0u);
    }

    // A SIGBUS that is not a fault in the table keeps its default action:
    // the process ends (under the sanitizers through their report).
    void otherFaultsStillEndTheProcess_data()
    {
        QTest::addColumn<bool>("sent");
        QTest::newRow("fault in another mapping") << false;
        QTest::newRow("sent by a process") << true;
    }
    void otherFaultsStillEndTheProcess()
    {
        QFETCH(bool, sent);
        QTemporaryFile file;
        QVERIFY(file.open());
        QVERIFY(file.resize(4096));
        const int fd = file.handle();
        ForkedChild child;
        QVERIFY(child.start(
            [fd, sent](ForkedChild& parent)
            {
                if (sent)
                {
                    raise(SIGBUS);
                }
                else
                {
                    auto* p = static_cast<volatile char*>(
                        mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
                    if (p == MAP_FAILED || ftruncate(fd, 0) != 0)
                        return 2;
                    parent.sendByte(p[100]);
                }
                parent.sendByte('S'); // survived
                return 0;
            }));
        char got = 0;
        child.receive(&got, 1, 10000);
        QVERIFY(got != 'S');
        QVERIFY(child.wait() != 0);
        QCOMPARE(readSlot(), 0u); // and ours still works
    }
};

QTEST_GUILESS_MAIN(TestSharedMemoryGuard)
#include "TestSharedMemoryGuard.moc"
