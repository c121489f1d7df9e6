// The table creator's copy of what it published: a peer that writes over the
// header or a slot record, or shrinks the table, leaves the table to be
// published again; key managers writing their process records do not.
#include "SlotTableFixture.h"

#include <QtTest>

#include <optional>
#include <semaphore.h>

using namespace slottest;

namespace
{

const int kSlotBase = 96;
const int kSlotSize = 13144;
const int kProcBase = 52672;

enum class Peer
{
    Nothing,
    WritesByte, // one byte at the row's offset, changed
    Shrinks,    // truncates the table to nothing and leaves it so
    Wipes,      // truncates it and gives it its size back: zero bytes
};

// What a peer does, through the table's name.
bool actAsPeer(Peer peer, int offset)
{
    if (peer == Peer::Shrinks || peer == Peer::Wipes)
        return resizeTable(0) && (peer == Peer::Shrinks || resizeTable(ZV_SHARED_SLOT_TABLE_SIZE));
    if (peer == Peer::Nothing)
        return true;
    const int fd = shm_open(shmName().constData(), O_RDWR, 0);
    if (fd < 0)
        return false;
    unsigned char byte = 0;
    bool done = pread(fd, &byte, 1, offset) == 1;
    byte = static_cast<unsigned char>(byte ^ 0x5A);
    done = done && pwrite(fd, &byte, 1, offset) == 1;
    close(fd);
    return done;
}

} // namespace

class TestPublishedTable : public QObject
{
    Q_OBJECT

private:
    CK_TOKEN_INFO m_token{};
    QByteArray m_label = QByteArray(ZV_SLOT_LABEL_SIZE, ' ');

    unsigned int addKey(int slot, const char* name)
    {
        return SlotManagerAddSlotInfo(slot, name, &m_token, nullptr, m_label.constData());
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(LoadZVUtilLib(), (unsigned short)1);
        QVERIFY(!shmName().isEmpty());
        removeSlotTableObjects();
    }
    void init() { QCOMPARE(SlotManagerInitialize(), 0u); }
    void cleanup() { removeSlotTableObjects(); }

    void peerChangesAreFound_data()
    {
        QTest::addColumn<int>("peer");
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("daemonWritesAfter");
        QTest::addColumn<bool>("due");
        const int nothing = int(Peer::Nothing), byte = int(Peer::WritesByte);
        QTest::newRow("nothing") << nothing << 0 << false << false;
        QTest::newRow("nothing, a key written") << nothing << 0 << true << false;
        QTest::newRow("header") << byte << 8 << false << true;
        QTest::newRow("slot 1's label") << byte << kSlotBase + kSlotSize + 12888 << false << true;
        QTest::newRow("last byte of slot 3") << byte << kProcBase - 1 << false << true;
        QTest::newRow("slot 3, then a key written")
            << byte << kSlotBase + 3 * kSlotSize + 268 << true << true;
        // Key managers write there all the time.
        QTest::newRow("a process record") << byte << kProcBase + 16 << false << false;
        QTest::newRow("shrunk") << int(Peer::Shrinks) << 0 << false << true;
        QTest::newRow("wiped") << int(Peer::Wipes) << 0 << false << true;
        QTest::newRow("wiped, then a key written") << int(Peer::Wipes) << 0 << true << true;
    }
    void peerChangesAreFound()
    {
        QFETCH(int, peer);
        QFETCH(int, offset);
        QFETCH(bool, daemonWritesAfter);
        QFETCH(bool, due);
        QCOMPARE(addKey(1, "SIMKEY-0001"), 0u);
        QVERIFY(!SlotManagerTableNeedsRepublish());

        QVERIFY(actAsPeer(Peer(peer), offset));
        if (daemonWritesAfter)
            addKey(0, "SIMKEY-0002"); // fails on a shrunk table, which is fine
        QCOMPARE(SlotManagerTableNeedsRepublish(), due);
        // Still due at the next look, until the keys are published again.
        QCOMPARE(SlotManagerTableNeedsRepublish(), due);

        if (Peer(peer) == Peer::Shrinks)
        {
            QCOMPARE(SlotManagerRestoreTable(), 0x10000007u);
            QVERIFY(resizeTable(ZV_SHARED_SLOT_TABLE_SIZE));
        }
        QCOMPARE(SlotManagerRestoreTable(), 0u);
        QCOMPARE(addKey(1, "SIMKEY-0001"), 0u);
        SlotManagerTableRepublished();
        QVERIFY(!SlotManagerTableNeedsRepublish());
        char name[ZV_DEVICE_NAME_SIZE] = {};
        QCOMPARE(SlotManagerGetSlotName(1, name), 0u);
        QCOMPARE(QByteArray(name), QByteArray("SIMKEY-0001"));
        QCOMPARE(SlotManagerGetSlotName(0, name), 0x1004u);
    }

    // A publication that a peer wrote over, or that met a shrunk table, is
    // made again.
    void spoiltPublicationStaysDue_data()
    {
        QTest::addColumn<int>("peer");
        QTest::newRow("written over") << int(Peer::WritesByte);
        QTest::newRow("wiped") << int(Peer::Wipes);
    }
    void spoiltPublicationStaysDue()
    {
        QFETCH(int, peer);
        QVERIFY(actAsPeer(Peer::WritesByte, 8));
        QVERIFY(SlotManagerTableNeedsRepublish());
        QCOMPARE(SlotManagerRestoreTable(), 0u);
        QVERIFY(actAsPeer(Peer(peer), kSlotBase + 2 * kSlotSize + 8));
        addKey(1, "SIMKEY-0001");
        SlotManagerTableRepublished();
        QVERIFY(SlotManagerTableNeedsRepublish());
    }

    // The look never waits for the lock: a holder makes it answer
    // "unchanged" at once, and the next look finds the change. The holder is
    // this very thread, or a peer that has put a taken semaphore at the
    // lock's name since the look last took it, so that the semaphore the
    // look has at hand still reads as free.
    void takenLockIsNotWaitedFor_data()
    {
        QTest::addColumn<bool>("replacedByPeer");
        QTest::newRow("held here") << false;
        QTest::newRow("replaced by a taken one") << true;
    }
    void takenLockIsNotWaitedFor()
    {
        QFETCH(bool, replacedByPeer);
        QVERIFY(actAsPeer(Peer::WritesByte, 8));
        QElapsedTimer timer;
        {
            std::optional<CWinProcLockHold> hold;
            sem_t* peer = SEM_FAILED;
            if (replacedByPeer)
            {
                QVERIFY(sem_unlink(lockName().constData()) == 0);
                peer = sem_open(lockName().constData(), O_RDWR | O_CREAT | O_EXCL, 0600, 0);
                QVERIFY(peer != SEM_FAILED);
            }
            else
            {
                hold.emplace();
                QVERIFY(hold->held());
            }
            timer.start();
            QVERIFY(!SlotManagerTableNeedsRepublish());
            const qint64 looked = timer.elapsed();
            if (peer != SEM_FAILED)
            {
                sem_post(peer);
                sem_close(peer);
            }
            QVERIFY2(looked < 500, qPrintable(QString::number(looked)));
        }
        QVERIFY(SlotManagerTableNeedsRepublish());
    }

    // Only the table's creator publishes.
    void keyManagerNeverRepublishes()
    {
        QCOMPARE(reopenAsKeyManager(), 0u);
        QVERIFY(actAsPeer(Peer::Wipes, 0));
        QVERIFY(!SlotManagerTableNeedsRepublish());
    }
};

QTEST_GUILESS_MAIN(TestPublishedTable)
#include "TestPublishedTable.moc"
