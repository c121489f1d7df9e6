// The about, options and system-check dialogs on the offscreen platform, with
// a private copy of Config.ini and a recording "ps" first on PATH.
#include "ModalDriver.h"

#include "DialogAbout.h"
#include "DialogSystemCheck.h"
#include "DialogSystemOptions.h"
#include "KeyListUpdate.h"
#include "KeyTables.h"
#include "ZVBrand.h"
#include "ZVUtil_fundef.h"
#include "common_function.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <cerrno>
#include <csignal>

namespace
{

// A missing or unreadable file reads as an empty array, so callers check for emptiness: the cancel
// test requires a non-empty copy, and the pid read below turns a missing file into pid 0.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns true only when every byte was written; a short write fails before close. Truncate makes
// shorter content replace a longer file completely.
bool writeAll(const QString& path, const QByteArray& data, bool executable = false)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return false;
    // Closing flushes the data, so the script is complete before anything can run it.
    f.close();
    // Owner read, write and execute replace all other permission bits; the fake ps must be
    // executable to be found and run through PATH.
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

QString cell(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

} // namespace

// All tests share one temporary directory; init restores a fresh Config.ini before each test and
// cleanup restores PATH after it.
class TestDialogs : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so the private Config.ini and the fake ps stay in place
    // for every test.
    QTemporaryDir m_dir;
    // PATH as it was at start-up. fakePs prepends to this saved value, not the current one, so
    // repeated calls never stack bin directories.
    QByteArray m_path;
    QString config() const { return m_dir.filePath("Config.ini"); }
    QString psRecord() const { return m_dir.filePath("ps-called"); }

    // A "ps" first on PATH that records its arguments and runs `body`.
    void fakePs(const QByteArray& body)
    {
        // The script appends its arguments to the record file and then runs body; body's exit
        // status becomes ps's own, so "exit 1" makes ps fail after it has recorded "-ef".
        QVERIFY(QDir().mkpath(m_dir.filePath("bin")));
        QVERIFY(writeAll(m_dir.filePath("bin/ps"),
                         "#!/bin/sh\necho \"$@\" >> '" + psRecord().toUtf8() + "'\n" + body + "\n",
                         true));
        qputenv("PATH", m_dir.filePath("bin").toUtf8() + ":" + m_path);
    }

    void setString(const char* section, const char* key, const QByteArray& value)
    {
        // Writes into whatever file g_szConfigFilePath names, which init has pointed at the
        // private copy; the return value must be 0.
        QCOMPARE(ZVUtil_WriteIniStringA(section, key, value.constData(), g_szConfigFilePath), 0u);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(LoadZVUtilLib());
        // Fills the language directory and the config path; init then overrides the config path
        // for each test.
        QCOMPARE(initSystemPath(g_szLanguageDirPath, g_szConfigFilePath), 0);
        m_path = qgetenv("PATH");
    }

    void init()
    {
        // Each test starts from the staged configuration.
        QFile::remove(config());
        // QFile::copy does not overwrite an existing file, which is why the old copy is removed
        // first.
        QVERIFY(QFile::copy(QString::fromUtf8(ZV_CONFIG_FILE), config()));
        // The copy keeps the staged file's permissions, which may be read-only; owner read and
        // write let the tests change it.
        QFile::setPermissions(config(), QFile::ReadOwner | QFile::WriteOwner);
        // Code under test reads and writes the file named here, so every write lands in the copy;
        // snprintf truncates to the buffer.
        snprintf(g_szConfigFilePath, sizeof g_szConfigFilePath, "%s",
                 config().toUtf8().constData());
        // Each test then sees only its own ps calls, for example exactly "-ef\n".
        QFile::remove(psRecord());
    }

    void cleanup() { qputenv("PATH", m_path); }

    void aboutShowsVersionAndCopyright()
    {
        setString("ZVTokenInfo", "ProductVersion", "2.5.1 \xe7\x89\x88");
        // The copyright text is taken byte by byte as Latin-1.
        setString("ZVTokenInfo", "Copyright", "\xc2\xa9 2026 Zelvan");
        Dialog_About about;
        QCOMPARE(about.objectName(), QStringLiteral("Dialog_About"));
        QCOMPARE(about.size(), QSize(373, 123));
        QCOMPARE(about.findChild<QLabel*>("label_ProductVersion")->text(),
                 QString::fromUtf8("Version 2.5.1 \xe7\x89\x88"));
        QCOMPARE(about.findChild<QLabel*>("label_Copyrights")->text(),
                 QString::fromLatin1("\xc2\xa9 2026 Zelvan"));
        // With no translator installed the label shows the untranslated key.
        QCOMPARE(about.findChild<QLabel*>("label_ProductName")->text(),
                 QStringLiteral("Product_Name"));
        QLabel* logo = about.findChild<QLabel*>("label_LogoJPG");
        QCOMPARE(logo->size(), QSize(32, 32));
        QVERIFY(!logo->pixmap(Qt::ReturnByValue).isNull());
    }

    // The product name is translated in the application's common context,
    // where every shipped translation has it.
    void aboutUnderShippedTranslation_data()
    {
        QTest::addColumn<QString>("qm");
        const QDir dir(QString::fromUtf8(g_szLanguageDirPath));
        for (const QString& qm : dir.entryList({"*.qm"}, QDir::Files))
            QTest::newRow(qm.toUtf8().constData()) << dir.filePath(qm);
        // At least three files are required, so a language directory that is missing or empty
        // fails the run instead of producing no rows.
        QVERIFY(dir.entryList({"*.qm"}, QDir::Files).size() >= 3);
    }
    void aboutUnderShippedTranslation()
    {
        QFETCH(QString, qm);
        QTranslator translator;
        QVERIFY(translator.load(qm));
        // The expected text comes from the same file; a non-empty result shows that the file
        // carries the key.
        const QString expected = translator.translate("QObject", "Product_Name");
        QVERIFY(!expected.isEmpty());
        QCoreApplication::installTranslator(&translator);
        Dialog_About about;
        // The translator is removed right after construction, so the label must have been filled
        // while the dialog was built.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(about.findChild<QLabel*>("label_ProductName")->text(), expected);
    }

    void aboutDefaults()
    {
        // A Config.ini without the section: the defaults.
        QVERIFY(writeAll(config(), "[UkeyManage]\n"));
        Dialog_About about;
        QCOMPARE(about.findChild<QLabel*>("label_ProductVersion")->text(),
                 QStringLiteral("Version 1.0"));
        QCOMPARE(about.findChild<QLabel*>("label_Copyrights")->text(), QStringLiteral("1.0"));
    }

    void options_data()
    {
        QTest::addColumn<QByteArray>("stored"); // empty: no such key
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<QByteArray>("written");
        // A missing key shows as ticked, and a stored 5 also shows as ticked; saving then writes
        // it back as 1.
        QTest::newRow("absent, OK") << QByteArray() << true << false << QByteArray("1");
        QTest::newRow("0, OK") << QByteArray("0") << false << false << QByteArray("0");
        QTest::newRow("1, untick, OK") << QByteArray("1") << true << true << QByteArray("0");
        QTest::newRow("5, OK writes 1") << QByteArray("5") << true << false << QByteArray("1");
        QTest::newRow("0, tick, OK") << QByteArray("0") << false << true << QByteArray("1");
    }
    void options()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, ticked);
        QFETCH(bool, toggle);
        QFETCH(QByteArray, written);
        // The whole file is rewritten for each row, so no row inherits the state left by an
        // earlier one.
        QByteArray ini = "[UkeyManage]\nOpenWebBankUrl=https://bank.example/\n";
        if (!stored.isEmpty())
            ini += "OpenWebPageAtStartup=" + stored + "\n";
        QVERIFY(writeAll(config(), ini));

        Dialog_System_Options options;
        QCOMPARE(options.size(), QSize(300, 131));
        QCOMPARE(options.minimumSize(), QSize(300, 131));
        QCOMPARE(options.maximumSize(), QSize(300, 131));
        auto* box = options.findChild<QCheckBox*>("checkBox_openWebPageAtStartup");
        QCOMPARE(box->isChecked(), ticked);
        QVERIFY(options.findChild<QPushButton*>("pushButton_ok")->isDefault());
        if (toggle)
            box->click();
        options.findChild<QPushButton*>("pushButton_ok")->click();
        QCOMPARE(options.result(), int(QDialog::Accepted));
        // len passes in the buffer size; the "<absent>" default fails the comparison if OK wrote
        // nothing.
        char value[260] = {0};
        uint64_t len = sizeof value;
        QCOMPARE(ZVUtil_GetIniStringA("UkeyManage", "OpenWebPageAtStartup", "<absent>", value, &len,
                                      g_szConfigFilePath),
                 0u);
        QCOMPARE(QByteArray(value), written);
    }

    // Cancel, Escape and the close button write nothing: the file stays
    // byte-identical, whatever the check box shows.
    void optionsCancelWritesNothing_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("close button") << 2;
    }
    void optionsCancelWritesNothing()
    {
        QFETCH(int, how);
        const QByteArray before = readAll(config());
        // Guards against comparing two empty reads, which would pass even if the file had
        // vanished.
        QVERIFY(!before.isEmpty());
        Dialog_System_Options options;
        // Escape reaches the dialog only once it is shown and exposed.
        options.show();
        QVERIFY(QTest::qWaitForWindowExposed(&options));
        // Toggling the box leaves an unsaved change that none of the three ways of closing may
        // write.
        options.findChild<QCheckBox*>("checkBox_openWebPageAtStartup")->click();
        if (how == 0)
            options.findChild<QPushButton*>("pushButton_cancel")->click();
        else if (how == 1)
            QTest::keyClick(&options, Qt::Key_Escape);
        else
            options.close();
        QCOMPARE(options.result(), int(QDialog::Rejected));
        QCOMPARE(readAll(config()), before);
    }

    // The system check opens above the options and closes back to them; the
    // options keep their unsaved state.
    void optionsOpenSystemCheck()
    {
        fakePs("echo 'root 1 0 0 10:00 ? 00:00:01 /sbin/init'");
        ModalDriver driver;
        bool sawCheck = false;
        // The system check is opened modally from the options; the driver's timer answers it
        // inside its event loop, so by the time the click returns it has been seen and closed.
        driver.then(
            [&](QWidget* w)
            {
                sawCheck = qobject_cast<Dialog_System_Check*>(w) != nullptr;
                // Its ok button closes it.
                w->findChild<QPushButton*>("pushButton_ok")->click();
            });
        // Queued after the check's handler, this accepts any message box that opens after it.
        driver.thenBox(true); // nothing else should open
        Dialog_System_Options options;
        auto* box = options.findChild<QCheckBox*>("checkBox_openWebPageAtStartup");
        const bool before = box->isChecked();
        box->click();
        options.findChild<QPushButton*>("pushButton_systemCheck")->click();
        QVERIFY(sawCheck);
        // The toggle made before opening the check is still shown.
        QCOMPARE(box->isChecked(), !before);
        QCOMPARE(driver.unexpected(), 0);
    }

    void systemCheckRows_data()
    {
        QTest::addColumn<QByteArray>("psBody");
        QTest::addColumn<QString>("state");
        QTest::newRow("daemon in the list")
            << QByteArray("echo 'UID PID PPID C STIME TTY TIME CMD'\necho 'u 42 1 0 10:00 ? "
                          "00:00:00 /opt/apps/x/files/bin/" ZV_DAEMON_NAME "'")
            << "The daemon has started";
        // A process whose arguments name the daemon also counts as started, so the name is matched
        // anywhere in a process line.
        QTest::newRow("daemon named in another process's arguments")
            << QByteArray("echo 'u 43 1 0 10:00 pts/0 00:00:00 grep " ZV_DAEMON_NAME "'")
            << "The daemon has started";
        QTest::newRow("no daemon")
            << QByteArray("echo 'u 44 1 0 10:00 ? 00:00:00 bash'") << "The daemon did not start";
        // Empty output and a failing ps both mean the daemon did not start.
        QTest::newRow("ps prints nothing") << QByteArray("exit 0") << "The daemon did not start";
        QTest::newRow("ps fails") << QByteArray("exit 1") << "The daemon did not start";
    }
    void systemCheckRows()
    {
        QFETCH(QByteArray, psBody);
        QFETCH(QString, state);
        fakePs(psBody);
        Dialog_System_Check check;
        QCOMPARE(check.objectName(), QStringLiteral("Dialog_System_Check"));
        QCOMPARE(check.size(), QSize(405, 222));
        // Building the dialog runs ps exactly once, with "-ef".
        QCOMPARE(readAll(psRecord()), QByteArray("-ef\n"));
        auto* table = check.findChild<QTableWidget*>("tableWidget");
        QCOMPARE(table->columnCount(), 2);
        QCOMPARE(table->columnWidth(0), 123);
        QCOMPARE(table->horizontalHeaderItem(0)->text(),
                 QStringLiteral("SystemEquipmentInformation"));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Status"));
        QVERIFY(table->verticalHeader()->isHidden());
        // No main window, so no known key: three rows.
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(cell(table, 0, 0), QStringLiteral("OSVersion"));
        QCOMPARE(cell(table, 0, 1), QSysInfo::prettyProductName());
        QCOMPARE(cell(table, 1, 0), QStringLiteral("ProcessorArchitecture"));
        QCOMPARE(cell(table, 1, 1), QSysInfo::currentCpuArchitecture());
        QCOMPARE(cell(table, 2, 0), QStringLiteral("CurrentStateOfService"));
        QCOMPARE(cell(table, 2, 1), state);
        // The button shows the untranslated key because no translator is installed.
        QCOMPARE(check.findChild<QPushButton*>("pushButton_ok")->text(), QStringLiteral("d_ok"));
    }

    // Keys as the update passes left them: the first empty serial number
    // ends the list, whatever later entries hold.
    void systemCheckStopsAtEmptySerial()
    {
        fakePs("exit 0");
        const auto put = [](int i, const char* serial)
        {
            // Writes take g_mutexKeyTables, the lock that guards the key tables.
            std::lock_guard<std::mutex> hold(g_mutexKeyTables);
            snprintf(g_szSNNew[i], sizeof g_szSNNew[i], "%s", serial);
        };
        put(0, "AAAA000000000001");
        put(1, "");
        put(2, "CCCC000000000003");
        Dialog_System_Check check;
        // Cleared after construction, which shows the table was filled when the dialog was built
        // and leaves empty tables for later tests.
        put(0, "");
        put(2, "");
        auto* table = check.findChild<QTableWidget*>("tableWidget");
        // Three fixed rows plus the key in slot 0; slot 2 is never reached because slot 1 is
        // empty.
        QCOMPARE(table->rowCount(), 4);
        QCOMPARE(cell(table, 3, 0), QStringLiteral("AAAA000000000001"));
        QCOMPARE(cell(table, 3, 1), QStringLiteral("Password remaining retry attempts"));
    }

    // A "ps" that never ends holds the dialog only for the set wait; the
    // daemon then counts as not started and the hung process is ended.
    void systemCheckProcessListTimesOut()
    {
        // The script records its own pid, prints the daemon name so that reading partial output
        // would say started, then exec keeps that same pid while it sleeps.
        fakePs("echo $$ > '" + m_dir.filePath("ps-pid").toUtf8() +
               "'\necho '" ZV_DAEMON_NAME "'\nexec sleep 120");
        QElapsedTimer timer;
        timer.start();
        Dialog_System_Check check;
        const qint64 took = timer.elapsed();
        // The elapsed time is printed on failure; the lower bound shows the dialog really waited
        // for the set time.
        QVERIFY2(took < Dialog_System_Check::kProcessListWaitMs + 4000,
                 qPrintable(QString::number(took)));
        QVERIFY(took >= Dialog_System_Check::kProcessListWaitMs - 100);
        // The daemon name was printed but still does not count, so output from a timed-out ps is
        // not used.
        QCOMPARE(cell(check.findChild<QTableWidget*>("tableWidget"), 2, 1),
                 QStringLiteral("The daemon did not start"));
        // Ended and reaped: the process id names no process any more.
        const pid_t pid = readAll(m_dir.filePath("ps-pid")).trimmed().toInt();
        QVERIFY(pid > 0);
        // Signal 0 only tests whether the process exists; ESRCH means it is gone, and a killed but
        // unreaped process would still be found.
        QVERIFY(kill(pid, 0) == -1 && errno == ESRCH);
    }

    void systemCheckWithoutPs()
    {
        QVERIFY(QDir().mkpath(m_dir.filePath("empty")));
        // Only an empty directory is on PATH, so ps cannot be found; the dialog is still built and
        // reports that the daemon did not start.
        qputenv("PATH", m_dir.filePath("empty").toUtf8());
        Dialog_System_Check check;
        QCOMPARE(cell(check.findChild<QTableWidget*>("tableWidget"), 2, 1),
                 QStringLiteral("The daemon did not start"));
    }

    // Its ok button and its close button both end it with the reject result.
    void systemCheckCloses()
    {
        fakePs("exit 0");
        Dialog_System_Check check;
        check.show();
        check.findChild<QPushButton*>("pushButton_ok")->click();
        // The ok button closes the dialog with the reject result and hides it.
        QCOMPARE(check.result(), int(QDialog::Rejected));
        QVERIFY(!check.isVisible());
    }
};

QTEST_MAIN(TestDialogs)
#include "TestDialogs.moc"
