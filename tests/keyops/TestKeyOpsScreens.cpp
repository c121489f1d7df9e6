// The main window on a real X display (Xvfb, xcb platform): screenshots of
// what a person sees (the main window with a selected key and its status
// bar, the system check dialog and the certificate viewer), kept in the
// artifact folder, and the bank page handed to the desktop's xdg-open.
#include "KeyOpsWindow.h"
#include "ModalDriver.h"

#include "DialogSystemCheck.h"
#include "KeyListUpdate.h"

#include <QProcess>
#include <QStatusBar>
#include <QTableWidget>
#include <QTranslator>
#include <QtTest>

using namespace managertest;
using namespace keyopstest;

namespace
{

const QString kArtifacts = QStringLiteral(ZV_ARTIFACT_DIR);

// The whole screen into path; false when the picture was not written.
bool screenshot(const QString& path)
{
    QFile::remove(path);
    return QProcess::execute("import", {"-window", "root", path}) == 0 && QFile::exists(path);
}

// Waits until the window is on the screen and painted.
void settle(QWidget* w)
{
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTest::qWait(300);
}

// True when the picture holds more than a few colours at the widget's place
// (an unpainted window is one flat colour).
bool painted(const QString& path, const QWidget* w)
{
    const QImage shot(path);
    const QRect r = w->frameGeometry().intersected(shot.rect());
    QSet<QRgb> colours;
    for (int y = r.top(); y < r.bottom(); y += 3)
        for (int x = r.left(); x < r.right(); x += 3)
            colours.insert(shot.pixel(x, y));
    return colours.size() > 8;
}

} // namespace

class TestKeyOpsScreens : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QTranslator m_translator;
    KeyOpsWindow m_w;

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == "xcb", "run under xvfb-run with xcb");
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(kArtifacts));
        QVERIFY(LoadZVUtilLib());
        QCOMPARE(initSystemPath(g_szLanguageDirPath, g_szConfigFilePath), 0);
        QCOMPARE(getLanguageFileName(g_szLanguageQmFileName), 0);
        // As the program does at start-up: the dialogs' texts come through it.
        QVERIFY(m_translator.load(QString::fromUtf8(g_szLanguageQmFileName)));
        QCoreApplication::installTranslator(&m_translator);
        const QString sim = m_dir.filePath("sim");
        qputenv("ZVSIM_DIR", sim.toLocal8Bit());
        QVERIFY(writeSimKey(sim, "demo", "SIMKEY-DEMO-0001",
                            {"RSA-CON,1,rsa_sign.der,rsa_enc.der", "SM2-CON,2,sm2_sign.der"},
                            "[Pin]\nRetries=5"));
        QVERIFY(usePrivateConfig(m_dir.path()));
        QVERIFY(setConfig("UkeyManage", "OpenWebPageAtStartup", "0"));
        slottest::removeSlotTableObjects();
        QCOMPARE(SlotManagerInitialize(), 0u);
        QCOMPARE(putSlot(0, "SIMKEY-DEMO-0001", "0123456789ABCDEF", QString::fromUtf8("演示密钥")),
                 0u);
        QVERIFY(m_w.start());
        QVERIFY(m_w.waitPasses(1));
        m_w.window->show();
    }

    void cleanupTestCase()
    {
        m_w.window.reset();
        slottest::removeSlotTableObjects();
    }

    void mainWindowWithSelectedKey()
    {
        settle(m_w.window.get());
        QCOMPARE(m_w.tree()->currentItem(), m_w.key(0));
        const QString status = m_w.window->statusBar()->currentMessage();
        QVERIFY2(status.contains("0123456789ABCDEF") && status.contains('5'), qPrintable(status));
        const QString shot = kArtifacts + "/keyops-main-window.png";
        QVERIFY(screenshot(shot));
        QVERIFY(painted(shot, m_w.window.get()));
        qInfo().noquote() << "screenshot:" << shot << "status bar:" << status;
    }

    void systemCheckDialog()
    {
        QString shot = kArtifacts + "/keyops-system-check.png";
        bool ok = false;
        ModalDriver driver;
        driver.then(
            [&](QWidget* w)
            {
                settle(w);
                auto* table = w->findChild<QTableWidget*>("tableWidget");
                // OS, processor, daemon, and the key's row.
                ok = table && table->rowCount() == 4 &&
                     table->item(3, 0)->text() == "0123456789ABCDEF" &&
                     table->item(3, 1)->text().contains('5') && screenshot(shot) &&
                     painted(shot, w);
                QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
            });
        Dialog_System_Check check(m_w.window.get());
        check.exec();
        QVERIFY(ok);
        qInfo().noquote() << "screenshot:" << shot;
    }

    // The desktop's URL service on a desktop without one of its own is
    // xdg-open from PATH; a recording one stands in for the browser.
    void bankPageThroughXdgOpen()
    {
        QVERIFY(setConfig("UkeyManage", "OpenWebBankUrl", "https://bank.example/login"));
        const QString bin = m_dir.filePath("xdg-bin");
        const QString record = m_dir.filePath("xdg-open-called");
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(writeWhole(bin + "/xdg-open",
                           "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.toUtf8() + "'\n"));
        QFile::setPermissions(bin + "/xdg-open",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8() + ":" + path);
        m_w.button("pushButton_OpenLink")->click();
        QFile f(record);
        QTRY_VERIFY_WITH_TIMEOUT(f.exists() && f.size() > 0, 10000);
        qputenv("PATH", path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("https://bank.example/login\n"));
    }

    void certificateViewer()
    {
        const QString shot = kArtifacts + "/keyops-certificate-viewer.png";
        bool ok = false;
        ModalDriver driver;
        driver.then(
            [&](QWidget* w)
            {
                w->move(40, 40);
                settle(w);
                // The value box shows the subject, as after a click on its row.
                auto* table = w->findChild<QTableWidget*>("tableWidget");
                for (int row = 0; table && row < table->rowCount(); ++row)
                    if (table->item(row, 1)->text().contains("CN=Demo RSA User"))
                        emit table->cellClicked(row, 0);
                QTest::qWait(100);
                ok = screenshot(shot) && painted(shot, w);
                QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
            });
        QTreeWidgetItem* cert = m_w.key(0)->child(0);
        m_w.click(cert);
        emit m_w.tree()->itemDoubleClicked(cert, 0);
        QVERIFY(ok);
        qInfo().noquote() << "screenshot:" << shot;
    }
};

QTEST_MAIN(TestKeyOpsScreens)
#include "TestKeyOpsScreens.moc"
