/*
 * Builds a two-column table at construction. Its rows are the operating system, the processor
 * architecture and whether the process list names the daemon, then one row per known key with its
 * serial number and remaining PIN tries. Key rows come from snapshotKeyTables and the retry counts
 * come from the main window, so the dialog shows a snapshot that is never refreshed. The OK button
 * closes it as rejected.
 */
#include "DialogSystemCheck.h"
#include "ui_DialogSystemCheck.h"

#include "KeyTables.h"
#include "MessageFormat.h"
#include "UKeyMainWindow.h"
#include "ZVBrand.h"
#include "ZVLog.h"

#include <QHeaderView>
#include <QProcess>
#include <QSysInfo>

Dialog_System_Check::Dialog_System_Check(QWidget* parent)
    : QDialog(parent), ui(new Ui_Dialog_System_Check)
{
    ui->setupUi(this);
    ui->pushButton_ok->setText(QDialog::tr("d_ok"));
    ZVLog::WriteLog(0x1000, "Dialog_System_Options", __LINE__, "Dialog_System_Check!");

    QTableWidget* table = ui->tableWidget;
    table->setColumnCount(2);
    table->setHorizontalHeaderLabels(
        {QDialog::tr("SystemEquipmentInformation"), QDialog::tr("Status")});
    // The 30/70 split comes from the width the table has while it is being built, before it is
    // shown; the last column then stretches.
    const int width = table->width();
    table->setColumnWidth(0, int(width * 0.3));
    table->setColumnWidth(1, int(width * 0.7));

    addRow(QDialog::tr("OSVersion"), QSysInfo::prettyProductName());
    addRow(QDialog::tr("ProcessorArchitecture"), QSysInfo::currentCpuArchitecture());
    addRow(QDialog::tr("CurrentStateOfService"), daemonRuns()
                                                     ? QDialog::tr("The daemon has started")
                                                     : QDialog::tr("The daemon did not start"));

    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();

    // Keys as the last update passes saw them; entries of keys that left keep
    // their values, and the first empty serial number ends the list.
    auto* window = qobject_cast<UKeyMainWindow*>(g_hWndNew);
    const auto keys = snapshotKeyTables();
    for (const KeyTableEntry& key : keys)
    {
        if (key.serial[0] == '\0')
            break;
        // Shows 0 when g_hWndNew is not the main window.
        uint64_t retries = 0;
        if (window)
            window->getCurrentRetryCount(key.deviceName, &retries);
        addRow(QString::fromUtf8(key.serial),
               formatTranslated(QDialog::tr("Password remaining retry attempts"), retries));
    }
}

Dialog_System_Check::~Dialog_System_Check() = default;

void Dialog_System_Check::on_pushButton_ok_clicked()
{
    // Nothing is collected, so OK and closing both reject.
    reject();
}

void Dialog_System_Check::addRow(const QString& name, const QString& value)
{
    QTableWidget* table = ui->tableWidget;
    const int row = table->rowCount();
    // Each row is appended at the current end, so rows appear in the order of the calls.
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(name));
    table->setItem(row, 1, new QTableWidgetItem(value));
}

// Whether the process list names the daemon anywhere (also in another
// process's arguments, as it always has).
bool Dialog_System_Check::daemonRuns()
{
    QProcess ps;
    // Opened ReadWrite, but only standard output is read.
    ps.start(QStringLiteral("ps"), {QStringLiteral("-ef")}, QIODevice::ReadWrite);
    if (!ps.waitForStarted(kProcessListWaitMs))
        return false;
    if (!ps.waitForFinished(kProcessListWaitMs))
    {
        // A process list that does not come in time tells nothing.
        ps.kill();
        ps.waitForFinished(kProcessListWaitMs);
        return false;
    }
    const QByteArray out = ps.readAllStandardOutput().trimmed();
    // A plain substring match on the trimmed output, so any line that contains ZV_DAEMON_NAME
    // counts.
    return out.contains(ZV_DAEMON_NAME);
}
