// Whole-program tests of the device daemon: the staged daemon runs under a
// umockdev testbed that plugs USB devices in and out, on the private session
// bus of dbus-run-session with our notification server, serving simulated
// keys from a folder of each test's own.
#include "ChildProcesses.h"
#include "DaemonRun.h"
#include "ProcessCpu.h"
#include "SlotTableView.h"

#include "ZVLog.h"
#include "ZVTokenExp_fundef.h"

#include <QtTest>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTranslator>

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
const QString kPassEnd =
    QStringLiteral("#############----leave threadEnumDevice()----############");
// ms; a pass takes about 1.2 s, but a loaded machine or a sanitizer build
// may take many times that. Only a failing test waits this long.
constexpr int kEventTimeout = 30000;

QString daemonLogPath()
{
    return QString::fromLocal8Bit(ZVLog::directory()) + "/zvdaemon_log.log";
}

QString daemonLog()
{
    QFile f(daemonLogPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

int logCount(const QString& text)
{
    return daemonLog().count(text);
}

// The process ids running the staged key manager (or its stand-in).
QList<qint64> managerProcesses()
{
    return ChildProcesses::running(kManager);
}

// Each running key manager as "pid: parent, state, command line", so that a
// failure shows what was running besides the one the daemon launched.
QString describeManagers()
{
    QStringList lines;
    for (qint64 pid : managerProcesses())
    {
        QFile status(QString("/proc/%1/status").arg(pid));
        QFile cmdline(QString("/proc/%1/cmdline").arg(pid));
        QString ppid, state;
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
            {
                if (line.startsWith("PPid:"))
                    ppid = QString::fromUtf8(line.mid(5).trimmed());
                else if (line.startsWith("State:"))
                    state = QString::fromUtf8(line.mid(6).trimmed());
            }
        const QByteArray args =
            cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
        lines << QString("%1: parent %2, %3, %4")
                     .arg(pid)
                     .arg(ppid, state, QString::fromUtf8(QByteArray(args).replace('\0', ' ')));
    }
    return "key managers running: " + (lines.isEmpty() ? QString("none") : lines.join("; "));
}

// Config.ini of the test tree (a copy of the staged one, which a demo may be
// reading) with one value changed for one test; the original text comes back
// when the guard goes.
class ConfigGuard
{
public:
    ConfigGuard(const QString& key, const QString& value)
        : m_file(QStringLiteral(ZV_TESTROOT_DIR_PATH "/ConfigFile/Config.ini"))
    {
        QFile f(m_file);
        if (!f.open(QIODevice::ReadOnly))
            return;
        m_original = f.readAll();
        f.close();
        QString text = QString::fromUtf8(m_original);
        const QRegularExpression line("^" + key + "=.*$", QRegularExpression::MultilineOption);
        if (text.contains(line))
            text.replace(line, key + "=" + value);
        else
            text.replace("[UkeyManage]", "[UkeyManage]\n" + key + "=" + value);
        m_ok = write(text.toUtf8());
    }
    ~ConfigGuard()
    {
        if (!m_original.isNull())
            write(m_original);
    }
    bool ok() const { return m_ok; }

private:
    bool write(const QByteArray& data)
    {
        QFile f(m_file);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
    }
    QString m_file;
    QByteArray m_original;
    bool m_ok = false;
};

} // namespace

class TestDaemonSystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void startupPublishesAttachedKey();
    void arrivalAndRemoval();
    void keyManagerShownWhenConfigured();
    void secondDaemonExits();
    void missingLibraryEndsStartUp_data();
    void missingLibraryEndsStartUp();
    void noSessionBus();
    void keyManagerStarterGivesUp();
    void outOfRangeSlotNumbers_data();
    void outOfRangeSlotNumbers();
    void idlesBetweenEvents();
    void twoKeysPluggedTogether();

private:
    void writeKey(const QString& id, const QString& name, const QString& serial,
                  const QString& label, const QString& extra = QString());
    void setPlugged(const QString& id, bool plugged);
    QList<QJsonObject> notifications() const;
    // The argument lists the key manager was started with, in order.
    QList<QStringList> managerLaunches() const;
    QString translated(const char* key) const;
    bool waitForPasses(int count);
    void prepareTestRoot(const QString& missingLibrary, bool launchScript = false);
    std::unique_ptr<DaemonRun> newRun(const QString& daemonPath = kDaemon);

    std::unique_ptr<QTemporaryDir> m_work;
    QString m_simDir;
    std::unique_ptr<DaemonRun> m_run;
    SlotTableView m_table;
    QProcess m_notifyServer;
    QString m_notifyRecord;
    qint64 m_notifyOffset = 0;
    QTemporaryDir m_suiteDir;
    QTranslator m_translator;
    bool m_createdLogDir = false;
    QList<qint64> m_foreignManagers;
};

void TestDaemonSystem::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "run under dbus-run-session");
    QVERIFY2(QFileInfo(kDaemon).isExecutable(), qPrintable(kDaemon + " is not built"));
    // A daemon of the brand that this run can see (there is none in the
    // run's own namespaces) would share the slot table with the tests'
    // daemons: of the two, the tests give way.
    QVERIFY2(QProcess::execute("pgrep", {"-x", ZV_DAEMON_NAME_TEXT}) != 0,
             "a " ZV_DAEMON_NAME_TEXT " runs beside the tests: run them through "
             "scripts/isolate.sh, or stop it");
    // The daemon starts a key manager only when `pgrep` finds none of that
    // name anywhere (zombies included).
    QVERIFY2(QProcess::execute("pgrep", {"-x", ZV_MANAGER_NAME_TEXT}) != 0,
             "a process named " ZV_MANAGER_NAME_TEXT " exists: the daemon would start none");
    m_foreignManagers = managerProcesses();
    // The testbed ends and reaps what the daemon started; a daemon started
    // here directly hands its detached key managers to this process instead
    // of to an init that may not reap them (a zombie would still be found by
    // the next daemon's pgrep).
    QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);

    // The programs log only into an existing directory; the tests make it,
    // and remove the daemon's log between cases. One that exists already is
    // another system's: these tests run in a /tmp of their own (see
    // scripts/isolate.sh), or not at all beside that system.
    const QString logDir = QString::fromLocal8Bit(ZVLog::directory());
    QVERIFY2(!QFileInfo::exists(logDir),
             qPrintable(logDir + " exists: a system of this brand logs there. Run the tests "
                                 "through scripts/isolate.sh (ctest does where the machine "
                                 "allows namespaces), or stop that system and remove it."));
    QVERIFY(QDir().mkpath(logDir));
    m_createdLogDir = true;

    m_notifyRecord = m_suiteDir.filePath("notifications.jsonl");
    m_notifyServer.setProcessChannelMode(QProcess::ForwardedChannels);
    m_notifyServer.start(QStringLiteral(ZV_NOTIFYSERVER_PATH), {m_notifyRecord});
    QVERIFY(m_notifyServer.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                 "org.freedesktop.Notifications"),
                             5000);

    // The texts the daemon must show: the current language's translations.
    QFile languageIni(kStage + "/Languages/Language.ini");
    QVERIFY(languageIni.open(QIODevice::ReadOnly));
    const auto match = QRegularExpression("^language=(\\d+)", QRegularExpression::MultilineOption)
                           .match(QString::fromUtf8(languageIni.readAll()));
    const QString code = match.hasMatch() ? match.captured(1) : QStringLiteral("2052");
    QVERIFY(m_translator.load(kStage + "/Languages/" + code + ".qm"));

    QVERIFY(LoadZVTokenLib(2));
}

void TestDaemonSystem::cleanupTestCase()
{
    m_notifyServer.kill();
    m_notifyServer.waitForFinished();
    if (m_createdLogDir)
        QDir(QString::fromLocal8Bit(ZVLog::directory())).removeRecursively();
}

void TestDaemonSystem::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    m_simDir = m_work->filePath("sim");
    QVERIFY(QDir().mkpath(m_simDir + "/keys"));
    // The token kernel in this process serves the same keys as the daemon's.
    qputenv("ZVSIM_DIR", m_simDir.toLocal8Bit());
    QFile::remove(daemonLogPath());
    m_notifyOffset = QFileInfo(m_notifyRecord).size();
}

void TestDaemonSystem::cleanup()
{
    m_table.detach();
    m_run.reset();
    // Nothing a case started may see the next one: whatever is still below
    // this process now (only the notification server belongs) outlived it.
    const QList<qint64> left = ChildProcesses::endAllBut({m_notifyServer.processId()});
    QVERIFY2(left.isEmpty(),
             qPrintable(QString("%1 process(es) outlived the case").arg(left.size())));
    // Keep the daemon's log of a failed test for the report.
    if (QTest::currentTestFailed())
        QFile::copy(
            daemonLogPath(),
            m_suiteDir.filePath(QString("failed-%1.log").arg(QTest::currentTestFunction())));
    if (QTest::currentTestFailed())
        qWarning().noquote() << "daemon log:\n" << daemonLog();
    m_work.reset();
}

std::unique_ptr<DaemonRun> TestDaemonSystem::newRun(const QString& daemonPath)
{
    auto run = std::make_unique<DaemonRun>(daemonPath, m_work->path());
    run->setEnv("ZVSIM_DIR", m_simDir);
    run->setEnv("ZV_FAKE_UKEY_RECORD", m_work->filePath("manager-launches"));
    return run;
}

// Key files are replaced whole, so that a stand-in never reads half a file.
static bool writeWhole(const QString& path, const QByteArray& data)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.commit();
}

void TestDaemonSystem::writeKey(const QString& id, const QString& name, const QString& serial,
                                const QString& label, const QString& extra)
{
    const QString dir = m_simDir + "/keys/" + id;
    QVERIFY(QDir().mkpath(dir));
    // The certificate's content is not looked at here.
    QVERIFY(writeWhole(dir + "/sign.der", QByteArray("\x30\x03\x02\x01\x01", 5)));
    QVERIFY(writeWhole(dir + "/key.ini",
                       QString("[Key]\nDeviceName=%1\nSerialNumber=%2\nLabel=%3\nPlugged=1\n%4\n"
                               "[Container1]\nName=CON1\nType=1\nSignCert=sign.der\n")
                           .arg(name, serial, label, extra)
                           .toUtf8()));
}

void TestDaemonSystem::setPlugged(const QString& id, bool plugged)
{
    const QString path = m_simDir + "/keys/" + id + "/key.ini";
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    text.replace(plugged ? "Plugged=0" : "Plugged=1", plugged ? "Plugged=1" : "Plugged=0");
    QVERIFY(writeWhole(path, text));
}

QList<QJsonObject> TestDaemonSystem::notifications() const
{
    QList<QJsonObject> calls;
    QFile f(m_notifyRecord);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(m_notifyOffset))
        return calls;
    for (const QByteArray& line : f.readAll().split('\n'))
    {
        if (!line.isEmpty())
            calls << QJsonDocument::fromJson(line).object();
    }
    return calls;
}

QList<QStringList> TestDaemonSystem::managerLaunches() const
{
    QList<QStringList> launches;
#ifdef ZV_FAKE_UKEY
    // Our stand-in records every start.
    QFile f(m_work->filePath("manager-launches"));
    if (!f.open(QIODevice::ReadOnly))
        return launches;
    for (const QByteArray& line : f.readAll().split('\n'))
    {
        if (!line.startsWith("ARGS"))
            continue;
        QStringList args;
        static const QRegularExpression arg("\\[([^\\]]*)\\]");
        for (auto it = arg.globalMatch(QString::fromUtf8(line)); it.hasNext();)
            args << it.next().captured(1);
        launches << args;
    }
#else
    // The real key manager: its command line while it runs.
    for (qint64 pid : managerProcesses())
    {
        if (m_foreignManagers.contains(pid))
            continue;
        QFile f(QString("/proc/%1/cmdline").arg(pid));
        if (f.open(QIODevice::ReadOnly))
        {
            QStringList args;
            for (const QByteArray& a : f.readAll().split('\0'))
                args << QString::fromLocal8Bit(a);
            args.removeFirst(); // the program
            if (!args.isEmpty() && args.last().isEmpty())
                args.removeLast();
            launches << args;
        }
    }
#endif
    return launches;
}

QString TestDaemonSystem::translated(const char* key) const
{
    const QString text = m_translator.translate("QObject", key);
    return text.isEmpty() ? QString::fromLatin1(key) : text;
}

bool TestDaemonSystem::waitForPasses(int count)
{
    QDeadlineTimer deadline(kEventTimeout);
    while (logCount(kPassEnd) < count && !deadline.hasExpired())
        QTest::qWait(50);
    return logCount(kPassEnd) >= count;
}

void TestDaemonSystem::prepareTestRoot(const QString& missingLibrary, bool launchScript)
{
    // The test build of the daemon finds its files here: the staged tree's,
    // linked in, any one library left out, a copy of the configuration for
    // tests to change, and the launch script when asked for.
    const QString root = QStringLiteral(ZV_TESTROOT_DIR_PATH);
    for (const char* dir : {"Librarys", "ConfigFile", "Languages", "Resources", "bin/runukey.sh"})
    {
        // Links into the staged tree go as links, never with what they point at.
        const QString path = root + "/" + dir;
        if (QFileInfo(path).isSymLink() || QFileInfo(path).isFile())
            QVERIFY(QFile::remove(path));
        else
            QDir(path).removeRecursively();
    }
    for (const char* dir : {"Languages", "Resources"})
        QVERIFY(QFile::link(kStage + "/" + dir, root + "/" + dir));
    QVERIFY(QDir().mkpath(root + "/ConfigFile"));
    QVERIFY(QFile::copy(kStage + "/ConfigFile/Config.ini", root + "/ConfigFile/Config.ini"));
    if (launchScript)
        QVERIFY(QFile::link(kStage + "/bin/runukey.sh", root + "/bin/runukey.sh"));
    QVERIFY(QDir().mkpath(root + "/Librarys"));
    for (const QString& lib : QDir(kStage + "/Librarys").entryList({"*.so"}, QDir::Files))
    {
        if (lib != missingLibrary)
            QVERIFY(QFile::link(kStage + "/Librarys/" + lib, root + "/Librarys/" + lib));
    }
}

void TestDaemonSystem::startupPublishesAttachedKey()
{
    writeKey("k0", "SIMKEY-0001", "0123456789ABCDEF", "Demo key");
    m_run = newRun();
    QVERIFY(m_run->start({"k0=2ec9:1001"}));
    QVERIFY(waitForPasses(1));

    QVERIFY(m_table.attach());
    const SlotTableView::Slot slot0 = m_table.slot(0);
    QCOMPARE(slot0.result, 0u);
    QCOMPARE(slot0.deviceName, QByteArray("SIMKEY-0001"));
    QCOMPARE(slot0.serialNumber, QByteArray("0123456789ABCDEF"));
    QCOMPARE(slot0.label, QStringLiteral("Demo key"));
    for (int s = 1; s < 4; ++s)
        QCOMPARE(m_table.slot(s).result, 0x1004u);

    // The start-up lines in their order; the USB count (1) agrees with the
    // kernel at the first attempt. The entry logs as "main", the module as
    // "ZVUKeyDaemon".
    const QString pid = QString::number(m_run->pid());
    const QString head = "\\(\\d+\\): Process\\(" + pid + "\\)_Thread\\(\\d+\\)-->";
    // Main's line comes whenever main gets to it, even after the pass.
    QTRY_VERIFY_WITH_TIMEOUT(
        daemonLog().contains(QRegularExpression(" main" + head + "g_nThreadExit 0\n")),
        kEventTimeout);
    const QString log = daemonLog();
    QVERIFY(log.contains(QRegularExpression(" ZVUKeyDaemon" + head +
                                            "#+----enter threadEnumDevice \\*pPostion=1-+#+\n")));
    // Main logs its flag after it has started the threads, so its line and
    // the enumeration thread's come in either order.
    const QStringList expected{
        "-->#############----enter threadEnumDevice *pPostion=1----############\n",
        "-->INIT/DEL threadEnumDevice()=======0======= dwRet=0,g_dwDevCount 1 dwDevCount 1 "
        "dwDevAllCount 1\n\n\n",
        "-->threadEnumDevice()->ZVToken_EnumDevice() sucessed g_dwDevCount=1 dwDevCount=1\n",
        "-->threadEnumDevice()->for() start-------->1\n",
        "-->threadEnumDevice()->g_szDeviceName[i]=SIMKEY-0001\n",
        "-->threadEnumDevice()->for() end<--------\n",
        "-->DEL~~ ZVToken_GetDeviceChange=0 and dwDevChangeSlotCount = 0\n",
        "-->ADD~~ ZVToken_GetDeviceChange=0 and dwDevChangeSlotCount = 1\n",
        "-->ADD dwDevChangeSlotCount=1\n",
        "-->SlotManagerSetSlotChanged() : dwSoltID=0\n",
        "-->" + kPassEnd + "\n\n\n\n",
    };
    int at = 0;
    for (const QString& piece : expected)
    {
        const int found = log.indexOf(piece, at);
        QVERIFY2(found >= 0, qPrintable("missing, or out of order: " + piece));
        at = found + 1;
    }
    // A start-up pass announces nothing.
    QVERIFY(notifications().isEmpty());
    // The key was reported as added: the key manager is started hidden.
    QTRY_VERIFY2_WITH_TIMEOUT(managerLaunches() == QList<QStringList>{{"-sys"}},
                              qPrintable(describeManagers()), kEventTimeout);
}

void TestDaemonSystem::arrivalAndRemoval()
{
    m_run = newRun();
    QVERIFY(m_run->start());
    QVERIFY(waitForPasses(1));
    QVERIFY(m_table.attach());
    QCOMPARE(m_table.slot(0).result, 0x1004u);

    // Arrival.
    writeKey("k1", "SIMKEY-0002", "FEDCBA9876543210", "Second key");
    QVERIFY(m_run->addDevice("k1", "2ec9:1001"));
    QTRY_COMPARE_WITH_TIMEOUT(notifications().size(), 1, kEventTimeout);
    const QJsonObject insert = notifications().at(0);
    QCOMPARE(insert["app_name"].toString(), QStringLiteral("ZVUkey Monitor"));
    QCOMPARE(insert["replaces_id"].toInt(), 0);
    QCOMPARE(insert["app_icon"].toString(), QString());
    QCOMPARE(insert["summary"].toString(), translated("MessageBox_Title_Notice"));
    QCOMPARE(insert["body"].toString(), translated("Device_Insert"));
    QVERIFY(insert["body"].toString() != QLatin1String("Device_Insert"));
    QCOMPARE(insert["actions"].toArray().size(), 0);
    const QJsonObject hints = insert["hints"].toObject();
    QCOMPARE(hints.keys(), QStringList{"image-path"});
    QCOMPARE(hints["image-path"].toString(), kStage + "/Resources/notifyIcon.png");
    QVERIFY(QFileInfo::exists(hints["image-path"].toString()));
    QCOMPARE(insert["expire_timeout"].toInt(), 3000);

    QVERIFY(waitForPasses(2));
    const SlotTableView::Slot slot0 = m_table.slot(0);
    QCOMPARE(slot0.result, 0u);
    QCOMPARE(slot0.deviceName, QByteArray("SIMKEY-0002"));
    QCOMPARE(slot0.label, QStringLiteral("Second key"));
    QTRY_COMPARE_WITH_TIMEOUT(m_table.pendingNotice(), 0, 2000);
    int kind = 0, slot = -1;
    QVERIFY(m_table.takeNotice(&kind, &slot));
    QCOMPARE(kind, 2);
    QCOMPARE(slot, 0);
    QTRY_COMPARE_WITH_TIMEOUT(managerLaunches(), QList<QStringList>{{"-sys"}}, kEventTimeout);

    // The key manager reads a certificate: it lands in slot 0's memory store.
    ZVHANDLE h = nullptr;
    QCOMPARE(ZVToken_OpenDeviceByNameAndSetSlotID("SIMKEY-0002", &h, 0), ZV_RV(0));
    uint8_t der[4096];
    uint64_t len = sizeof(der);
    QCOMPARE(ZVToken_ReadCert(h, 1, der, &len), ZV_RV(0));
    ZVToken_CloseDevice(h);
    len = sizeof(der);
    QCOMPARE(ZVToken_ReadMemCertByIndex(0, 1, der, &len), ZV_RV(0));

    // Removal.
    setPlugged("k1", false);
    QVERIFY(m_run->removeDevice("k1"));
    QTRY_COMPARE_WITH_TIMEOUT(notifications().size(), 2, kEventTimeout);
    QCOMPARE(notifications().at(1)["summary"].toString(), translated("MessageBox_Title_Notice"));
    QCOMPARE(notifications().at(1)["body"].toString(), translated("Device_Remove"));
    QVERIFY(waitForPasses(3));
    QCOMPARE(m_table.slot(0).result, 0x1004u);
    QTRY_COMPARE_WITH_TIMEOUT(m_table.pendingNotice(), 0, 2000);
    QVERIFY(m_table.takeNotice(&kind, &slot));
    QCOMPARE(kind, 3);
    QCOMPARE(slot, 0);
    len = sizeof(der);
    QVERIFY(ZVToken_ReadMemCertByIndex(0, 1, der, &len) != 0);
    QCOMPARE(managerLaunches().size(), 1); // a removal starts nothing

    // Any other USB device changes nothing: no pass, no notification. The
    // daemon handles the testbed's events in order, so once a key plugged in
    // after them has had its pass, they have been handled too.
    const QString enter = QStringLiteral("----enter threadEnumDevice");
    const int passes = logCount(enter);
    QVERIFY(m_run->addDevice("other", "1234:5678"));
    QVERIFY(m_run->removeDevice("other"));
    writeKey("k2", "SIMKEY-0003", "1111222233334444", "Third key");
    QVERIFY(m_run->addDevice("k2", "2ec9:1001"));
    QVERIFY(waitForPasses(4));
    QTRY_COMPARE_WITH_TIMEOUT(notifications().size(), 3, kEventTimeout);
    QCOMPARE(notifications().at(2)["body"].toString(), translated("Device_Insert"));
    QCOMPARE(logCount(enter), passes + 1);
    QCOMPARE(m_table.slot(0).deviceName, QByteArray("SIMKEY-0003"));
}

void TestDaemonSystem::keyManagerShownWhenConfigured()
{
    prepareTestRoot(QString(), true);
    ConfigGuard config("ShowUKeyManagerToolWhenInsertDev", "1");
    QVERIFY(config.ok());
    m_run = newRun(QStringLiteral(ZV_TESTROOT_DAEMON_PATH));
    QVERIFY(m_run->start());
    QVERIFY(waitForPasses(1));
    writeKey("k1", "SIMKEY-0002", "FEDCBA9876543210", "Second key");
    QVERIFY(m_run->addDevice("k1", "2ec9:1001"));
    QTRY_COMPARE_WITH_TIMEOUT(managerLaunches(), QList<QStringList>{QStringList()}, kEventTimeout);
}

void TestDaemonSystem::secondDaemonExits()
{
    writeKey("k0", "SIMKEY-0001", "0123456789ABCDEF", "Demo key");
    m_run = newRun();
    QVERIFY(m_run->start({"k0=2ec9:1001"}));
    QVERIFY(waitForPasses(1));
    QVERIFY(m_table.attach());
    const quint64 table = SlotTableView::tableInode();
    QVERIFY(table != 0);

    QProcess second;
    second.start(kDaemon, QStringList());
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(second.readAllStandardOutput()),
             QString("+DEBUG: main proess_id(%1) already exist\n").arg(m_run->pid()));
    // It ended before touching the slot table.
    QCOMPARE(SlotTableView::tableInode(), table);
    QCOMPARE(m_table.slot(0).deviceName, QByteArray("SIMKEY-0001"));
}

void TestDaemonSystem::missingLibraryEndsStartUp_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("line");
    QTest::newRow("util") << "libZVUtil.so"
                          << "LoadZVUtilLib() failed!";
    QTest::newRow("token kernel") << "libZVTokenKernel.so"
                                  << "LoadZVTokenLib() Failed!";
    QTest::newRow("ui extension") << "libZVUIExtend.so"
                                  << "LoadZVUIExtendLib() Failed!";
}

void TestDaemonSystem::missingLibraryEndsStartUp()
{
    // The libraries are found by compiled-in paths, so this daemon is a build
    // whose root is a test tree: the staged tree, minus one library.
    QFETCH(QString, library);
    QFETCH(QString, line);
    prepareTestRoot(library);

    const quint64 table = SlotTableView::tableInode();
    QProcess daemon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZVSIM_DIR", m_simDir);
    daemon.setProcessEnvironment(env);
    daemon.start(QStringLiteral(ZV_TESTROOT_DAEMON_PATH), QStringList());
    QVERIFY(daemon.waitForFinished(10000));
    QCOMPARE(daemon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(daemon.exitCode(), 6); // 0x10000006, of which the system keeps 8 bits
    QVERIFY(
        QString::fromLocal8Bit(daemon.readAllStandardOutput()).contains("+Debug LoadLibrary(): "));
    const QString log = daemonLog();
    QVERIFY2(log.contains("-->" + line + "\n"), qPrintable(log));
    QVERIFY(log.indexOf("-->InitLibrary() failed!\n") > log.indexOf(line));
    QVERIFY(!log.contains("g_nThreadExit"));
    QCOMPARE(SlotTableView::tableInode(), table); // no table made
}

void TestDaemonSystem::noSessionBus()
{
    m_run = newRun();
    m_run->setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_work->filePath("no-bus"));
    QVERIFY(m_run->start());
    QVERIFY(waitForPasses(1));
    QVERIFY(m_table.attach());
    writeKey("k1", "SIMKEY-0002", "FEDCBA9876543210", "Second key");
    QVERIFY(m_run->addDevice("k1", "2ec9:1001"));
    QVERIFY(waitForPasses(2));
    // Logged by the hot-plug thread, in no order with the pass's lines.
    QTRY_COMPARE_WITH_TIMEOUT(logCount("-->sendSystemNotification failed, DBus connection error: "
                                       "Session bus is not connected.\n"),
                              1, kEventTimeout);
    QCOMPARE(m_table.slot(0).deviceName, QByteArray("SIMKEY-0002"));
    QTRY_COMPARE_WITH_TIMEOUT(m_table.pendingNotice(), 0, 2000);
    QVERIFY(notifications().isEmpty());
}

void TestDaemonSystem::keyManagerStarterGivesUp()
{
    // Without a launch script no key manager ever runs: the starter stops
    // after its ten checks instead of starting the script once a second for
    // the rest of the daemon's life. (About ten seconds: one per check.)
    prepareTestRoot(QString());
    writeKey("k0", "SIMKEY-0001", "0123456789ABCDEF", "Demo key");
    m_run = newRun(QStringLiteral(ZV_TESTROOT_DAEMON_PATH));
    QVERIFY(m_run->start({"k0=2ec9:1001"}));
    QVERIFY(waitForPasses(1));
    // The starter's last lines: one "leave" per check, after it gave up.
    QTRY_COMPARE_WITH_TIMEOUT(logCount("-->leave startOrStopUkeyManagerTools.\n"), 10,
                              kEventTimeout + 10000);
    QCOMPARE(logCount("-->UKeyManagerTool not running after 10 checks, giving up.\n"), 1);
    QCOMPARE(logCount("-->try running UKeyManagerTool " ZV_TESTROOT_DIR_PATH "/bin/runukey.sh\n"),
             9);
    QCOMPARE(managerLaunches().size(), 0);
}

void TestDaemonSystem::outOfRangeSlotNumbers_data()
{
    QTest::addColumn<QString>("slot");
    QTest::newRow("4") << "4";
    // Narrowed to int this one would overwrite slot 0.
    QTest::newRow("2^32") << "4294967296";
}

void TestDaemonSystem::outOfRangeSlotNumbers()
{
    // Two keys; the kernel lists the one with the bad slot number last. The
    // good key's record stays: a failing last key clears nothing.
    QFETCH(QString, slot);
    writeKey("k0", "SIMKEY-0001", "0123456789ABCDEF", "Demo key");
    writeKey("k9", "SIMKEY-0009", "9999999999999999", "Bad slot", "Slot=" + slot);
    m_run = newRun();
    QVERIFY(m_run->start({"k0=2ec9:1001", "k9=2ec9:1001"}));
    QVERIFY(waitForPasses(1));
    QVERIFY(m_table.attach());
    QCOMPARE(m_table.slot(0).deviceName, QByteArray("SIMKEY-0001"));
    for (int s = 1; s < 4; ++s)
        QCOMPARE(m_table.slot(s).result, 0x1004u);
    const QString log = daemonLog();
    QVERIFY(log.contains("-->threadEnumDevice()->g_szDeviceName[i]=SIMKEY-0009\n"));
    QVERIFY(log.contains("-->threadEnumDevice()->SlotManagerAddSlotInfo i=1,dwRet=10000007\n"));
}

void TestDaemonSystem::idlesBetweenEvents()
{
    writeKey("k0", "SIMKEY-0001", "0123456789ABCDEF", "Demo key");
    m_run = newRun();
    QVERIFY(m_run->start({"k0=2ec9:1001"}));
    QVERIFY(waitForPasses(1));
    QTRY_VERIFY_WITH_TIMEOUT(logCount("leave startOrStopUkeyManagerTools.") > 0, kEventTimeout);
    // The starter thread has logged its last line; the window opens once
    // every thread waits.
    auto allThreadsWait = [this]()
    {
        const QString tasks = QString("/proc/%1/task").arg(m_run->pid());
        const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& id : ids)
        {
            QFile f(tasks + "/" + id + "/stat");
            if (!f.open(QIODevice::ReadOnly))
                return false;
            const QByteArray stat = f.readAll();
            if (stat.mid(stat.lastIndexOf(')') + 2, 1) != "S")
                return false;
        }
        return !ids.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(allThreadsWait(), kEventTimeout);

    // CPU time over 10 s, in ticks per second (sysconf(_SC_CLK_TCK), 100 on
    // Linux), as the key manager's idle test measures it. The daemon's idle
    // thread wakes once a second (about 0.1 tick a second on a slow virtual
    // machine); one that woke every millisecond would take more than a tick a
    // second, and the long window keeps the rounding of the tick accounting
    // far below the bound.
    constexpr int kWindowMs = 10000;
    const double bound = 0.5;
    const qint64 before = processCpuTicks(m_run->pid());
    QVERIFY(before >= 0);
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(kWindowMs);
    const qint64 after = processCpuTicks(m_run->pid());
    const double rate = double(after - before) * 1000 / timer.elapsed();
    qInfo().noquote() << QString("idle: %1 ticks in %2 ms, %3 ticks/s (bound %4)")
                             .arg(after - before)
                             .arg(timer.elapsed())
                             .arg(rate, 0, 'f', 2)
                             .arg(bound);
    QVERIFY2(rate <= bound, qPrintable(QString("%1 ticks/s, bound %2").arg(rate).arg(bound)));
}

// Two keys plugged at once (within 100 ms on an idle machine): two arrivals,
// two overlapping passes. Both keys are in the table, the daemon counts both
// (its count agrees with the token kernel's at once), and a later removal is
// not slowed by a count gone wrong (15 attempts, 3 s).
void TestDaemonSystem::twoKeysPluggedTogether()
{
    m_run = newRun();
    QVERIFY(m_run->start());
    QVERIFY(waitForPasses(1));
    writeKey("k1", "SIMKEY-0001", "0123456789ABCDEF", "First key");
    writeKey("k2", "SIMKEY-0002", "FEDCBA9876543210", "Second key");
    QElapsedTimer apart;
    apart.start();
    QVERIFY(m_run->addDevice("k1", "2ec9:1001"));
    QVERIFY(m_run->addDevice("k2", "2ec9:1001"));
    // Tens of milliseconds apart; what the case needs is that the second
    // arrives while the first pass still waits after its notification (1 s),
    // which a loaded machine must not turn into a failure of the daemon.
    qInfo("second key plugged %lld ms after the first", apart.elapsed());
    QVERIFY2(apart.elapsed() < 1000, qPrintable(QString("%1 ms apart").arg(apart.elapsed())));
    QVERIFY(waitForPasses(3));

    QVERIFY(m_table.attach());
    QSet<QByteArray> names;
    for (int s = 0; s < 4; ++s)
    {
        const SlotTableView::Slot slot = m_table.slot(s);
        if (slot.result == 0)
            names << slot.deviceName;
    }
    QCOMPARE(names, (QSet<QByteArray>{"SIMKEY-0001", "SIMKEY-0002"}));
    QCOMPARE(logCount("-->---------runThreadEnumDevice(ADD)\n"), 2);
    QCOMPARE(logCount("g_dwDevCount 2 dwDevCount 2 dwDevAllCount 2\n"), 2);
    QCOMPARE(logCount("=======14======="), 0);

    setPlugged("k2", false);
    QVERIFY(m_run->removeDevice("k2"));
    QVERIFY(waitForPasses(4));
    QCOMPARE(logCount("-->INIT/DEL threadEnumDevice()=======0======= dwRet=0,g_dwDevCount 1 "
                      "dwDevCount 1 dwDevAllCount 1\n"),
             1);
    QCOMPARE(logCount("=======14======="), 0);
}

QTEST_GUILESS_MAIN(TestDaemonSystem)
#include "TestDaemonSystem.moc"
