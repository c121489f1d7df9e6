// The certificate viewer: one certificate as a two-column table of fields and
// values, and below it a read-only box with the value of the row last clicked.
// Modal; the certificate manager creates one per showing.
#pragma once

#include "CommonCertInfo.h"

#include <QDialog>
#include <QString>

#include <mutex>
#include <utility>
#include <vector>

namespace Ui
{
class Dialog_Cert_Viewer;
}

// The rows of the certificate shown last: (field name, value), display order.
extern std::vector<std::pair<QString, QString>> g_tableRows;
// Held while rows are decoded into the table and while a click copies a value.
extern std::mutex g_mutex_viewCert;

// Appends one row; a null value gives an empty text.
void pushBackContainer(const QString& fieldName, const char* value);
// Decodes the record's certificate into g_tableRows.
void decodeCertificateDetail(const _common_cert_info* info);

class CDialogCertificateViewer : public QDialog
{
    Q_OBJECT

public:
    explicit CDialogCertificateViewer(QWidget* parent = nullptr);
    ~CDialogCertificateViewer() override;

    // Decodes the certificate into the table; 0.
    int showCertificate(const _common_cert_info* info);
    // Loads the current translation file for this dialog alone: 0, or
    // 0x10000001 when the file does not load.
    unsigned int initDialogLanguage();

public slots:
    void slot_itemClicked(int row, int column);
    void slot_closedWindow(bool checked);

private:
    Ui::Dialog_Cert_Viewer* ui;
};
