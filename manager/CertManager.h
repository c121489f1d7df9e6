// The key manager's certificate operations: the names and validity dates of a
// DER certificate (the texts come from certinfo/, which the web bridge
// shares), the reading of a certificate back from the token kernel's memory
// store for the key of the selected tree node, and the certificate viewer.
#pragma once

#include "CommonCertInfo.h"

#include <QObject>

#include <cstdint>
#include <ctime>

class QWidget;
namespace Ui
{
class UKeyMainWindow;
}

class CCertManager : public QObject
{
    Q_OBJECT
public:
    CCertManager(Ui::UKeyMainWindow* form, QWidget* parent = nullptr);

    // The common names of the subject (first and third output) and of the
    // issuer (second); each output may be null and gets at most 259 bytes.
    // 0 for no input (no output touched), else 1; a certificate that does not
    // parse gives empty names. Safe on any thread.
    static uint16_t GetCertName(const unsigned char* der, unsigned long derLen, char* subject,
                                char* issuer, char* subject2);
    static uint16_t GetCertName_linux(const unsigned char* der, unsigned long derLen, char* subject,
                                      char* issuer, char* subject2);
    // Validity start and end in UTC+8 wall-clock time (full year in tm_year,
    // month 1 to 12 in tm_mon); 1.
    static uint16_t GetCertExpireDate(const unsigned char* der, unsigned long derLen,
                                      struct tm* notBefore, struct tm* notAfter);
    static uint16_t GetCertExpireDate_linux(const unsigned char* der, unsigned long derLen,
                                            struct tm* notBefore, struct tm* notAfter);

    // The certificate at memory index `index` of the selected node's key into
    // buffer (room 4096), *length in and out. All ones for a null buffer or
    // length, 0x10000004 when no key is selected or it does not open,
    // 0x10000002 for an exception, else the token kernel's code. GUI thread.
    static uint64_t readCertFromMemByIndex(unsigned char* buffer, unsigned long* length, int index);

    // The viewer for the selected certificate node, modal. With nothing
    // selected a warning box says so; a certificate that cannot be read shows
    // the rows of an empty one.
    void clickedViewCert();
    // The viewer for one record, modal; 1.
    static uint16_t ShowCert_linux(const _common_cert_info* info);

private:
    Ui::UKeyMainWindow* m_ui;
};
