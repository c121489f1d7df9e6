/*
 * Parses one DER Name into a head element that the object owns. The parser's later elements are
 * freed on failure and again in the destructor. The outer SEQUENCE tag is read first, so
 * mbedtls_x509_get_name sees only the RDNs, bounded by the sequence's length.
 */
#include "CertParsed.h"

#include <mbedtls/asn1.h>
#include <mbedtls/platform.h>

#include <cstring>

namespace
{

// The head element is the caller's; every later one the parser allocated.
void freeNameChain(mbedtls_x509_name* head)
{
    mbedtls_x509_name* cur = head->next;
    while (cur != nullptr)
    {
        mbedtls_x509_name* next = cur->next;
        mbedtls_free(cur);
        cur = next;
    }
    // Zeroing the head empties the chain. After a failed parse has freed it, the destructor's
    // second call then frees nothing.
    std::memset(head, 0, sizeof *head);
}

} // namespace

CertNameParsed::CertNameParsed(const unsigned char* der, size_t len)
{
    std::memset(&m_name, 0, sizeof m_name);
    if (der == nullptr)
    {
        m_ret = MBEDTLS_ERR_X509_BAD_INPUT_DATA;
        return;
    }
    unsigned char* p = const_cast<unsigned char*>(der);
    size_t seqLen = 0;
    m_ret = mbedtls_asn1_get_tag(&p, der + len, &seqLen,
                                 MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    if (m_ret == 0)
        m_ret = mbedtls_x509_get_name(&p, p + seqLen, &m_name);
    if (m_ret != 0)
        freeNameChain(&m_name); // whatever the parser chained before it failed
}

CertNameParsed::~CertNameParsed()
{
    freeNameChain(&m_name);
}
