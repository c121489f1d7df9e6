/*
 * Decodes a certificate record or bare DER bytes into the texts that the certificate viewer and
 * the web bridge show. Each entry point builds its own CertParsed on the stack, which parses once
 * and frees the structure when the call returns. It then hands the parsed structure to the
 * field-text, DN-text and date helpers and copies their strings out. The record-based entry points
 * clamp the record's length with derLength before parsing. A certificate that fails to parse still
 * yields texts, taken from the all-zero structure.
 */
#include "CertDecoder.h"

#include "CertDates.h"
#include "CertDnText.h"
#include "CertFieldTexts.h"
#include "CertParsed.h"

namespace
{

// The record's own length field is outside data (a token's answer, a web
// page's export): never read past the record's DER area.
size_t derLength(const _common_cert_info* info)
{
    // For example, a length of 5000 gives 4096, and 300 gives 300.
    return info->ulCertLen < ZV_CERT_DER_ROOM ? static_cast<size_t>(info->ulCertLen)
                                              : ZV_CERT_DER_ROOM;
}

} // namespace

std::vector<CertRow> CertInfo_DecodeRows(const _common_cert_info* info)
{
    std::vector<CertRow> rows;
    if (info == nullptr)
        return rows;
    // The crt reference is valid only while parsed lives. The rows hold their own strings, so
    // nothing refers to parsed after the return.
    const CertParsed parsed(info->pbCert, derLength(info));
    const mbedtls_x509_crt& crt = parsed.crt();

    rows.emplace_back("Version", CertInfo_VersionText(crt));
    rows.emplace_back("Serial Number", CertInfo_SerialText(crt));
    rows.emplace_back("Signature Algorithm", CertInfo_SigAlgText(crt));
    rows.emplace_back("Issuer", CertInfo_DnText(&crt.issuer));
    rows.emplace_back("Effective Date", CertInfo_ViewerDateText(getNotBeforTime(&crt)));
    rows.emplace_back("Expiry Date", CertInfo_ViewerDateText(getNotAfterTime(&crt)));
    rows.emplace_back("Subject", CertInfo_DnText(&crt.subject));
    // A structure without a key type gets no key row, as after a failed parse. That gives seven
    // rows instead of eight.
    if (mbedtls_pk_get_type(&crt.pk) != MBEDTLS_PK_NONE)
        rows.emplace_back("Detail Public Key Info", CertInfo_PublicKeyText(crt));
    return rows;
}

CertBridgeTexts CertInfo_DecodeForBridge(const _common_cert_info* info)
{
    CertBridgeTexts texts;
    if (info == nullptr)
        return texts;
    const CertParsed parsed(info->pbCert, derLength(info));
    const mbedtls_x509_crt& crt = parsed.crt();
    texts.strCertSN = CertInfo_SerialText(crt);
    // The bridge shows only the validity start, formatted without the viewer's leading blank.
    texts.strCertDate = CertInfo_BridgeDateText(getNotBeforTime(&crt));
    texts.strCertDN = CertInfo_DnText(&crt.subject);
    return texts;
}

unsigned short CertInfo_GetCertName(const unsigned char* der, unsigned long len, char* subject,
                                    char* issuer, char* subject2)
{
    // The function returns 0 here before any output is written. Non-null bytes that fail to parse
    // still return 1, with empty names.
    if (der == nullptr || len == 0)
        return 0;
    const CertParsed parsed(der, len);
    const mbedtls_x509_crt& crt = parsed.crt();
    // Each name comes from its DN text, narrowed by the common-name rule and then cut to 260 bytes
    // without splitting a UTF-8 sequence.
    if (subject != nullptr)
        CertInfo_CopyName(CertInfo_CommonName(CertInfo_DnText(&crt.subject)), subject,
                          ZV_CERT_NAME_ROOM);
    if (issuer != nullptr)
        CertInfo_CopyName(CertInfo_CommonName(CertInfo_DnText(&crt.issuer)), issuer,
                          ZV_CERT_NAME_ROOM);
    if (subject2 != nullptr)
        CertInfo_CopyName(CertInfo_CommonName(CertInfo_DnText(&crt.subject)), subject2,
                          ZV_CERT_NAME_ROOM);
    return 1;
}

unsigned short CertInfo_GetCertExpireDate(const unsigned char* der, unsigned long len,
                                          struct tm* notBefore, struct tm* notAfter)
{
    // There is no null or length check: CertParsed records bad input for null DER. The dates are
    // then those of the zeroed structure's times.
    const CertParsed parsed(der, len);
    if (notBefore != nullptr)
        *notBefore = getNotBeforTime(&parsed.crt());
    if (notAfter != nullptr)
        *notAfter = getNotAfterTime(&parsed.crt());
    return 1;
}
