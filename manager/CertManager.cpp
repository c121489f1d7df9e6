#include "CertManager.h"

#include "CertNameText.h"
#include "UKeyMainWindow.h"
#include "ZVTokenExp_fundef.h"

#include <mbedtls/x509_crt.h>

#include <memory>

namespace
{

// A parsed certificate, released when the owner goes.
struct ParsedCert
{
    mbedtls_x509_crt crt;
    ParsedCert(const unsigned char* der, unsigned long len)
    {
        mbedtls_x509_crt_init(&crt);
        // A certificate that does not parse stays empty and gives empty names.
        mbedtls_x509_crt_parse_der(&crt, der, len);
    }
    ~ParsedCert() { mbedtls_x509_crt_free(&crt); }
    ParsedCert(const ParsedCert&) = delete;
    ParsedCert& operator=(const ParsedCert&) = delete;
};

} // namespace

CCertManager::CCertManager(Ui::UKeyMainWindow* form, QWidget* parent) : QObject(parent), m_ui(form)
{
}

uint16_t CCertManager::GetCertName(const unsigned char* der, unsigned long derLen, char* subject,
                                   char* issuer, char* subject2)
{
    return GetCertName_linux(der, derLen, subject, issuer, subject2);
}

uint16_t CCertManager::GetCertName_linux(const unsigned char* der, unsigned long derLen,
                                         char* subject, char* issuer, char* subject2)
{
    if (der == nullptr || derLen == 0)
        return 0;
    ParsedCert cert(der, derLen);
    if (subject)
        certCommonName(certDnText(&cert.crt.subject).c_str(), subject, ZV_CERT_NAME_ROOM);
    if (issuer)
        certCommonName(certDnText(&cert.crt.issuer).c_str(), issuer, ZV_CERT_NAME_ROOM);
    if (subject2)
        certCommonName(certDnText(&cert.crt.subject).c_str(), subject2, ZV_CERT_NAME_ROOM);
    return 1;
}

uint64_t CCertManager::readCertFromMemByIndex(unsigned char* buffer, unsigned long* length,
                                              int index)
{
    if (buffer == nullptr || length == nullptr)
        return ~uint64_t(0);
    void* handle = nullptr;
    uint64_t result;
    try
    {
        if (auto* window = qobject_cast<UKeyMainWindow*>(g_hWndNew))
            window->getDeviceHandleBySelectedNode(&handle);
        if (handle == nullptr)
            return 0x10000004;
        uint64_t slot = 0;
        uint64_t slotLen = sizeof slot;
        result = pfn_ZVToken_GetDeviceAttr(handle, 4, &slot, &slotLen);
        if (result == 0)
        {
            uint64_t len = *length;
            result = ZVToken_ReadMemCertByIndex(slot, uint64_t(index), buffer, &len);
            *length = static_cast<unsigned long>(len);
        }
    }
    catch (...)
    {
        result = 0x10000002;
    }
    if (handle != nullptr)
        ZVToken_CloseDevice(handle);
    return result;
}

void x509_cn_gets_from_dn2(const char* dnText, char* name)
{
    if (dnText == nullptr || name == nullptr)
        return;
    certCommonName(dnText, name, ZV_CERT_NAME_ROOM);
}
