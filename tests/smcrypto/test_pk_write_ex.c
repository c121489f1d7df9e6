/*
 * Extended public-key writers: the SM2 key of a certificate fixture (80 bytes
 * in all), an RSA key's versioned wrapper read back, a generic EC key, the
 * room checks and the key types they refuse.
 */
#include "pk_write_ex.h"
#include "sm_hooks.h"
#include "sm_test.h"

#include <mbedtls/asn1.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>

static const unsigned char oid_ex[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x3F};

/* Checks SEQUENCE { OID 1.2.840.113549.1.9.63, OCTET STRING { body } } and
 * answers the body. */
static const unsigned char* unwrap_der_ex(unsigned char* p, size_t len, size_t* body_len)
{
    const unsigned char* end = p + len;
    mbedtls_asn1_buf oid;
    size_t n;
    CHECK_INT(mbedtls_asn1_get_tag(&p, end, &n, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE),
              0);
    CHECK(p + n == end);
    CHECK_INT(mbedtls_asn1_get_tag(&p, end, &oid.len, MBEDTLS_ASN1_OID), 0);
    CHECK(oid.len == sizeof(oid_ex) && memcmp(p, oid_ex, sizeof(oid_ex)) == 0);
    p += oid.len;
    CHECK_INT(mbedtls_asn1_get_tag(&p, end, body_len, MBEDTLS_ASN1_OCTET_STRING), 0);
    CHECK(p + *body_len == end);
    return p;
}

static void test_sm2_key(void)
{
    mbedtls_x509_crt crt;
    unsigned char buf[200], *p;
    size_t body;

    CHECK_INT(parse_fixture("sm2_sign.der", &crt), 0);
    const mbedtls_ecp_keypair* ec = sm_pk_ec(&crt.pk);
    CHECK(ec != NULL);

    p = buf + sizeof(buf);
    CHECK_INT(pk_write_pubkey_ex(&p, buf, &crt.pk), 65);
    CHECK(p == buf + sizeof(buf) - 65 && p[0] == 0x04);

    /* 2 (SEQUENCE) + 11 (OID) + 2 (OCTET STRING) + 65 (point). */
    const int len = pk_write_pubkey_der_ex(&crt.pk, buf, sizeof(buf));
    CHECK_INT(len, 80);
    const unsigned char* point = unwrap_der_ex(buf + sizeof(buf) - 80, 80, &body);
    CHECK_INT(body, 65);
    unsigned char x[32];
    mbedtls_mpi_write_binary(&ec->Q.X, x, 32);
    CHECK(point[0] == 0x04 && memcmp(point + 1, x, 32) == 0);

    /* Room for the point alone, for one byte less, and for all but one byte. */
    CHECK_INT(pk_write_pubkey_der_ex(&crt.pk, buf, 65), MBEDTLS_ERR_ASN1_BUF_TOO_SMALL);
    CHECK_INT(pk_write_pubkey_der_ex(&crt.pk, buf, 64), MBEDTLS_ERR_ASN1_BUF_TOO_SMALL);
    CHECK_INT(pk_write_pubkey_der_ex(&crt.pk, buf, 79), MBEDTLS_ERR_ASN1_BUF_TOO_SMALL);
    CHECK_INT(pk_write_pubkey_der_ex(&crt.pk, buf, 80), 80);
    mbedtls_x509_crt_free(&crt);
}

static void test_rsa_key(void)
{
    mbedtls_x509_crt crt;
    unsigned char buf[600], plain[600];
    size_t body, n;
    int version = 0;

    CHECK_INT(parse_fixture("rsa_sign.der", &crt), 0);
    const int len = pk_write_pubkey_der_ex(&crt.pk, buf, sizeof(buf));
    CHECK(len > 270);
    if (len <= 0)
        return;
    unsigned char* p = (unsigned char*)unwrap_der_ex(buf + sizeof(buf) - len, (size_t)len, &body);
    const unsigned char* end = p + body;

    /* SEQUENCE { INTEGER 1, OCTET STRING { RSAPublicKey } }, where the
     * RSAPublicKey is what the library's own writer gives. */
    CHECK_INT(mbedtls_asn1_get_tag(&p, end, &n, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE),
              0);
    CHECK(p + n == end);
    CHECK_INT(mbedtls_asn1_get_int(&p, end, &version), 0);
    CHECK_INT(version, 1);
    CHECK_INT(mbedtls_asn1_get_tag(&p, end, &n, MBEDTLS_ASN1_OCTET_STRING), 0);
    CHECK(p + n == end);
    unsigned char* q = plain + sizeof(plain);
    const int plain_len = mbedtls_pk_write_pubkey(&q, plain, &crt.pk);
    CHECK_INT(n, plain_len);
    CHECK(plain_len > 0 && memcmp(p, q, (size_t)plain_len) == 0);

    /* Too little room fails with the ASN.1 writers' code. */
    CHECK_INT(pk_write_pubkey_der_ex(&crt.pk, buf, 100), MBEDTLS_ERR_ASN1_BUF_TOO_SMALL);
    mbedtls_x509_crt_free(&crt);
}

static void test_other_key_types(void)
{
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_pk_context pk;
    unsigned char buf[200];

    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    CHECK_INT(mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, NULL, 0), 0);

    /* A generic EC key (P-256) is written as its point. */
    mbedtls_pk_init(&pk);
    CHECK_INT(mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), 0);
    CHECK_INT(mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(pk),
                                  mbedtls_ctr_drbg_random, &drbg),
              0);
    CHECK_INT(pk_write_pubkey_der_ex(&pk, buf, sizeof(buf)), 80);
    mbedtls_pk_free(&pk);

    /* EC-DH and ECDSA keys, and an empty context, are not encoded. */
    static const mbedtls_pk_type_t refused[] = {MBEDTLS_PK_ECKEY_DH, MBEDTLS_PK_ECDSA};
    for (size_t i = 0; i < 2; i++)
    {
        mbedtls_pk_init(&pk);
        CHECK_INT(mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(refused[i])), 0);
        CHECK_INT(pk_write_pubkey_der_ex(&pk, buf, sizeof(buf)),
                  MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE);
        mbedtls_pk_free(&pk);
    }
    mbedtls_pk_init(&pk);
    CHECK_INT(pk_write_pubkey_der_ex(&pk, buf, sizeof(buf)), MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE);

    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
}

int main(void)
{
    test_sm2_key();
    test_rsa_key();
    test_other_key_types();
    return finish_tests("test_pk_write_ex");
}
