// The key operations of the main window in-process (offscreen): PIN change,
// signature test and set-PIN request with their result messages, the forced
// change of an initial PIN, the status bar of a selected key, and the actions
// behind the buttons. The UI-extension stand-in answers from a script and
// journals every call; Qt boxes are answered by a ModalDriver.
#include "KeyOpsWindow.h"
#include "ModalDriver.h"

#include "DialogAbout.h"
#include "KeyListUpdate.h"
#include "ManagerTray.h"
#include "UKeyManager.h"

#include <QAction>
#include <QDesktopServices>
#include <QLabel>
#include <QSslCertificate>
#include <QTableWidget>
#include <QStatusBar>
#include <QTranslator>
#include <QUrl>
#include <QtTest>

using namespace managertest;
using namespace keyopstest;

namespace
{

const char* const kRsaCon = "RSA-CON,1,rsa_sign.der,rsa_enc.der";
const char* const kSerial = "0123456789ABCDEF";
const QString kTitle = QStringLiteral("MessageBox_Title_Notice");

// Records the URLs handed to the desktop's URL service.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void record(const QUrl& url) { urls << url; }
};

} // namespace

class TestKeyOperations : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_simDir;
    QTranslator m_qm; // the shipped translation the program uses
    UrlRecorder m_urls;
    KeyOpsWindow m_w;
    QString m_function; // the test function whose window m_w holds

    QString scriptPath() const { return m_dir.filePath("ui-script"); }
    QString journalPath() const { return m_dir.filePath("ui-journal"); }
    void script(const QByteArray& lines) { QVERIFY(writeWhole(scriptPath(), lines)); }
    QStringList journal() const
    {
        QFile f(journalPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // The journal lines of the UI extension's message boxes: "<type> <text>".
    QStringList boxes() const
    {
        QStringList out;
        const QString prefix = "MessageBox type=";
        for (const QString& line : journal())
        {
            if (!line.startsWith(prefix))
                continue;
            const int title = line.indexOf(" title=");
            const int text = line.indexOf(" text=");
            const int result = line.lastIndexOf(" result=");
            out << line.mid(prefix.size(), title - prefix.size()) + " " +
                       line.mid(text + 6, result - text - 6);
        }
        return out;
    }
    bool journalHas(const QString& start) const
    {
        for (const QString& line : journal())
            if (line.startsWith(start))
                return true;
        return false;
    }
    QString shown(const char* key, const char* context = "QObject") const
    {
        return m_qm.translate(context, key);
    }
    // A translation with its printf conversions replaced by the values, in
    // order, independent of the code under test.
    QString filled(const char* key, const QStringList& values) const
    {
        QString text = shown(key);
        for (const QString& v : values)
        {
            static const QRegularExpression conversion("%l?[sdu]");
            const QRegularExpressionMatch m = conversion.match(text);
            if (m.hasMatch())
                text.replace(m.capturedStart(), m.capturedLength(), v);
        }
        return text;
    }

    // One key "k0" in slot 0 with two certificates unless told otherwise.
    void oneKey(const QString& pinLines = QString(), bool withCerts = true,
                const QString& deviceName = "SIMKEY-0001")
    {
        QStringList containers;
        if (withCerts)
            containers << kRsaCon;
        QVERIFY(writeSimKey(m_simDir, "k0", deviceName, containers,
                            pinLines.isEmpty() ? QString() : "[Pin]\n" + pinLines));
        if (!m_w.window)
            QCOMPARE(putSlot(0, deviceName.toUtf8().constData(), kSerial, "Demo key"), 0u);
    }
    // The window of the current test function: started for its first row,
    // kept for the others (the key's description and PIN state are rewritten
    // per row, and an update pass shows the key anew). Each start and end of a
    // window costs the main window's one-second wait at its end.
    void startAndWait()
    {
        if (!m_w.window)
        {
            QVERIFY(m_w.start());
            QVERIFY(m_w.waitPasses(1));
        }
        else
        {
            const int passes = m_w.passes();
            QCOMPARE(m_w.window->runThreadUpdateUI(1), 0);
            QVERIFY(m_w.waitPasses(passes + 1));
        }
        QVERIFY(m_w.tree()->topLevelItemCount() > 0);
        QCOMPARE(openHandles(), uint64_t(0));
        QFile::remove(journalPath());
    }
    // One row of a results table: the key with its PIN lines, the script
    // and the injected failure.
    void prepareRow(const QString& pin, const QByteArray& lines, const QByteArray& fail)
    {
        oneKey(pin);
        startAndWait();
        script(lines);
        if (!fail.isEmpty())
            qputenv("ZVSIM_FAIL", fail);
    }
    // A table's "<type> <key>" as the journal shows it; the success message
    // carries the PIN record's count (the key's maximum of tries, 6).
    QStringList expectedBoxes(const QString& box) const
    {
        if (box == "0x40 ChangePin_Success")
            return {"0x40 " + filled("ChangePin_Success", {"6"})};
        return box.isEmpty() ? QStringList() : QStringList{box};
    }
    void endWindow()
    {
        m_w.window.reset();
        slottest::removeSlotTableObjects();
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void changePinResults_data();
    void changePinResults();
    void verifyResults_data();
    void verifyResults();
    void setPinRequestResults_data();
    void setPinRequestResults();
    void notInitialisedOrLocked_data();
    void notInitialisedOrLocked();
    void forcedPinChangeRoad();
    void statusBar_data();
    void statusBar();
    void certificateNode();
    void aboutFromTray();
    void bankPage();
    void downloadPage();
    void refresh();
    void signatureTestPaths();
    void signatureTestSelectionChangedDuringQuestion();
    void format_data();
    void format();
    void formatWhileTheTreeIsRebuilt();
};

void TestKeyOperations::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(LoadZVUtilLib());
    QCOMPARE(initSystemPath(g_szLanguageDirPath, g_szConfigFilePath), 0);
    QCOMPARE(getLanguageFileName(g_szLanguageQmFileName), 0);
    QVERIFY(m_qm.load(QString::fromUtf8(g_szLanguageQmFileName)));
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(scheme, &m_urls, "record");
}

void TestKeyOperations::init()
{
    QFile::remove(journalPath());
    script("");
    qputenv("ZVSIM_UI_SCRIPT", scriptPath().toLocal8Bit());
    qputenv("ZVSIM_UI_JOURNAL", journalPath().toLocal8Bit());
    m_urls.urls.clear();
    if (m_function == QTest::currentTestFunction() && m_w.window)
    {
        // The next row of the same table: the key as its row describes it.
        QDir(m_simDir + "/state/pin").removeRecursively();
        QDir(m_simDir + "/state/mem").removeRecursively();
        return;
    }
    endWindow();
    m_function = QTest::currentTestFunction();
    m_simDir = m_dir.filePath(QString("sim-%1").arg(m_function));
    QVERIFY(QDir().mkpath(m_simDir + "/keys"));
    qputenv("ZVSIM_DIR", m_simDir.toLocal8Bit());
    QVERIFY(usePrivateConfig(m_dir.path()));
    QVERIFY(setConfig("UkeyManage", "OpenWebBankUrl", "https://bank.example/login"));
    QVERIFY(setConfig("UkeyManage", "DownCertUrl", "https://bank.example/certs"));
    QCOMPARE(SlotManagerInitialize(), 0u);
    g_hasOpened = false;
    g_i_slotNeedSetPin = -1;
}

void TestKeyOperations::cleanup()
{
    qunsetenv("ZVSIM_FAIL");
    // A failed row leaves no window for the next row to trip over.
    if (QTest::currentTestFailed())
        m_function.clear();
}

void TestKeyOperations::cleanupTestCase()
{
    endWindow();
}

// The change-PIN button: change dialog for a changed PIN, set dialog for an
// initial one, and the message for each result.
void TestKeyOperations::changePinResults_data()
{
    QTest::addColumn<QString>("pin");      // [Pin] lines of the key
    QTest::addColumn<QByteArray>("lines"); // UI script
    QTest::addColumn<QByteArray>("fail");  // ZVSIM_FAIL
    QTest::addColumn<QString>("dialog");   // journal start of the dialog call
    QTest::addColumn<QString>("box");      // "<type> <key>" or empty
    QTest::newRow("change, 0") << "" << QByteArray("ChangePin 12345678 11112222\n") << QByteArray()
                               << "ChangePin key=k0"
                               << "0x40 ChangePin_Success";
    QTest::newRow("change, cancelled")
        << "" << QByteArray("ChangePin cancel\n") << QByteArray() << "ChangePin key=k0"
        << "";
    QTest::newRow("change, 0x10000001")
        << "" << QByteArray() << QByteArray("ZVUIEx_ChangePin=0x10000001") << "ChangePin key=k0"
        << "";
    QTest::newRow("change, locked by wrong PINs")
        << "MaxRetries=2\nRetries=2"
        << QByteArray("ChangePin 00000000 11112222\nChangePin 00000000 11112222\n") << QByteArray()
        << "ChangePin key=k0"
        << "0x10 Pin_Locked";
    QTest::newRow("change, other code")
        << "" << QByteArray() << QByteArray("ZVUIEx_ChangePin=0x10000005") << "ChangePin key=k0"
        << "0x10 ChangePin_Failed";
    QTest::newRow("set, 0") << "Changed=0" << QByteArray("SetPin 11112222\n") << QByteArray()
                            << "SetPin key=k0"
                            << "0x40 ChangePin_Success";
    QTest::newRow("set, cancelled")
        << "Changed=0" << QByteArray("SetPin cancel\n") << QByteArray() << "SetPin key=k0"
        << "";
    QTest::newRow("set, 0x10000412")
        << "Changed=0" << QByteArray() << QByteArray("ZVUIEx_SetPin=0x10000412") << "SetPin key=k0"
        << "0x10 Pin_Locked";
    QTest::newRow("set, other code")
        << "Changed=0" << QByteArray() << QByteArray("ZVUIEx_SetPin=0x30000001") << "SetPin key=k0"
        << "0x10 ChangePin_Failed";
}

void TestKeyOperations::changePinResults()
{
    QFETCH(QString, pin);
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, fail);
    QFETCH(QString, dialog);
    QFETCH(QString, box);
    prepareRow(pin, lines, fail);
    m_w.button("pushButton_ChangePin")->click();
    QVERIFY2(journalHas(dialog), qPrintable(journal().join('\n')));
    QCOMPARE(boxes(), expectedBoxes(box));
    QCOMPARE(openHandles(), uint64_t(0));
}

// The signature test on a key with certificates and a changed PIN: the
// verification dialog and its message.
void TestKeyOperations::verifyResults_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QByteArray>("fail");
    QTest::addColumn<QString>("box");
    QTest::newRow("0") << "" << QByteArray("VerifyPin 12345678\n") << QByteArray()
                       << "0x40 SignatureTest_Success";
    QTest::newRow("cancelled") << "" << QByteArray("VerifyPin cancel\n") << QByteArray() << "";
    QTest::newRow("0x10000001") << "" << QByteArray() << QByteArray("ZVUIEx_VerifyPin=0x10000001")
                                << "";
    QTest::newRow("locked by a wrong PIN")
        << "MaxRetries=1\nRetries=1" << QByteArray("VerifyPin 00000000\n") << QByteArray()
        << "0x10 Pin_Locked";
    QTest::newRow("other code") << "" << QByteArray() << QByteArray("ZVUIEx_VerifyPin=0x10000005")
                                << "0x10 VerifyPin_Failed";
}

void TestKeyOperations::verifyResults()
{
    QFETCH(QString, pin);
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, fail);
    QFETCH(QString, box);
    prepareRow(pin, lines, fail);
    // A certificate node stands for its key.
    m_w.click(m_w.key(0)->child(0));
    m_w.button("pushButton_TestSign")->click();
    QVERIFY2(journalHas("VerifyPin "), qPrintable(journal().join('\n')));
    QCOMPARE(boxes(), expectedBoxes(box));
    QCOMPARE(openHandles(), uint64_t(0));
}

// The set-PIN request with its question box.
void TestKeyOperations::setPinRequestResults_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QByteArray>("fail");
    QTest::addColumn<quint64>("result");
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QString>("box");
    QTest::newRow("0") << "Changed=0" << true << QByteArray("SetPin 11112222\n") << QByteArray()
                       << quint64(0) << true << "0x40 ChangePin_Success";
    QTest::newRow("declined") << "Changed=0" << false << QByteArray() << QByteArray()
                              << quint64(0x30004003) << false << "";
    QTest::newRow("dialog cancelled") << "Changed=0" << true << QByteArray("SetPin cancel\n")
                                      << QByteArray() << quint64(0x30004003) << true << "";
    QTest::newRow("0x10000412") << "Changed=0" << true << QByteArray()
                                << QByteArray("ZVUIEx_SetPin=0x10000412") << quint64(0x10000412)
                                << true << "0x10 SetPin_Failed";
    QTest::newRow("0x10000001") << "Changed=0" << true << QByteArray()
                                << QByteArray("ZVUIEx_SetPin=0x10000001") << quint64(0x10000001)
                                << true << "0x10 SetPin_Failed";
    QTest::newRow("PIN already changed: nothing asked")
        << "Changed=1" << true << QByteArray() << QByteArray() << quint64(0) << false << "";
    QTest::newRow("PIN record unreadable")
        << "Changed=0" << true << QByteArray() << QByteArray("ZVToken_GetPinInfo=0x10000005")
        << quint64(0x10000001) << false << "";
}

void TestKeyOperations::setPinRequestResults()
{
    QFETCH(QString, pin);
    QFETCH(bool, accept);
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, fail);
    QFETCH(quint64, result);
    QFETCH(bool, dialog);
    QFETCH(QString, box);
    prepareRow(pin, lines, fail);
    ModalDriver driver;
    driver.thenBox(accept);
    QCOMPARE(quint64(m_w.window->showSetPinDialog("SIMKEY-0001", "Device_Not_Set_Password")),
             result);
    qunsetenv("ZVSIM_FAIL");
    const bool asked = pin == "Changed=0" && !fail.startsWith("ZVToken_GetPinInfo");
    QCOMPARE(driver.boxes().size(), asked ? 1 : 0);
    if (asked)
    {
        QCOMPARE(driver.boxes()[0].text, shown("Device_Not_Set_Password"));
        QCOMPARE(driver.boxes()[0].icon, QMessageBox::Warning);
        QCOMPARE(driver.boxes()[0].buttons, (QStringList{shown("Set_Pin_Btn"), shown("Cancel")}));
    }
    QCOMPARE(journalHas("SetPin "), dialog);
    QCOMPARE(boxes(), expectedBoxes(box));
    QCOMPARE(openHandles(), uint64_t(0));
    QCOMPARE(driver.unexpected(), 0);
}

// A key that must be formatted first, or whose PIN is locked, gets its
// message and no dialog.
void TestKeyOperations::notInitialisedOrLocked_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("changeBox");
    QTest::addColumn<QString>("signBox");
    QTest::addColumn<QString>("verifyBox");
    // Not initialised with no tries: initialisation is asked for first. The
    // signature test itself sees a count of 0 and stops with its own box.
    QTest::newRow("not initialised") << "Initialized=0\nRetries=0"
                                     << "0x10 InitToken_Needed"
                                     << "0x0 Pin_Locked"
                                     << "0x10 InitToken_Needed";
    QTest::newRow("locked") << "Retries=0"
                            << "0x10 Pin_Locked"
                            << "0x0 Pin_Locked"
                            << "0x10 Pin_Locked";
}

void TestKeyOperations::notInitialisedOrLocked()
{
    QFETCH(QString, pin);
    QFETCH(QString, changeBox);
    QFETCH(QString, signBox);
    QFETCH(QString, verifyBox);
    oneKey(pin);
    startAndWait();
    QFile::remove(journalPath());
    m_w.button("pushButton_ChangePin")->click();
    QCOMPARE(boxes(), QStringList{changeBox});
    QFile::remove(journalPath());
    m_w.button("pushButton_TestSign")->click();
    QCOMPARE(boxes(), QStringList{signBox});
    // The verification on its own makes the same checks as the change.
    QFile::remove(journalPath());
    emit m_w.window->signal_verifyPinForSign();
    QCOMPARE(boxes(), QStringList{verifyBox});
    QVERIFY(!journalHas("ChangePin") && !journalHas("SetPin") && !journalHas("VerifyPin"));
    QCOMPARE(openHandles(), uint64_t(0));
}

// ForcedModifyPIN 1 and a key whose token flags ask for a PIN change: the
// key is selected, asked once, and the set-PIN dialog runs; a refresh does
// not ask again.
void TestKeyOperations::forcedPinChangeRoad()
{
    QVERIFY(setConfig("ZVTokenInfo", "ForcedModifyPIN", "1"));
    QVERIFY(writeSimKey(m_simDir, "k0", "SIMKEY-A", {kRsaCon}));
    QVERIFY(
        writeSimKey(m_simDir, "k1", "SIMKEY-B", {kRsaCon}, "TokenFlags=0x80000\n[Pin]\nChanged=0"));
    QCOMPARE(putSlot(0, "SIMKEY-A", "AAAA000000000001", "Key A"), 0u);
    QCOMPARE(putSlot(2, "SIMKEY-B", "BBBB000000000002", "Key B", 0x80000), 0u);
    script("SetPin 24681357\n");
    ModalDriver driver;
    driver.thenBox(true);
    QVERIFY(m_w.start());
    QVERIFY(m_w.waitPasses(1));
    QTRY_VERIFY(journalHas("SetPin key=k1 pintype=1 result=0x0"));
    QCOMPARE(m_w.tree()->currentItem(), m_w.key(1));
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes()[0].text, shown("Device_Not_Set_Password"));
    QCOMPARE(boxes(), QStringList{"0x40 " + filled("ChangePin_Success", {"6"})});

    // The slot table still flags the key (the daemon wrote it at arrival);
    // the same slot is not asked again.
    m_w.button("pushButton_Refresh")->click();
    QVERIFY(m_w.waitPasses(2));
    QCOMPARE(m_w.tree()->currentItem(), m_w.key(1));
    QTest::qWait(50);
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.unexpected(), 0);
    QCOMPARE(openHandles(), uint64_t(0));
}

// The status bar after a key node is chosen (each pass chooses the first).
void TestKeyOperations::statusBar_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<bool>("certs");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("normal") << "Retries=4" << true << QByteArray("Enum_FoundDev")
                            << QStringList{kSerial, "4"};
    QTest::newRow("no certificates")
        << "Retries=0" << false << QByteArray("DEV_Not_Have_Cert") << QStringList{kSerial, "0"};
    QTest::newRow("PIN never changed")
        << "Changed=0\nRetries=5" << true << QByteArray("Pin_Not_Initialized")
        << QStringList{kSerial, "5"};
    QTest::newRow("locked") << "Retries=0" << true << QByteArray("Pin_Locked_Notice")
                            << QStringList{kSerial, "0"};
}

void TestKeyOperations::statusBar()
{
    QFETCH(QString, pin);
    QFETCH(bool, certs);
    QFETCH(QByteArray, key);
    QFETCH(QStringList, values);
    oneKey(pin, certs);
    startAndWait();
    QStatusBar* bar = m_w.window->statusBar();
    QCOMPARE(bar->currentMessage(), filled(key.constData(), values));
    QVERIFY(!bar->currentMessage().contains('%'));
    QVERIFY(!m_w.button("pushButton_ViewCert")->isEnabled());
    // Clicked again: the same text.
    bar->clearMessage();
    m_w.click(m_w.key(0));
    QCOMPARE(bar->currentMessage(), filled(key.constData(), values));
    QCOMPARE(openHandles(), uint64_t(0));
}

// The bank page opens on the first pass that finds a key after start-up and
// after an arrival, not on a refresh; the button always opens it.
void TestKeyOperations::bankPage()
{
    oneKey();
    startAndWait();
    const QUrl bank("https://bank.example/login");
    QCOMPARE(m_urls.urls, QList<QUrl>{bank});
    script("MessageBox 1\n");
    m_w.button("pushButton_Refresh")->click();
    QVERIFY(m_w.waitPasses(2));
    QCOMPARE(m_urls.urls.size(), 1);
    QVERIFY(writeSimKey(m_simDir, "k1", "SIMKEY-B", {kRsaCon}));
    QCOMPARE(putSlot(1, "SIMKEY-B", "BBBB000000000002", "Key B"), 0u);
    QCOMPARE(SlotManagerSetSlotChanged(2, 1), 0u);
    QVERIFY(m_w.waitPasses(3));
    QCOMPARE(m_urls.urls, (QList<QUrl>{bank, bank}));
    m_w.button("pushButton_OpenLink")->click();
    QCOMPARE(m_urls.urls.size(), 3);

    // Turned off in the options: no page on start-up.
    m_w.window.reset();
    m_urls.urls.clear();
    g_hasOpened = false;
    QVERIFY(setConfig("UkeyManage", "OpenWebPageAtStartup", "0"));
    KeyOpsWindow again;
    QVERIFY(again.start());
    QVERIFY(again.waitPasses(1));
    QCOMPARE(m_urls.urls.size(), 0);
}

void TestKeyOperations::downloadPage()
{
    oneKey();
    startAndWait();
    m_w.tree()->clearSelection();
    QFile::remove(journalPath());
    m_w.button("pushButton_DownCert")->click();
    QCOMPARE(boxes(), QStringList{"0x0 Please_Select_Device"});
    QVERIFY(m_urls.urls.size() == 1); // the start-up's bank page only

    m_w.click(m_w.key(0));
    script("MessageBox 2\n");
    QFile::remove(journalPath());
    m_w.button("pushButton_DownCert")->click();
    QCOMPARE(boxes(), QStringList{"0x31 Cert_Download_Tips"});
    QCOMPARE(m_urls.urls.size(), 1);

    script("MessageBox 1\n");
    m_w.button("pushButton_DownCert")->click();
    QCOMPARE(m_urls.urls.size(), 2);
    QCOMPARE(m_urls.urls.last(), QUrl("https://bank.example/certs"));
}

// Refresh reports at once and an update pass follows.
void TestKeyOperations::refresh()
{
    oneKey();
    startAndWait();
    QFile::remove(journalPath());
    m_w.button("pushButton_Refresh")->click();
    QCOMPARE(boxes(), QStringList{"0x40 Refresh_Success"});
    QVERIFY(m_w.waitPasses(2));
    QCOMPARE(m_w.tree()->topLevelItemCount(), 1);
}

void TestKeyOperations::signatureTestPaths()
{
    QVERIFY(writeSimKey(m_simDir, "k0", "SIMKEY-A", {}));
    QVERIFY(writeSimKey(m_simDir, "k1", "SIMKEY-B", {kRsaCon}, "[Pin]\nChanged=0"));
    QCOMPARE(putSlot(0, "SIMKEY-A", "AAAA000000000001", "Key A"), 0u);
    QCOMPARE(putSlot(1, "SIMKEY-B", "BBBB000000000002", "Key B"), 0u);
    startAndWait();

    // Nothing selected.
    m_w.tree()->clearSelection();
    QFile::remove(journalPath());
    m_w.button("pushButton_TestSign")->click();
    QCOMPARE(boxes(), QStringList{"0x0 Please_Select_Device"});

    // A key without certificates: its serial alone, the PIN not looked at.
    m_w.click(m_w.key(0));
    QFile::remove(journalPath());
    m_w.button("pushButton_TestSign")->click();
    QCOMPARE(boxes(), QStringList{"0x0 " + filled("DEV_Not_Have_Cert", {"AAAA000000000001"})});

    // A PIN never changed: the set-PIN question; declined, no verification.
    m_w.click(m_w.key(1));
    ModalDriver driver;
    driver.thenBox(false);
    QFile::remove(journalPath());
    m_w.button("pushButton_TestSign")->click();
    QCOMPARE(driver.boxes().size(), 1);
    QVERIFY(!journalHas("SetPin") && !journalHas("VerifyPin"));

    // Accepted and set: the verification follows at once.
    driver.thenBox(true);
    script("SetPin 24681357\nVerifyPin 24681357\n");
    m_w.button("pushButton_TestSign")->click();
    QVERIFY(journalHas("SetPin key=k1 pintype=1 result=0x0"));
    QVERIFY(journalHas("VerifyPin key=k1 pintype=1 result=0x0"));
    QCOMPARE(boxes(), (QStringList{"0x40 " + filled("ChangePin_Success", {"6"}),
                                   "0x40 SignatureTest_Success"}));
    QCOMPARE(driver.unexpected(), 0);
    QCOMPARE(openHandles(), uint64_t(0));
}

// The selection changes while the set-PIN question is open (as when a queued
// update selects another key): the PIN is set for the asked key, and no
// verification runs on the other one.
void TestKeyOperations::signatureTestSelectionChangedDuringQuestion()
{
    QVERIFY(writeSimKey(m_simDir, "k0", "SIMKEY-A", {kRsaCon}));
    QVERIFY(writeSimKey(m_simDir, "k1", "SIMKEY-B", {kRsaCon}, "[Pin]\nChanged=0"));
    QCOMPARE(putSlot(0, "SIMKEY-A", "AAAA000000000001", "Key A"), 0u);
    QCOMPARE(putSlot(1, "SIMKEY-B", "BBBB000000000002", "Key B"), 0u);
    startAndWait();
    m_w.click(m_w.key(1));
    script("SetPin 24681357\nVerifyPin 00000000\n");
    ModalDriver driver;
    driver.then(
        [this](QWidget* w)
        {
            m_w.tree()->setCurrentItem(m_w.key(0));
            qobject_cast<QMessageBox*>(w)->buttons().first()->click();
        });
    QFile::remove(journalPath());
    m_w.button("pushButton_TestSign")->click();
    QVERIFY(journalHas("SetPin key=k1 pintype=1 result=0x0"));
    QVERIFY(!journalHas("VerifyPin"));
    QCOMPARE(openHandles(), uint64_t(0));
}

// Format after two confirmations; declining either does nothing. After the
// format the key shows no certificate and the set-PIN request follows.
void TestKeyOperations::format_data()
{
    QTest::addColumn<bool>("first");
    QTest::addColumn<bool>("second");
    QTest::newRow("first declined") << false << true;
    QTest::newRow("second declined") << true << false;
    QTest::newRow("both accepted") << true << true;
}

void TestKeyOperations::format()
{
    QFETCH(bool, first);
    QFETCH(bool, second);
    oneKey();
    startAndWait();
    QVERIFY(m_w.button("pushButton_Format")->isVisible() ||
            !m_w.button("pushButton_Format")->isHidden());
    QCOMPARE(m_w.key(0)->childCount(), 2);
    m_w.click(m_w.key(0)->child(1));
    ModalDriver driver;
    driver.thenBox(first);
    if (first)
        driver.thenBox(second);
    const bool formats = first && second;
    if (formats)
        driver.thenBox(true); // the set-PIN question after the format
    script("SetPin 24681357\n");
    QFile::remove(journalPath());
    const int passes = m_w.passes();
    m_w.button("pushButton_Format")->click();

    QCOMPARE(driver.boxes().size(), formats ? 3 : first ? 2 : 1);
    QCOMPARE(driver.boxes()[0].text, shown("Format_Prompt_One"));
    QCOMPARE(driver.boxes()[0].buttons,
             (QStringList{shown("Continue_Formatting_Btn"), shown("Cancel")}));
    if (first)
    {
        QCOMPARE(driver.boxes()[1].text, filled("Format_Prompt_Two", {kSerial}));
        QCOMPARE(driver.boxes()[1].buttons,
                 (QStringList{shown("Confirm_Formatting_Btn"), shown("Cancel")}));
    }
    QCOMPARE(journalHas("InitTokenWithDefConfig key=k0 pintype=1 flag=0 result=0x0"), formats);
    if (!formats)
    {
        QTest::qWait(50);
        QCOMPARE(m_w.passes(), passes);
        QCOMPARE(m_w.key(0)->childCount(), 2);
        return;
    }
    QCOMPARE(driver.boxes()[2].text, shown("Format_Success"));
    QVERIFY(journalHas("SetPin key=k0 pintype=1 result=0x0"));
    QVERIFY(m_w.waitPasses(passes + 1));
    QCOMPARE(m_w.tree()->topLevelItemCount(), 1);
    QCOMPARE(m_w.key(0)->childCount(), 0);
    QCOMPARE(m_w.window->statusBar()->currentMessage(),
             filled("DEV_Not_Have_Cert", {kSerial, "6"}));
    QCOMPARE(driver.unexpected(), 0);
    QCOMPARE(openHandles(), uint64_t(0));
}

// An update pass rebuilds the tree while the first confirmation is open: the
// format still acts on the key that was asked about, by its copied name.
void TestKeyOperations::formatWhileTheTreeIsRebuilt()
{
    oneKey();
    startAndWait();
    m_w.click(m_w.key(0));
    ModalDriver driver;
    driver.then(
        [this](QWidget* w)
        {
            const int passes = m_w.passes();
            m_w.window->runThreadUpdateUI(1);
            m_w.waitPasses(passes + 1);
            qobject_cast<QMessageBox*>(w)->buttons().first()->click();
        });
    driver.thenBox(true);
    driver.thenBox(false); // the set-PIN question
    m_w.button("pushButton_Format")->click();
    QVERIFY(journalHas("InitTokenWithDefConfig key=k0 pintype=1 flag=0 result=0x0"));
    QCOMPARE(driver.boxes().size(), 3);
    QCOMPARE(driver.boxes()[1].text, filled("Format_Prompt_Two", {kSerial}));
    QCOMPARE(openHandles(), uint64_t(0));
}

// A certificate node: its validity in the status bar (UTC+8 dates), the
// view-certificate button, and the viewer on a double click or the button.
void TestKeyOperations::certificateNode()
{
    oneKey();
    startAndWait();
    QTreeWidgetItem* cert = m_w.key(0)->child(0); // rsa_sign.der, memory index 1
    m_w.click(cert);
    QVERIFY(m_w.button("pushButton_ViewCert")->isEnabled());
    QCOMPARE(m_w.key(0)->icon(0).pixmap(16).toImage(),
             QIcon(":/Image/Res/OnLine.png").pixmap(16).toImage());
    const QList<QSslCertificate> parsed =
        QSslCertificate::fromPath(fixtureCert("rsa_sign.der"), QSsl::Der);
    QCOMPARE(parsed.size(), 1);
    const QDate from = parsed[0].effectiveDate().toUTC().addSecs(8 * 3600).date();
    const QDate to = parsed[0].expiryDate().toUTC().addSecs(8 * 3600).date();
    const QStringList dates{QString::number(from.year()), QString::number(from.month()),
                            QString::number(from.day()),  QString::number(to.year()),
                            QString::number(to.month()),  QString::number(to.day())};
    QCOMPARE(m_w.window->statusBar()->currentMessage(),
             filled("Validate_Of_The_Certificate", dates));

    // The viewer shows the clicked certificate; a key node opens none.
    QStringList subjects;
    const auto readViewer = [&subjects](QWidget* w)
    {
        auto* table = w->findChild<QTableWidget*>("tableWidget");
        for (int row = 0; table && row < table->rowCount(); ++row)
            if (table->item(row, 1)->text().contains("CN="))
                subjects << table->item(row, 1)->text();
        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
    };
    ModalDriver driver;
    driver.then(readViewer);
    driver.then(readViewer);
    emit m_w.tree()->itemDoubleClicked(cert, 0);
    QVERIFY(!subjects.isEmpty());
    QVERIFY(subjects.last().contains("Demo RSA User"));
    m_w.button("pushButton_ViewCert")->click();
    QCOMPARE(driver.pending(), 0);
    QVERIFY(subjects.last().contains("Demo RSA User"));
    emit m_w.tree()->itemDoubleClicked(m_w.key(0), 0);
    QTest::qWait(20);
    QCOMPARE(driver.unexpected(), 0);
    QCOMPARE(openHandles(), uint64_t(0));
}

// The tray's About entry runs the about box modally over the main window.
void TestKeyOperations::aboutFromTray()
{
    QVERIFY(setConfig("ZVTokenInfo", "ProductVersion", "3.2.1"));
    QVERIFY(setConfig("ZVTokenInfo", "Copyright", "Zelvan 2026"));
    oneKey();
    startAndWait();
    CManagerTray tray(m_w.window.get(), QString());
    QString version, copyright;
    QWidget* parent = nullptr;
    ModalDriver driver;
    driver.then(
        [&](QWidget* w)
        {
            if (qobject_cast<Dialog_About*>(w))
            {
                parent = w->parentWidget();
                version = w->findChild<QLabel*>("label_ProductVersion")->text();
                copyright = w->findChild<QLabel*>("label_Copyrights")->text();
            }
            QTest::keyClick(w, Qt::Key_Escape);
        });
    QVERIFY(tray.aboutAction()->isEnabled());
    tray.aboutAction()->trigger();
    QCOMPARE(parent, m_w.window.get());
    QCOMPARE(version, QStringLiteral("Version 3.2.1"));
    QCOMPARE(copyright, QStringLiteral("Zelvan 2026"));
}

QTEST_MAIN(TestKeyOperations)
#include "TestKeyOperations.moc"
