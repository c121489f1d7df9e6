// The key manager as a whole program: the staged daemon under a umockdev
// testbed on a private session bus starts the staged key manager when a
// simulated key is plugged in; the key manager follows the slot table. Under
// Xvfb a screenshot of the main window is kept as a test artifact. A bank
// page in Debian's chromium talks to the key manager's web bridge.
#include "BridgeTestSupport.h"
#include "ChildProcesses.h"
#include "DaemonRun.h"
#include "ProcessCpu.h"

#include "../slottable/SlotTableFixture.h"

#include "Pkcs11Types.h"
#include "ZVLog.h"

#include <QtTest>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTcpSocket>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const QString kStage = QStringLiteral(ZV_STAGE_DIR_PATH);
const QString kDaemon = kStage + "/bin/" ZV_DAEMON_NAME_TEXT;
const QString kManager = kStage + "/bin/" ZV_MANAGER_NAME_TEXT;
const QString kArtifacts = QStringLiteral(ZV_ARTIFACT_DIR);
constexpr int kEventTimeout = 15000;
// A key manager's start-up, and Xvfb's: on a loaded machine these take as
// long as a whole daemon start does.
constexpr int kStartTimeout = 30000;

QString managerLogPath()
{
    return QString::fromLocal8Bit(ZVLog::directory()) + "/zv_log.log";
}

QString managerLog()
{
    QFile f(managerLogPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Lines of the key manager process `pid` that end with `text`.
int logCount(const QString& text, qint64 pid = 0)
{
    const QString log = managerLog();
    int n = 0;
    const QString process = pid ? QString("Process(%1)_").arg(pid) : QString();
    for (const QStringRef& line : log.splitRef('\n'))
    {
        if (line.endsWith(text) && (process.isEmpty() || line.contains(process)))
            ++n;
    }
    return n;
}

bool waitLog(const QString& text, int count, qint64 pid = 0, int timeout = kEventTimeout)
{
    QDeadlineTimer deadline(timeout);
    while (logCount(text, pid) < count && !deadline.hasExpired())
        QTest::qWait(20);
    return logCount(text, pid) >= count;
}

// The running processes of the staged key manager.
QList<qint64> managerProcesses()
{
    return ChildProcesses::running(kManager);
}

// Finished enumeration passes of the daemon.
int daemonPasses()
{
    QFile f(QString::fromLocal8Bit(ZVLog::directory()) + "/zvdaemon_log.log");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromUtf8(f.readAll())
        .count("#############----leave threadEnumDevice()----############");
}

bool waitDaemonPasses(int count)
{
    QDeadlineTimer deadline(kEventTimeout);
    while (daemonPasses() < count && !deadline.hasExpired())
        QTest::qWait(20);
    return daemonPasses() >= count;
}

bool writeWhole(const QString& path, const QByteArray& data)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.commit();
}

// The pending notice of the process record that holds `pid`: the slot, -1
// for none, -2 when the process holds no record.
int pendingNoticeOf(qint64 pid)
{
    const QByteArray bytes = slottest::readShmFile();
    if (bytes.size() != int(sizeof(SharedSlotTable)))
        return -2;
    const auto* table = reinterpret_cast<const SharedSlotTable*>(bytes.constData());
    for (const ProcessRecord& r : table->processes)
    {
        if (r.inUse && r.processId == pid)
            return r.slotmap;
    }
    return -2;
}

// The process record that holds `pid`, or -1.
int recordOf(qint64 pid)
{
    const QByteArray bytes = slottest::readShmFile();
    if (bytes.size() != int(sizeof(SharedSlotTable)))
        return -1;
    const auto* table = reinterpret_cast<const SharedSlotTable*>(bytes.constData());
    for (int i = 0; i < ZV_PROCESS_RECORD_COUNT; ++i)
    {
        if (table->processes[i].inUse && table->processes[i].processId == pid)
            return i;
    }
    return -1;
}

// Counts whole lines of a growing log file, reading only what was appended
// since the last look: the soak's log grows to many megabytes.
class LogTail
{
public:
    explicit LogTail(const QString& path) : m_file(path) {}
    // Lines of process `pid` (0: of any) that end with `text`, counted since
    // construction.
    int count(const QString& text, qint64 pid = 0)
    {
        if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly))
            return 0;
        m_pending += m_file.readAll();
        const int end = m_pending.lastIndexOf('\n');
        if (end >= 0)
        {
            const QByteArray process =
                pid ? QString("Process(%1)_").arg(pid).toUtf8() : QByteArray();
            for (const QByteArray& line : m_pending.left(end).split('\n'))
            {
                for (auto& c : m_counts)
                {
                    if (line.endsWith(c.first) && line.contains(process))
                        ++c.second;
                }
            }
            m_pending.remove(0, end + 1);
        }
        for (const auto& c : m_counts)
        {
            if (c.first == text.toUtf8())
                return c.second;
        }
        return 0;
    }
    // Lines ending with `text` are counted from now on.
    void watch(const QString& text) { m_counts.append({text.toUtf8(), 0}); }
    bool wait(const QString& text, int count, qint64 pid = 0)
    {
        QDeadlineTimer deadline(kEventTimeout);
        while (this->count(text, pid) < count && !deadline.hasExpired())
            QTest::qWait(10);
        return this->count(text, pid) >= count;
    }

private:
    QFile m_file;
    QByteArray m_pending;
    QList<QPair<QByteArray, int>> m_counts;
};

// Resident size in kB, threads and open descriptors of a process.
struct ProcessUse
{
    qint64 rssKb = -1;
    int threads = -1;
    int files = -1;
};

ProcessUse processUse(qint64 pid)
{
    ProcessUse use;
    QFile f(QString("/proc/%1/status").arg(pid));
    if (f.open(QIODevice::ReadOnly))
    {
        for (const QByteArray& line : f.readAll().split('\n'))
        {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() < 2)
                continue;
            if (parts[0] == "VmRSS:")
                use.rssKb = parts[1].toLongLong();
            else if (parts[0] == "Threads:")
                use.threads = parts[1].toInt();
        }
    }
    use.files = QDir(QString("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System).size();
    return use;
}

} // namespace

class TestManagerSystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void noSlotTableEndsStartUp();
    void wholeRoadUnderXvfb();
    void killedManagerLeavesUsableRecord();
    void idlesWithAndWithoutKey();
    void bankPageInChromium();
    void benchmarkPlugToTree();
    void soakPlugUnplugWindowShown();

private:
    void writeKey(const QString& id, const QString& name, const QString& serial,
                  const QString& label, bool sm2 = true);
    void setPlugged(const QString& id, bool plugged);
    bool startXvfb();
    bool screenshot(const QString& path);
    std::unique_ptr<DaemonRun> newRun();
    // Starts the staged key manager directly; returns its process.
    std::unique_ptr<QProcess> startManager(const QStringList& args);

    std::unique_ptr<QTemporaryDir> m_work;
    QString m_simDir;
    std::unique_ptr<DaemonRun> m_run;
    QProcess m_notifyServer;
    QProcess m_xvfb;
    QString m_display;
    QTemporaryDir m_suiteDir;
    bool m_createdLogDir = false;
    QList<qint64> m_foreignManagers;
    QList<std::shared_ptr<QProcess>> m_started;
};

void TestManagerSystem::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "run under dbus-run-session");
    QVERIFY2(QFileInfo(kManager).isExecutable(), qPrintable(kManager + " is not built"));
    QVERIFY2(QProcess::execute("pgrep", {"-f", "^" + kDaemon}) != 0,
             "a daemon of the staged tree is already running");
    QVERIFY2(QProcess::execute("pgrep", {"-x", ZV_MANAGER_NAME_TEXT}) != 0,
             "a process named " ZV_MANAGER_NAME_TEXT " exists: the daemon would start none");
    m_foreignManagers = managerProcesses();
    // Key managers the daemon starts are orphans: adopt them to reap them.
    QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    QVERIFY(LoadZVUtilLib());

    const QString logDir = QString::fromLocal8Bit(ZVLog::directory());
    if (!QFileInfo::exists(logDir))
    {
        QVERIFY(QDir().mkpath(logDir));
        m_createdLogDir = true;
    }
    m_notifyServer.setProcessChannelMode(QProcess::ForwardedChannels);
    m_notifyServer.start(QStringLiteral(ZV_NOTIFYSERVER_PATH),
                         {m_suiteDir.filePath("notifications.jsonl")});
    QVERIFY(m_notifyServer.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                 "org.freedesktop.Notifications"),
                             5000);
    QVERIFY(QDir().mkpath(kArtifacts));
}

void TestManagerSystem::cleanupTestCase()
{
    m_notifyServer.kill();
    m_notifyServer.waitForFinished();
    if (m_xvfb.state() != QProcess::NotRunning)
    {
        m_xvfb.kill();
        m_xvfb.waitForFinished();
    }
    if (m_createdLogDir)
        QDir(QString::fromLocal8Bit(ZVLog::directory())).removeRecursively();
}

void TestManagerSystem::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    m_simDir = m_work->filePath("sim");
    QVERIFY(QDir().mkpath(m_simDir + "/keys"));
    QFile::remove(managerLogPath());
    QFile::remove(QString::fromLocal8Bit(ZVLog::directory()) + "/zvdaemon_log.log");
}

void TestManagerSystem::cleanup()
{
    m_run.reset();
    for (const auto& p : m_started)
    {
        p->kill();
        p->waitForFinished();
    }
    m_started.clear();
    for (qint64 pid : managerProcesses())
    {
        if (!m_foreignManagers.contains(pid))
        {
            ::kill(pid_t(pid), SIGKILL);
            ::waitpid(pid_t(pid), nullptr, 0);
        }
    }
    if (QTest::currentTestFailed())
    {
        qWarning().noquote() << "key manager log:\n" << managerLog();
        QFile daemonLog(QString::fromLocal8Bit(ZVLog::directory()) + "/zvdaemon_log.log");
        if (daemonLog.open(QIODevice::ReadOnly))
            qWarning().noquote() << "daemon log:\n" << daemonLog.readAll();
    }
    m_work.reset();
}

void TestManagerSystem::writeKey(const QString& id, const QString& name, const QString& serial,
                                 const QString& label, bool sm2)
{
    const QString dir = m_simDir + "/keys/" + id;
    QVERIFY(QDir().mkpath(dir));
    const QString certs = qEnvironmentVariable("ZV_SOURCE_DIR") + "/tests/fixtures/certs/";
    QStringList files{"rsa_sign.der", "rsa_enc.der"};
    if (sm2)
        files << "sm2_sign.der"
              << "sm2_enc.der";
    for (const QString& f : files)
        QVERIFY(QFile::copy(certs + f, dir + "/" + f));
    QString ini = QString("[Key]\nDeviceName=%1\nSerialNumber=%2\nLabel=%3\nPlugged=1\n"
                          "[Container1]\nName=RSA-CON\nType=1\nSignCert=rsa_sign.der\n"
                          "ExchangeCert=rsa_enc.der\n")
                      .arg(name, serial, label);
    if (sm2)
        ini += "[Container2]\nName=SM2-CON\nType=2\nSignCert=sm2_sign.der\n"
               "ExchangeCert=sm2_enc.der\n";
    QVERIFY(writeWhole(dir + "/key.ini", ini.toUtf8()));
}

void TestManagerSystem::setPlugged(const QString& id, bool plugged)
{
    const QString path = m_simDir + "/keys/" + id + "/key.ini";
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    text.replace(plugged ? "Plugged=0" : "Plugged=1", plugged ? "Plugged=1" : "Plugged=0");
    QVERIFY(writeWhole(path, text));
}

std::unique_ptr<DaemonRun> TestManagerSystem::newRun()
{
    auto run = std::make_unique<DaemonRun>(kDaemon, m_work->path());
    run->setEnv("ZVSIM_DIR", m_simDir);
    if (!m_display.isEmpty())
    {
        run->setEnv("DISPLAY", m_display);
        run->setEnv("QT_QPA_PLATFORM", "xcb");
    }
    return run;
}

std::unique_ptr<QProcess> TestManagerSystem::startManager(const QStringList& args)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZVSIM_DIR", m_simDir);
    if (!m_display.isEmpty())
    {
        env.insert("DISPLAY", m_display);
        env.insert("QT_QPA_PLATFORM", "xcb");
    }
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    // By its installed path: that is how one key manager finds another.
    p->start(kManager, args);
    p->waitForStarted();
    return p;
}

bool TestManagerSystem::startXvfb()
{
    if (m_xvfb.state() == QProcess::Running)
        return true;
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty())
        return false;
    // A free display number: Xvfb ends at once when the number is taken.
    for (int n = 77; n < 120; ++n)
    {
        if (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(n)) ||
            QFileInfo::exists(QString("/tmp/.X%1-lock").arg(n)))
            continue;
        // Xvfb makes its socket before it compiles its keymap and sets up
        // its screen; a client that connects then (the first key manager)
        // waits in QApplication's construction until it is done. It writes
        // the display number to -displayfd once it takes clients.
        m_xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_xvfb.start(xvfb, {QString(":%1").arg(n), "-screen", "0", "1024x768x24", "-nolisten",
                            "tcp", "-displayfd", "1"});
        if (!m_xvfb.waitForStarted())
            return false;
        QDeadlineTimer deadline(kStartTimeout);
        while (!deadline.hasExpired() && m_xvfb.state() == QProcess::Running &&
               !m_xvfb.canReadLine())
            QTest::qWait(20);
        if (m_xvfb.state() == QProcess::Running)
        {
            if (!m_xvfb.canReadLine())
            {
                m_xvfb.kill();
                m_xvfb.waitForFinished();
                return false;
            }
            m_display = QString(":%1").arg(n);
            return true;
        }
    }
    return false;
}

bool TestManagerSystem::screenshot(const QString& path)
{
    return QProcess::execute("import", {"-display", m_display, "-window", "root", path}) == 0;
}

void TestManagerSystem::noSlotTableEndsStartUp()
{
    // As on a machine where no daemon has run.
    slottest::removeSlotTableObjects();
    auto manager = startManager({"-sys"});
    QVERIFY(manager->waitForFinished(kEventTimeout));
    QCOMPARE(manager->exitStatus(), QProcess::NormalExit);
    QCOMPARE(manager->exitCode(), 0);
    QCOMPARE(logCount("MainWindow.initDialog Failed!"), 1);
    QCOMPARE(logCount("w.hide();"), 0);
    QVERIFY(!QFile::exists(slottest::shmPath()));
}

void TestManagerSystem::wholeRoadUnderXvfb()
{
    QVERIFY2(startXvfb(), "Xvfb does not start");
    writeKey("demo", "SIMKEY-DEMO-0001", "0123456789ABCDEF", QString::fromUtf8("演示密钥"));
    m_run = newRun();
    QVERIFY(m_run->start({"demo=2ec9:1001"}));

    // The daemon starts the key manager hidden; its first pass shows the key
    // node with one child per certificate.
    QVERIFY(waitLog("w.hide();", 1, 0, kStartTimeout));
    QVERIFY(waitLog("leave slot_displayButton  bShow=true", 1));
    const QList<qint64> running = managerProcesses();
    QCOMPARE(running.size(), 1);
    const qint64 first = running.first();
    QCOMPARE(logCount("ADD Device szDeviceName = SIMKEY-DEMO-0001", first), 1);
    for (const char* cert :
         {"i = 1, GetCertName = Demo RSA User.", "i = 2, GetCertName = Demo RSA Exchange.",
          "i = 3, GetCertName = Demo SM2 User.", "i = 4, GetCertName = Demo SM2 Exchange."})
        QVERIFY2(managerLog().contains(cert), cert);
    QVERIFY(managerLog().contains("===================== g_qstrLabel = " +
                                  QString::fromUtf8("演示密钥(0123456789ABCDEF)")));
    // The bank pages' bridge listens beside it.
    QTcpSocket bridge;
    bridge.connectToHost(QHostAddress::LocalHost, 51913);
    QVERIFY(bridge.waitForConnected(kEventTimeout));
    bridge.close();
    const QString hiddenShot = kArtifacts + "/hidden.png";
    QVERIFY(screenshot(hiddenShot));
    QCOMPARE(QImage(hiddenShot).pixelColor(512, 384), QColor(Qt::black));

    // A second start shows and raises the first one's window and ends with 0.
    auto second = startManager({});
    const qint64 secondPid = second->processId();
    QVERIFY(second->waitForFinished(kEventTimeout));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(logCount("Found process, Send signal, exit...", secondPid), 1);
    QCOMPARE(managerProcesses(), running);
    const QString shot = kArtifacts + "/main-window.png";
    QDeadlineTimer shown(kEventTimeout);
    do
    {
        QTest::qWait(100);
        QVERIFY(screenshot(shot));
    } while (QImage(shot).pixelColor(512, 384) == QColor(Qt::black) && !shown.hasExpired());
    QVERIFY2(QImage(shot).pixelColor(512, 384) != QColor(Qt::black), "the window is not shown");
    qInfo().noquote() << "screenshot of the main window:" << shot;

    // A second key: two key nodes in one pass.
    writeKey("k2", "SIMKEY-0002", "FEDCBA9876543210", "Second key", false);
    QVERIFY(m_run->addDevice("k2", "2ec9:1001"));
    QVERIFY(waitLog("ADD Device szDeviceName = SIMKEY-0002", 1, first));
    QVERIFY(waitLog("leave slot_displayButton  bShow=true", 2, first));
    QCOMPARE(logCount("ADD Device szDeviceName = SIMKEY-DEMO-0001", first), 2);
    QVERIFY(screenshot(kArtifacts + "/two-keys.png"));

    // Both leave: an empty tree and greyed keys.
    setPlugged("k2", false);
    QVERIFY(m_run->removeDevice("k2"));
    QVERIFY(waitLog("threadEnumDevice()->for() end<----DeviceNum--1--", 2, first));
    setPlugged("demo", false);
    QVERIFY(m_run->removeDevice("demo"));
    QVERIFY(waitLog("leave slot_displayButton  bShow=false", 2, first));
    QVERIFY(managerLog().contains("threadEnumDevice()->for() end<----DeviceNum--0--"));
    QVERIFY(screenshot(kArtifacts + "/no-key.png"));
}

void TestManagerSystem::killedManagerLeavesUsableRecord()
{
    m_run = newRun();
    QVERIFY(m_run->start());
    auto first = startManager({"-sys"});
    const qint64 firstPid = first->processId();
    QVERIFY(waitLog("w.hide();", 1, firstPid, kStartTimeout));
    const int record = recordOf(firstPid);
    QVERIFY(record >= 0);
    first->kill();
    QVERIFY(first->waitForFinished());
    // The record stays claimed by the dead process...
    QCOMPARE(recordOf(firstPid), record);

    // ...and the next key manager takes it over once no other record is to
    // be had: the test claims every other one. Live ones too: a record held
    // by a process that ends between this claim and the next registration
    // would otherwise be a second dead record, and the first dead one wins.
    {
        const int fd = ::open(slottest::shmPath().toUtf8().constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        void* map =
            mmap(nullptr, sizeof(SharedSlotTable), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        QVERIFY(map != MAP_FAILED);
        auto* table = static_cast<SharedSlotTable*>(map);
        for (int k = 0; k < ZV_PROCESS_RECORD_COUNT; ++k)
        {
            ProcessRecord& r = table->processes[k];
            if (k != record)
            {
                r.processId = getpid();
                r.inUse = 1;
            }
        }
        munmap(map, sizeof(SharedSlotTable));
    }
    auto next = startManager({"-sys"});
    QVERIFY(waitLog("w.hide();", 1, next->processId(), kStartTimeout));
    QCOMPARE(recordOf(next->processId()), record);
    m_started << std::shared_ptr<QProcess>(std::move(next));
}

void TestManagerSystem::idlesWithAndWithoutKey()
{
    // CPU time over 10 s, in ticks per second (sysconf(_SC_CLK_TCK), 100 on
    // Linux): a thread that polls or spins takes tens of ticks a second, an
    // idle key manager next to none. The long window keeps the rounding of
    // the tick accounting and the scheduling noise of a loaded machine far
    // below the bound.
    constexpr int kWindowMs = 10000;
    const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
    const double bound = ticksPerSecond / 20; // 5% of one core
    writeKey("k0", "SIMKEY-0001", "0123456789ABCDEF", "Demo key", false);
    m_run = newRun();
    QVERIFY(m_run->start({"k0=2ec9:1001"}));
    QVERIFY(waitLog("leave slot_displayButton  bShow=true", 1));
    const qint64 pid = managerProcesses().value(0);
    QVERIFY(pid > 0);
    auto idleRate = [pid]
    {
        const qint64 before = processCpuTicks(pid);
        QElapsedTimer timer;
        timer.start();
        QTest::qWait(kWindowMs);
        return double(processCpuTicks(pid) - before) * 1000 / timer.elapsed();
    };
    const double withKey = idleRate();
    QVERIFY2(withKey <= bound,
             qPrintable(QString("%1 ticks/s with a key, bound %2").arg(withKey).arg(bound)));

    setPlugged("k0", false);
    QVERIFY(m_run->removeDevice("k0"));
    QVERIFY(waitLog("leave slot_displayButton  bShow=false", 1, pid));
    const double withoutKey = idleRate();
    QVERIFY2(withoutKey <= bound,
             qPrintable(QString("%1 ticks/s without a key, bound %2").arg(withoutKey).arg(bound)));
    qInfo().noquote() << QString("idle: %1 ticks/s with a key, %2 without (bound %3)")
                             .arg(withKey, 0, 'f', 2)
                             .arg(withoutKey, 0, 'f', 2)
                             .arg(bound);
}

void TestManagerSystem::bankPageInChromium()
{
    // The simulated key's PIN: distinctive, so that the check of the test's
    // output (ctest FAIL_REGULAR_EXPRESSION) finds it if it leaks.
    const char kPin[] = "31415926";
    const QString node = QStringLiteral("/usr/bin/node"); // Debian's, whatever is on PATH
    QVERIFY2(QFile::exists("/usr/bin/chromium"), "chromium missing: run scripts/deps.sh");
    QVERIFY2(QFile::exists(node), "nodejs missing: run scripts/deps.sh");
    // Put there by the test WebBridgeBrowserDriver (tests/webbridge/browser/npm_ci.sh).
    const QString driver = QStringLiteral(WEBBRIDGE_BROWSER_DRIVER_DIR);
    // The driver test reports itself skipped when the npm registry could not
    // be reached; this case follows it.
    if (!QFile::exists(driver + "/node_modules/playwright-core/package.json"))
        QSKIP("playwright-core is not installed: the test WebBridgeBrowserDriver could not "
              "install it (npm registry not reachable?)");

    // The daemon is there for the slot table that the key manager needs; the
    // key is plugged for the SKF library only after the daemon's start-up
    // pass, so that the daemon starts no key manager of its own.
    writeKey("web", "SIMKEY-WEB", "WEB0000000001", "Web key", false);
    QFile ini(m_simDir + "/keys/web/key.ini");
    QVERIFY(ini.open(QIODevice::Append));
    ini.write(QByteArray("[Pin]\nUserPin=") + kPin + "\n");
    ini.close();
    setPlugged("web", false);
    const QString journal = m_work->filePath("skf-journal");
    m_run = newRun();
    QVERIFY(m_run->start());
    QVERIFY(waitDaemonPasses(1));
    setPlugged("web", true);
    qputenv("ZVSIM_SKF_JOURNAL", journal.toUtf8());
    auto manager = startManager({"-sys"});
    qunsetenv("ZVSIM_SKF_JOURNAL");
    const qint64 pid = manager->processId();
    m_started << std::shared_ptr<QProcess>(std::move(manager));
    const quint16 port = waitForBridgePort(pid, kEventTimeout);
    QCOMPARE(port, quint16(51913));

    QProcess browser;
    browser.setWorkingDirectory(driver);
    browser.start(node, {driver + "/drive_chromium.js", QString::number(port), kPin, journal,
                         m_work->filePath("chromium-profile")});
    QVERIFY(browser.waitForFinished(240000));
    const QByteArray out = browser.readAllStandardOutput(), err = browser.readAllStandardError();
    QVERIFY2(browser.exitCode() == 0, err.constData());

    const QJsonObject result = QJsonDocument::fromJson(out).object();
    QStringList replies;
    for (const QJsonValue& v : result["allowed"].toObject()["replies"].toArray())
        replies << v.toString();
    const QStringList expected{"Initialize&&",
                               "CheckToken&&1",
                               "GetSN&&WEB0000000001",
                               "GetCertDN&&C=CN, O=Demo Bank, CN=Demo RSA User",
                               "GetCertSN&&56567A13B688349AB317204B83991F8DD425A62A",
                               "GetCertNA&&2026-12-17 8:31:9\n",
                               "VerifyUserPin&&0",
                               "GetCntlVersion&&1.0",
                               "Finalize&&0"};
    QCOMPARE(replies, expected);
    QCOMPARE(result["allowed"].toObject()["title"].toString(), QString("done"));

    // The page of an origin that the staged Config.ini does not list: no
    // connection, a log line, and not one call into the SKF library.
    QCOMPARE(result["refused"].toObject()["title"].toString(), QString("refused"));
    QCOMPARE(result["refused"].toObject()["replies"].toArray().size(), 0);
    QVERIFY(result["journalBefore"].toInt() > 0);
    QCOMPARE(result["journalAfter"].toInt(), result["journalBefore"].toInt());
    const QByteArray log = bridgeLogLines(pid);
    QVERIFY(log.contains("Refused WebSocket connection from origin: http://127.0.0.1:51981\n"));
    QVERIFY(!log.contains("origin: http://127.0.0.1:51980"));
    QCOMPARE(log.count("find a new connection..."), 1); // the allowed page's alone

    // No PIN anywhere the programs wrote.
    const QByteArray managerOutput = m_started.last()->readAll();
    for (const QByteArray& text : {out, err, managerOutput, log, managerLog().toUtf8()})
        QVERIFY(!text.contains(kPin));
    QFile journalFile(journal);
    QVERIFY(journalFile.open(QIODevice::ReadOnly));
    QVERIFY(!journalFile.readAll().contains(kPin));
}

void TestManagerSystem::benchmarkPlugToTree()
{
    if (qEnvironmentVariableIsEmpty("ZV_MANAGER_BENCHMARK"))
        QSKIP("set ZV_MANAGER_BENCHMARK=1 to measure (20 plugs, about a minute and a half)");
    writeKey("k0", "SIMKEY-0001", "0123456789ABCDEF", "Demo key");
    setPlugged("k0", false);
    m_run = newRun();
    QVERIFY(m_run->start());
    // A key manager that follows the table from the start.
    auto manager = startManager({"-sys"});
    const qint64 pid = manager->processId();
    QVERIFY(waitLog("leave slot_displayButton  bShow=false", 1, pid));
    m_started << std::shared_ptr<QProcess>(std::move(manager));

    QVERIFY(waitDaemonPasses(1));

    // Each plug waits for the daemon's and the key manager's removal passes
    // of the one before, so that no pass of the daemon sees two events.
    QList<double> ms;
    QList<double> daemonMs; // USB event to the notice in the slot table
    QList<double> ownMs;    // notice taken to node, less the 500 ms update delay
    const QString node = "ADD Device szDeviceName = SIMKEY-0001";
    const QString noKey = "threadEnumDevice()->for() end<----DeviceNum--0--";
    for (int i = 1; i <= 20; ++i)
    {
        setPlugged("k0", true);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(m_run->addDevice("k0", "2ec9:1001"));
        qint64 posted = -1;
        qint64 taken = -1;
        while (logCount(node, pid) < i && timer.elapsed() < kEventTimeout)
        {
            const int notice = pendingNoticeOf(pid);
            if (posted < 0 && notice >= 0)
                posted = timer.nsecsElapsed();
            if (posted >= 0 && taken < 0 && notice == -1)
                taken = timer.nsecsElapsed();
            QTest::qWait(1);
        }
        const qint64 shown = timer.nsecsElapsed();
        QCOMPARE(logCount(node, pid), i);
        QVERIFY(posted > 0 && taken > posted);
        ms << shown / 1e6;
        daemonMs << posted / 1e6;
        ownMs << (shown - taken) / 1e6 - 500;
        QVERIFY(waitLog("leave slot_displayButton  bShow=true", i, pid));
        QVERIFY(waitDaemonPasses(2 * i));
        setPlugged("k0", false);
        QVERIFY(m_run->removeDevice("k0"));
        QVERIFY(waitDaemonPasses(2 * i + 1));
        QVERIFY(waitLog(noKey, i + 1, pid));
    }
    auto percentiles = [](QList<double> v)
    {
        std::sort(v.begin(), v.end());
        const double p50 = (v.at(v.size() / 2 - 1) + v.at(v.size() / 2)) / 2;
        const double p95 = v.at(int(v.size() * 95 / 100) - 1);
        return QString("p50 %1 ms, p95 %2 ms, max %3 ms")
            .arg(p50, 0, 'f', 1)
            .arg(p95, 0, 'f', 1)
            .arg(v.last(), 0, 'f', 1);
    };
    qInfo().noquote() << "USB event to key node, 20 plugs:" << percentiles(ms);
    qInfo().noquote() << "  of which USB event to the daemon's notice:" << percentiles(daemonMs);
    qInfo().noquote() << "  notice taken to key node beyond the 500 ms update delay:"
                      << percentiles(ownMs);
}

// Plugs and unplugs a key many times with the main window shown and samples
// the key manager's resident size, threads and open files every 50 cycles.
// Each pass rebuilds the tree with its icons: whatever a pass leaves behind
// shows here as growth.
void TestManagerSystem::soakPlugUnplugWindowShown()
{
    const int cycles = qEnvironmentVariableIntValue("ZV_MANAGER_SOAK");
    if (cycles <= 0)
        QSKIP("set ZV_MANAGER_SOAK=<cycles> (500: about 15 minutes) to measure");
    QVERIFY2(startXvfb(), "Xvfb does not start");
    writeKey("k0", "SIMKEY-0001", "0123456789ABCDEF", "Demo key");
    setPlugged("k0", false);
    m_run = newRun();
    QVERIFY(m_run->start());
    QVERIFY(waitDaemonPasses(1));
    LogTail log(managerLogPath());
    const QString shownKeys = "leave slot_displayButton  bShow=true";
    const QString noKeys = "leave slot_displayButton  bShow=false";
    log.watch(shownKeys);
    log.watch(noKeys);
    LogTail daemonLog(QString::fromLocal8Bit(ZVLog::directory()) + "/zvdaemon_log.log");
    const QString daemonPass = "#############----leave threadEnumDevice()----############";
    daemonLog.watch(daemonPass);
    QVERIFY(daemonLog.wait(daemonPass, 1));
    auto manager = startManager({});
    const qint64 pid = manager->processId();
    m_started << std::shared_ptr<QProcess>(std::move(manager));
    // Greyed by the start-up and again by its first pass, which finds no key.
    QVERIFY(log.wait(noKeys, 2, pid));

    // Each plug and unplug waits for the daemon's pass and the key manager's
    // buttons, so that no pass sees two events.
    QList<ProcessUse> samples{processUse(pid)};
    for (int i = 1; i <= cycles; ++i)
    {
        setPlugged("k0", true);
        QVERIFY(m_run->addDevice("k0", "2ec9:1001"));
        QVERIFY2(log.wait(shownKeys, i, pid), qPrintable(QString("plug %1").arg(i)));
        QVERIFY(daemonLog.wait(daemonPass, 2 * i));
        setPlugged("k0", false);
        QVERIFY(m_run->removeDevice("k0"));
        QVERIFY2(log.wait(noKeys, i + 2, pid), qPrintable(QString("unplug %1").arg(i)));
        QVERIFY(daemonLog.wait(daemonPass, 2 * i + 1));
        if (i % 50 == 0)
        {
            samples << processUse(pid);
            qInfo().noquote() << QString("cycle %1: resident %2 kB, %3 threads, %4 open files")
                                     .arg(i)
                                     .arg(samples.last().rssKb)
                                     .arg(samples.last().threads)
                                     .arg(samples.last().files);
        }
    }
    QVERIFY(samples.size() > 2);
    const ProcessUse& settled = samples.at(std::min(2, samples.size() - 1)); // cycle 100
    const ProcessUse& last = samples.last();
    qInfo().noquote() << QString("start: resident %1 kB; growth after cycle 100: %2 kB")
                             .arg(samples.first().rssKb)
                             .arg(last.rssKb - settled.rssKb);
    QVERIFY2(last.rssKb - settled.rssKb < 1024, "resident size grows");
    QCOMPARE(last.threads, settled.threads);
    QCOMPARE(last.files, settled.files);
}

QTEST_GUILESS_MAIN(TestManagerSystem)
#include "TestManagerSystem.moc"
