// A key pulled out while its PIN dialog is open. The staged daemon runs under
// the USB testbed and publishes the simulated key; the main window runs here
// on the daemon's slot table and its buttons are pressed as a person does.
// While the UI extension's dialog is held open the key leaves (its key.ini
// and its USB device), the daemon's removal reaches the window, whose tree
// empties; then the dialog closes with the entry typed before. The key
// manager must report the failure of its operation, and the key must be
// unchanged.
#include "DaemonRun.h"
#include "KeyOpsWindow.h"
#include "ModalDriver.h"

#include <QTimer>
#include <QtTest>

#include <dlfcn.h>

using namespace managertest;
using namespace keyopstest;

namespace
{

const QString kStage = QStringLiteral(ZV_STAGE_DIR_PATH);
const QString kDaemon = kStage + "/bin/" ZV_DAEMON_NAME_TEXT;
constexpr int kEventTimeout = 30000;

QString readAllText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Whether the daemon has published a key in its slot table, read through the
// file system. The daemon creates the table object before it initialises it,
// and initialising frees every process record: a window registered in that
// gap loses its record to the key manager the daemon starts, which then takes
// the notices meant for the window. A published key means the table is ready.
bool keyPublished()
{
    const QByteArray bytes = slottest::readShmFile();
    if (bytes.size() != int(sizeof(SharedSlotTable)))
        return false;
    const auto* table = reinterpret_cast<const SharedSlotTable*>(bytes.constData());
    for (const SlotRecord& slot : table->slotRecords)
        if (slot.present == 1)
            return true;
    return false;
}

} // namespace

class TestPinKeyPulled : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_rows = 0;

    QString journalPath() const { return m_dir.filePath("ui-journal"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Each row's window loads the maker's libraries (our stand-ins) and
        // unloads them again at its end. Kept resident for the whole run, so
        // that no thread-local storage of an unloaded library is left for the
        // leak checker of the sanitizer build to walk at exit.
        for (const QFileInfo& lib : QDir(kStage + "/Librarys").entryInfoList({"*.so"}, QDir::Files))
            QVERIFY2(dlopen(lib.filePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_NODELETE) !=
                         nullptr,
                     dlerror());
        QVERIFY(LoadZVUtilLib());
        QCOMPARE(initSystemPath(g_szLanguageDirPath, g_szConfigFilePath), 0);
        QCOMPARE(getLanguageFileName(g_szLanguageQmFileName), 0);
        QVERIFY(usePrivateConfig(m_dir.path()));
        QVERIFY(setConfig("UkeyManage", "OpenWebPageAtStartup", "0"));
    }

    void operationFailsOnPulledKey_data()
    {
        QTest::addColumn<QString>("pin");       // [Pin] lines of the key
        QTest::addColumn<QString>("button");    // pressed on the main window
        QTest::addColumn<bool>("question");     // the set-PIN question comes first
        QTest::addColumn<QByteArray>("answer"); // typed into the held dialog
        QTest::addColumn<QString>("box");       // "<type> <key>" shown after it
        QTest::newRow("signature test, verification")
            << "Changed=1"
            << "pushButton_TestSign" << false << QByteArray("VerifyPin 12345678")
            << "0x10 VerifyPin_Failed";
        QTest::newRow("change PIN")
            << "Changed=1"
            << "pushButton_ChangePin" << false << QByteArray("ChangePin 12345678 11112222")
            << "0x10 ChangePin_Failed";
        QTest::newRow("change PIN of an initial PIN")
            << "Changed=0"
            << "pushButton_ChangePin" << false << QByteArray("SetPin 11112222")
            << "0x10 ChangePin_Failed";
        QTest::newRow("signature test, set-PIN request")
            << "Changed=0"
            << "pushButton_TestSign" << true << QByteArray("SetPin 11112222")
            << "0x10 SetPin_Failed";
    }
    void operationFailsOnPulledKey()
    {
        QFETCH(QString, pin);
        QFETCH(QString, button);
        QFETCH(bool, question);
        QFETCH(QByteArray, answer);
        QFETCH(QString, box);

        const QString row = m_dir.filePath(QString("row%1").arg(++m_rows));
        const QString sim = row + "/sim";
        QVERIFY(QDir().mkpath(sim + "/keys"));
        QVERIFY(writeSimKey(sim, "k0", "SIMKEY-0001", {"RSA-CON,1,rsa_sign.der,rsa_enc.der"},
                            "[Pin]\n" + pin));
        qputenv("ZVSIM_DIR", sim.toLocal8Bit());
        // The daemon, and the key manager it starts, answer no script.
        qunsetenv("ZVSIM_UI_SCRIPT");
        qunsetenv("ZVSIM_UI_JOURNAL");
        slottest::removeSlotTableObjects();
        DaemonRun daemon(kDaemon, row);
        daemon.setEnv("ZVSIM_DIR", sim);
        QVERIFY(daemon.start({"k0=2ec9:1001"}));

        KeyOpsWindow w;
        QTRY_VERIFY_WITH_TIMEOUT(keyPublished(), kEventTimeout);
        QVERIFY(w.start());
        QTRY_VERIFY_WITH_TIMEOUT(w.tree()->topLevelItemCount() == 1 && w.key(0)->childCount() > 0,
                                 kEventTimeout);
        w.click(w.key(0)->child(0));

        const QString release = row + "/release";
        QVERIFY(writeWhole(m_dir.filePath("ui-script"),
                           "Hold " + release.toUtf8() + "\n" + answer + "\n"));
        QFile::remove(journalPath());
        qputenv("ZVSIM_UI_SCRIPT", m_dir.filePath("ui-script").toLocal8Bit());
        qputenv("ZVSIM_UI_JOURNAL", journalPath().toLocal8Bit());

        // The person: once the dialog is open, pulls the key out, watches the
        // window lose it, and then confirms the dialog.
        const QString op = QString::fromUtf8(answer.left(answer.indexOf(' ')));
        enum class Step
        {
            WaitDialog,
            WaitTreeEmpty,
            Done
        } step = Step::WaitDialog;
        bool pulled = false;
        QTimer person;
        person.setInterval(20);
        connect(
            &person, &QTimer::timeout,
            [&]
            {
                if (step == Step::WaitDialog && readAllText(journalPath()).contains(op + " held\n"))
                {
                    QByteArray ini = readAllText(sim + "/keys/k0/key.ini").toUtf8();
                    ini.replace("Plugged=1", "Plugged=0");
                    pulled = writeWhole(sim + "/keys/k0/key.ini", ini) && daemon.removeDevice("k0");
                    step = Step::WaitTreeEmpty;
                }
                else if (step == Step::WaitTreeEmpty && w.tree()->topLevelItemCount() == 0)
                {
                    writeWhole(release, "");
                    step = Step::Done;
                }
            });
        person.start();
        ModalDriver driver;
        if (question)
            driver.thenBox(true);
        w.button(button.toUtf8().constData())->click();
        person.stop();
        const QString journal = readAllText(journalPath());
        QVERIFY2(pulled, qPrintable(journal));
        QVERIFY2(journal.contains(op + " released\n"), qPrintable(journal));

        // Exactly the operation's failure, nothing else.
        QStringList boxes;
        for (const QString& line : journal.split('\n'))
            if (line.startsWith("MessageBox type="))
                boxes << line.mid(16, line.indexOf(" title=") - 16) + " " +
                             line.mid(line.indexOf(" text=") + 6,
                                      line.lastIndexOf(" result=") - line.indexOf(" text=") - 6);
        QCOMPARE(boxes, QStringList{box});
        QVERIFY2(journal.contains(op + " key=k0 pintype=1 key-removed"), qPrintable(journal));
        QCOMPARE(driver.unexpected(), 0);
        QCOMPARE(openHandles(), uint64_t(0));
        // Nothing reached the key: no try counted, no PIN changed or set.
        QVERIFY(!QFile::exists(sim + "/state/pin/k0.ini"));

        qunsetenv("ZVSIM_UI_SCRIPT");
        qunsetenv("ZVSIM_UI_JOURNAL");
        w.window.reset();
        daemon.stop();
        slottest::removeSlotTableObjects();
    }
};

QTEST_MAIN(TestPinKeyPulled)
#include "TestPinKeyPulled.moc"
