// The main window's key status and actions in-process (offscreen): the status
// bar of a selected key or certificate, the viewer, the about box from the
// tray, the bank and certificate-download pages, refresh and format.
#include "KeyOpsFixture.h"
#include "ModalDriver.h"

#include "DialogAbout.h"
#include "ManagerTray.h"

#include <QAction>
#include <QLabel>
#include <QSslCertificate>
#include <QStatusBar>
#include <QTableWidget>

using namespace keyopstest;

class TestWindowActions : public KeyOpsFixture
{
    Q_OBJECT

private slots:
    void statusBar_data();
    void statusBar();
    void certificateNode();
    void aboutFromTray();
    void bankPage();
    void downloadPage();
    void refresh();
    void format_data();
    void format();
    void formatWhileTheTreeIsRebuilt();
};

// The status bar after a key node is chosen (each pass chooses the first).
void TestWindowActions::statusBar_data()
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
    // The initial PIN is told before the count is looked at.
    QTest::newRow("PIN never changed, no tries")
        << "Changed=0\nRetries=0" << true << QByteArray("Pin_Not_Initialized")
        << QStringList{kSerial, "0"};
    // A changed PIN on a key that is not initialised counts no tries.
    QTest::newRow("not initialised, 3 tries")
        << "Initialized=0\nRetries=3" << true << QByteArray("Pin_Locked_Notice")
        << QStringList{kSerial, "0"};
    QTest::newRow("never changed, not initialised, 3 tries")
        << "Changed=0\nInitialized=0\nRetries=3" << true << QByteArray("Pin_Not_Initialized")
        << QStringList{kSerial, "3"};
}

void TestWindowActions::statusBar()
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

// A certificate node: its validity in the status bar (UTC+8 dates), the
// view-certificate button, and the viewer on a double click or the button.
void TestWindowActions::certificateNode()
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
void TestWindowActions::aboutFromTray()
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

// The bank page opens on the first pass that finds a key after start-up and
// after an arrival, not on a refresh; the button always opens it.
void TestWindowActions::bankPage()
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

void TestWindowActions::downloadPage()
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
void TestWindowActions::refresh()
{
    oneKey();
    startAndWait();
    QFile::remove(journalPath());
    m_w.button("pushButton_Refresh")->click();
    QCOMPARE(boxes(), QStringList{"0x40 Refresh_Success"});
    QVERIFY(m_w.waitPasses(2));
    QCOMPARE(m_w.tree()->topLevelItemCount(), 1);
}

// Format after two confirmations; declining either does nothing. After the
// format the key shows no certificate and the set-PIN request follows.
void TestWindowActions::format_data()
{
    QTest::addColumn<bool>("first");
    QTest::addColumn<bool>("second");
    QTest::newRow("first declined") << false << true;
    QTest::newRow("second declined") << true << false;
    QTest::newRow("both accepted") << true << true;
}

void TestWindowActions::format()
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
void TestWindowActions::formatWhileTheTreeIsRebuilt()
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

QTEST_MAIN(TestWindowActions)
#include "TestWindowActions.moc"
