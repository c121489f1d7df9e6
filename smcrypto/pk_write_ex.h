/*
 * Extended public-key encodings, labelled with the object identifier
 * 1.2.840.113549.1.9.63:
 *
 *   key type   pk_write_pubkey_ex              pk_write_pubkey_der_ex
 *   RSA        SEQUENCE { INTEGER 1,           SEQUENCE { OID 1.2.840.113549.1.9.63,
 *                OCTET STRING { RSAPublicKey } }          OCTET STRING { key bytes } }
 *   EC, SM2    0x04 || X || Y
 *
 * Both write backwards as the library's DER writers do and answer the number
 * of bytes written or a negative code: MBEDTLS_ERR_ASN1_BUF_TOO_SMALL when the
 * room runs out, MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE for any other key type
 * (EC-DH and ECDSA keys included), and the ASN.1 and point writers' codes.
 */
#ifndef ZV_PK_WRITE_EX_H
#define ZV_PK_WRITE_EX_H

#include <mbedtls/pk.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* Writes in front of *p (moved down), never below start. */
    int pk_write_pubkey_ex(unsigned char** p, unsigned char* start, const mbedtls_pk_context* key);
    /* The encoding ends at buf + size; it occupies the last (result) bytes. */
    int pk_write_pubkey_der_ex(const mbedtls_pk_context* key, unsigned char* buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
