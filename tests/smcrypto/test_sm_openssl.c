/*
 * Interoperation with OpenSSL 3's SM2 and SM3 (libcrypto): signatures made
 * here verify in OpenSSL and the reverse (also with a public x and an r whose
 * top byte is zero, fixed), SM2 ciphertexts cross both ways
 * (OpenSSL's ASN.1 form turned into C1 || C2 || C3 and back), and SM3 and
 * HMAC-SM3 agree on random lengths. The lengths come from a seed printed at
 * the start; SM_TEST_SEED repeats a run.
 */
#include "sm2.h"
#include "sm2_enc.h"
#include "sm3.h"
#include "sm_test.h"

#include <mbedtls/asn1.h>
#include <mbedtls/asn1write.h>
#include <mbedtls/platform_util.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>

#include <time.h>

/* Cross-checks the SM2 and SM3 code here against OpenSSL 3's libcrypto, in both directions. One
   seeded generator drives message lengths, message bytes and the randomness given to key
   generation, signing and encryption, so main must set g_seed before any test runs, and the
   printed seed repeats a run. Keys cross as the 65-byte uncompressed point, plus the 32-byte
   private scalar when asked. Signatures cross between 32-byte r and s and DER, and ciphertexts
   between OpenSSL's ASN.1 SEQUENCE and C1 || C2 || C3. A failed OpenSSL call is reported through
   OSSL_CHECK. */
static const unsigned char user_id[] = "1234567812345678";
/* The ID without its terminating NUL; OpenSSL's set1_id and hash_msg_with_user_id must both use
   these 16 bytes, or their Z values differ and no signature crosses. */
#define USER_ID_LEN 16

/* Shared generator state: every call to next_rand, random_bytes and rng advances it, so the order
   of the tests decides which values each one sees for a given seed. */
static unsigned long g_seed;
static unsigned long next_rand(void)
{
    /* A multiply-add step, modulo 2^64 where unsigned long has 64 bits; the low bits of such a
       generator cycle quickly, so only the top 31 bits are returned. */
    g_seed = g_seed * 6364136223846793005UL + 1442695040888963407UL;
    return g_seed >> 33;
}

static void random_bytes(unsigned char* buf, size_t len)
{
    /* One draw per byte, keeping the low 8 bits of each 31-bit output. */
    for (size_t i = 0; i < len; i++)
        buf[i] = (unsigned char)next_rand();
}

/* An mbedtls-style random callback that ignores its state and never fails, so keys, k values and
   encryption randomness all follow from the seed. */
static int rng(void* state, unsigned char* out, size_t len)
{
    (void)state;
    random_bytes(out, len);
    return 0;
}

/* On failure prints and empties OpenSSL's error queue to stderr, then records the failure through
   CHECK. */
#define OSSL_CHECK(cond)                                                                           \
    do                                                                                             \
    {                                                                                              \
        if (!(cond))                                                                               \
        {                                                                                          \
            ERR_print_errors_fp(stderr);                                                           \
            CHECK(cond);                                                                           \
        }                                                                                          \
    } while (0)

/* Our key pair as an OpenSSL SM2 key (with the private key when asked). */
static EVP_PKEY* to_openssl(sm2_context* key, int with_private)
{
    /* pub holds 0x04 || x || y; d holds the private scalar big-endian at its full 32 bytes,
       leading zero bytes kept. */
    unsigned char pub[65], d[32];
    size_t len = sizeof(pub);
    EVP_PKEY* pkey = NULL;

    CHECK_INT(sm2_pubkey_write_binary(key, pub, &len), 0);
    /* d is read and the BIGNUM built even for a public-only key; the scalar is pushed only when
       with_private is set. */
    CHECK_INT(mbedtls_mpi_write_binary(&key->d, d, sizeof(d)), 0);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* bn = BN_bin2bn(d, sizeof(d), NULL);
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof(pub));
    if (with_private)
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, bn);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    /* The fromdata selection follows with_private, so a public-only key carries just the point; on
       failure pkey stays NULL and NULL is returned. */
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(NULL, "SM2", NULL);
    OSSL_CHECK(ctx != NULL && EVP_PKEY_fromdata_init(ctx) == 1 &&
               EVP_PKEY_fromdata(ctx, &pkey, with_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                                 params) == 1);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    /* Both copies of the private scalar are wiped before returning. */
    BN_clear_free(bn);
    mbedtls_platform_zeroize(d, sizeof(d));
    return pkey;
}

/* An OpenSSL key's public point into one of ours. */
static void from_openssl(EVP_PKEY* pkey, sm2_context* key)
{
    unsigned char pub[65];
    size_t len = 0;
    /* len must come back as 65, the uncompressed point. */
    OSSL_CHECK(EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof(pub),
                                               &len) == 1);
    CHECK_INT(len, 65);
    sm2_init(key);
    /* Skips the 0x04 prefix: x starts at pub + 1 and y at pub + 33. Only the public half is
       loaded, which is enough to verify. */
    CHECK_INT(sm2_pubkey_read_binary(key, pub + 1, pub + 33), 0);
}

/* OpenSSL's SM2 signature or verification over msg with the usual ID. */
static int openssl_sm2(EVP_PKEY* pkey, int sign, const unsigned char* msg, size_t len,
                       unsigned char* sig, size_t* siglen)
{
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(pkey, NULL);
    /* The ID is set on the key context before that context is attached to the digest context, so
       OpenSSL computes Z from the same ID. Returns 1 only if every step succeeded. */
    int ok = md != NULL && pctx != NULL && EVP_PKEY_CTX_set1_id(pctx, user_id, USER_ID_LEN) > 0;
    if (ok)
    {
        /* With this context attached, the sign or verify init uses it, and the ID, instead of
           making its own. In signing, siglen carries the capacity in and the length out; in
           verification it is only read. */
        EVP_MD_CTX_set_pkey_ctx(md, pctx);
        ok = sign ? EVP_DigestSignInit(md, NULL, EVP_sm3(), NULL, pkey) == 1 &&
                        EVP_DigestSign(md, sig, siglen, msg, len) == 1
                  : EVP_DigestVerifyInit(md, NULL, EVP_sm3(), NULL, pkey) == 1 &&
                        EVP_DigestVerify(md, sig, *siglen, msg, len) == 1;
    }
    /* Both contexts are freed on every path, including when one failed to be created. */
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

/* SEQUENCE { INTEGER r, INTEGER s } to and from 32-byte r and s. */
static size_t der_signature(const unsigned char r[32], const unsigned char s[32],
                            unsigned char* out, size_t cap)
{
    mbedtls_mpi mr, ms;
    /* The ASN.1 writers work backwards from out + cap: s first, then r, then the length and the
       SEQUENCE tag. The finished encoding is then moved to the start. Example: if r and s both
       have their top bit set, each INTEGER gets a 0x00 pad (35 bytes), so the content is 70 bytes
       and the total 72. */
    unsigned char* p = out + cap;
    size_t len = 0;
    mbedtls_mpi_init(&mr);
    mbedtls_mpi_init(&ms);
    /* Reading drops leading zero bytes, so an r whose top byte is zero becomes a shorter INTEGER
       in the DER. */
    mbedtls_mpi_read_binary(&mr, r, 32);
    mbedtls_mpi_read_binary(&ms, s, 32);
    len += (size_t)mbedtls_asn1_write_mpi(&p, out, &ms);
    len += (size_t)mbedtls_asn1_write_mpi(&p, out, &mr);
    len += (size_t)mbedtls_asn1_write_len(&p, out, len);
    len +=
        (size_t)mbedtls_asn1_write_tag(&p, out, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    memmove(out, p, len);
    mbedtls_mpi_free(&mr);
    mbedtls_mpi_free(&ms);
    return len;
}

static int raw_signature(const unsigned char* der, size_t len, unsigned char r[32],
                         unsigned char s[32])
{
    /* The reverse of der_signature. Writing r and s out at 32 bytes left-pads them, so an r below
       2^248 comes back with r[0] == 0. Returns the first mbedtls error, or 0. */
    unsigned char* p = (unsigned char*)der;
    const unsigned char* end = der + len;
    mbedtls_mpi mr, ms;
    size_t n;
    mbedtls_mpi_init(&mr);
    mbedtls_mpi_init(&ms);
    int ret = mbedtls_asn1_get_tag(&p, end, &n, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    if (ret == 0)
        ret = mbedtls_asn1_get_mpi(&p, end, &mr);
    if (ret == 0)
        ret = mbedtls_asn1_get_mpi(&p, end, &ms);
    if (ret == 0)
        ret = mbedtls_mpi_write_binary(&mr, r, 32);
    if (ret == 0)
        ret = mbedtls_mpi_write_binary(&ms, s, 32);
    mbedtls_mpi_free(&mr);
    mbedtls_mpi_free(&ms);
    return ret;
}

static void test_signatures(void)
{
    unsigned char msg[600], sig[128], r[32], s[32], e[32];
    size_t siglen;

    for (int round = 0; round < 6; round++)
    {
        /* Message lengths run from 0 to 599, so an empty message can occur. */
        const size_t len = next_rand() % sizeof(msg);
        random_bytes(msg, len);

        /* Ours, verified by OpenSSL. */
        sm2_context key;
        sm2_init(&key);
        CHECK_INT(sm2_gen_keypair(&key, rng, NULL), 0);
        CHECK_INT(hash_msg_with_user_id(&key, msg, len, user_id, USER_ID_LEN, e), 0);
        CHECK_INT(sm2_sign(&key, e, 32, r, s, rng, NULL), 0);
        siglen = der_signature(r, s, sig, sizeof(sig));
        /* Public only: OpenSSL needs only the point to verify. */
        EVP_PKEY* pkey = to_openssl(&key, 0);
        CHECK(openssl_sm2(pkey, 0, msg, len, sig, &siglen));
        /* Flipping the last DER byte changes the low byte of s, so OpenSSL must refuse.
           ERR_clear_error drops the errors that refusal queued, so no later OSSL_CHECK prints
           them. */
        sig[siglen - 1] ^= 0x01;
        CHECK(!openssl_sm2(pkey, 0, msg, len, sig, &siglen));
        ERR_clear_error();
        EVP_PKEY_free(pkey);
        sm2_free(&key);

        /* OpenSSL's, verified here: raw and through the library's DER reader. */
        EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(NULL, "SM2", NULL);
        pkey = NULL;
        OSSL_CHECK(kctx != NULL && EVP_PKEY_keygen_init(kctx) == 1 &&
                   EVP_PKEY_keygen(kctx, &pkey) == 1);
        EVP_PKEY_CTX_free(kctx);
        siglen = sizeof(sig);
        OSSL_CHECK(openssl_sm2(pkey, 1, msg, len, sig, &siglen));
        /* Reuses key, freed above, for OpenSSL's public point. */
        from_openssl(pkey, &key);
        CHECK_INT(hash_msg_with_user_id(&key, msg, len, user_id, USER_ID_LEN, e), 0);
        CHECK_INT(raw_signature(sig, siglen, r, s), 0);
        CHECK_INT(sm2_verify(&key, e, 32, r, s), 0);
        /* The same DER must also pass the library's signature reader unchanged. */
        CHECK_INT(mbedtls_ecdsa_read_signature(&key, e, 32, sig, siglen), 0);
        /* A changed digest must fail with the right key and signature. */
        e[0] ^= 0x01;
        CHECK_INT(sm2_verify(&key, e, 32, r, s), MBEDTLS_ERR_ECP_VERIFY_FAILED);
        EVP_PKEY_free(pkey);
        sm2_free(&key);
    }
}

/* Numbers whose top byte is zero still cross at their full 32 bytes: a public
 * x (Z hashes it over 32 bytes) and a signature's r. Random keys and k meet
 * them about once in 256, so the key and k of each row were found by search
 * and are fixed here; each row checks that its number does start with a zero
 * byte. OpenSSL's own k is random: for the short r it signs again until its r
 * starts with a zero byte too (bounded, about 256 signatures). */
static void test_fixed_length_encodings(void)
{
    static const unsigned char msg[] = "fixed-length encodings";
    static const struct
    {
        const char* name;
        const char* d;
        const char* k;
        int zero_x; /* the public x starts with a zero byte */
        int zero_r; /* r starts with a zero byte */
    } rows[] = {
        {"public x with a leading zero byte",
         "4F08799BDCA68B12B76E9A1607674BAE77F1292EA92ACE41B8E76CF79EA983D4",
         "443637589A931ACFFF26B5A014B85706144C591CE054B52F7B2B800A5401F5CB", 1, 0},
        {"r below 2^248", "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8",
         "8FF2F32CAA9F9609B57D942AEA5ED02888E3ADB56668D2A1560D0C1BE67F5CB3", 0, 1},
    };
    const size_t mlen = sizeof(msg) - 1;

    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
    {
        const int row = row_start();
        unsigned char pub[65], e[32], r[32], s[32], sig[128];
        size_t len = sizeof(pub), siglen;
        struct fixed_rng fixed;
        sm2_context key, theirs;

        /* The row's d goes to key generation through the fixed generator, and its k goes to
           signing below. */
        fixed_rng_init(&fixed, rows[i].d);
        sm2_init(&key);
        CHECK_INT(sm2_gen_keypair(&key, fixed_rng_fn, &fixed), 0);
        CHECK_INT(sm2_pubkey_write_binary(&key, pub, &len), 0);
        /* pub[1] is the first byte of x after the prefix; comparing the boolean with the row flag
           fails a row whose value no longer starts with a zero byte. */
        CHECK_INT(pub[1] == 0, rows[i].zero_x);
        CHECK_INT(hash_msg_with_user_id(&key, msg, mlen, user_id, USER_ID_LEN, e), 0);
        fixed_rng_init(&fixed, rows[i].k);
        CHECK_INT(sm2_sign(&key, e, 32, r, s, fixed_rng_fn, &fixed), 0);
        CHECK_INT(r[0] == 0, rows[i].zero_r);

        /* Ours, verified by OpenSSL. */
        EVP_PKEY* pkey = to_openssl(&key, 1);
        siglen = der_signature(r, s, sig, sizeof(sig));
        CHECK(openssl_sm2(pkey, 0, msg, mlen, sig, &siglen));
        ERR_clear_error();

        /* OpenSSL's, verified here with the key read from OpenSSL's bytes:
         * raw, and DER through the library's signature reader. */
        for (int tries = 0; tries < 4096; tries++)
        {
            siglen = sizeof(sig);
            OSSL_CHECK(openssl_sm2(pkey, 1, msg, mlen, sig, &siglen));
            CHECK_INT(raw_signature(sig, siglen, r, s), 0);
            if (!rows[i].zero_r || r[0] == 0)
                break;
        }
        CHECK_INT(r[0] == 0 || !rows[i].zero_r, 1);
        from_openssl(pkey, &theirs);
        unsigned char e2[32];
        CHECK_INT(hash_msg_with_user_id(&theirs, msg, mlen, user_id, USER_ID_LEN, e2), 0);
        /* Z hashes x at its full 32 bytes, so the key read back from OpenSSL's bytes must give the
           same digest, even with a leading zero in x. */
        CHECK_MEM(e2, e, 32);
        CHECK_INT(sm2_verify(&theirs, e2, 32, r, s), 0);
        CHECK_INT(mbedtls_ecdsa_read_signature(&theirs, e2, 32, sig, siglen), 0);

        EVP_PKEY_free(pkey);
        sm2_free(&theirs);
        sm2_free(&key);
        row_end(row, "%s", rows[i].name);
    }
}

/* OpenSSL's SM2 ciphertext: SEQUENCE { INTEGER x1, INTEGER y1, OCTET STRING C3,
 * OCTET STRING C2 }, to and from C1 || C2 || C3. */
static size_t asn1_to_c1c2c3(const unsigned char* der, size_t len, unsigned char* out)
{
    /* Reads x1, y1, C3 and then C2, remembering where C3 starts. It then writes 0x04 || x1 || y1
       (65 bytes), C2, and the 32-byte C3. */
    unsigned char* p = (unsigned char*)der;
    const unsigned char* end = der + len;
    mbedtls_mpi x, y;
    size_t n, c3len, c2len;
    mbedtls_mpi_init(&x);
    mbedtls_mpi_init(&y);
    CHECK_INT(mbedtls_asn1_get_tag(&p, end, &n, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE),
              0);
    CHECK_INT(mbedtls_asn1_get_mpi(&p, end, &x), 0);
    CHECK_INT(mbedtls_asn1_get_mpi(&p, end, &y), 0);
    CHECK_INT(mbedtls_asn1_get_tag(&p, end, &c3len, MBEDTLS_ASN1_OCTET_STRING), 0);
    const unsigned char* c3 = p;
    p += c3len;
    CHECK_INT(mbedtls_asn1_get_tag(&p, end, &c2len, MBEDTLS_ASN1_OCTET_STRING), 0);
    /* C3 is an SM3 digest, so it must be 32 bytes. */
    CHECK_INT(c3len, 32);
    out[0] = 0x04;
    /* Left-pads x1 and y1 to 32 bytes, restoring leading zeros the INTEGER encoding dropped. */
    mbedtls_mpi_write_binary(&x, out + 1, 32);
    mbedtls_mpi_write_binary(&y, out + 33, 32);
    memcpy(out + 65, p, c2len);
    memcpy(out + 65 + c2len, c3, 32);
    mbedtls_mpi_free(&x);
    mbedtls_mpi_free(&y);
    return c2len + SM2_ENC_OVERHEAD;
}

static size_t c1c2c3_to_asn1(const unsigned char* in, size_t len, unsigned char* out, size_t cap)
{
    /* From the layout, the overhead is the 65 bytes of C1 plus the 32 of C3; for example, a
       197-byte input carries a 100-byte C2. */
    const size_t c2len = len - SM2_ENC_OVERHEAD;
    unsigned char* p = out + cap;
    size_t n = 0;
    mbedtls_mpi x, y;
    mbedtls_mpi_init(&x);
    mbedtls_mpi_init(&y);
    mbedtls_mpi_read_binary(&x, in + 1, 32);
    mbedtls_mpi_read_binary(&y, in + 33, 32);
    /* Written backwards (C2, C3, y, x, then length and tag), so the SEQUENCE reads x, y, C3, C2. */
    n += (size_t)mbedtls_asn1_write_octet_string(&p, out, in + 65, c2len);
    n += (size_t)mbedtls_asn1_write_octet_string(&p, out, in + 65 + c2len, 32);
    n += (size_t)mbedtls_asn1_write_mpi(&p, out, &y);
    n += (size_t)mbedtls_asn1_write_mpi(&p, out, &x);
    n += (size_t)mbedtls_asn1_write_len(&p, out, n);
    n += (size_t)mbedtls_asn1_write_tag(&p, out, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    memmove(out, p, n);
    mbedtls_mpi_free(&x);
    mbedtls_mpi_free(&y);
    return n;
}

static void test_ciphertexts(void)
{
    static unsigned char msg[700], ct[1024], asn1[1100], plain[1024];
    size_t len;

    for (int round = 0; round < 6; round++)
    {
        /* Message lengths run from 1 to 699. */
        const size_t mlen = 1 + next_rand() % (sizeof(msg) - 1);
        random_bytes(msg, mlen);

        sm2_context key;
        sm2_init(&key);
        CHECK_INT(sm2_gen_keypair(&key, rng, NULL), 0);
        EVP_PKEY* pkey = to_openssl(&key, 1);
        /* One context serves both OpenSSL's encryption and its decryption, which is why the key
           includes d. */
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, NULL);

        /* OpenSSL encrypts, we decrypt. */
        len = sizeof(asn1);
        OSSL_CHECK(ctx != NULL && EVP_PKEY_encrypt_init(ctx) == 1 &&
                   EVP_PKEY_encrypt(ctx, asn1, &len, msg, mlen) == 1);
        const size_t clen = asn1_to_c1c2c3(asn1, len, ct);
        CHECK_INT(clen, mlen + SM2_ENC_OVERHEAD);
        size_t plen = sizeof(plain);
        CHECK_INT(sm2_decrypt(&key, ct, clen, plain, &plen), 0);
        CHECK_INT(plen, mlen);
        CHECK_MEM(plain, msg, mlen);

        /* We encrypt, OpenSSL decrypts. */
        size_t olen = sizeof(ct);
        CHECK_INT(sm2_encrypt(&key, msg, mlen, ct, &olen, rng, NULL), 0);
        len = c1c2c3_to_asn1(ct, olen, asn1, sizeof(asn1));
        plen = sizeof(plain);
        /* Cleared so that bytes left from our decryption cannot pass the comparison. */
        memset(plain, 0, sizeof(plain));
        OSSL_CHECK(EVP_PKEY_decrypt_init(ctx) == 1 &&
                   EVP_PKEY_decrypt(ctx, plain, &plen, asn1, len) == 1);
        CHECK_INT(plen, mlen);
        CHECK_MEM(plain, msg, mlen);

        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(pkey);
        sm2_free(&key);
    }
}

static void test_sm3_and_hmac(void)
{
    static unsigned char data[5000], key[200];
    unsigned char ours[32], theirs[32];
    unsigned int n;

    for (int round = 0; round < 40; round++)
    {
        /* Data lengths run from 0 to 4999 and key lengths from 0 to 199, so empty inputs and keys
           longer than SM3's 64-byte block both occur. */
        const size_t len = next_rand() % sizeof(data);
        const size_t klen = next_rand() % sizeof(key);
        random_bytes(data, len);
        random_bytes(key, klen);

        sm3(data, len, ours);
        OSSL_CHECK(EVP_Digest(data, len, theirs, &n, EVP_sm3(), NULL) == 1);
        CHECK_MEM(ours, theirs, 32);

        sm3_hmac(key, klen, data, len, ours);
        /* n receives OpenSSL's digest length; only the 32 bytes are compared. */
        OSSL_CHECK(HMAC(EVP_sm3(), key, (int)klen, data, len, theirs, &n) != NULL);
        CHECK_MEM(ours, theirs, 32);
    }
}

int main(void)
{
    const char* seed = getenv("SM_TEST_SEED");
    /* Base 0 accepts decimal, 0x hex or octal. The seed is printed first, so a failed run can be
       repeated by setting SM_TEST_SEED to it. */
    g_seed = seed != NULL ? strtoul(seed, NULL, 0) : (unsigned long)time(NULL);
    printf("test_sm_openssl: SM_TEST_SEED=%lu\n", g_seed);

    /* The tests share the generator, so reordering them changes what a given seed produces. */
    test_signatures();
    test_fixed_length_encodings();
    test_ciphertexts();
    test_sm3_and_hmac();
    return finish_tests("test_sm_openssl");
}
