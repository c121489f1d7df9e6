// The slot-table lock: one named semaphore held across processes.
#include "SlotTableFixture.h"

#include <QtTest>

using namespace slottest;

class TestPkcs11Mutex : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(LoadZVUtilLib(), (unsigned short)1);
        QVERIFY(!lockName().isEmpty());
        removeSlotTableObjects();
    }
    void init() { QCOMPARE(SlotManagerInitialize(), 0u); }
    void cleanup() { removeSlotTableObjects(); }

    // A key manager holds the lock: a read gives up after the bounded wait
    // with 0x10000007 and writes nothing to its outputs, and succeeds as soon
    // as the lock is released. (Writes wait longer: see TestLockRecovery.)
    void lockHeldByAnotherProcess()
    {
        char token[sizeof(CK_TOKEN_INFO)] = {0};
        char label[ZV_SLOT_LABEL_SIZE] = {0};
        QCOMPARE(SlotManagerAddSlotInfo(0, "KEY", token, nullptr, label), 0u);
        ForkedChild keyManager;
        QVERIFY(keyManager.start(
            [](ForkedChild& parent)
            {
                if (reopenAsKeyManager() != 0 || WinProcLock() != 0)
                    return 1;
                parent.sendByte('L');
                if (!parent.expectByte('R', 20000))
                    return 2;
                WinProcUnLock();
                parent.sendByte('U');
                return 0;
            }));
        QVERIFY(keyManager.expectByte('L'));

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(WinProcLock(), 0x10000007u);
        const qint64 waited = timer.elapsed();
        QVERIFY2(waited >= 900 && waited < 3000, qPrintable(QString::number(waited)));
        char devName[ZV_DEVICE_NAME_SIZE] = "unchanged";
        QCOMPARE(SlotManagerGetSlotName(0, devName), 0x10000007u);
        QCOMPARE(QByteArray(devName), QByteArray("unchanged"));

        QVERIFY(keyManager.sendByte('R'));
        QVERIFY(keyManager.expectByte('U'));
        QCOMPARE(keyManager.wait(), 0);
        timer.restart();
        QCOMPARE(WinProcLock(), 0u);
        QVERIFY(timer.elapsed() < 500);
        QCOMPARE(WinProcUnLock(), 0u);
        QCOMPARE(SlotManagerGetSlotName(0, devName), 0u);
        QCOMPARE(QByteArray(devName), QByteArray("KEY"));
    }

    // A daemon that died while holding the lock left the semaphore at 0; the
    // next daemon starts from a fresh one.
    void creatorReplacesStaleSemaphore()
    {
        removeSlotTableObjects();
        const QByteArray name = lockName();
        sem_t* stale = sem_open(name.constData(), O_CREAT | O_EXCL, 0600, 0);
        QVERIFY(stale != SEM_FAILED);
        sem_close(stale);

        QCOMPARE(SlotManagerInitialize(), 0u);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(WinProcLock(), 0u);
        QVERIFY(timer.elapsed() < 500);
        QCOMPARE(WinProcUnLock(), 0u);
    }

    // Creating the table a second time in one process (after finalising the
    // first) must not fail on the semaphore this process created itself.
    void secondInitialisationInOneProcess()
    {
        CZVMutex* first = g_pSharedMemoryLock;
        QVERIFY(first != nullptr);
        QCOMPARE(CreateWinProcLock(), 0u);
        QCOMPARE(g_pSharedMemoryLock, first);

        QCOMPARE(SlotManagerFinalize(), 0u);
        QVERIFY(g_pSharedMemoryLock == nullptr);
        QVERIFY(g_pSharedMemory == nullptr);
        QCOMPARE(SlotManagerInitialize(), 0u);
        QCOMPARE(WinProcLock(), 0u);
        QCOMPARE(WinProcUnLock(), 0u);
    }

    void withoutLockObject()
    {
        DestroyWinProcLock();
        QCOMPARE(WinProcLock(), 0x10000007u);
        QCOMPARE(WinProcUnLock(), 0x10000007u);
        char devName[ZV_DEVICE_NAME_SIZE];
        QCOMPARE(SlotManagerGetSlotName(0, devName), 0x10000007u);

        CZVMutex unnamed("", false);
        QVERIFY(!unnamed.IsOpen());
        QVERIFY(!unnamed.Lock());
        const QByteArray tooLong(ZV_SEM_NAME_SIZE, 'A');
        CZVMutex longName(tooLong.constData(), false);
        QVERIFY(!longName.IsOpen());
    }

    void semNameTable()
    {
        const char name[] = "ZVSLOTTESTNAME";
        CZVMutex::deleteSemNameFromGlobalVar(name);
        QVERIFY(CZVMutex::firstUseSemName(name));
        QVERIFY(!CZVMutex::firstUseSemName(name));
        CZVMutex::deleteSemNameFromGlobalVar(name);
        QVERIFY(CZVMutex::firstUseSemName(name));
        CZVMutex::deleteSemNameFromGlobalVar(name);
    }
};

QTEST_GUILESS_MAIN(TestPkcs11Mutex)
#include "TestPkcs11Mutex.moc"
