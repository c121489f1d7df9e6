// The slot-table lock under holders that stall or die: the table's creator
// waits out a slow holder, replaces the semaphore of a dead one, and every
// other process meets it on the replacement.
#include "LogDirGuard.h"
#include "SlotTableFixture.h"

#include <QtTest>

#include <sys/stat.h>

using namespace slottest;

namespace
{

// Stands for a key manager that takes and releases the lock on command:
// 'T' take ('H' held, 'F' not), 'S' take and hold for three seconds then
// release ('H' on taking), 'R' release ('U'), 'Q' quit. It opens the table's
// objects as they are when it starts, and answers 'O' then.
int lockServer(ForkedChild& parent)
{
    if (reopenAsKeyManager() != 0)
        return 1;
    parent.sendByte('O');
    for (;;)
    {
        char command = 0;
        if (!parent.receive(&command, 1, 60000))
            return 2;
        switch (command)
        {
        case 'T':
            parent.sendByte(WinProcLock() == 0 ? 'H' : 'F');
            break;
        case 'S':
            if (WinProcLock() != 0)
                return 3;
            parent.sendByte('H');
            sleep(3); // the stall under test
            WinProcUnLock();
            break;
        case 'R':
            WinProcUnLock();
            parent.sendByte('U');
            break;
        case 'Q':
            return 0;
        default:
            return 4;
        }
    }
}

// Sends a command and checks the answer; taking may wait up to a second.
bool ask(ForkedChild& child, char command, char answer)
{
    return child.sendByte(command) && child.expectByte(answer, 5000);
}

// The inode of the semaphore's file: a new one after a replacement.
quint64 semInode()
{
    struct stat st;
    return stat(QFile::encodeName(semPath()).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

} // namespace

class TestLockRecovery : public QObject
{
    Q_OBJECT

private:
    CK_TOKEN_INFO m_token{};
    char m_label[ZV_SLOT_LABEL_SIZE] = {};
    LogDirGuard m_logDir;

    unsigned int addKey(const char* name)
    {
        return SlotManagerAddSlotInfo(0, name, &m_token, nullptr, m_label);
    }

    QByteArray log() const { return LogDirGuard::ownLines(m_logDir.dir() + "/zv_log.log"); }

private slots:
    void initTestCase()
    {
        QCOMPARE(LoadZVUtilLib(), (unsigned short)1);
        QVERIFY(!lockName().isEmpty());
        removeSlotTableObjects();
    }
    void init()
    {
        QVERIFY(m_logDir.create());
        QCOMPARE(SlotManagerInitialize(), 0u);
    }
    void cleanup()
    {
        removeSlotTableObjects();
        m_logDir.clear();
    }

    // A holder that stays on the lock for three seconds delays the creator's
    // write, which then lands; nothing is replaced.
    void stalledHolderDelaysWrite_data()
    {
        QTest::addColumn<bool>("notice");
        QTest::newRow("slot record") << false;
        QTest::newRow("notice") << true;
    }
    void stalledHolderDelaysWrite()
    {
        QFETCH(bool, notice);
        QCOMPARE(addKey("KEY"), 0u);
        ProcessRecord& watcher = mappedTable()->processes[0];
        watcher.inUse = 1;
        watcher.processId = getpid();

        ForkedChild holder;
        QVERIFY(holder.start(lockServer));
        QVERIFY(holder.expectByte('O'));
        const quint64 before = semInode();
        QVERIFY(ask(holder, 'S', 'H'));

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(notice ? SlotManagerSetSlotChanged(SlotChangeRemoved, 0) : addKey("NEWKEY"), 0u);
        const qint64 waited = timer.elapsed();
        QVERIFY2(waited >= 2500 && waited < CZVMutex::kRecoverAfterMs,
                 qPrintable(QString::number(waited)));
        if (notice)
        {
            QCOMPARE(watcher.slotmap, 0);
            QCOMPARE(int(mappedTable()->slotRecords[0].present), 0);
        }
        else
        {
            QCOMPARE(QByteArray(mappedTable()->slotRecords[0].deviceName), QByteArray("NEWKEY"));
        }
        QCOMPARE(semInode(), before);
        QVERIFY(!log().contains("replaced"));
        QVERIFY(holder.sendByte('Q'));
        QCOMPARE(holder.wait(), 0);
    }

    // A holder that was killed, or stopped, on the lock: the creator's write
    // waits ten seconds, replaces the semaphore and lands. A third process,
    // which opened the old semaphore, meets the creator on the new one; a
    // stopped holder that resumes releases the old one and then meets the
    // others on the new one too.
    void deadHolderIsReplaced_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("killed") << true;
        QTest::newRow("stopped, then resumed") << false;
    }
    void deadHolderIsReplaced()
    {
        QFETCH(bool, killed);
        ForkedChild holder, third;
        QVERIFY(holder.start(lockServer));
        QVERIFY(third.start(lockServer));
        QVERIFY(holder.expectByte('O'));
        QVERIFY(third.expectByte('O'));
        const quint64 before = semInode();
        QVERIFY(before != 0);
        QVERIFY(ask(holder, 'T', 'H'));
        if (killed)
            holder.killAndReap();
        else
            QCOMPARE(kill(holder.pid(), SIGSTOP), 0);

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(addKey("KEY"), 0u);
        const qint64 waited = timer.elapsed();
        qInfo("write landed after %lld ms", waited);
        QVERIFY2(waited >= CZVMutex::kRecoverAfterMs && waited < CZVMutex::kRecoverAfterMs + 2000,
                 qPrintable(QString::number(waited)));
        QCOMPARE(QByteArray(mappedTable()->slotRecords[0].deviceName), QByteArray("KEY"));
        QVERIFY(semInode() != before);
        const QRegularExpression replaced("-->semaphore " + QRegularExpression::escape(lockName()) +
                                          " not free for 1\\d{4} ms, its holder taken for dead: "
                                          "replaced\n");
        QVERIFY2(QString::fromUtf8(log()).count(replaced) == 1, log().constData());

        // One semaphore for the creator and the third process.
        QCOMPARE(WinProcLock(), 0u);
        QVERIFY(ask(third, 'T', 'F'));
        QCOMPARE(WinProcUnLock(), 0u);
        QVERIFY(ask(third, 'T', 'H'));
        QCOMPARE(WinProcLock(), 0x10000007u);
        QVERIFY(ask(third, 'R', 'U'));

        if (!killed)
        {
            // It finishes its one operation on the old semaphore; its next
            // take is on the new one.
            QCOMPARE(kill(holder.pid(), SIGCONT), 0);
            QVERIFY(ask(holder, 'R', 'U'));
            QVERIFY(ask(holder, 'T', 'H'));
            QCOMPARE(WinProcLock(), 0x10000007u);
            QVERIFY(ask(holder, 'R', 'U'));
            QVERIFY(holder.sendByte('Q'));
            QCOMPARE(holder.wait(), 0);
        }
        QCOMPARE(WinProcLock(), 0u);
        QCOMPARE(WinProcUnLock(), 0u);
        QVERIFY(third.sendByte('Q'));
        QCOMPARE(third.wait(), 0);
    }

    // Another process holds the lock for longer than a take waits while a
    // notice is pending: the take fails, the notice stays, and the next take,
    // once the lock is free, gets it.
    void pendingNoticeSurvivesBusyLock_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("slot");
        QTest::newRow("arrival in slot 0") << int(SlotChangeAdded) << 0;
        QTest::newRow("removal in slot 3") << int(SlotChangeRemoved) << 3;
    }
    void pendingNoticeSurvivesBusyLock()
    {
        QFETCH(int, kind);
        QFETCH(int, slot);
        QCOMPARE(SlotManagerAddSlotInfo(slot, "KEY", &m_token, nullptr, m_label), 0u);
        QCOMPARE(SlotManagerRegisterProcess(), (unsigned short)1);
        QCOMPARE(SlotManagerSetSlotChanged(kind, slot), 0u);
        const int32_t& pending = mappedTable()->processes[g_MgrProcIndex].slotmap;
        QCOMPARE(pending, slot);

        ForkedChild holder;
        QVERIFY(holder.start(lockServer));
        QVERIFY(holder.expectByte('O'));
        QVERIFY(ask(holder, 'T', 'H'));
        QElapsedTimer timer;
        timer.start();
        int takenKind = 7, takenSlot = 8;
        QCOMPARE(SlotManagerGetSlotChanged(&takenKind, &takenSlot), 0x10000007u);
        QVERIFY2(timer.elapsed() >= CZVMutex::kLockWaitMs - 100,
                 qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(takenKind, 7);
        QCOMPARE(takenSlot, 8);
        QCOMPARE(pending, slot);

        QVERIFY(ask(holder, 'R', 'U'));
        QCOMPARE(SlotManagerGetSlotChanged(&takenKind, &takenSlot), 0u);
        QCOMPARE(takenKind, kind);
        QCOMPARE(takenSlot, slot);
        QCOMPARE(pending, -1);
        QVERIFY(holder.sendByte('Q'));
        QCOMPARE(holder.wait(), 0);
    }

    // Only the table's creator replaces the semaphore: another process's
    // write gives up like a read.
    void onlyCreatorReplaces()
    {
        ForkedChild holder;
        QVERIFY(holder.start(lockServer));
        QVERIFY(holder.expectByte('O'));
        const quint64 before = semInode();
        QVERIFY(ask(holder, 'T', 'H'));
        holder.killAndReap();

        QCOMPARE(reopenAsKeyManager(), 0u);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(WinProcLockForWrite(), 0x10000007u);
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(addKey("KEY"), 0x10000007u);
        QCOMPARE(semInode(), before);
    }
};

QTEST_GUILESS_MAIN(TestLockRecovery)
#include "TestLockRecovery.moc"
