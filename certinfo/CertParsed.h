// Parsed certificates and names that free themselves.
//
// CertParsed: one X.509 certificate. A certificate that does not
// parse is kept as the empty (all-zero) structure the library leaves behind, so
// that callers show the texts of an empty certificate instead of failing.
#pragma once

#include <mbedtls/x509.h>
#include <mbedtls/x509_crt.h>

#include <cstddef>

class CertParsed
{
public:
    // der may be null; len counts from the start of der (bytes behind the
    // certificate's own DER length are ignored by the parser).
    CertParsed(const unsigned char* der, size_t len)
    {
        mbedtls_x509_crt_init(&m_crt);
        m_ret = der != nullptr ? mbedtls_x509_crt_parse_der(&m_crt, der, len)
                               : MBEDTLS_ERR_X509_BAD_INPUT_DATA;
    }
    ~CertParsed() { mbedtls_x509_crt_free(&m_crt); }
    CertParsed(const CertParsed&) = delete;
    CertParsed& operator=(const CertParsed&) = delete;

    const mbedtls_x509_crt& crt() const { return m_crt; }
    // 0 when the certificate parsed, else the library's code.
    int result() const { return m_ret; }

private:
    mbedtls_x509_crt m_crt;
    int m_ret;
};

// One DER Name (the SEQUENCE of RDNs), as a certificate's subject or issuer
// holds it. A name that does not parse is empty.
class CertNameParsed
{
public:
    CertNameParsed(const unsigned char* der, size_t len);
    ~CertNameParsed();
    CertNameParsed(const CertNameParsed&) = delete;
    CertNameParsed& operator=(const CertNameParsed&) = delete;

    const mbedtls_x509_name* name() const { return &m_name; }
    // 0 when the name parsed, else the library's code.
    int result() const { return m_ret; }

private:
    mbedtls_x509_name m_name;
    int m_ret;
};
