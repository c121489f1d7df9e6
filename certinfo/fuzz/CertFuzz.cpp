// Fuzz entry for the decoders that read outside bytes: a DER Name or a whole
// certificate (as a token or a web page's key hands it over) through every
// text the key manager and the web bridge show.
//
// The first input byte picks the road: even, the rest is a DER Name; odd, the
// rest is a certificate's DER. Every DN text must come out clean: feeding it
// back through the writer as a UTF8String value must give it back unchanged
// (no NUL, no control character, no invalid UTF-8 survives the writer). And
// where the library's own writer has nothing to mend (plain ASCII values
// without the characters it escapes, under its 256-byte limit), both texts
// must be the same.
#include "CertDecoder.h"
#include "CertDnText.h"
#include "CertParsed.h"

#include <mbedtls/oid.h>

#include <cstdlib>
#include <cstring>

namespace
{

void checkClean(const std::string& text)
{
    static const unsigned char cnOid[] = {0x55, 0x04, 0x03};
    mbedtls_x509_name name;
    std::memset(&name, 0, sizeof name);
    name.oid.tag = MBEDTLS_ASN1_OID;
    name.oid.p = const_cast<unsigned char*>(cnOid);
    name.oid.len = sizeof cnOid;
    name.val.tag = MBEDTLS_ASN1_UTF8_STRING;
    name.val.p = reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()));
    name.val.len = text.size();
    if (CertInfo_DnText(&name) != "CN=" + text)
        std::abort();
}

bool libraryWritesAlike(const mbedtls_x509_name* dn)
{
    for (const mbedtls_x509_name* n = dn; n != nullptr; n = n->next)
    {
        if (n->oid.p == nullptr)
            continue;
        if (n->val.tag == MBEDTLS_ASN1_BMP_STRING || n->val.tag == MBEDTLS_ASN1_UNIVERSAL_STRING ||
            n->val.len >= MBEDTLS_X509_MAX_DN_NAME_SIZE)
            return false;
        for (size_t i = 0; i < n->val.len; i++)
        {
            const unsigned char c = n->val.p[i];
            if (c < 0x20 || c > 0x7E || std::strchr(",=+<>#;\"\\", c) != nullptr)
                return false;
        }
    }
    return true;
}

void checkAgainstLibrary(const mbedtls_x509_name* dn, const std::string& text)
{
    if (!libraryWritesAlike(dn))
        return;
    static char buf[16384];
    buf[0] = '\0'; // the library writes nothing at all for an empty name
    if (mbedtls_x509_dn_gets(buf, sizeof buf, dn) >= 0 && text != buf)
        std::abort();
}

void checkName(const std::string& dn)
{
    checkClean(dn);
    char out[ZV_CERT_NAME_ROOM];
    std::memset(out, 'x', sizeof out);
    x509_cn_gets_from_dn2(dn.c_str(), out);
    if (std::memchr(out, '\0', sizeof out) == nullptr)
        std::abort();
    checkClean(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned char* body = data + 1;
    const size_t len = size - 1;

    if ((data[0] & 1) == 0)
    {
        const CertNameParsed parsed(body, len);
        std::string dn;
        if (CertInfo_DnTextFromDer(body, len, &dn) != parsed.result())
            std::abort();
        if (parsed.result() == 0)
        {
            checkName(dn);
            checkAgainstLibrary(parsed.name(), dn);
        }
        return 0;
    }

    // The record is 4.6 KB: keep it off the fuzzer's stack frames.
    static _common_cert_info info;
    std::memset(&info, 0, sizeof info);
    const size_t n = len < sizeof info.pbCert ? len : sizeof info.pbCert;
    std::memcpy(info.pbCert, body, n);
    info.ulCertLen = len; // may exceed the area; the decoders must clamp it

    for (const CertRow& row : CertInfo_DecodeRows(&info))
    {
        if (row.first == "Issuer" || row.first == "Subject")
            checkName(row.second);
    }
    const CertBridgeTexts texts = CertInfo_DecodeForBridge(&info);
    checkName(texts.strCertDN);
    const CertParsed parsed(info.pbCert, n);
    checkAgainstLibrary(&parsed.crt().subject, texts.strCertDN);

    // Left untouched when there are no DER bytes.
    char subject[ZV_CERT_NAME_ROOM] = "";
    char issuer[ZV_CERT_NAME_ROOM] = "";
    CertInfo_GetCertName(info.pbCert, static_cast<unsigned long>(n), subject, issuer, nullptr);
    checkClean(subject);
    checkClean(issuer);
    struct tm from, to;
    CertInfo_GetCertExpireDate(info.pbCert, static_cast<unsigned long>(n), &from, &to);
    return 0;
}
