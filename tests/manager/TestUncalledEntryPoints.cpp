// The main window's entry points that nothing in the system calls: the online
// upgrade, the emitting wrappers, the configuration read, the watcher's
// starter and the update starter with its positions.
#include "../common/LogDirGuard.h"
#include "../keyops/KeyOpsWindow.h"

#include "KeyListUpdate.h"
#include "UKeyMainWindow.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

#include <unistd.h>

using namespace managertest;

namespace
{

int ownThreads()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

} // namespace

// Records the URLs handed to the desktop's URL service.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void record(const QUrl& url) { urls << url; }
};

class TestUncalledEntryPoints : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void upgradeOnlineOnlyLogs();
    void emittingWrappers();
    void initConfigFileParameter_data();
    void initConfigFileParameter();
    void secondWatcherNotStarted();
    void updatePositions_data();
    void updatePositions();

private:
    bool startWindow() { return m_w.start() && m_w.waitPasses(1); }
    bool waitPasses(int passes) { return m_w.waitPasses(passes); }
    int logCount(const QByteArray& text) const
    {
        return LogDirGuard::ownLines(m_logDir.dir() + "/zv_log.log").count(text + '\n');
    }

    LogDirGuard m_logDir;
    QTemporaryDir m_dir;
    UrlSink m_urls;
    keyopstest::KeyOpsWindow m_w;
};

void TestUncalledEntryPoints::initTestCase()
{
    QVERIFY(m_logDir.create());
    QVERIFY(LoadZVUtilLib());
    QCOMPARE(initSystemPath(g_szLanguageDirPath, g_szConfigFilePath), 0);
    QCOMPARE(getLanguageFileName(g_szLanguageQmFileName), 0);
    QVERIFY(m_dir.isValid());
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(scheme, &m_urls, "record");
}

void TestUncalledEntryPoints::init()
{
    const QString simDir = m_dir.filePath(QString("sim-%1").arg(QTest::currentTestFunction()));
    QVERIFY(QDir().mkpath(simDir + "/keys"));
    qputenv("ZVSIM_DIR", simDir.toLocal8Bit());
    QVERIFY(usePrivateConfig(m_dir.path()));
    QVERIFY(setConfig("UkeyManage", "OpenWebBankUrl", "https://bank.example/login"));
    slottest::removeSlotTableObjects();
    QCOMPARE(SlotManagerInitialize(), 0u);
    g_hasOpened = false;
    g_i_slotNeedSetPin = -1;
    m_urls.urls.clear();
}

void TestUncalledEntryPoints::cleanup()
{
    m_w.window.reset();
    slottest::removeSlotTableObjects();
}

// Its log line, and nothing else: the button stays hidden and reaches nothing.
void TestUncalledEntryPoints::upgradeOnlineOnlyLogs()
{
    QVERIFY(startWindow());
    const QByteArray line = "upgradeOnline unrealized---";
    QPushButton* upgrade = m_w.window->findChild<QPushButton*>("pushButton_UpgradeOnline");
    upgrade->click();
    QCOMPARE(logCount(line), 0);
    m_w.window->slot_upgradeOnline();
    QCOMPARE(logCount(line), 1);
    m_w.window->show();
    QVERIFY(!upgrade->isVisible());
}

// Each wrapper emits its own signal once with its arguments; device names go
// as copies, so the caller's buffer may change before a queued slot runs.
void TestUncalledEntryPoints::emittingWrappers()
{
    QVERIFY(startWindow());
    UKeyMainWindow* w = m_w.window.get();
    char name[16] = "SIMKEY-COPY";
    struct Case
    {
        const char* signal;
        std::function<void()> send;
        QVariantList args;
    };
    const QList<Case> cases{
        {SIGNAL(signal_addCertNodeToUI(int, const char*)),
         [&] { w->sendSignal_addCertNodeToUI(1, name); },
         {1, QString("SIMKEY-COPY")}},
        {SIGNAL(signal_displayButton(bool, ulong)),
         [&] { w->sendSignal_displayButton(true, 7); },
         {true, 7}},
        {SIGNAL(signal_openWebBank()), [&] { w->sendSignal_openWebBank(); }, {}},
        {SIGNAL(signal_verifyPinForSign()), [&] { w->sendSignal_verifyPinForSign(); }, {}},
        {SIGNAL(signal_setPinBySlotID(int)), [&] { w->sendSignal_setPinBySlotID(3); }, {3}},
        {SIGNAL(signal_showSetPinDialog(const char*)),
         [&] { w->sendSignal_showSetPinDialog(name); },
         {QString("SIMKEY-COPY")}},
        {SIGNAL(signal_selectSpecifiedNode(int)),
         [&] { w->sendSignal_selectSpecifiedNode(2); },
         {2}},
    };
    for (int k = 0; k < cases.size(); ++k)
    {
        const Case& c = cases[k];
        QList<std::shared_ptr<QSignalSpy>> spies;
        for (const Case& other : cases)
            spies << std::make_shared<QSignalSpy>(w, other.signal);
        c.send();
        for (int i = 0; i < cases.size(); ++i)
        {
            const bool own = i == k;
            QVERIFY2(spies[i]->count() == (own ? 1 : 0),
                     qPrintable(QString("%1 after sending %2").arg(cases[i].signal, c.signal)));
        }
        const QList<QVariant> got = spies[k]->first();
        QCOMPARE(got.size(), c.args.size());
        for (int a = 0; a < got.size(); ++a)
        {
            if (got[a].userType() == QMetaType::type("const char*"))
            {
                const char* sent = *static_cast<const char* const*>(got[a].constData());
                QVERIFY(sent != name);
                QCOMPARE(QString::fromUtf8(sent), c.args[a].toString());
            }
            else
                QCOMPARE(got[a].toString(), c.args[a].toString());
        }
    }
    // The wrappers reach the slots: the buttons, the bank page.
    QVERIFY(m_w.window->findChild<QPushButton*>("pushButton_ChangePin")->isEnabled());
    QCOMPARE(m_urls.urls, QList<QUrl>{QUrl("https://bank.example/login")});
}

void TestUncalledEntryPoints::initConfigFileParameter_data()
{
    QTest::addColumn<QString>("value"); // empty: the key is absent
    QTest::addColumn<quint64>("expected");
    QTest::newRow("1") << "1" << quint64(1);
    QTest::newRow("0") << "0" << quint64(0);
    QTest::newRow("2") << "2" << quint64(2);
    QTest::newRow("absent") << "" << quint64(0);
}

void TestUncalledEntryPoints::initConfigFileParameter()
{
    QFETCH(QString, value);
    QFETCH(quint64, expected);
    if (value.isEmpty())
        QVERIFY(writeWhole(QString::fromUtf8(g_szConfigFilePath), "[ZVTokenInfo]\n"));
    else
        QVERIFY(setConfig("ZVTokenInfo", "ForcedModifyPIN", value));
    UKeyMainWindow window;
    g_dwIniForceModifyPin = 99;
    QCOMPARE(window.initConfigFileParameter(), 0u);
    QCOMPARE(quint64(g_dwIniForceModifyPin), expected);
}

// The window's watcher runs from initDialog on; asked again, the starter
// keeps that one, and notices still reach the window.
void TestUncalledEntryPoints::secondWatcherNotStarted()
{
    QVERIFY(startWindow());
    const int threads = ownThreads();
    QCOMPARE(m_w.window->runThreadWaitForSlotChanged(), 0);
    QCOMPARE(ownThreads(), threads);
    QCOMPARE(SlotManagerSetSlotChanged(2, 0), 0u);
    QVERIFY(waitPasses(2));
}

// runThreadUpdateUI's type picks the position: 2 an arrival (the bank page is
// due again), 3 a removal (a forced PIN change may be asked again), both after
// the 500 ms that let the daemon finish its pass; any other type a start-up
// pass.
void TestUncalledEntryPoints::updatePositions_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("delayed");
    QTest::addColumn<bool>("pageDue");
    QTest::addColumn<int>("slotAsked");
    QTest::newRow("1 start-up") << 1 << false << false << 2;
    QTest::newRow("2 arrival") << 2 << true << true << 2;
    QTest::newRow("3 removal") << 3 << true << false << -1;
    QTest::newRow("7 start-up") << 7 << false << false << 2;
}

void TestUncalledEntryPoints::updatePositions()
{
    QFETCH(int, type);
    QFETCH(bool, delayed);
    QFETCH(bool, pageDue);
    QFETCH(int, slotAsked);
    QVERIFY(startWindow());
    // No key: no pass sets these back itself.
    g_hasOpened = true;
    g_i_slotNeedSetPin = 2;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(m_w.window->runThreadUpdateUI(type), 0);
    QVERIFY(waitPasses(2));
    if (delayed)
        QVERIFY2(timer.elapsed() >= 500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(!g_hasOpened.load(), pageDue);
    QCOMPARE(g_i_slotNeedSetPin, slotAsked);
}

QTEST_MAIN(TestUncalledEntryPoints)
#include "TestUncalledEntryPoints.moc"
