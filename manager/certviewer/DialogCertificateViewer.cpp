/*
 * Shows one decoded certificate in a modal dialog. showCertificate decodes the record into the
 * shared g_tableRows under g_mutex_viewCert. It then builds one table row per entry, with both
 * texts translated in the QDialog context. A click copies that row's untrimmed value into the
 * read-only box. initDialogLanguage retranslates the form's own texts with a translator installed
 * only for that call.
 */
#include "DialogCertificateViewer.h"

#include "ui_DialogCertificateViewer.h"

#include "CertDecoder.h"
#include "ZVLog.h"
#include "common_function.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHeaderView>
#include <QTableWidgetItem>
#include <QTranslator>

std::vector<std::pair<QString, QString>> g_tableRows;
std::mutex g_mutex_viewCert;

namespace
{

const char kRowContext[] = "QDialog";

// A text with no translation in the QDialog context comes back unchanged, so decoded values pass
// through as they are.
QString translateRowText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return QCoreApplication::translate(kRowContext, utf8.constData());
}

// A value cell: the version and date texts end in a line break, which a
// one-line cell would show as an elided second line ("V3…"). The cell shows
// the text without it; the detail pane below shows the value as it is.
QTableWidgetItem* valueItem(const QString& value)
{
    QString shown = value;
    while (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    auto* item = new QTableWidgetItem(shown);
    // The untrimmed value stays in UserRole, where slot_itemClicked reads it. For example, "V3\n"
    // shows as "V3" in the cell but fills the box with "V3\n".
    item->setData(Qt::UserRole, value);
    return item;
}

} // namespace

void pushBackContainer(const QString& fieldName, const char* value)
{
    const QString text = value != nullptr ? QString::fromUtf8(value) : QString();
    g_tableRows.emplace_back(fieldName, text);
    qDebug("%s", fieldName.toUtf8().constData());
    qDebug("%s", text.toUtf8().constData());
}

void decodeCertificateDetail(const _common_cert_info* info)
{
    const std::vector<CertRow> rows = CertInfo_DecodeRows(info);
    // The rows are cleared only after decoding and then refilled, so they describe only the last
    // certificate; an empty decode leaves no rows.
    g_tableRows.clear();
    for (const CertRow& row : rows)
        pushBackContainer(QString::fromUtf8(row.first.c_str()), row.second.c_str());
}

CDialogCertificateViewer::CDialogCertificateViewer(QWidget* parent)
    : QDialog(parent), ui(new Ui::Dialog_Cert_Viewer)
{
    ui->setupUi(this); // also retranslates and connects slots by name
    ui->plainTextEdit->setReadOnly(true);

    connect(ui->tableWidget, &QTableWidget::cellClicked, this,
            &CDialogCertificateViewer::slot_itemClicked);
    connect(ui->pushButton_close, &QPushButton::clicked, this,
            &CDialogCertificateViewer::slot_closedWindow);

    QTableWidget* table = ui->tableWidget;
    table->setColumnCount(2);
    table->verticalHeader()->setVisible(false);
    table->setHorizontalHeaderLabels({QCoreApplication::translate(kRowContext, "Certificate Field"),
                                      QCoreApplication::translate(kRowContext, "Field Value")});
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setStretchLastSection(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Sets an initial split of 30 and 70 percent of the table's width; for example, 600 pixels
    // gives 180 and 420.
    table->setColumnWidth(0, static_cast<int>(table->width() * 0.3));
    table->setColumnWidth(1, static_cast<int>(table->width() * 0.7));
}

CDialogCertificateViewer::~CDialogCertificateViewer()
{
    // The items are cleared while ui and its table still exist; ui is deleted last.
    ui->tableWidget->clear();
    ui->tableWidget->setRowCount(0);
    delete ui;
}

int CDialogCertificateViewer::showCertificate(const _common_cert_info* info)
{
    std::lock_guard<std::mutex> lock(g_mutex_viewCert);
    decodeCertificateDetail(info);
    QTableWidget* table = ui->tableWidget;
    // The row count is set first so that setItem fills existing rows; the table owns each cell
    // item.
    table->setRowCount(static_cast<int>(g_tableRows.size()));
    for (size_t i = 0; i < g_tableRows.size(); i++)
    {
        const int row = static_cast<int>(i);
        table->setItem(row, 0, new QTableWidgetItem(translateRowText(g_tableRows[i].first)));
        table->setItem(row, 1, valueItem(translateRowText(g_tableRows[i].second)));
    }
    return 0;
}

void CDialogCertificateViewer::slot_itemClicked(int row, int column)
{
    Q_UNUSED(column); // either cell of a row shows that row's value
    std::lock_guard<std::mutex> lock(g_mutex_viewCert);
    // A row without a value item leaves the box unchanged.
    const QTableWidgetItem* value = ui->tableWidget->item(row, 1);
    if (value != nullptr)
        ui->plainTextEdit->setPlainText(value->data(Qt::UserRole).toString());
}

void CDialogCertificateViewer::slot_closedWindow(bool checked)
{
    Q_UNUSED(checked);
    done(0);
}

unsigned int CDialogCertificateViewer::initDialogLanguage()
{
    ZVLog::WriteLog(0x1000, "CDialogCertificateViewer", __LINE__, "g_szLanguageQmFileName:%s",
                    g_szLanguageQmFileName);
    QTranslator translator;
    // A file that does not load leaves the form's texts untouched and returns 0x10000001.
    if (!translator.load(QString::fromLocal8Bit(g_szLanguageQmFileName)))
        return 0x10000001;
    QCoreApplication::installTranslator(&translator);
    // The translator is a local object, so it is removed before it goes out of scope at return.
    ui->retranslateUi(this);
    QCoreApplication::removeTranslator(&translator);
    return 0;
}
