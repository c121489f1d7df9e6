/*
 * PKCS#7 (RFC 2315) and GM/T 0010 messages: parsing of a DER ContentInfo of
 * type data or signedData, and verification of signed data over its attached
 * content or over content given separately (detached).
 *
 * Verification checks each signer's signature with the public key of the
 * certificate in the message whose serial number equals the signer's; it does
 * not validate that certificate (no chain, validity period, issuer or CRL).
 *
 * Signers whose certificate key lies on the SM2 curve are verified over
 * e = SM3(Z || content), Z taken with the default user ID "1234567812345678",
 * and their encryptedDigest must be the raw 64-byte r || s that the SM2 key
 * type verifies: a DER-encoded SM2 signature is refused with
 * MBEDTLS_ERR_PKCS7_VERIFY_FAILED. RSA signers are verified over the digest
 * of the content with the signer's digest algorithm.
 *
 * Signed data nested inside signed data is followed at most
 * PKCS7_MAX_SIGNED_DEPTH levels deep; deeper nesting is a format error.
 *
 * Every record keeps its own copy of the bytes it was parsed from, so the
 * caller's buffer may be released once pkcs7_parse returns.
 */
#ifndef ZV_PKCS7_H
#define ZV_PKCS7_H

#include <mbedtls/asn1.h>
#include <mbedtls/md.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* Codes in the range of the library's X.509 module; its error-text function
 * reports them with the texts of the X.509 codes of the same values. */
#define MBEDTLS_ERR_PKCS7_INVALID_FORMAT -0x2180 /* most ASN.1 failures add their code */
#define MBEDTLS_ERR_PKCS7_INVALID_VERSION -0x2200
#define MBEDTLS_ERR_PKCS7_INVALID_ALG -0x2300
#define MBEDTLS_ERR_PKCS7_VERIFY_FAILED -0x2500
#define MBEDTLS_ERR_PKCS7_BAD_INPUT_DATA -0x2580
#define MBEDTLS_ERR_PKCS7_MALLOC_FAILED -0x2600

/* Levels of signedData inside signedData that a parse follows. */
#define PKCS7_MAX_SIGNED_DEPTH 4

    enum
    {
        PKCS7_TYPE_NONE = 0,
        PKCS7_TYPE_DATA = 1,
        PKCS7_TYPE_SIGNED_DATA = 2
    };

    /* A ContentInfo. */
    typedef struct pkcs7_context
    {
        mbedtls_asn1_buf raw; /* own copy of the DER parsed (tag left 0) */
        int type;             /* PKCS7_TYPE_* */
        void* content;        /* pkcs7_data or pkcs7_signed_data by type; owned */
    } pkcs7_context;

    void pkcs7_init(pkcs7_context* ctx);
    /* 0 or a code; a failed parse leaves the context released and reset. */
    int pkcs7_parse(pkcs7_context* ctx, const unsigned char* buf, size_t buflen);
    void pkcs7_free(pkcs7_context* ctx);

    int pkcs7_get_type(const pkcs7_context* ctx);
    /* 0 and the number of SignerInfos; MBEDTLS_ERR_PKCS7_INVALID_FORMAT when
     * the context holds no signed data. */
    int pkcs7_get_singer_info_count(const pkcs7_context* ctx, int* count);
    /* For signed data encapsulating data: 1 when that data carries content
     * bytes, 2 when it is empty (a detached signature). 0 for anything else,
     * signed data encapsulating signed data included. */
    int pkcs7_get_signed_data_content_type(const pkcs7_context* ctx);

    /* Verifies every signer over the encapsulated data's content. */
    int pkcs7_verify_signed_data(const pkcs7_context* ctx);
    /* Verifies every signer over the given content. */
    int pkcs7_verify_signed_data_detached(const pkcs7_context* ctx, const unsigned char* content,
                                          size_t len);

    /* One-shot digest through the digest layer: 0 or its set-up code. */
    int hash_msg(const mbedtls_md_info_t* md_info, const unsigned char* input, size_t ilen,
                 unsigned char* output);

#ifdef __cplusplus
}
#endif

#endif
