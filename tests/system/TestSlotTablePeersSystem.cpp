// The slot table and its semaphore are open to every local user: whole-program
// cases of a peer that shrinks the table, dies holding the semaphore while no
// key moves, writes over the table, or is a daemon started again. The staged
// daemon runs under the USB testbed, the staged key manager beside it; after
// each fault both live on, and the key manager's tree and the table hold what
// is plugged.
#include "ChildProcesses.h"
#include "DaemonRun.h"
#include "ProcessLogs.h"

#include "Pkcs11SharedMemory.h"
#include "Pkcs11Types.h"
#include "ZVLog.h"
#include "ZVUtil_fundef.h"

#include <QtTest>

#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <memory>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const QString kStage = QStringLiteral(ZV_STAGE_DIR_PATH);
const QString kDaemon = kStage + "/bin/" ZV_DAEMON_NAME_TEXT;
const QString kManager = kStage + "/bin/" ZV_MANAGER_NAME_TEXT;
const QString kPassEnd =
    QStringLiteral("#############----leave threadEnumDevice()----############");
// Bounds failures only; on a loaded machine or under the sanitizers an
// arrival takes a few seconds.
constexpr int kEventTimeout = 30000;
// A dead holder is replaced after CZVMutex::kRecoverAfterMs of holding, and
// the daemon looks at the lock every second.
constexpr qint64 kIdleRecovery = 12000;
// A key manager that met the dead holder's semaphore passes again at its
// watcher's next look (every second) after the replacement.
constexpr qint64 kListedAfterDeath = kIdleRecovery + 3000;
const QString kReplaced = QStringLiteral("its holder taken for dead: replaced");
// The daemon compares the table with what it published every second and
// publishes the plugged keys again: they are back in the table within a
// second and in the key manager's tree within about 2.7 s (its own look every
// second, then its 500 ms update delay) after a peer wiped the table. The
// bound leaves room for a loaded machine and the sanitizers.
constexpr qint64 kRepublished = 6000;
const QString kPassEnter = QStringLiteral("----enter threadEnumDevice");

struct Key
{
    const char* id;
    const char* name;
    const char* serial;
};
const Key kKeys[] = {{"k0", "SIMKEY-0001", "0123456789ABCDEF"},
                     {"k1", "SIMKEY-0002", "FEDCBA9876543210"},
                     {"k2", "SIMKEY-0003", "00112233445566AA"}};

// The messages of one process in a log file, one per line.
QStringList messagesOf(const char* file, qint64 pid)
{
    QStringList messages;
    for (const QString& line : ProcessLogs::linesOf(file, pid).split('\n'))
    {
        const int text = line.indexOf("-->");
        if (text >= 0)
            messages << line.mid(text + 3);
    }
    return messages;
}

int countOf(const char* file, qint64 pid, const QString& text)
{
    const QStringList lines = messagesOf(file, pid);
    return int(std::count_if(lines.begin(), lines.end(),
                             [&text](const QString& l) { return l.contains(text); }));
}

// The key manager's tree as its last finished update pass left it (the key
// nodes it appended after clearing the tree, in order), and how many passes
// have finished and begun. A pass ends with the buttons set; the window sets
// them once before its first pass too.
struct Tree
{
    int passes = 0;
    int started = 0;
    QStringList keys;
};

Tree treeOf(qint64 pid)
{
    Tree tree;
    QStringList current;
    bool inPass = false;
    for (const QString& line : messagesOf("zv_log.log", pid))
    {
        if (line.startsWith("enter slot_addTreeTopLevelNode") && line.endsWith("role = 0"))
        {
            current.clear();
            inPass = true;
            ++tree.started;
        }
        else if (line.startsWith("ADD Device szDeviceName = "))
        {
            current << line.mid(int(strlen("ADD Device szDeviceName = ")));
        }
        else if (line.startsWith("leave slot_displayButton") && inPass)
        {
            tree.keys = current;
            ++tree.passes;
            inPass = false;
        }
    }
    return tree;
}

QByteArray tableName()
{
    char name[ZV_OBJECT_NAME_SIZE] = {0};
    return GetP11ShmName(name) == 0 ? QByteArray(name) : QByteArray();
}

QByteArray lockName()
{
    char name[ZV_OBJECT_NAME_SIZE] = {0};
    return GetP11ShmLockName(name) == 0 ? QByteArray(name) : QByteArray();
}

// The keys the table shows, read from the object as any reader sees it: the
// device names of the slots that hold what the daemon writes for a key
// (present flag 1, the slot's own number, flags 3, a terminated name), in
// slot order.
QStringList tableKeys()
{
    QFile f("/dev/shm/" + QString::fromLatin1(tableName()));
    if (!f.open(QIODevice::ReadOnly))
        return {"no table"};
    const QByteArray bytes = f.readAll();
    if (bytes.size() != int(sizeof(SharedSlotTable)))
        return {QString("table of %1 bytes").arg(bytes.size())};
    const auto* table = reinterpret_cast<const SharedSlotTable*>(bytes.constData());
    QStringList keys;
    for (uint64_t s = 0; s < ZV_SLOT_COUNT; ++s)
    {
        const SlotRecord& slot = table->slotRecords[s];
        const size_t nameLength = strnlen(slot.deviceName, sizeof(slot.deviceName));
        if (slot.present == 1 && slot.slotID == s && slot.slotInfo.flags == 3 &&
            nameLength < sizeof(slot.deviceName))
            keys << QString::fromLatin1(slot.deviceName, int(nameLength));
    }
    return keys;
}

bool resizeTable(off_t size)
{
    const int fd = shm_open(tableName().constData(), O_RDWR, 0);
    if (fd < 0)
        return false;
    const bool done = ftruncate(fd, size) == 0;
    close(fd);
    return done;
}

// Random bytes over the whole table, or over all but the process records;
// slot 3 is made the kind of record that random bytes leave now and then:
// present flag 1 and a terminated name, but a random slot number and flags.
// No reader may take it for a key.
const char kPhantom[] = "PHANTOM";

bool overwriteTable(bool processRecords)
{
    QByteArray bytes(
        int(processRecords ? sizeof(SharedSlotTable) : offsetof(SharedSlotTable, processes)), '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                          bytes.size() / int(sizeof(quint32)));
    SlotRecord& phantom = reinterpret_cast<SharedSlotTable*>(bytes.data())->slotRecords[3];
    phantom.present = 1;
    snprintf(phantom.deviceName, sizeof(phantom.deviceName), "%s", kPhantom);
    const int fd = shm_open(tableName().constData(), O_RDWR, 0);
    if (fd < 0)
        return false;
    const bool done = pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
    close(fd);
    return done;
}

// True when the semaphore at the lock's name can be taken now (it is released
// again at once).
bool lockIsFree()
{
    sem_t* sem = sem_open(lockName().constData(), O_RDWR);
    if (sem == SEM_FAILED)
        return false;
    const bool free = sem_trywait(sem) == 0;
    if (free)
        sem_post(sem);
    sem_close(sem);
    return free;
}

// A process takes the slot-table semaphore and is killed holding it.
bool killHolderOfLock()
{
    sem_t* sem = sem_open(lockName().constData(), O_RDWR);
    if (sem == SEM_FAILED)
        return false;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
    {
        sem_close(sem);
        return false;
    }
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
    const bool held = holder > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (holder > 0)
    {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }
    sem_close(sem);
    return held;
}

bool alive(qint64 pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

} // namespace

class TestSlotTablePeersSystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void shrunkTable_data();
    void shrunkTable();
    void idleDeadHolder();
    void managerStartedBesideDeadHolder();
    void overwrittenTable_data();
    void overwrittenTable();
    void daemonStartedAgain();

private:
    void writeKeys();
    void setPlugged(int key, bool plugged);
    bool startDaemon(const QStringList& devices = {});
    // Starts the staged key manager and waits for its first update pass.
    qint64 startManager();
    void stopManager();
    bool plug(int key);
    bool unplug(int key);
    // Waits until the daemon's and the key manager's views both hold `keys`
    // and returns how long that took from `since`, -1 when they never did.
    // The key manager's view is that of a pass after the first `passes`
    // it began.
    qint64 waitForKeys(const QStringList& keys, const QElapsedTimer& since, int passes = 0);
    // The same for the table alone.
    qint64 waitForTable(const QStringList& keys, const QElapsedTimer& since);
    bool waitForLog(const char* file, qint64 pid, const QString& text, int count = 1);
    bool waitForPasses(qint64 manager, int count);
    // Key 0 plugged and in the tree, the key manager stopped, then a process
    // dies holding the semaphore; sinceDeath starts at its death.
    bool deadHolderBesideKey(QElapsedTimer* sinceDeath);

    std::unique_ptr<QTemporaryDir> m_work;
    QString m_simDir;
    std::unique_ptr<DaemonRun> m_run;
    std::unique_ptr<QProcess> m_manager;
    QStringList m_plugged;
    bool m_createdLogDir = false;
};

void TestSlotTablePeersSystem::initTestCase()
{
    QVERIFY2(QFileInfo(kDaemon).isExecutable(), qPrintable(kDaemon + " is not built"));
    QVERIFY2(QFileInfo(kManager).isExecutable(), qPrintable(kManager + " is not built"));
    QVERIFY2(QProcess::execute("pgrep", {"-f", "^" + kDaemon}) != 0,
             "a daemon of the staged tree is already running");
    QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    QString why;
    QVERIFY2(ProcessLogs::claimDirectory(&why), qPrintable(why));
    m_createdLogDir = true;
    QVERIFY(LoadZVUtilLib());
}

void TestSlotTablePeersSystem::cleanupTestCase()
{
    if (m_createdLogDir)
        ProcessLogs::removeDirectory();
}

// Each case starts with the daemon up, no key plugged and the key manager
// following the table: the key manager runs before any key arrives, so that
// the daemon starts none of its own (which a daemon restart would take away).
void TestSlotTablePeersSystem::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    m_simDir = m_work->filePath("sim");
    writeKeys();
    m_plugged.clear();
    QVERIFY(startDaemon());
    QVERIFY(startManager() > 0);
}

void TestSlotTablePeersSystem::cleanup()
{
    stopManager();
    m_run.reset();
    const QList<qint64> left = ChildProcesses::endAllBut({});
    ProcessLogs::showIfFailedAndRemove(QTest::currentTestFailed());
    m_work.reset();
    QVERIFY2(left.isEmpty(),
             qPrintable(QString("%1 process(es) outlived the case").arg(left.size())));
}

void TestSlotTablePeersSystem::writeKeys()
{
    for (const Key& key : kKeys)
    {
        const QString dir = m_simDir + "/keys/" + key.id;
        QVERIFY(QDir().mkpath(dir));
        QSaveFile f(dir + "/key.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QString("[Key]\nDeviceName=%1\nSerialNumber=%2\nLabel=Key %3\nPlugged=0\n")
                    .arg(key.name, key.serial, key.id)
                    .toUtf8());
        QVERIFY(f.commit());
    }
}

void TestSlotTablePeersSystem::setPlugged(int key, bool plugged)
{
    const QString path = m_simDir + "/keys/" + kKeys[key].id + "/key.ini";
    QFile in(path);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray text = in.readAll();
    in.close();
    text.replace(plugged ? "Plugged=0" : "Plugged=1", plugged ? "Plugged=1" : "Plugged=0");
    QSaveFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(text);
    QVERIFY(out.commit());
}

bool TestSlotTablePeersSystem::startDaemon(const QStringList& devices)
{
    m_run = std::make_unique<DaemonRun>(kDaemon, m_work->path());
    m_run->setEnv("ZVSIM_DIR", m_simDir);
    // No desktop notifications: the arrival's notice fails at once.
    m_run->setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_work->filePath("no-bus"));
    return m_run->start(devices) && waitForLog("zvdaemon_log.log", m_run->pid(), kPassEnd);
}

qint64 TestSlotTablePeersSystem::startManager()
{
    m_manager = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZVSIM_DIR", m_simDir);
    m_manager->setProcessEnvironment(env);
    m_manager->setProcessChannelMode(QProcess::ForwardedChannels);
    // By its installed path: that is how the daemon finds a running one.
    m_manager->start(kManager, {"-sys"});
    if (!m_manager->waitForStarted(kEventTimeout))
        return -1;
    const qint64 pid = m_manager->processId();
    return waitForPasses(pid, 1) ? pid : -1;
}

void TestSlotTablePeersSystem::stopManager()
{
    if (!m_manager)
        return;
    m_manager->kill();
    m_manager->waitForFinished(kEventTimeout);
    m_manager.reset();
}

bool TestSlotTablePeersSystem::plug(int key)
{
    setPlugged(key, true);
    m_plugged << kKeys[key].name;
    return m_run->addDevice(kKeys[key].id, "2ec9:1001");
}

bool TestSlotTablePeersSystem::unplug(int key)
{
    setPlugged(key, false);
    m_plugged.removeAll(kKeys[key].name);
    return m_run->removeDevice(kKeys[key].id);
}

qint64 TestSlotTablePeersSystem::waitForKeys(const QStringList& keys, const QElapsedTimer& since,
                                             int passes)
{
    QStringList expected = keys;
    expected.sort();
    const qint64 pid = m_manager->processId();
    QDeadlineTimer deadline(kEventTimeout);
    for (;;)
    {
        const Tree shown = treeOf(pid);
        QStringList tree = shown.keys, table = tableKeys();
        tree.sort();
        table.sort();
        if (shown.passes > passes && tree == expected && table == expected)
            return since.elapsed();
        if (deadline.hasExpired())
        {
            qWarning().noquote() << "expected" << expected << "tree" << tree << "table" << table;
            return -1;
        }
        QTest::qWait(20);
    }
}

qint64 TestSlotTablePeersSystem::waitForTable(const QStringList& keys, const QElapsedTimer& since)
{
    QStringList expected = keys;
    expected.sort();
    QDeadlineTimer deadline(kEventTimeout);
    for (QStringList table = tableKeys();; table = tableKeys())
    {
        table.sort();
        if (table == expected)
            return since.elapsed();
        if (deadline.hasExpired())
            return -1;
        QTest::qWait(20);
    }
}

bool TestSlotTablePeersSystem::waitForLog(const char* file, qint64 pid, const QString& text,
                                          int count)
{
    QDeadlineTimer deadline(kEventTimeout);
    while (countOf(file, pid, text) < count)
    {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool TestSlotTablePeersSystem::waitForPasses(qint64 manager, int count)
{
    QDeadlineTimer deadline(kEventTimeout);
    while (treeOf(manager).passes < count)
    {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool TestSlotTablePeersSystem::deadHolderBesideKey(QElapsedTimer* sinceDeath)
{
    sinceDeath->start();
    if (!plug(0) || waitForKeys(m_plugged, *sinceDeath) < 0)
        return false;
    stopManager();
    if (!killHolderOfLock())
        return false;
    sinceDeath->restart();
    return true;
}

// A peer truncates the table to nothing for a while, across a plug or not,
// then gives it its size back (its bytes are gone). Neither program dies; the
// plugged keys are back in the table and in the tree within three seconds
// without a USB event, and the next plug is shown too.
void TestSlotTablePeersSystem::shrunkTable_data()
{
    QTest::addColumn<int>("shrunkMs");
    QTest::addColumn<bool>("plugWhileShrunk");
    QTest::newRow("0.3 s") << 300 << false;
    QTest::newRow("3 s across a plug") << 3000 << true;
}

void TestSlotTablePeersSystem::shrunkTable()
{
    QFETCH(int, shrunkMs);
    QFETCH(bool, plugWhileShrunk);
    const qint64 manager = m_manager->processId();
    const qint64 daemon = m_run->pid();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(plug(0));
    QVERIFY(waitForKeys(m_plugged, timer) >= 0);

    QVERIFY(resizeTable(0));
    QElapsedTimer shrunk;
    shrunk.start();
    if (plugWhileShrunk)
    {
        QVERIFY(plug(1));
        // The daemon's pass meets the shrunk table while writing the key.
        QVERIFY(waitForLog("zvdaemon_log.log", daemon,
                           "threadEnumDevice()->g_szDeviceName[i]=SIMKEY-0002"));
        QVERIFY(waitForLog("zvdaemon_log.log", daemon, kPassEnd, 3));
    }
    while (shrunk.elapsed() < shrunkMs)
        QTest::qWait(10); // how long the peer keeps it shrunk
    const int passes = countOf("zvdaemon_log.log", daemon, kPassEnter);
    QVERIFY(resizeTable(ZV_SHARED_SLOT_TABLE_SIZE));
    timer.restart();
    QVERIFY(alive(daemon));
    QVERIFY(alive(manager));

    const qint64 inTable = waitForTable(m_plugged, timer);
    const qint64 back = waitForKeys(m_plugged, timer);
    qInfo("table shrunk for %d ms: the plugged keys back in the table %lld ms, and in the tree "
          "too %lld ms, after its size came back",
          shrunkMs, inTable, back);
    QVERIFY(back >= 0);
    QVERIFY2(back <= kRepublished, qPrintable(QString::number(back)));
    QCOMPARE(countOf("zvdaemon_log.log", daemon, kPassEnter), passes); // no USB event

    timer.restart();
    QVERIFY(plug(2));
    const qint64 shown = waitForKeys(m_plugged, timer);
    qInfo("table shrunk for %d ms: the next plug in the table and the tree after %lld ms", shrunkMs,
          shown);
    QVERIFY(shown >= 0);
    if (plugWhileShrunk)
    {
        // Both met the shrunk table (the daemon writing the key, the key
        // manager's watcher, which looks every second) and opened it again.
        QVERIFY(countOf("zvdaemon_log.log", daemon, "SlotManagerAddSlotInfo i=") > 0);
        const QString reopened = "opened again (its mapping had faulted)";
        QCOMPARE(countOf("zv_log.log", daemon, reopened), 1);
        QCOMPARE(countOf("zv_log.log", manager, reopened), 1);
    }
    QVERIFY(alive(daemon));
    QCOMPARE(m_manager->state(), QProcess::Running);
}

// A process dies holding the semaphore while no key moves: the daemon frees
// it within twelve seconds, and a key manager started then shows the key.
void TestSlotTablePeersSystem::idleDeadHolder()
{
    QElapsedTimer timer;
    QVERIFY(deadHolderBesideKey(&timer));
    QVERIFY(!lockIsFree());
    while (!lockIsFree() && timer.elapsed() < kEventTimeout)
        QTest::qWait(20);
    const qint64 freed = timer.elapsed();
    qInfo("semaphore free again %lld ms after its holder was killed", freed);
    QVERIFY2(freed <= kIdleRecovery, qPrintable(QString::number(freed)));
    // The new semaphore is free before the daemon logs the replacement.
    QVERIFY(waitForLog("zv_log.log", m_run->pid(), kReplaced));
    QCOMPARE(countOf("zv_log.log", m_run->pid(), kReplaced), 1);

    timer.restart();
    const qint64 manager = startManager();
    QVERIFY(manager > 0);
    QCOMPARE(treeOf(manager).keys, m_plugged);
    QCOMPARE(countOf("zv_log.log", manager, "DeviceNum--1--"), 1);
    qInfo("a key manager started then showed the key after %lld ms", timer.elapsed());
}

// A process dies holding the semaphore while no key moves, and a key manager
// starts right after: its first pass finds the semaphore taken. Once the
// daemon has replaced the semaphore, the key manager passes again by itself
// and lists the key; no key moves.
void TestSlotTablePeersSystem::managerStartedBesideDeadHolder()
{
    QElapsedTimer timer;
    QVERIFY(deadHolderBesideKey(&timer));
    const qint64 manager = startManager();
    QVERIFY(manager > 0);
    // Its first pass read a slot while the dead holder's semaphore was taken.
    QVERIFY(countOf("zv_log.log", manager, "dwRet = 268435463,") > 0);
    const qint64 listed = waitForKeys(m_plugged, timer);
    qInfo("key manager started beside a dead holder: the key in its tree %lld ms after the "
          "holder's death",
          listed);
    QVERIFY(listed >= 0);
    QVERIFY2(listed <= kListedAfterDeath, qPrintable(QString::number(listed)));
    QCOMPARE(countOf("zv_log.log", m_run->pid(), kReplaced), 1);
}

// Random bytes over the table. Over the whole table, the key manager's record
// no longer names it; it registers again. Over the header and the slot
// records only, its record stays, and only the daemon's notice tells it to
// read the table again. The plugged key is back in the table and in its tree
// within three seconds without a USB event, the slot random bytes made look
// present is never shown, and the tree follows a plug and an unplug.
void TestSlotTablePeersSystem::overwrittenTable_data()
{
    QTest::addColumn<bool>("processRecords");
    QTest::newRow("whole table") << true;
    QTest::newRow("all but the process records") << false;
}

void TestSlotTablePeersSystem::overwrittenTable()
{
    QFETCH(bool, processRecords);
    const qint64 manager = m_manager->processId();
    const qint64 daemon = m_run->pid();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(plug(0));
    QVERIFY(waitForKeys(m_plugged, timer) >= 0);

    const int passes = countOf("zvdaemon_log.log", daemon, kPassEnter);
    // The tree already shows the key: only a pass begun after the overwrite
    // shows that it came back.
    const int treePasses = treeOf(manager).started;
    QVERIFY(overwriteTable(processRecords));
    timer.restart();
    const qint64 inTable = waitForTable(m_plugged, timer);
    const qint64 back = waitForKeys(m_plugged, timer, treePasses);
    qInfo("table overwritten: the plugged key back in the table after %lld ms, in the tree too "
          "after %lld ms",
          inTable, back);
    QVERIFY(back >= 0);
    QVERIFY2(back <= kRepublished, qPrintable(QString::number(back)));
    QCOMPARE(countOf("zvdaemon_log.log", daemon, kPassEnter), passes); // no USB event
    const QString registeredAgain = QStringLiteral("slot table record lost: registered again");
    if (processRecords)
        QVERIFY(waitForLog("zv_log.log", manager, registeredAgain));
    else
        QCOMPARE(countOf("zv_log.log", manager, registeredAgain), 0);
    QVERIFY(alive(daemon));

    timer.restart();
    QVERIFY(plug(1));
    const qint64 plugged = waitForKeys(m_plugged, timer);
    qInfo("after the overwrite: a plug in the table and the tree after %lld ms", plugged);
    QVERIFY(plugged >= 0);
    timer.restart();
    QVERIFY(unplug(1));
    const qint64 unplugged = waitForKeys(m_plugged, timer);
    qInfo("after the overwrite: an unplug in the table and the tree after %lld ms", unplugged);
    QVERIFY(unplugged >= 0);
    QCOMPARE(countOf("zv_log.log", manager, QString("ADD Device szDeviceName = ") + kPhantom), 0);
}

// The daemon is killed and started again: it replaces the table and the
// semaphore, and starts no key manager because one runs. The running key
// manager moves to the new table and shows what is plugged.
void TestSlotTablePeersSystem::daemonStartedAgain()
{
    const qint64 manager = m_manager->processId();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(plug(0));
    QVERIFY(waitForKeys(m_plugged, timer) >= 0);

    const int passes = treeOf(manager).passes;
    m_run.reset(); // SIGKILL, the testbed and everything it started go
    timer.restart();
    QVERIFY(startDaemon({QString("%1=2ec9:1001").arg(kKeys[0].id)}));
    // The tree showed the key before; it must be a pass on the new table
    // that shows it now.
    QVERIFY(waitForLog("zv_log.log", manager, "slot table opened again: registered again"));
    QVERIFY(waitForPasses(manager, passes + 1));
    const qint64 moved = waitForKeys(m_plugged, timer);
    qInfo("daemon started again: the key manager showed the new table %lld ms after the start",
          moved);
    QVERIFY(moved >= 0);
    QCOMPARE(countOf("zv_log.log", manager, "slot table opened again: registered again"), 1);
    QCOMPARE(countOf("zv_log.log", manager, "opened again (a new object)"), 1);

    timer.restart();
    QVERIFY(plug(1));
    const qint64 plugged = waitForKeys(m_plugged, timer);
    qInfo("daemon started again: the next plug in the table and the tree after %lld ms", plugged);
    QVERIFY(plugged >= 0);
    // The only key manager is the one that ran before.
    QCOMPARE(ChildProcesses::running(kManager), QList<qint64>() << manager);
}

QTEST_GUILESS_MAIN(TestSlotTablePeersSystem)
#include "TestSlotTablePeersSystem.moc"
