/*
 * Extended public-key writers: RSA keys in a versioned wrapper, EC and SM2
 * keys as their bare point, the whole labelled with 1.2.840.113549.1.9.63.
 */
#include "pk_write_ex.h"
#include "sm_hooks_internal.h"

#include <mbedtls/asn1write.h>
#include <mbedtls/ecp.h>
#include <mbedtls/rsa.h>

#include <string.h>

/* 1.2.840.113549.1.9.63 */
#define OID_PUBKEY_EX "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x3F"

/* Like MBEDTLS_ASN1_CHK_ADD, but through the cleanup that frees n and e. */
#define CHK_ADD(total, f)                                                                          \
    do                                                                                             \
    {                                                                                              \
        if ((ret = (f)) < 0)                                                                       \
            goto cleanup;                                                                          \
        (total) += (size_t)ret;                                                                    \
    } while (0)

/* SEQUENCE { INTEGER 1, OCTET STRING { SEQUENCE { INTEGER n, INTEGER e } } } */
static int write_rsa_ex(unsigned char** p, unsigned char* start, const mbedtls_rsa_context* rsa)
{
    /* The writers fill the buffer from its end backwards, so e is written before n, and n comes
       first in the output. */
    mbedtls_mpi n, e;
    size_t len = 0, inner = 0;
    int ret;

    mbedtls_mpi_init(&n);
    mbedtls_mpi_init(&e);
    /* Only the modulus and the public exponent are exported. The NULLs skip the private parts. */
    if ((ret = mbedtls_rsa_export(rsa, &n, NULL, NULL, NULL, &e)) != 0)
        goto cleanup;
    CHK_ADD(inner, mbedtls_asn1_write_mpi(p, start, &e));
    CHK_ADD(inner, mbedtls_asn1_write_mpi(p, start, &n));
    /* At this point inner covers both integers. Its own length and tag are added next, which
       completes the inner SEQUENCE. */
    CHK_ADD(inner, mbedtls_asn1_write_len(p, start, inner));
    CHK_ADD(inner,
            mbedtls_asn1_write_tag(p, start, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE));
    /* len starts from inner because the OCTET STRING wraps the whole inner SEQUENCE. */
    len = inner;
    CHK_ADD(len, mbedtls_asn1_write_len(p, start, inner));
    CHK_ADD(len, mbedtls_asn1_write_tag(p, start, MBEDTLS_ASN1_OCTET_STRING));
    /* The INTEGER 1 is written after the OCTET STRING because it comes before it in the output. */
    CHK_ADD(len, mbedtls_asn1_write_int(p, start, 1));
    CHK_ADD(len, mbedtls_asn1_write_len(p, start, len));
    CHK_ADD(len,
            mbedtls_asn1_write_tag(p, start, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE));
    /* On success ret is the total number of bytes written. */
    ret = (int)len;

/* Reached on both success and failure, so n and e are always freed, and ret carries either the
   length or the negative code. */
cleanup:
    mbedtls_mpi_free(&n);
    mbedtls_mpi_free(&e);
    return ret;
}

int pk_write_pubkey_ex(unsigned char** p, unsigned char* start, const mbedtls_pk_context* key)
{
    /* The cast to int lets the switch take SM_PK_TYPE_SM2 beside the library's own key types. */
    switch ((int)mbedtls_pk_get_type(key))
    {
    case MBEDTLS_PK_RSA:
        return write_rsa_ex(p, start, mbedtls_pk_rsa(*key));
    case MBEDTLS_PK_ECKEY:
    case SM_PK_TYPE_SM2:
        return sm_write_point(p, start, sm_pk_ec(key));
    default:
        return MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;
    }
}

int pk_write_pubkey_der_ex(const mbedtls_pk_context* key, unsigned char* buf, size_t size)
{
    /* c starts one past the end of buf and moves down as each element is written. */
    unsigned char* c = buf + size;
    size_t len = 0;
    int ret;

    MBEDTLS_ASN1_CHK_ADD(len, pk_write_pubkey_ex(&c, buf, key));
    /* Fails when the key bytes have filled the whole buffer. */
    if (c - buf < 1)
        return MBEDTLS_ERR_ASN1_BUF_TOO_SMALL;
    /* The key bytes are wrapped in an OCTET STRING. The OID is written in front of it, and the
       outer SEQUENCE length then covers both. */
    MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_len(&c, buf, len));
    MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_tag(&c, buf, MBEDTLS_ASN1_OCTET_STRING));
    MBEDTLS_ASN1_CHK_ADD(len,
                         mbedtls_asn1_write_oid(&c, buf, OID_PUBKEY_EX, sizeof(OID_PUBKEY_EX) - 1));
    MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_len(&c, buf, len));
    MBEDTLS_ASN1_CHK_ADD(
        len, mbedtls_asn1_write_tag(&c, buf, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE));
    return (int)len;
}
