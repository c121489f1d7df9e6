#include "CertDnText.h"

#include "CertParsed.h"
#include "CommonCertInfo.h"

#include <mbedtls/oid.h>

#include <cstring>

namespace
{

// Control characters would reach the widgets and log lines raw; a NUL would
// end the C texts the callers keep.
bool isControl(uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

void appendCodePoint(std::string& out, uint32_t cp)
{
    if (isControl(cp) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    {
        out += '?';
    }
    else if (cp < 0x80)
    {
        out += static_cast<char>(cp);
    }
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at p (1 to 4) with its code point,
// or 0 when the bytes there are not one (stray continuation byte, overlong
// form, surrogate, beyond U+10FFFF, cut short).
size_t decodeUtf8(const unsigned char* p, size_t avail, uint32_t* cp)
{
    const unsigned char b0 = p[0];
    size_t len;
    uint32_t min;
    if (b0 < 0x80)
    {
        *cp = b0;
        return 1;
    }
    if ((b0 & 0xE0) == 0xC0)
    {
        len = 2;
        min = 0x80;
        *cp = b0 & 0x1F;
    }
    else if ((b0 & 0xF0) == 0xE0)
    {
        len = 3;
        min = 0x800;
        *cp = b0 & 0x0F;
    }
    else if ((b0 & 0xF8) == 0xF0)
    {
        len = 4;
        min = 0x10000;
        *cp = b0 & 0x07;
    }
    else
    {
        return 0;
    }
    if (avail < len)
        return 0;
    for (size_t i = 1; i < len; i++)
    {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        *cp = (*cp << 6) | (p[i] & 0x3F);
    }
    if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF))
        return 0;
    return len;
}

void appendUtf8Bytes(std::string& out, const unsigned char* p, size_t n)
{
    size_t i = 0;
    while (i < n)
    {
        uint32_t cp = 0;
        const size_t len = decodeUtf8(p + i, n - i, &cp);
        if (len == 0)
        {
            out += '?'; // one mark per byte that starts no valid sequence
            i++;
            continue;
        }
        appendCodePoint(out, cp);
        i += len;
    }
}

// BMPString: UTF-16 big-endian. Surrogate pairs are joined; a lone surrogate
// or an odd last byte gives '?'.
void appendBmpString(std::string& out, const unsigned char* p, size_t n)
{
    size_t i = 0;
    while (i + 1 < n)
    {
        uint32_t unit = (static_cast<uint32_t>(p[i]) << 8) | p[i + 1];
        i += 2;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n)
        {
            const uint32_t low = (static_cast<uint32_t>(p[i]) << 8) | p[i + 1];
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        appendCodePoint(out, unit);
    }
    if (i < n)
        out += '?';
}

// UniversalString: UCS-4 big-endian; a cut-off last unit gives '?'.
void appendUniversalString(std::string& out, const unsigned char* p, size_t n)
{
    size_t i = 0;
    for (; i + 3 < n; i += 4)
    {
        const uint32_t cp = (static_cast<uint32_t>(p[i]) << 24) |
                            (static_cast<uint32_t>(p[i + 1]) << 16) |
                            (static_cast<uint32_t>(p[i + 2]) << 8) | p[i + 3];
        appendCodePoint(out, cp);
    }
    if (i < n)
        out += '?';
}

void appendValue(std::string& out, const mbedtls_x509_buf& val)
{
    if (val.p == nullptr)
        return;
    switch (val.tag)
    {
    case MBEDTLS_ASN1_BMP_STRING:
        appendBmpString(out, val.p, val.len);
        break;
    case MBEDTLS_ASN1_UNIVERSAL_STRING:
        appendUniversalString(out, val.p, val.len);
        break;
    default:
        // UTF8String, and the byte strings (Printable, IA5, Teletex, ...),
        // whose ASCII is UTF-8 as well.
        appendUtf8Bytes(out, val.p, val.len);
        break;
    }
}

} // namespace

std::string CertInfo_DnText(const mbedtls_x509_name* dn)
{
    std::string out;
    bool merge = false;
    for (const mbedtls_x509_name* name = dn; name != nullptr; name = name->next)
    {
        // The head of an empty name (a certificate that did not parse) has no OID.
        if (name->oid.p == nullptr)
            continue;
        if (name != dn)
            out += merge ? " + " : ", ";
        const char* shortName = nullptr;
        if (mbedtls_oid_get_attr_short_name(&name->oid, &shortName) == 0 && shortName != nullptr)
            out += shortName;
        else
            out += "??";
        out += '=';
        appendValue(out, name->val);
        merge = name->next_merged != 0;
    }
    return out;
}

int CertInfo_DnTextFromDer(const unsigned char* der, size_t len, std::string* text)
{
    const CertNameParsed parsed(der, len);
    *text = parsed.result() == 0 ? CertInfo_DnText(parsed.name()) : std::string();
    return parsed.result();
}

std::string CertInfo_CommonName(const std::string& dnText)
{
    const size_t at = dnText.find("CN=");
    if (at == std::string::npos)
        return dnText;
    const size_t start = at + 3;
    const size_t comma = dnText.find(',', start);
    return dnText.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
}

void CertInfo_CopyName(const std::string& text, char* out, size_t room)
{
    if (out == nullptr || room == 0)
        return;
    size_t n = text.size() < room - 1 ? text.size() : room - 1;
    // Step back over continuation bytes so that a cut keeps whole characters.
    if (n < text.size())
    {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            n--;
    }
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

void x509_cn_gets_from_dn2(const char* dn, char* name)
{
    if (dn == nullptr || name == nullptr)
        return;
    CertInfo_CopyName(CertInfo_CommonName(dn), name, ZV_CERT_NAME_ROOM);
}
