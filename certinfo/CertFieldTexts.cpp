/*
 * Turns single fields of a parsed certificate into display strings. The version, serial and
 * signature-algorithm texts use the library's writers into 1024-byte buffers, and removeChar then
 * strips the serial's colons in place. The public key is written as upper-case hex through
 * appendMpiHex. RSA keys go through the library's accessor and every other key type through
 * sm_pk_ec.
 */
#include "CertFieldTexts.h"

#include "sm_hooks.h"

#include <mbedtls/bignum.h>
#include <mbedtls/rsa.h>

#include <cstdio>
#include <vector>

namespace
{

// The library writes its texts into buffers of this size, cutting at 1023.
const size_t kTextRoom = 1024;

void appendMpiHex(std::string& out, const mbedtls_mpi& x)
{
    const size_t size = mbedtls_mpi_size(&x);
    // The number is written big-endian into a buffer rounded up to 8-byte words, so the front
    // fills with zeros. For example, the exponent 65537 is 3 bytes, is padded to 8, and gives
    // "0000000000010001".
    const size_t padded = (size + 7) / 8 * 8;
    // A zero-valued number has size 0 and adds nothing.
    if (padded == 0)
        return;
    std::vector<unsigned char> bytes(padded);
    // If the write fails, nothing is appended for this number.
    if (mbedtls_mpi_write_binary(&x, bytes.data(), bytes.size()) != 0)
        return;
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char b : bytes)
    {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
}

} // namespace

std::string CertInfo_VersionText(const mbedtls_x509_crt& crt)
{
    char text[32];
    // The version is printed in hex, so version 3 gives "V3\n".
    std::snprintf(text, sizeof text, "V%lx\n", static_cast<unsigned long>(crt.version));
    return text;
}

int removeChar(char* text, int c)
{
    if (text == nullptr || text[0] == '\0')
    {
        std::printf("输入字符串为空\n");
        std::fflush(stdout);
        return 0;
    }
    char* out = text;
    // Two pointers compact the text in place, so "0A:1B" becomes "0A1B" and the function returns
    // 4.
    for (const char* in = text; *in != '\0'; in++)
    {
        if (*in != static_cast<char>(c))
            *out++ = *in;
    }
    *out = '\0';
    return static_cast<int>(out - text);
}

std::string CertInfo_SerialText(const mbedtls_x509_crt& crt)
{
    char text[kTextRoom] = {0};
    // On a writer error the text is empty, so removeChar prints its message.
    if (mbedtls_x509_serial_gets(text, sizeof text, &crt.serial) < 0)
        text[0] = '\0';
    removeChar(text, ':');
    return text;
}

std::string CertInfo_SigAlgText(const mbedtls_x509_crt& crt)
{
    char text[kTextRoom] = {0};
    if (mbedtls_x509_sig_alg_gets(text, sizeof text, &crt.sig_oid, crt.sig_pk, crt.sig_md,
                                  crt.sig_opts) < 0)
        text[kTextRoom - 1] = '\0';
    return text;
}

std::string CertInfo_PublicKeyText(const mbedtls_x509_crt& crt)
{
    std::string out;
    const mbedtls_pk_context* pk = &crt.pk;
    if (mbedtls_pk_get_type(pk) == MBEDTLS_PK_NONE)
        return out;
    // Both RSA and RSASSA-PSS keys hold an RSA context.
    if (mbedtls_pk_get_type(pk) == MBEDTLS_PK_RSA ||
        mbedtls_pk_get_type(pk) == MBEDTLS_PK_RSASSA_PSS)
    {
        const mbedtls_rsa_context* rsa = mbedtls_pk_rsa(*pk);
        if (rsa != nullptr)
        {
            appendMpiHex(out, rsa->N);
            appendMpiHex(out, rsa->E);
        }
        return out;
    }
    // A null result from sm_pk_ec leaves the text empty.
    const mbedtls_ecp_keypair* ec = sm_pk_ec(pk);
    if (ec != nullptr)
    {
        appendMpiHex(out, ec->Q.X);
        appendMpiHex(out, ec->Q.Y);
    }
    return out;
}
