// Certificate lookup and decoding for web pages: GetCertDN, GetCertSN and
// GetCertNA find the certificate on the first key themselves.
#include "ZVWebSocketServer.h"

#include "CertDates.h"
#include "CertDnText.h"
#include "CertFieldTexts.h"
#include "CertParsed.h"
#include "CommonCertInfo.h"
#include "SkfFunctions.h"
#include "WebBridgeLog.h"

#include <cstring>
#include <memory>

QString ZVWebSocketServer::findCertificate()
{
    unsigned char devices[kNameListSize + 1];
    unsigned char containers[kNameListSize + 1];
    memset(devices, 0, sizeof devices);
    memset(containers, 0, sizeof containers);
    ULONG devSize = 0, containerSize = 0;
    HAPPLICATION application = nullptr;
    DEVHANDLE device = nullptr;

    if (!enumDev(devices, &devSize))
        return QStringLiteral("枚举设备失败");
    // What this lookup opens is its own: closed on every way out, so that
    // repeated lookups do not pile up connections on the key. Closing an
    // application or a connection releases those handles only and leaves the
    // application's security state alone (clearing it is a call of its own,
    // which the bridge never makes): the handles CheckToken holds, and a PIN
    // verified through them, stay as they are.
    struct Opened
    {
        HAPPLICATION& application;
        DEVHANDLE& device;
        ~Opened() { ZVWebSocketServer::closeHandles(application, device); }
    } opened{application, device};

    if (!openApplication(reinterpret_cast<const char*>(devices), containers, &containerSize,
                         &application, &device))
        return QStringLiteral("打开应用失败");

    QString status = QStringLiteral("没有可用容器");
    const size_t size = std::min(static_cast<size_t>(containerSize), size_t(kNameListSize));
    if (size == 0 || containers[0] == '\0')
        return status;

    WEBBRIDGE_LOG("SKF_EnumContainer Containers:\n");
    size_t pos = 0;
    for (int number = 1; pos < size && containers[pos] != '\0'; ++number)
    {
        const char* name = reinterpret_cast<const char*>(containers) + pos;
        const size_t len = strnlen(name, size - pos);
        // A last name that the library did not end is ended by the spare
        // zero byte behind the list.
        WEBBRIDGE_LOG("%d. %s\n", number, name);
        status = QStringLiteral("success");
        if (!exportCertificate(application, name, true) &&
            !exportCertificate(application, name, false))
            status = QStringLiteral("没有可用证书");
        pos += len + 1;
    }
    return status;
}

bool ZVWebSocketServer::exportCertificate(HAPPLICATION hApplication, const char* containerName,
                                          bool signFlag)
{
    const char* kind = signFlag ? "SignCert" : "Exchange";
    WEBBRIDGE_LOG("Open Container Name %s", containerName);
    HCONTAINER container = nullptr;
    ULONG rv = SKF_OpenContainer(hApplication, const_cast<LPSTR>(containerName), &container);
    if (rv != SAR_OK)
    {
        WEBBRIDGE_LOG("SKF_OpenContainer failed: 0x%08X\n", rv);
        return false;
    }
    WEBBRIDGE_LOG("SKF_OpenContainer success");

    ULONG certLen = 0;
    rv = SKF_ExportCertificate(container, signFlag ? TRUE : FALSE, nullptr, &certLen);
    if (rv != SAR_OK)
        WEBBRIDGE_LOG("SKF_ExportCertificate %s failed: 0x%08X", kind, rv);
    else
        WEBBRIDGE_LOG("SKF_ExportCertificate %s success, ulCertLen=%d", kind, int(certLen));

    bool result = false;
    if (certLen <= kCertBufferSize)
    {
        std::unique_ptr<_common_cert_info> info(new _common_cert_info());
        static_assert(sizeof info->pbCert == kCertBufferSize, "export buffer is the DER area");
        certLen = kCertBufferSize;
        rv = SKF_ExportCertificate(container, signFlag ? TRUE : FALSE, info->pbCert, &certLen);
        if (rv != SAR_OK)
            WEBBRIDGE_LOG("SKF_ExportCertificate %s failed: 0x%08X\n", kind, rv);
        else
        {
            WEBBRIDGE_LOG("SKF_ExportCertificate %s success", kind);
            info->ulCertLen = kCertBufferSize;
            result = decodeCertificate(info.get());
        }
    }

    rv = SKF_CloseContainer(container);
    if (rv != SAR_OK)
    {
        WEBBRIDGE_LOG("SKF_CloseContainer failed: 0x%08X\n", rv);
        result = false;
    }
    else
        WEBBRIDGE_LOG("SKF_CloseContainer success\n");
    return result;
}

bool ZVWebSocketServer::decodeCertificate(_common_cert_info* certInfo)
{
    // A certificate that does not parse is no certificate: the texts of an
    // earlier one stay, and the export counts as failed.
    const CertParsed cert(certInfo->pbCert, static_cast<size_t>(certInfo->ulCertLen));
    if (cert.result() != 0)
    {
        WEBBRIDGE_LOG("x509_crt_parse_der failed: -0x%04X", unsigned(-cert.result()));
        return false;
    }
    m_strCertSN = QString::fromStdString(CertInfo_SerialText(cert.crt()));
    m_strCertDate = QString::fromStdString(CertInfo_BridgeDateText(getNotBeforTime(&cert.crt())));
    // UTF-8 and whole, so that Chinese names reach the page readable.
    m_strCertDN = QString::fromStdString(CertInfo_DnText(&cert.crt().subject));
    return true;
}

void ZVWebSocketServer::decodeCertificateDetail(_common_cert_info* certInfo)
{
    decodeCertificate(certInfo);
}

void ZVWebSocketServer::removeChar(char* text, char c)
{
    ::removeChar(text, static_cast<unsigned char>(c));
}

struct tm getNotBeforTimeNew(const mbedtls_x509_crt* cert)
{
    return getNotBeforTime(cert);
}

struct tm getNotAfterTimeNew(const mbedtls_x509_crt* cert)
{
    return getNotAfterTime(cert);
}

struct tm ASN1_UTCTIME_get_tm_New(const mbedtls_x509_time* time)
{
    return ASN1_UTCTIME_get_tm(time);
}
