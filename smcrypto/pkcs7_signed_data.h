/*
 * The signedData content of a PKCS#7 / GM/T 0010 ContentInfo and its
 * SignerInfos.
 */
#ifndef ZV_PKCS7_SIGNED_DATA_H
#define ZV_PKCS7_SIGNED_DATA_H

#include "pkcs7.h"

#include <mbedtls/x509_crl.h>
#include <mbedtls/x509_crt.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* One algorithm; a list node. */
    typedef struct pkcs7_algorithm
    {
        int md_type; /* the library's digest type, 0 = none */
        int pk_type; /* the library's public-key type, 0 = none */
        struct pkcs7_algorithm* next;
    } pkcs7_algorithm;

    /* One SignerInfo; a list. */
    typedef struct pkcs7_signer_info
    {
        mbedtls_asn1_buf raw;        /* own copy of the SignerInfo SEQUENCE */
        int version;                 /* 1 after a successful parse */
        pkcs7_algorithm alg;         /* digest and key type (next unused) */
        mbedtls_asn1_buf issuer_raw; /* the issuer Name, whole, inside raw */
        mbedtls_x509_name issuer;    /* parsed issuer; further elements owned */
        mbedtls_asn1_buf serial;     /* serial number's content bytes, inside raw */
        mbedtls_asn1_buf enc_digest; /* encryptedDigest bytes, inside raw */
        struct pkcs7_signer_info* next;
    } pkcs7_signer_info;

    typedef struct
    {
        mbedtls_asn1_buf raw;              /* own copy of the SignedData SEQUENCE */
        int version;                       /* 1 after a successful parse */
        pkcs7_algorithm digest_algorithms; /* head of the digestAlgorithms list */
        pkcs7_context* content_info;       /* the encapsulated ContentInfo; owned */
        mbedtls_x509_crt certs;            /* from [0]; the first certificate only */
        mbedtls_x509_crl crls;             /* from [1]; the first CRL only */
        int signer_count;
        pkcs7_signer_info* signer_infos; /* always set after a successful parse */
    } pkcs7_signed_data;

    void pkcs7_signed_data_init(pkcs7_signed_data* sd);
    /* Reads one SignedData SEQUENCE that ends exactly at end. */
    int pkcs7_signed_data_parse(unsigned char** p, const unsigned char* end, pkcs7_signed_data* sd);
    void pkcs7_signed_data_free(pkcs7_signed_data* sd);

    void pkcs7_signer_info_init(pkcs7_signer_info* si);
    /* Reads one SignerInfo SEQUENCE that ends exactly at end. */
    int pkcs7_signer_info_parse(unsigned char** p, const unsigned char* end, pkcs7_signer_info* si);
    /* Releases this SignerInfo only, not the ones linked after it. */
    void pkcs7_signer_info_free(pkcs7_signer_info* si);

    /* Sets the digest and/or key type an algorithm identifier names; 0 or
     * MBEDTLS_ERR_PKCS7_INVALID_ALG (nothing written). */
    int get_algos_type(pkcs7_algorithm* alg, const mbedtls_asn1_buf* oid);

#ifdef __cplusplus
}
#endif

#endif
