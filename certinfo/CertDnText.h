// Distinguished names and common names as the key manager and the web bridge
// show them.
//
// The DN text has the library's layout, "short name=value" joined by ", " in
// certificate order (" + " inside a multi-valued RDN, "??" for an attribute the
// library cannot name), without escapes. Unlike mbedtls_x509_dn_gets, which
// turns every byte >= 0x7F into '?' and gives up on values of 256 bytes, the
// value is written as UTF-8 and whole: UTF8String and the byte strings as they
// are, BMPString (UTF-16BE) and UniversalString (UCS-4BE) converted; only
// control characters and bytes that are not valid UTF-8 become '?'. The text
// therefore never holds a NUL and is always valid UTF-8.
#pragma once

#include <mbedtls/x509.h>

#include <cstddef>
#include <string>

// The DN text of a parsed name (a certificate's subject or issuer).
std::string CertInfo_DnText(const mbedtls_x509_name* dn);

// Parses a DER Name (the SEQUENCE of RDNs) and writes its DN text. 0 and the
// text, or the library's negative code and an empty text.
int CertInfo_DnTextFromDer(const unsigned char* der, size_t len, std::string* text);

// The common-name rule: the text after the first "CN=" up to the next ',' (or
// the end); the whole text when it holds no "CN=".
std::string CertInfo_CommonName(const std::string& dnText);

// Copies text into out (room bytes, room > 0) with a terminator, cut to fit
// without splitting a UTF-8 sequence.
void CertInfo_CopyName(const std::string& text, char* out, size_t room);

// The common-name rule from one DN text into a 260-byte output; nothing when
// either pointer is null.
void x509_cn_gets_from_dn2(const char* dn, char* name);
