// The key manager's certificate operations: the names of a DER certificate and
// the reading of a certificate back from the token kernel's memory store for
// the key of the selected tree node.
#pragma once

#include <QObject>

#include <cstdint>

class QWidget;
namespace Ui
{
class UKeyMainWindow;
}

// Room of each name output: 259 characters and a terminator.
#define ZV_CERT_NAME_ROOM 260

class CCertManager : public QObject
{
    Q_OBJECT
public:
    CCertManager(Ui::UKeyMainWindow* form, QWidget* parent = nullptr);

    // The common names of the subject (first and third output) and of the
    // issuer (second); each output may be null and gets at most 259
    // characters. 0 for no input (no output touched), else 1; a certificate
    // that does not parse gives empty names. Safe on any thread.
    static uint16_t GetCertName(const unsigned char* der, unsigned long derLen, char* subject,
                                char* issuer, char* subject2);
    static uint16_t GetCertName_linux(const unsigned char* der, unsigned long derLen, char* subject,
                                      char* issuer, char* subject2);

    // The certificate at memory index `index` of the selected node's key into
    // buffer (room 4096), *length in and out. All ones for a null buffer or
    // length, 0x10000004 when no key is selected or it does not open,
    // 0x10000002 for an exception, else the token kernel's code. GUI thread.
    static uint64_t readCertFromMemByIndex(unsigned char* buffer, unsigned long* length, int index);

private:
    Ui::UKeyMainWindow* m_ui;
};

// The common-name rule on a distinguished-name text; nothing when either
// pointer is null. name has room for ZV_CERT_NAME_ROOM bytes.
void x509_cn_gets_from_dn2(const char* dnText, char* name);
