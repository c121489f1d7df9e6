// The tray icon with its menu, the show and hide signals and the message
// boxes, in-process on the offscreen platform.
#include "ManagerFixture.h"

#include "ManagerSignals.h"
#include "ManagerTray.h"
#include "UKeyMainWindow.h"
#include "ZVUIExtend_fundef.h"
#include "ZVUKeyManagerMain.h"
#include "ZVUKeyManagerToolsUtils.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

using namespace managertest;

// Each private slot is a Qt Test case, run in declaration order with init before it and cleanup
// after it; a slot ending in _data supplies the rows for the test of the same name, and m_dir is
// shared by all of them.
class TestManagerTray : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test: the globals for the language directory and the .qm file name are
    // filled here and used by trayTextsTranslated. The signal handlers must be installed before
    // signalsShowAndHide raises SIGUSR1 or SIGUSR2, since their default action ends the process.
    void initTestCase();
    void init();
    void cleanup();

    void menuEntries_data();
    void menuEntries();
    void trayTextsTranslated_data();
    void trayTextsTranslated();
    void showFromTray();
    void quitEndsLoopAndReleasesRecord();
    void signalsShowAndHide();
    void signalDuringStartUpWaits();
    void messageBoxResults_data();
    void messageBoxResults();
    void displayMsgCutsText();

private:
    // Lives for the whole run and holds the private config, the "sim" directory and the UI journal
    // and script files; QTemporaryDir removes it when the test object is destroyed.
    QTemporaryDir m_dir;
};

void TestManagerTray::initTestCase()
{
    QVERIFY(LoadZVUtilLib());
    QCOMPARE(initSystemPath(g_szLanguageDirPath, g_szConfigFilePath), 0);
    QCOMPARE(getLanguageFileName(g_szLanguageQmFileName), 0);
    QVERIFY(m_dir.isValid());
    // ZVSIM_DIR is set once here, so every later test sees the same directory inside m_dir.
    qputenv("ZVSIM_DIR", m_dir.filePath("sim").toLocal8Bit());
    QVERIFY(installManagerSignalHandlers());
}

void TestManagerTray::init()
{
    // Each test starts from the config kept in the temporary directory, so setConfig in
    // menuEntries writes there.
    QVERIFY(usePrivateConfig(m_dir.path()));
}

void TestManagerTray::cleanup()
{
    // Removes the slot table objects after every test, so the table that
    // quitEndsLoopAndReleasesRecord checks does not carry over into the next test.
    slottest::removeSlotTableObjects();
}

void TestManagerTray::menuEntries_data()
{
    // The rows fit a rule that hides Quit when the id starts with "0300": "0300" and "030012" hide
    // it, while "030", "03301" and the empty id keep it. Only these five values are checked.
    QTest::addColumn<QString>("supportProgramId");
    QTest::addColumn<bool>("quitShown");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("0300") << "0300" << false;
    QTest::newRow("030012") << "030012" << false;
    QTest::newRow("030") << "030" << true;
    QTest::newRow("03301") << "03301" << true;
}

void TestManagerTray::menuEntries()
{
    QFETCH(QString, supportProgramId);
    QFETCH(bool, quitShown);
    // The id is written before the window is built, and the tray gets it through
    // window.supportProgramId().
    QVERIFY(setConfig("ZVTokenInfo", "SupportProgramID", supportProgramId));
    UKeyMainWindow window;
    CManagerTray tray(&window, window.supportProgramId());
    QList<QAction*> expected{tray.aboutAction()};
    if (quitShown)
        expected << tray.quitAction();
    // The whole list is compared in order, so About comes first, Quit can only be second, and no
    // other entry is allowed; the main-window action is therefore not in this menu.
    QCOMPARE(tray.menu()->actions(), expected);
    QCOMPARE(tray.icon()->contextMenu(), tray.menu());
    // Because the icon is parented to the window, Qt deletes the icon together with the window.
    QCOMPARE(tray.icon()->parent(), &window);
    QVERIFY(!tray.icon()->icon().isNull());
}

// The key manager's start-up builds the tray with the configured language's
// translation installed: its tooltip and menu entries are that language's
// texts, never the keys. The translation goes with the tray.
void TestManagerTray::trayTextsTranslated_data()
{
    // Each row gives a language id that names the .qm file, then the expected tooltip and the
    // texts of the three actions.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("mainWindow");
    QTest::addColumn<QString>("about");
    QTest::addColumn<QString>("quit");
    QTest::newRow("2052") << "2052" << QString::fromUtf8("UKey 管理工具")
                          << QString::fromUtf8("主界面") << QString::fromUtf8("关于")
                          << QString::fromUtf8("退出");
    QTest::newRow("1033") << "1033"
                          << "UKey Manager"
                          << "Main Window"
                          << "About"
                          << "Quit";
    QTest::newRow("1028") << "1028" << QString::fromUtf8("UKey 管理工具")
                          << QString::fromUtf8("主介面") << QString::fromUtf8("關於")
                          << QString::fromUtf8("結束");
}

void TestManagerTray::trayTextsTranslated()
{
    QFETCH(QString, language);
    QFETCH(QString, toolTip);
    QFETCH(QString, mainWindow);
    QFETCH(QString, about);
    QFETCH(QString, quit);
    // The path is built as the language directory plus, for example, "2052.qm"; on failure
    // QVERIFY2 prints that path.
    const QString qmFile = QString::fromUtf8(g_szLanguageDirPath) + language + ".qm";
    QVERIFY2(QFileInfo::exists(qmFile), qPrintable(qmFile));
    {
        UKeyMainWindow window;
        // The block limits the lifetime of TranslatedTray. After the tray is destroyed at the
        // closing brace, the check after the block expects tr to return the bare key, which shows
        // the translator was removed with the tray.
        TranslatedTray start(&window, qmFile);
        CManagerTray* tray = start.tray();
        QCOMPARE(tray->icon()->toolTip(), toolTip);
        QCOMPARE(tray->mainWindowAction()->text(), mainWindow);
        QCOMPARE(tray->aboutAction()->text(), about);
        QCOMPARE(tray->quitAction()->text(), quit);
        QCOMPARE(tray->menu()->actions().value(0), tray->aboutAction());
    }
    QCOMPARE(QObject::tr("About_Action"), QStringLiteral("About_Action"));
}

void TestManagerTray::showFromTray()
{
    UKeyMainWindow window;
    CManagerTray tray(&window, QString());
    // Every kind of activation shows the window, as does the main-window action.
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick,
                        QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context})
    {
        window.hide();
        // Emitting activated directly stands in for a user click. The window is hidden before each
        // emit, so each reason must show it on its own.
        emit tray.icon()->activated(reason);
        QVERIFY(window.isVisible());
    }
    // Starting from minimized, the action must both show the window and restore it.
    window.showMinimized();
    tray.mainWindowAction()->trigger();
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
}

void TestManagerTray::quitEndsLoopAndReleasesRecord()
{
    // The slot manager must be set up before initDialog registers this process; the index is saved
    // because the globals are cleared on teardown.
    QCOMPARE(SlotManagerInitialize(), 0u);
    auto window = std::make_unique<UKeyMainWindow>();
    QCOMPARE(window->initDialog(), 0u);
    QVERIFY(g_bMgrProcRegistered);
    const uint32_t index = g_MgrProcIndex;
    auto tray = std::make_unique<CManagerTray>(window.get(), QString());
    // The zero timer queues the trigger until the event loop started by exec is running; exec
    // returning 0 confirms that Quit ended that loop.
    QTimer::singleShot(0, tray->quitAction(), &QAction::trigger);
    QCOMPARE(QCoreApplication::exec(), 0);
    // The tray is destroyed first because it holds the window pointer; the record must be free
    // once the window is gone.
    tray.reset();
    window.reset();
    // Read through the file system: the window unmapped this process's view.
    const QByteArray table = slottest::readShmFile();
    // The size must equal the struct exactly before the cast, or reading records would go past the
    // end of the bytes.
    QCOMPARE(table.size(), int(sizeof(SharedSlotTable)));
    const auto* records = reinterpret_cast<const SharedSlotTable*>(table.constData())->processes;
    QCOMPARE(int(records[index].inUse), 0);
    QVERIFY(!g_bMgrProcRegistered);
}

void TestManagerTray::signalsShowAndHide()
{
    UKeyMainWindow window;
    CManagerSignals signalsServed(&window);
    // SIGUSR2 shows the window and SIGUSR1 hides it. QTRY_VERIFY polls because the handler's work
    // arrives later through the event loop.
    raise(SIGUSR2);
    QTRY_VERIFY(window.isVisible());
    window.showMinimized();
    raise(SIGUSR2);
    QTRY_VERIFY(!window.isMinimized());
    raise(SIGUSR1);
    QTRY_VERIFY(!window.isVisible());
    // Caught and harmless.
    raise(SIGXFSZ);
    raise(SIGWINCH);
    // The wait lets any queued work run, so a stray show caused by those two signals would be
    // caught.
    QTest::qWait(50);
    QVERIFY(!window.isVisible());
}

void TestManagerTray::signalDuringStartUpWaits()
{
    // A second key manager's request while this one starts: it waits in the
    // pipe and shows the window once the window can be shown.
    raise(SIGUSR2);
    // The event loop runs before any window exists; the request must survive this. The plain
    // QVERIFY on visibility shows it is served as soon as CManagerSignals is constructed.
    QCoreApplication::processEvents();
    UKeyMainWindow window;
    QVERIFY(!window.isVisible());
    CManagerSignals signalsServed(&window);
    QVERIFY(window.isVisible());
}

void TestManagerTray::messageBoxResults_data()
{
    // For 0x31 the box has two buttons, and only accept returns 1 while cancel, escape and close
    // return 2. The one-button types return 1 however the box is dismissed.
    QTest::addColumn<uint>("type");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<int>("buttons");

    QTest::newRow("0x31 accept") << 0x31u << "accept" << 1 << QMessageBox::Warning << 2;
    QTest::newRow("0x31 cancel") << 0x31u << "cancel" << 2 << QMessageBox::Warning << 2;
    QTest::newRow("0x31 escape") << 0x31u << "escape" << 2 << QMessageBox::Warning << 2;
    QTest::newRow("0x31 closed") << 0x31u << "close" << 2 << QMessageBox::Warning << 2;
    QTest::newRow("0x10 ok") << 0x10u << "accept" << 1 << QMessageBox::Critical << 1;
    QTest::newRow("0x10 escape") << 0x10u << "escape" << 1 << QMessageBox::Critical << 1;
    QTest::newRow("0x42 closed") << 0x42u << "close" << 1 << QMessageBox::Information << 1;
    QTest::newRow("0x20 ok") << 0x20u << "accept" << 1 << QMessageBox::Question << 1;
}

void TestManagerTray::messageBoxResults()
{
    QFETCH(uint, type);
    QFETCH(QString, action);
    QFETCH(int, result);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(int, buttons);

    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    int seenButtons = 0;
    QString seenAccept;
    // MessageBox blocks in a modal loop; this zero timer fires inside that loop, finds the box,
    // records its icon, buttons and default text, then dismisses it. The captures by reference
    // stay valid because MessageBox returns only after the lambda has run.
    QTimer::singleShot(0, this,
                       [&]
                       {
                           auto* box =
                               qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                           QVERIFY(box);
                           seenIcon = box->icon();
                           seenButtons = box->buttons().size();
                           seenAccept = box->defaultButton()->text();
                           if (action == "accept")
                               box->defaultButton()->click();
                           else if (action == "cancel")
                               box->buttons().last()->click();
                           else if (action == "escape")
                               QTest::keyClick(box, Qt::Key_Escape);
                           else
                               box->close();
                       });
    QCOMPARE(MessageBox(nullptr, "Format_Prompt", "MessageBox_Title_Notice", type,
                        "Confirm_Formatting_Btn"),
             result);
    QCOMPARE(seenIcon, icon);
    QCOMPARE(seenButtons, buttons);
    QVERIFY(!seenAccept.isEmpty());
}

void TestManagerTray::displayMsgCutsText()
{
    // The UI extension's journal shows what it was given.
    const QString journal = m_dir.filePath("ui-journal");
    const QString script = m_dir.filePath("ui-script");
    // The script and journal variables are set before the UI extension is loaded.
    QVERIFY(writeWhole(script, "MessageBox 1\n"));
    qputenv("ZVSIM_UI_JOURNAL", journal.toLocal8Bit());
    qputenv("ZVSIM_UI_SCRIPT", script.toLocal8Bit());
    QVERIFY(LoadZVUIExtendLib());
    // 300 bytes of two-byte characters: the cut keeps whole characters.
    const QString text(150, QChar(0x00E9));
    QCOMPARE(DisplayMsg(text, "MessageBox_Title_Notice", 0x40, 0), 1u);
    QFile f(journal);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString line = QString::fromUtf8(f.readAll());
    QVERIFY2(line.contains(QString(129, QChar(0x00E9))), qPrintable(line));
    QVERIFY2(!line.contains(QString(130, QChar(0x00E9))), qPrintable(line));
    // Clears both variables so that nothing loaded later picks up the journal or the script.
    qunsetenv("ZVSIM_UI_JOURNAL");
    qunsetenv("ZVSIM_UI_SCRIPT");
}

QTEST_MAIN(TestManagerTray)
#include "TestManagerTray.moc"
