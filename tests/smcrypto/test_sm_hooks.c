/*
 * The SM additions inside the crypto library: certificates made by openssl
 * (SM2 with SM3, RSA, P-256), the OID, digest and key-type tables, the SM2
 * key-type record and the public-key writers.
 */
#include "sm2.h"
#include "sm2_enc.h"
#include "sm_hooks.h"
#include "sm_test.h"

#include <mbedtls/md.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#define OID_SM2_WITH_SM3 "\x2A\x81\x1C\xCF\x55\x01\x83\x75"
#define OID_SM2_CURVE "\x2A\x81\x1C\xCF\x55\x01\x82\x2D"
#define OID_P256_CURVE "\x2A\x86\x48\xCE\x3D\x03\x01\x07"

/* The library's list as it stands without the additions. */
const int* __real_mbedtls_md_list(void);

static const char* const std_id = "1234567812345678";

/* Renames the named curve of a certificate's key from SM2 to P-256 (both
 * OIDs are 8 bytes): the point stays on the SM2 curve. Answers how many
 * curve OIDs were renamed. */
static int relabel_sm2_curve_as_p256(unsigned char* der, size_t len)
{
    static const unsigned char tlv[] = "\x06\x08" OID_SM2_CURVE;
    int renamed = 0;
    for (size_t i = 0; i + sizeof(tlv) - 1 <= len; i++)
        if (memcmp(der + i, tlv, sizeof(tlv) - 1) == 0)
        {
            memcpy(der + i + 2, OID_P256_CURVE, 8);
            renamed++;
        }
    return renamed;
}

static void test_certificates(void)
{
    const struct
    {
        const char* file;
        int relabel; /* the SM2 curve's OID renamed as P-256's */
        int expect;
        int pk_type;
        const char* pk_name;
        const char* sig_text;
        const char* cn;
    } certs[] = {
        {"sm2_sign.der", 0, 0, SM_PK_TYPE_SM2, "SM2", "SM2 with SM3", "Demo SM2 User"},
        {"sm2_enc.der", 0, 0, SM_PK_TYPE_SM2, "SM2", "SM2 with SM3", "Demo SM2 Exchange"},
        {"rsa_sign.der", 0, 0, MBEDTLS_PK_RSA, "RSA", "RSA with SHA-256", "Demo RSA User"},
        {"rsa_enc.der", 0, 0, MBEDTLS_PK_RSA, "RSA", "RSA with SHA-256", "Demo RSA Exchange"},
        /* Every EC key is an SM2 key, bound to the SM2 curve: P-256 is refused,
         * and so is a point of the SM2 curve that names P-256 (the curve is
         * refused by its name, not by a point that misses it). */
        {"p256.der", 0, MBEDTLS_ERR_PK_KEY_INVALID_FORMAT, 0, NULL, NULL, NULL},
        {"sm2_sign.der", 1, MBEDTLS_ERR_PK_KEY_INVALID_FORMAT, 0, NULL, NULL, NULL},
    };

    for (size_t i = 0; i < sizeof(certs) / sizeof(certs[0]); i++)
    {
        unsigned char der[4096];
        mbedtls_x509_crt crt;
        const int row = row_start();
        const size_t len = load_fixture(certs[i].file, der, sizeof(der));
        CHECK(len > 0 && len < sizeof(der));
        if (certs[i].relabel)
            CHECK_INT(relabel_sm2_curve_as_p256(der, len), 1);
        mbedtls_x509_crt_init(&crt);
        const int ret = mbedtls_x509_crt_parse_der(&crt, der, len);
        CHECK_INT(ret, certs[i].expect);
        if (ret == 0 && certs[i].expect == 0)
        {
            char text[1024];
            CHECK_INT(mbedtls_pk_get_type(&crt.pk), certs[i].pk_type);
            CHECK(strcmp(mbedtls_pk_get_name(&crt.pk), certs[i].pk_name) == 0);
            CHECK(mbedtls_x509_sig_alg_gets(text, sizeof(text), &crt.sig_oid, crt.sig_pk,
                                            crt.sig_md, crt.sig_opts) > 0);
            CHECK(strcmp(text, certs[i].sig_text) == 0);
            CHECK(mbedtls_x509_dn_gets(text, sizeof(text), &crt.subject) > 0);
            CHECK(strstr(text, certs[i].cn) != NULL);
            /* The key size is asked by the certificate text; SM2 keys have 256 bits. */
            CHECK(mbedtls_x509_crt_info(text, sizeof(text), "", &crt) > 0);
            if (certs[i].pk_type == SM_PK_TYPE_SM2)
            {
                CHECK_INT(crt.sig_md, SM_MD_TYPE_SM3);
                CHECK_INT(crt.sig_pk, SM_PK_TYPE_SM2);
                CHECK_INT(mbedtls_pk_get_bitlen(&crt.pk), 256);
                CHECK(strstr(text, "SM2 key size") != NULL);
                const mbedtls_ecp_keypair* ec = sm_pk_ec(&crt.pk);
                CHECK(ec != NULL);
                if (ec != NULL)
                {
                    CHECK_INT(ec->grp.id, SM_ECP_GROUP_SM2);
                }
                /* The library's own accessor does not know SM2 keys. */
                CHECK(mbedtls_pk_ec(crt.pk) == NULL);
            }
            else
            {
                CHECK(sm_pk_ec(&crt.pk) == NULL);
            }
        }
        row_end(row, "certificate %s%s", certs[i].file,
                certs[i].relabel ? ", curve renamed P-256" : "");
        mbedtls_x509_crt_free(&crt);
    }
}

/* The SM2 certificate's self-signature: e = SM3(Z || TBS) with the usual ID,
 * read as DER (r, s) by the library's signature reader on the SM2 curve. */
static void test_sm2_self_signature(void)
{
    mbedtls_x509_crt crt;
    unsigned char e[32];

    CHECK_INT(parse_fixture("sm2_sign.der", &crt), 0);
    sm2_context* key = (sm2_context*)sm_pk_ec(&crt.pk);
    if (key == NULL)
        return;

    CHECK_INT(hash_msg_with_user_id(key, crt.tbs.p, crt.tbs.len, (const unsigned char*)std_id,
                                    strlen(std_id), e),
              0);
    CHECK_INT(mbedtls_ecdsa_read_signature(key, e, 32, crt.sig.p, crt.sig.len), 0);

    /* Another ID gives another Z, and the signature no longer verifies. */
    unsigned char e2[32];
    CHECK_INT(hash_msg_with_user_id(key, crt.tbs.p, crt.tbs.len,
                                    (const unsigned char*)"1234567812345679", 16, e2),
              0);
    CHECK_INT(mbedtls_ecdsa_read_signature(key, e2, 32, crt.sig.p, crt.sig.len),
              MBEDTLS_ERR_ECP_VERIFY_FAILED);

    /* Bytes left inside the SEQUENCE after s. */
    unsigned char sig[160];
    CHECK(crt.sig.len < 120 && crt.sig.p[1] < 0x7E);
    memcpy(sig, crt.sig.p, crt.sig.len);
    sig[1] = (unsigned char)(sig[1] + 2);
    sig[crt.sig.len] = 0x05;
    sig[crt.sig.len + 1] = 0x00;
    CHECK_INT(mbedtls_ecdsa_read_signature(key, e, 32, sig, crt.sig.len + 2),
              MBEDTLS_ERR_ECP_SIG_LEN_MISMATCH);

    /* An r that needs 33 bytes does not fit the curve's numbers. */
    unsigned char big[2 + 2 + 33 + 3] = {0x30, 2 + 33 + 3, 0x02, 33, 0x01};
    memset(big + 5, 0x11, 32);
    big[37] = 0x02;
    big[38] = 1;
    big[39] = 0x01;
    CHECK_INT(mbedtls_ecdsa_read_signature(key, e, 32, big, sizeof(big)),
              MBEDTLS_ERR_ECP_BAD_INPUT_DATA);

    mbedtls_x509_crt_free(&crt);
}

static void test_pubkey_writers_and_parser(void)
{
    mbedtls_x509_crt crt;
    unsigned char ref[256], out[256];

    CHECK_INT(parse_fixture("sm2_sign.der", &crt), 0);
    const size_t ref_len = load_fixture("sm2_sign_pub.der", ref, sizeof(ref));
    CHECK_INT(ref_len, 91);

    const int len = mbedtls_pk_write_pubkey_der(&crt.pk, out, sizeof(out));
    CHECK_INT(len, 91);
    if (len == 91)
    {
        CHECK_MEM(out + sizeof(out) - 91, ref, 91);
        CHECK_MEM(out + sizeof(out) - 91, crt.pk_raw.p, 91);
    }
    CHECK_INT(mbedtls_pk_write_pubkey_der(&crt.pk, out, 90), MBEDTLS_ERR_ASN1_BUF_TOO_SMALL);

    unsigned char* p = out + sizeof(out);
    CHECK_INT(mbedtls_pk_write_pubkey(&p, out, &crt.pk), 65);
    CHECK(p[0] == 0x04);
    CHECK_MEM(p, ref + 91 - 65, 65);

    /* The SubjectPublicKeyInfo parser directly: openssl's SM2 key, then keys
     * with explicitly encoded curve parameters, which the library judges
     * itself (a listed curve; SM2, which its curve list lacks). Debian's 2.28
     * refuses openssl's explicit encoding with its format code for both,
     * without the additions too; neither may become a key. */
    const struct
    {
        const char* file;
        int expect;
    } spki[] = {
        {"sm2_sign_pub.der", 0},
        {"p256_explicit_pub.der", MBEDTLS_ERR_PK_KEY_INVALID_FORMAT},
        {"sm2_explicit_pub.der", MBEDTLS_ERR_PK_KEY_INVALID_FORMAT},
    };
    for (size_t i = 0; i < sizeof(spki) / sizeof(spki[0]); i++)
    {
        unsigned char der[512];
        const int row = row_start();
        const size_t n = load_fixture(spki[i].file, der, sizeof(der));
        unsigned char* q = der;
        mbedtls_pk_context pk;
        mbedtls_pk_init(&pk);
        const int ret = mbedtls_pk_parse_subpubkey(&q, der + n, &pk);
        CHECK_INT(ret, spki[i].expect);
        if (ret == 0)
        {
            CHECK(q == der + n);
            CHECK_INT(mbedtls_pk_get_type(&pk), SM_PK_TYPE_SM2);
        }
        row_end(row, "public key %s", spki[i].file);
        mbedtls_pk_free(&pk);
    }
    mbedtls_x509_crt_free(&crt);
}

/* Private keys meet the same tables: PKCS#8 with id-ecPublicKey becomes key
 * type SM2, which that reader does not take; SEC1 still loads as the library's
 * EC key (on the SM2 curve). The SEC1 key then makes an SM2 key pair whose
 * check passes against the certificate's key. */
static void test_private_keys_and_pair_check(void)
{
    unsigned char buf[4096];
    mbedtls_pk_context pk;
    size_t n;

    n = load_fixture("test-only-sm2_sign.key.pem", buf, sizeof(buf) - 1);
    buf[n++] = '\0';
    mbedtls_pk_init(&pk);
    CHECK_INT(mbedtls_pk_parse_key(&pk, buf, n, NULL, 0), MBEDTLS_ERR_PK_UNKNOWN_PK_ALG);
    mbedtls_pk_free(&pk);

    n = load_fixture("test-only-sm2_sign.sec1.der", buf, sizeof(buf));
    mbedtls_pk_init(&pk);
    CHECK_INT(mbedtls_pk_parse_key(&pk, buf, n, NULL, 0), 0);
    CHECK_INT(mbedtls_pk_get_type(&pk), MBEDTLS_PK_ECKEY);
    const mbedtls_ecp_keypair* sec1 = sm_pk_ec(&pk);
    CHECK(sec1 != NULL && sec1->grp.id == MBEDTLS_ECP_DP_SM2);

    mbedtls_x509_crt crt;
    CHECK_INT(parse_fixture("sm2_sign.der", &crt), 0);
    mbedtls_pk_context prv;
    mbedtls_pk_init(&prv);
    CHECK_INT(mbedtls_pk_setup(&prv, mbedtls_pk_info_from_type(MBEDTLS_PK_SM2)), 0);
    sm2_context* key = (sm2_context*)sm_pk_ec(&prv);
    if (sec1 != NULL && key != NULL)
    {
        CHECK_INT(mbedtls_mpi_copy(&key->d, &sec1->d), 0);
        CHECK_INT(mbedtls_ecp_copy(&key->Q, &sec1->Q), 0);
        CHECK_INT(mbedtls_pk_check_pair(&crt.pk, &prv), 0);

        /* The pair signs through the key-type record; the certificate's key verifies. */
        const unsigned char e[32] = {1, 2, 3};
        unsigned char sig[MBEDTLS_PK_SIGNATURE_MAX_SIZE];
        size_t sig_len = 0;
        CHECK_INT(mbedtls_pk_sign(&prv, MBEDTLS_MD_SM3, e, 0, sig, &sig_len, random_gen, NULL), 0);
        CHECK_INT(sig_len, 64);
        CHECK_INT(mbedtls_pk_verify(&crt.pk, MBEDTLS_MD_SM3, e, 0, sig, 64), 0);
        sig[10] ^= 1;
        CHECK_INT(mbedtls_pk_verify(&crt.pk, MBEDTLS_MD_SM3, e, 0, sig, 64),
                  MBEDTLS_ERR_ECP_VERIFY_FAILED);
        /* The certificate's key has no private half: it does not sign. */
        sig_len = 0;
        CHECK_INT(mbedtls_pk_sign(&crt.pk, MBEDTLS_MD_SM3, e, 32, sig, &sig_len, random_gen, NULL),
                  MBEDTLS_ERR_ECP_INVALID_KEY);
        /* A DER signature is not this key type's form. */
        CHECK_INT(mbedtls_pk_verify(&crt.pk, MBEDTLS_MD_SM3, e, 32, sig, 70), -1);

        /* Encryption takes its capacity from the output buffer's size; the
         * output length starts as garbage, as the library allows. */
        const unsigned char msg[] = "exchange key material";
        unsigned char cipher[256], plain[64];
        size_t clen = (size_t)-1, plen = 12345;
        CHECK_INT(mbedtls_pk_encrypt(&crt.pk, msg, sizeof(msg), cipher, &clen, sizeof(cipher),
                                     random_gen, NULL),
                  0);
        CHECK_INT(clen, sizeof(msg) + SM2_ENC_OVERHEAD);
        CHECK_INT(
            mbedtls_pk_decrypt(&prv, cipher, clen, plain, &plen, sizeof(plain), random_gen, NULL),
            0);
        CHECK_INT(plen, sizeof(msg));
        CHECK_MEM(plain, msg, sizeof(msg));
        CHECK_INT(
            mbedtls_pk_encrypt(&crt.pk, msg, sizeof(msg), cipher, &clen, 63, random_gen, NULL), -1);
        CHECK_INT(mbedtls_pk_encrypt(&crt.pk, msg, sizeof(msg), cipher, &clen,
                                     sizeof(msg) + SM2_ENC_OVERHEAD - 1, random_gen, NULL),
                  MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL);
        CHECK_INT(mbedtls_pk_decrypt(&prv, cipher, sizeof(msg) + SM2_ENC_OVERHEAD, plain, &plen,
                                     sizeof(msg) - 1, random_gen, NULL),
                  MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL);

        /* Another private key does not pair with the certificate's key. */
        CHECK_INT(mbedtls_mpi_add_int(&key->d, &key->d, 1), 0);
        CHECK(mbedtls_pk_check_pair(&crt.pk, &prv) != 0);
    }
    mbedtls_pk_free(&prv);
    mbedtls_x509_crt_free(&crt);
    mbedtls_pk_free(&pk);
}

/* The key-type record's other slots, reached through the library. */
static int failing_rng(void* p, unsigned char* out, size_t len)
{
    (void)p;
    (void)out;
    (void)len;
    return -0x0042;
}

static void test_sm2_record(void)
{
    const mbedtls_pk_info_t* info = mbedtls_pk_info_from_type(MBEDTLS_PK_SM2);
    CHECK(info != NULL);
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    CHECK_INT(mbedtls_pk_setup(&pk, info), 0);
    CHECK(strcmp(mbedtls_pk_get_name(&pk), "SM2") == 0);
    CHECK_INT(mbedtls_pk_can_do(&pk, MBEDTLS_PK_SM2), 1);
    CHECK_INT(mbedtls_pk_can_do(&pk, MBEDTLS_PK_ECKEY), 0);
    CHECK_INT(mbedtls_pk_can_do(&pk, MBEDTLS_PK_ECDSA), 0);
    const sm2_context* key = (const sm2_context*)sm_pk_ec(&pk);
    CHECK(key != NULL && key->grp.id == MBEDTLS_ECP_DP_SM2);
    CHECK_INT(mbedtls_pk_get_bitlen(&pk), 256);

    mbedtls_pk_debug_item items[MBEDTLS_PK_DEBUG_MAX_ITEMS];
    CHECK_INT(mbedtls_pk_debug(&pk, items), MBEDTLS_ERR_PK_TYPE_MISMATCH);

    /* The signature length is reported as 64 even when signing fails (the key
     * gets a private half first, or it would be refused before any draw). */
    const unsigned char e[32] = {9};
    unsigned char sig[MBEDTLS_PK_SIGNATURE_MAX_SIZE];
    size_t sig_len = 0;
    if (key != NULL)
        CHECK_INT(mbedtls_mpi_lset(&((sm2_context*)key)->d, 1), 0);
    CHECK_INT(mbedtls_pk_sign(&pk, MBEDTLS_MD_SM3, e, 32, sig, &sig_len, failing_rng, NULL),
              -0x0042);
    CHECK_INT(sig_len, 64);
    mbedtls_pk_free(&pk);
}

static void test_lookup_tables(void)
{
    const char* oid;
    size_t olen;
    mbedtls_md_type_t md;
    mbedtls_pk_type_t pk;
    mbedtls_ecp_group_id grp;
    const char* desc;
    mbedtls_asn1_buf buf;

    /* Signature algorithms. */
    buf.tag = MBEDTLS_ASN1_OID;
    buf.p = (unsigned char*)OID_SM2_WITH_SM3;
    buf.len = sizeof(OID_SM2_WITH_SM3) - 1;
    CHECK_INT(mbedtls_oid_get_sig_alg(&buf, &md, &pk), 0);
    CHECK_INT(md, SM_MD_TYPE_SM3);
    CHECK_INT(pk, SM_PK_TYPE_SM2);
    CHECK_INT(mbedtls_oid_get_sig_alg_desc(&buf, &desc), 0);
    CHECK(strcmp(desc, "SM2 with SM3") == 0);
    CHECK_INT(mbedtls_oid_get_oid_by_sig_alg(MBEDTLS_PK_SM2, MBEDTLS_MD_SM3, &oid, &olen), 0);
    CHECK(olen == buf.len && memcmp(oid, OID_SM2_WITH_SM3, olen) == 0);
    CHECK_INT(mbedtls_oid_get_oid_by_sig_alg(MBEDTLS_PK_SM2, MBEDTLS_MD_SHA256, &oid, &olen),
              MBEDTLS_ERR_OID_NOT_FOUND);
    CHECK_INT(mbedtls_oid_get_oid_by_sig_alg(MBEDTLS_PK_RSA, MBEDTLS_MD_SHA256, &oid, &olen), 0);
    CHECK(olen == sizeof(MBEDTLS_OID_PKCS1_SHA256) - 1 &&
          memcmp(oid, MBEDTLS_OID_PKCS1_SHA256, olen) == 0);
    CHECK_INT(mbedtls_oid_get_oid_by_sig_alg(MBEDTLS_PK_ECDSA, MBEDTLS_MD_SHA256, &oid, &olen), 0);

    /* Public-key algorithms: id-ecPublicKey means SM2; types 2 and 7 both
     * give id-ecPublicKey back. */
    buf.p = (unsigned char*)MBEDTLS_OID_EC_ALG_UNRESTRICTED;
    buf.len = sizeof(MBEDTLS_OID_EC_ALG_UNRESTRICTED) - 1;
    CHECK_INT(mbedtls_oid_get_pk_alg(&buf, &pk), 0);
    CHECK_INT(pk, SM_PK_TYPE_SM2);
    const mbedtls_pk_type_t to_ec[] = {MBEDTLS_PK_ECKEY, MBEDTLS_PK_SM2};
    for (size_t i = 0; i < 2; i++)
    {
        CHECK_INT(mbedtls_oid_get_oid_by_pk_alg(to_ec[i], &oid, &olen), 0);
        CHECK(olen == buf.len && memcmp(oid, MBEDTLS_OID_EC_ALG_UNRESTRICTED, olen) == 0);
    }
    buf.p = (unsigned char*)MBEDTLS_OID_PKCS1_RSA;
    buf.len = sizeof(MBEDTLS_OID_PKCS1_RSA) - 1;
    CHECK_INT(mbedtls_oid_get_pk_alg(&buf, &pk), 0);
    CHECK_INT(pk, MBEDTLS_PK_RSA);
    CHECK_INT(mbedtls_oid_get_oid_by_pk_alg(MBEDTLS_PK_ECKEY_DH, &oid, &olen), 0);

    /* Named curves, with this library's numbering: 1-8 the NIST and Brainpool
     * curves, 9 Curve25519 and 13 Curve448 (no OID), 10-12 the Koblitz curves;
     * 16 is SM2. */
    buf.p = (unsigned char*)OID_SM2_CURVE;
    buf.len = sizeof(OID_SM2_CURVE) - 1;
    CHECK_INT(mbedtls_oid_get_ec_grp(&buf, &grp), 0);
    CHECK_INT(grp, SM_ECP_GROUP_SM2);
    for (int id = 1; id <= 17; id++)
    {
        const int row = row_start();
        const int has_oid = (id >= 1 && id <= 8) || (id >= 10 && id <= 12) || id == 16;
        const int ret = mbedtls_oid_get_oid_by_ec_grp((mbedtls_ecp_group_id)id, &oid, &olen);
        CHECK_INT(ret == 0, has_oid);
        if (id == 16 && ret == 0)
        {
            CHECK(olen == buf.len && memcmp(oid, OID_SM2_CURVE, olen) == 0);
        }
        row_end(row, "curve id %d", id);
    }

    /* The digest-algorithm OID table has no SM3 row. */
    CHECK_INT(mbedtls_oid_get_oid_by_md(MBEDTLS_MD_SM3, &oid, &olen), MBEDTLS_ERR_OID_NOT_FOUND);

    /* Key types. */
    CHECK(mbedtls_pk_info_from_type(MBEDTLS_PK_RSA) != NULL);
    CHECK(mbedtls_pk_info_from_type(MBEDTLS_PK_ECDSA) != NULL);
    const int no_info[] = {5, 6, 8};
    for (size_t i = 0; i < 3; i++)
        CHECK(mbedtls_pk_info_from_type((mbedtls_pk_type_t)no_info[i]) == NULL);

    /* Digests by number and by name (any case). */
    const mbedtls_md_info_t* sm3 = mbedtls_md_info_from_type(MBEDTLS_MD_SM3);
    CHECK(sm3 != NULL);
    CHECK_INT(mbedtls_md_get_size(sm3), 32);
    CHECK(strcmp(mbedtls_md_get_name(sm3), "SM3") == 0);
    CHECK(mbedtls_md_info_from_type((mbedtls_md_type_t)11) == NULL);
    const struct
    {
        const char* name;
        int type; /* 0: no digest */
    } names[] = {
        {"SM3", SM_MD_TYPE_SM3},
        {"sm3", SM_MD_TYPE_SM3},
        {"Sm3", SM_MD_TYPE_SM3},
        {"SM2", 0},
        {"sha256", MBEDTLS_MD_SHA256},
        {"SHA256", MBEDTLS_MD_SHA256},
        {"sha", MBEDTLS_MD_SHA1},
        {"Sha1", MBEDTLS_MD_SHA1},
        {"ripemd160", MBEDTLS_MD_RIPEMD160},
        {"sha512", MBEDTLS_MD_SHA512},
        {"md5", MBEDTLS_MD_MD5},
        {"SHA3", 0},
        {"", 0},
    };
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++)
    {
        const int row = row_start();
        const mbedtls_md_info_t* info = mbedtls_md_info_from_string(names[i].name);
        CHECK_INT(info ? (int)mbedtls_md_get_type(info) : 0, names[i].type);
        row_end(row, "digest name \"%s\"", names[i].name);
    }
    CHECK(mbedtls_md_info_from_string(NULL) == NULL);

    /* The digest list: the library's own (SHA-512 first) and SM3 last. */
    const int* list = mbedtls_md_list();
    const int* real = __real_mbedtls_md_list();
    CHECK_INT(list[0], MBEDTLS_MD_SHA512);
    size_t i = 0;
    for (; real[i] != MBEDTLS_MD_NONE; i++)
        CHECK_INT(list[i], real[i]);
    CHECK_INT(list[i], SM_MD_TYPE_SM3);
    CHECK_INT(list[i + 1], MBEDTLS_MD_NONE);
}

int main(void)
{
    test_certificates();
    test_sm2_self_signature();
    test_pubkey_writers_and_parser();
    test_private_keys_and_pair_check();
    test_sm2_record();
    test_lookup_tables();
    return finish_tests("test_sm_hooks");
}
