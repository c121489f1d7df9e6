// Whole-program tests of the slot-table lock under a stuck holder: the staged
// daemon under the USB testbed publishes a plugged key although a process
// died holding the table's semaphore, or held it across the arrival.
#include "ChildProcesses.h"
#include "DaemonRun.h"
#include "ProcessLogs.h"
#include "SlotTableView.h"

#include "Pkcs11Mutex.h"
#include "Pkcs11SharedMemory.h"
#include "ZVLog.h"
#include "ZVUtil_fundef.h"

#include <QtTest>

#include <QRegularExpression>
#include <QSaveFile>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <semaphore.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const QString kStage = QStringLiteral(ZV_STAGE_DIR_PATH);
const QString kDaemon = kStage + "/bin/" ZV_DAEMON_NAME_TEXT;
const QString kPassEnd =
    QStringLiteral("#############----leave threadEnumDevice()----############");
constexpr int kPassTimeout = 10000; // ms; a pass takes about 1.2 s
// A dead holder costs the daemon's write ten seconds (CZVMutex::kRecoverAfterMs)
// on top of the arrival pass's 1.2 s.
constexpr int kRecoveredArrival = 12500;

using ProcessLogs::linesOf;

bool writeWhole(const QString& path, const QByteArray& data)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.commit();
}

QByteArray lockName()
{
    char name[ZV_OBJECT_NAME_SIZE] = {0};
    return GetP11ShmLockName(name) == 0 ? QByteArray(name) : QByteArray();
}

quint64 semInode()
{
    struct stat st;
    const QByteArray path = "/dev/shm/sem." + lockName();
    return stat(path.constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

} // namespace

class TestLockRecoverySystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void deadHolderDelaysArrival();
    void stalledHolderDelaysArrival();

private:
    void writeKey();
    bool waitForLog(const char* file, const QString& text, int timeoutMs);
    // Polls the table until slot 0 holds the key; the time that took.
    qint64 waitForKey(const QElapsedTimer& since, int timeoutMs);

    std::unique_ptr<QTemporaryDir> m_work;
    QString m_simDir;
    std::unique_ptr<DaemonRun> m_run;
    SlotTableView m_table;
    bool m_createdLogDir = false;
};

void TestLockRecoverySystem::initTestCase()
{
    QVERIFY2(QFileInfo(kDaemon).isExecutable(), qPrintable(kDaemon + " is not built"));
    QVERIFY2(QProcess::execute("pgrep", {"-f", "^" + kDaemon}) != 0,
             "a daemon of the staged tree is already running");
    // Whatever a case leaves behind, however detached, comes back here.
    QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    // The programs log only into an existing directory; one that exists
    // already is another system's, whose log these tests must not touch.
    QString why;
    QVERIFY2(ProcessLogs::claimDirectory(&why), qPrintable(why));
    m_createdLogDir = true;
    QVERIFY(LoadZVUtilLib());
}

void TestLockRecoverySystem::cleanupTestCase()
{
    if (m_createdLogDir)
        ProcessLogs::removeDirectory();
}

void TestLockRecoverySystem::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    m_simDir = m_work->filePath("sim");
    QVERIFY(QDir().mkpath(m_simDir + "/keys"));

    m_run = std::make_unique<DaemonRun>(kDaemon, m_work->path());
    m_run->setEnv("ZVSIM_DIR", m_simDir);
    m_run->setEnv("ZV_FAKE_UKEY_RECORD", m_work->filePath("manager-launches"));
    // No desktop notifications: the arrival's notice fails at once.
    m_run->setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_work->filePath("no-bus"));
    QVERIFY(m_run->start());
    QVERIFY(waitForLog("zvdaemon_log.log", kPassEnd, kPassTimeout));
    QVERIFY(m_table.attach());
}

void TestLockRecoverySystem::cleanup()
{
    m_table.detach();
    m_run.reset();
    // Nothing a case started may see the next one.
    const QList<qint64> left = ChildProcesses::endAllBut({});
    ProcessLogs::showIfFailedAndRemove(QTest::currentTestFailed());
    m_work.reset();
    QVERIFY2(left.isEmpty(),
             qPrintable(QString("%1 process(es) outlived the case").arg(left.size())));
}

void TestLockRecoverySystem::writeKey()
{
    const QString dir = m_simDir + "/keys/k1";
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeWhole(dir + "/key.ini", "[Key]\nDeviceName=SIMKEY-0002\nSerialNumber="
                                         "FEDCBA9876543210\nLabel=Second key\nPlugged=1\n"));
}

bool TestLockRecoverySystem::waitForLog(const char* file, const QString& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!linesOf(file, m_run->pid()).contains(text))
    {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

qint64 TestLockRecoverySystem::waitForKey(const QElapsedTimer& since, int timeoutMs)
{
    // Each look gives up after about a second while the lock is stuck.
    while (since.elapsed() < timeoutMs)
    {
        const SlotTableView::Slot slot = m_table.slot(0);
        if (slot.result == 0 && slot.deviceName == "SIMKEY-0002")
            return since.elapsed();
        QTest::qWait(50);
    }
    return -1;
}

// A process dies holding the slot-table semaphore; a key plugged afterwards
// is in the table within about twelve seconds, and its notice is posted.
void TestLockRecoverySystem::deadHolderDelaysArrival()
{
    const quint64 before = semInode();
    QVERIFY(before != 0);
    // Opened before the fork: the child only takes it.
    sem_t* sem = sem_open(lockName().constData(), O_RDWR);
    QVERIFY(sem != SEM_FAILED);
    int ready[2];
    QCOMPARE(pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = fork();
    if (holder == 0)
    {
        close(ready[0]);
        if (sem_wait(sem) == 0 && write(ready[1], "H", 1) == 1)
            pause();
        _exit(1);
    }
    close(ready[1]);
    char byte = 0;
    const bool held = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    sem_close(sem);
    QVERIFY(held);

    writeKey();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(m_run->addDevice("k1", "2ec9:1001"));
    const qint64 arrived = waitForKey(timer, kRecoveredArrival + 3000);
    qInfo("key in the table %lld ms after it was plugged", arrived);
    QVERIFY2(arrived > 0 && arrived < kRecoveredArrival, qPrintable(QString::number(arrived)));

    // The daemon replaced the semaphore and said so; this process, which had
    // the old one open, reads through the new one.
    QVERIFY(semInode() != before);
    const QRegularExpression replaced("-->semaphore " + QRegularExpression::escape(lockName()) +
                                      " not free for \\d+ ms, its holder taken for dead: "
                                      "replaced\n");
    QCOMPARE(linesOf("zv_log.log", m_run->pid()).count(replaced), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_table.pendingNotice(), 0, kPassTimeout);
    int kind = 0, slot = -1;
    QVERIFY(m_table.takeNotice(&kind, &slot));
    QCOMPARE(kind, 2);
    QCOMPARE(slot, 0);
    QVERIFY(!linesOf("zvdaemon_log.log", m_run->pid()).contains("dwRet=10000007"));
}

// This process holds the lock for three seconds across an arrival: the key
// arrives late but arrives, with its notice, and nothing is replaced.
void TestLockRecoverySystem::stalledHolderDelaysArrival()
{
    const quint64 before = semInode();
    writeKey();
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(WinProcLock(), 0u);
    QElapsedTimer held;
    held.start();
    QVERIFY(m_run->addDevice("k1", "2ec9:1001"));
    // The pass has the key in hand and is about to write its record.
    const bool writing = waitForLog(
        "zvdaemon_log.log", "-->threadEnumDevice()->g_szDeviceName[i]=SIMKEY-0002\n", kPassTimeout);
    while (writing && held.elapsed() < 3000)
        QTest::qWait(20); // the stall itself
    QCOMPARE(WinProcUnLock(), 0u);
    QVERIFY(writing);

    const qint64 arrived = waitForKey(timer, kPassTimeout);
    qInfo("key in the table %lld ms after it was plugged", arrived);
    QVERIFY2(arrived >= 3000, qPrintable(QString::number(arrived)));
    QTRY_COMPARE_WITH_TIMEOUT(m_table.pendingNotice(), 0, kPassTimeout);
    QVERIFY(!linesOf("zvdaemon_log.log", m_run->pid()).contains("dwRet=10000007"));
    QVERIFY(!linesOf("zv_log.log", m_run->pid()).contains("replaced"));
    QCOMPARE(semInode(), before);
}

QTEST_GUILESS_MAIN(TestLockRecoverySystem)
#include "TestLockRecoverySystem.moc"
