/*
 * SM2 keys, signature, Z value and encryption: the worked example of GB/T
 * 32918.5 (recommended curve) with its fixed k, and the failure codes.
 */
#include "sm2.h"
#include "sm2_enc.h"
#include "sm3.h"
#include "sm_test.h"

#include <mbedtls/ecdsa.h>

/* GB/T 32918.5-2017, Annex A (also GM/T 0003.5): the example key pair, ID,
 * messages, the fixed random k and the results. */
static const char* const std_d = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";
static const char* const std_xa =
    "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020";
static const char* const std_ya =
    "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13";
static const char* const std_id = "1234567812345678";
static const char* const std_z = "B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3";
static const char* const std_k = "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21";
static const char* const std_sign_msg = "message digest";
static const char* const std_r = "F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3";
static const char* const std_s = "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA";
static const char* const std_enc_msg = "encryption standard";
static const char* const std_c1 =
    "04"
    "04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73"
    "E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0";
static const char* const std_c2 = "21886CA989CA9C7D58087307CA93092D651EFA";
static const char* const std_c3 =
    "59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766";

/* The SM2 order n, big-endian. */
static const char* const sm2_n_hex =
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";

/* The example key: d drawn by key generation from a fixed generator. */
static void load_std_key(sm2_context* key)
{
    struct fixed_rng rng;
    fixed_rng_init(&rng, std_d);
    sm2_init(key);
    CHECK_INT(sm2_gen_keypair(key, fixed_rng_fn, &rng), 0);
}

static void test_std_key_and_z(void)
{
    sm2_context key;
    unsigned char x[32], y[32], z[32], expect[32], pub[65];
    size_t len;

    load_std_key(&key);
    CHECK_INT(key.grp.id, MBEDTLS_ECP_DP_SM2);
    unhex(std_xa, x, 32);
    unhex(std_ya, y, 32);
    len = sizeof(pub);
    CHECK_INT(sm2_pubkey_write_binary(&key, pub, &len), 0);
    CHECK_INT(len, 65);
    CHECK(pub[0] == 0x04);
    CHECK_MEM(pub + 1, x, 32);
    CHECK_MEM(pub + 33, y, 32);

    CHECK_INT(compute_Z(&key, (const unsigned char*)std_id, strlen(std_id), z), 0);
    unhex(std_z, expect, 32);
    CHECK_MEM(z, expect, 32);

    /* A public key read from its coordinates gives the same Z. */
    sm2_context pubkey;
    sm2_init(&pubkey);
    CHECK_INT(sm2_pubkey_read_binary(&pubkey, x, y), 0);
    CHECK_INT(compute_Z(&pubkey, (const unsigned char*)std_id, strlen(std_id), z), 0);
    CHECK_MEM(z, expect, 32);

    /* ID lengths: 8191 bytes still fit ENTL's 16 bits, 8192 and 0 do not. */
    static unsigned char long_id[8192];
    memset(long_id, 'A', sizeof(long_id));
    CHECK_INT(compute_Z(&key, long_id, 8191, z), 0);
    CHECK_INT(compute_Z(&key, long_id, 8192, z), MBEDTLS_ERR_ECP_BAD_INPUT_DATA);
    CHECK_INT(compute_Z(&key, long_id, 0, z), MBEDTLS_ERR_ECP_BAD_INPUT_DATA);

    /* e depends on the ID. */
    unsigned char e1[32], e2[32];
    CHECK_INT(hash_msg_with_user_id(&key, (const unsigned char*)"m", 1,
                                    (const unsigned char*)std_id, 16, e1),
              0);
    CHECK_INT(hash_msg_with_user_id(&key, (const unsigned char*)"m", 1,
                                    (const unsigned char*)"1234567812345679", 16, e2),
              0);
    CHECK(memcmp(e1, e2, 32) != 0);

    sm2_free(&pubkey);
    sm2_free(&key);
}

static void test_std_signature(void)
{
    sm2_context key;
    struct fixed_rng rng;
    unsigned char e[32], r[32], s[32], er[32], es[32];

    load_std_key(&key);
    CHECK_INT(hash_msg_with_user_id(&key, (const unsigned char*)std_sign_msg, strlen(std_sign_msg),
                                    (const unsigned char*)std_id, strlen(std_id), e),
              0);
    fixed_rng_init(&rng, std_k);
    CHECK_INT(sm2_sign(&key, e, 32, r, s, fixed_rng_fn, &rng), 0);

    /* k*G is made on the key's own group, which then keeps the base point's
     * table for later signatures: a key read from its numbers has none until
     * it signs. The signature is the same. */
    sm2_context bare;
    unsigned char d[32], x[32], y[32], r2[32], s2[32];
    sm2_init(&bare);
    unhex(std_d, d, 32);
    unhex(std_xa, x, 32);
    unhex(std_ya, y, 32);
    CHECK_INT(mbedtls_mpi_read_binary(&bare.d, d, 32), 0);
    CHECK_INT(sm2_pubkey_read_binary(&bare, x, y), 0);
    CHECK(bare.grp.T == NULL);
    fixed_rng_init(&rng, std_k);
    CHECK_INT(sm2_sign(&bare, e, 32, r2, s2, fixed_rng_fn, &rng), 0);
    CHECK(bare.grp.T != NULL);
    CHECK_MEM(r2, r, 32);
    CHECK_MEM(s2, s, 32);
    sm2_free(&bare);
    unhex(std_r, er, 32);
    unhex(std_s, es, 32);
    CHECK_MEM(r, er, 32);
    CHECK_MEM(s, es, 32);
    CHECK_INT(sm2_verify(&key, e, 32, r, s), 0);

    /* One changed byte of e, r or s, and r or s out of 1..n-1, fail. */
    unsigned char zero[32] = {0}, n[32];
    unhex(sm2_n_hex, n, 32);
    struct
    {
        const char* what;
        int part; /* 0 e, 1 r, 2 s */
        int byte; /* -1: replace the whole value */
        const unsigned char* value;
    } bad[] = {
        {"e byte 0", 0, 0, NULL},   {"e byte 31", 0, 31, NULL}, {"r byte 5", 1, 5, NULL},
        {"s byte 17", 2, 17, NULL}, {"r = 0", 1, -1, zero},     {"r = n", 1, -1, n},
        {"s = 0", 2, -1, zero},     {"s = n", 2, -1, n},
    };
    for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++)
    {
        unsigned char te[32], tr[32], ts[32];
        const int row = row_start();
        memcpy(te, e, 32);
        memcpy(tr, r, 32);
        memcpy(ts, s, 32);
        unsigned char* target = bad[i].part == 0 ? te : bad[i].part == 1 ? tr : ts;
        if (bad[i].byte >= 0)
            target[bad[i].byte] ^= 0x01;
        else
            memcpy(target, bad[i].value, 32);
        CHECK_INT(sm2_verify(&key, te, 32, tr, ts), MBEDTLS_ERR_ECP_VERIFY_FAILED);
        row_end(row, "%s", bad[i].what);
    }

    /* An empty hash is refused; a context on another curve is not SM2. */
    CHECK_INT(sm2_sign(&key, e, 0, r, s, fixed_rng_fn, &rng), MBEDTLS_ERR_ECP_BAD_INPUT_DATA);
    mbedtls_ecdsa_context p256;
    mbedtls_ecdsa_init(&p256);
    CHECK_INT(mbedtls_ecp_group_load(&p256.grp, MBEDTLS_ECP_DP_SECP256R1), 0);
    CHECK_INT(sm2_verify(&p256, e, 32, er, es), MBEDTLS_ERR_ECP_INVALID_KEY);
    mbedtls_ecdsa_free(&p256);

    /* Random k (default generator): the signature still verifies. */
    CHECK_INT(sm2_sign(&key, e, 32, r, s, NULL, NULL), 0);
    CHECK_INT(sm2_verify(&key, e, 32, r, s), 0);
    sm2_free(&key);
}

/* Signing takes a private key d in 1 .. n-2 only: d = 0 (a key read from a
 * certificate has no other) would sign with s = k, n - 1 leaves 1 + d without
 * an inverse, and n is no key at all. A refused d is refused before any k is
 * drawn. The keys that sign verify, the example key with its r and s. */
static void test_sign_private_key_range(void)
{
    static const struct
    {
        const char* name;
        const char* d; /* NULL: 0 */
        int expect;
    } rows[] = {
        {"d = 0", NULL, MBEDTLS_ERR_ECP_INVALID_KEY},
        {"d = 1", "01", 0},
        {"d = n - 2", "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54121", 0},
        {"d = n - 1", "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122",
         MBEDTLS_ERR_ECP_INVALID_KEY},
        {"d = n", "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123",
         MBEDTLS_ERR_ECP_INVALID_KEY},
        {"example d", "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8", 0},
    };
    unsigned char e[32], er[32], es[32];
    sm2_context example;

    /* e of the example's message, for every row. */
    load_std_key(&example);
    CHECK_INT(hash_msg_with_user_id(&example, (const unsigned char*)std_sign_msg,
                                    strlen(std_sign_msg), (const unsigned char*)std_id,
                                    strlen(std_id), e),
              0);
    sm2_free(&example);
    unhex(std_r, er, 32);
    unhex(std_s, es, 32);
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
    {
        const int row = row_start();
        sm2_context key;
        struct fixed_rng rng;
        unsigned char r[32], s[32];

        sm2_init(&key);
        if (rows[i].d != NULL)
            CHECK_INT(mbedtls_mpi_read_string(&key.d, 16, rows[i].d), 0);
        if (rows[i].expect == 0)
            CHECK_INT(mbedtls_ecp_mul(&key.grp, &key.Q, &key.d, &key.grp.G, NULL, NULL), 0);
        fixed_rng_init(&rng, std_k);
        memset(r, 0xAA, sizeof(r));
        memset(s, 0xAA, sizeof(s));
        CHECK_INT(sm2_sign(&key, e, 32, r, s, fixed_rng_fn, &rng), rows[i].expect);
        if (rows[i].expect != 0)
        {
            unsigned char untouched[32];
            memset(untouched, 0xAA, sizeof(untouched));
            CHECK_INT(rng.calls, 0);
            CHECK_MEM(r, untouched, 32);
            CHECK_MEM(s, untouched, 32);
        }
        else
        {
            CHECK_INT(sm2_verify(&key, e, 32, r, s), 0);
        }
        if (rows[i].expect == 0 && strcmp(rows[i].d, std_d) == 0)
        {
            CHECK_MEM(r, er, 32);
            CHECK_MEM(s, es, 32);
        }
        sm2_free(&key);
        row_end(row, "%s", rows[i].name);
    }
}

/* A generator that hands out a list of 32-byte values in turn (the last one
 * again once the list is used up), and counts its draws. */
struct seq_rng
{
    unsigned char values[2][32];
    int count;
    int calls;
};

static int seq_rng_fn(void* p, unsigned char* out, size_t len)
{
    struct seq_rng* r = p;
    const int i = r->calls < r->count ? r->calls : r->count - 1;
    r->calls++;
    for (size_t j = 0; j < len; j++)
        out[j] = r->values[i][j % 32];
    return 0;
}

/* A k that gives r = 0 or r + k = n must be drawn again: e is chosen from
 * that k's x1 so that it does, and the generator hands out that k first and
 * the example's k after it. */
static void test_sign_redraws_k(void)
{
    static const char* const forcing_k =
        "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    static const struct
    {
        const char* name;
        int minus_k; /* 0: e = -x1 (r = 0); 1: e = -x1 - k (r + k = n) */
    } rows[] = {
        {"r = 0", 0},
        {"r + k = n", 1},
    };
    sm2_context key;
    mbedtls_ecp_point kg;
    mbedtls_mpi k, e;

    load_std_key(&key);
    mbedtls_ecp_point_init(&kg);
    mbedtls_mpi_init(&k);
    mbedtls_mpi_init(&e);
    CHECK_INT(mbedtls_mpi_read_string(&k, 16, forcing_k), 0);
    CHECK_INT(mbedtls_ecp_mul(&key.grp, &kg, &k, &key.grp.G, NULL, NULL), 0);

    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
    {
        const int row = row_start();
        unsigned char hash[32], r[32], s[32], forced_r[32];
        struct seq_rng rng = {.count = 2};

        /* e = (-x1 [- k]) mod n, and the r that k would give. */
        CHECK_INT(mbedtls_mpi_sub_mpi(&e, &key.grp.N, &kg.X), 0);
        if (rows[i].minus_k)
            CHECK_INT(mbedtls_mpi_sub_mpi(&e, &e, &k), 0);
        CHECK_INT(mbedtls_mpi_mod_mpi(&e, &e, &key.grp.N), 0);
        CHECK_INT(mbedtls_mpi_write_binary(&e, hash, 32), 0);
        mbedtls_mpi forced;
        mbedtls_mpi_init(&forced);
        CHECK_INT(mbedtls_mpi_sub_mpi(&forced, &key.grp.N, &k), 0);
        if (!rows[i].minus_k)
            CHECK_INT(mbedtls_mpi_lset(&forced, 0), 0);
        CHECK_INT(mbedtls_mpi_write_binary(&forced, forced_r, 32), 0);
        mbedtls_mpi_free(&forced);

        unhex(forcing_k, rng.values[0], 32);
        unhex(std_k, rng.values[1], 32);
        CHECK_INT(sm2_sign(&key, hash, 32, r, s, seq_rng_fn, &rng), 0);
        CHECK_INT(rng.calls, 2);
        CHECK(memcmp(r, forced_r, 32) != 0);
        CHECK_INT(sm2_verify(&key, hash, 32, r, s), 0);
        row_end(row, "%s", rows[i].name);
    }
    mbedtls_mpi_free(&e);
    mbedtls_mpi_free(&k);
    mbedtls_ecp_point_free(&kg);
    sm2_free(&key);
}

static void test_keygen_and_pubkey_io(void)
{
    sm2_context key;
    struct fixed_rng rng;

    /* A failing generator is answered at the first draw; one giving only
     * zeros (d = 0, never valid) gives up after 30 draws. */
    sm2_init(&key);
    fixed_rng_init(&rng, NULL);
    rng.fail = -0x1234;
    CHECK_INT(sm2_gen_keypair(&key, fixed_rng_fn, &rng), -0x1234);
    CHECK_INT(rng.calls, 1);
    fixed_rng_init(&rng, NULL);
    CHECK_INT(sm2_gen_keypair(&key, fixed_rng_fn, &rng), MBEDTLS_ERR_ECP_RANDOM_FAILED);
    CHECK_INT(rng.calls, 30);
    /* d = n - 1 is outside 1..n-2 as well. */
    fixed_rng_init(&rng, "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122");
    CHECK_INT(sm2_gen_keypair(&key, fixed_rng_fn, &rng), MBEDTLS_ERR_ECP_RANDOM_FAILED);
    sm2_free(&key);

    load_std_key(&key);
    size_t len = 0;
    unsigned char bin[65];
    CHECK_INT(sm2_pubkey_write_binary(&key, NULL, &len), 0);
    CHECK_INT(len, 65);
    len = 64;
    CHECK_INT(sm2_pubkey_write_binary(&key, bin, &len), MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL);

    /* An off-curve point: the text reader takes it, the binary reader refuses. */
    unsigned char x[32], y[32];
    unhex(std_xa, x, 32);
    unhex(std_ya, y, 32);
    y[31] ^= 1;
    char ytext[65];
    for (int i = 0; i < 32; i++)
        snprintf(ytext + 2 * i, 3, "%02X", y[i]);
    sm2_context other;
    sm2_init(&other);
    CHECK_INT(sm2_pubkey_read_string(&other, std_xa, ytext), 0);
    CHECK_INT(sm2_pubkey_read_binary(&other, x, y), MBEDTLS_ERR_ECP_INVALID_KEY);
    sm2_free(&other);
    sm2_free(&key);
}

/* Text form: "04", 64 digits of x, 64 of y, the terminating zero, for every
 * key: a coordinate that starts with a zero byte keeps its zeros. The points
 * with leading zeros are d*G for the smallest d that gives one. */
static void test_pubkey_write_string(void)
{
    static const struct
    {
        const char* name;
        const char* x;
        const char* y;
    } rows[] = {
        {"example key", "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020",
         "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13"},
        {"x starts with 00 (d = 327)",
         "00D062045840B1F4B0A64D6E6C5BC582079FC0AF8C366EBA632B35F5E217385B",
         "5032F04533C064A41A7616CBB528B168C79A247D46F1C3667E1A2F5921ACA9A4"},
        {"y starts with 00 (d = 107)",
         "3B3DE05121FF3A36D9DCD23AC5C15DE8D757AE92795B15410E1ECD9E46466A47",
         "007B8326EBD1926D5AB4CCCACEFEE53AD6106C43E6EB5C91A11606102E19C39B"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
    {
        const int row = row_start();
        sm2_context key;
        unsigned char x[32], y[32];
        char text[256], expect[140];
        size_t need = 0, len;

        sm2_init(&key);
        unhex(rows[i].x, x, 32);
        unhex(rows[i].y, y, 32);
        CHECK_INT(sm2_pubkey_read_binary(&key, x, y), 0);
        CHECK_INT(sm2_pubkey_write_string(&key, NULL, &need), 0);
        CHECK_INT(need, 131);
        len = need - 1;
        CHECK_INT(sm2_pubkey_write_string(&key, text, &len), MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL);
        memset(text, 'Z', sizeof(text));
        len = sizeof(text);
        CHECK_INT(sm2_pubkey_write_string(&key, text, &len), 0);
        CHECK_INT(len, 131);
        snprintf(expect, sizeof(expect), "04%s%s", rows[i].x, rows[i].y);
        CHECK_MEM(text, expect, 131);
        sm2_free(&key);
        row_end(row, "%s", rows[i].name);
    }
}

static void test_kdf(void)
{
    const unsigned char z[] = "shared secret z";
    unsigned char out[40], block1[32], block2[32];
    sm3_context c;

    memset(out, 0xAA, sizeof(out));
    CHECK_INT(sm2_kdf(z, sizeof(z) - 1, out, 0), 0);
    CHECK(out[0] == 0xAA);

    CHECK_INT(sm2_kdf(z, sizeof(z) - 1, out, 33), 0);
    CHECK(out[33] == 0xAA);
    for (uint32_t ctr = 1; ctr <= 2; ctr++)
    {
        const unsigned char be[4] = {0, 0, 0, (unsigned char)ctr};
        sm3_init(&c);
        sm3_starts(&c);
        sm3_update(&c, z, sizeof(z) - 1);
        sm3_update(&c, be, 4);
        sm3_finish(&c, ctr == 1 ? block1 : block2);
    }
    CHECK_MEM(out, block1, 32);
    CHECK(out[32] == block2[0]);
    CHECK_INT(sm2_kdf_is_zero((const unsigned char*)"\0\0", 2), 1);
    CHECK_INT(sm2_kdf_is_zero((const unsigned char*)"\0\1", 2), 0);
    CHECK_INT(sm2_kdf_is_zero((const unsigned char*)"", 0), 0);
}

static void test_std_encryption(void)
{
    sm2_context key;
    struct fixed_rng rng;
    unsigned char cipher[256], expect[256], plain[64];
    const size_t mlen = strlen(std_enc_msg);
    size_t clen, plen, elen;

    load_std_key(&key);
    elen = unhex(std_c1, expect, sizeof(expect));
    elen += unhex(std_c2, expect + elen, sizeof(expect) - elen);
    elen += unhex(std_c3, expect + elen, sizeof(expect) - elen);
    CHECK_INT(elen, mlen + SM2_ENC_OVERHEAD);

    fixed_rng_init(&rng, std_k);
    clen = 0;
    CHECK_INT(
        sm2_encrypt(&key, (const unsigned char*)std_enc_msg, mlen, NULL, &clen, fixed_rng_fn, &rng),
        0);
    CHECK_INT(clen, mlen + 97);
    clen = mlen + 96;
    CHECK_INT(sm2_encrypt(&key, (const unsigned char*)std_enc_msg, mlen, cipher, &clen,
                          fixed_rng_fn, &rng),
              MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL);
    clen = sizeof(cipher);
    CHECK_INT(sm2_encrypt(&key, (const unsigned char*)std_enc_msg, mlen, cipher, &clen,
                          fixed_rng_fn, &rng),
              0);
    CHECK_INT(clen, elen);
    CHECK_MEM(cipher, expect, elen);

    plen = 0;
    CHECK_INT(sm2_decrypt(&key, cipher, clen, NULL, &plen), 0);
    CHECK_INT(plen, mlen);
    plen = mlen - 1;
    CHECK_INT(sm2_decrypt(&key, cipher, clen, plain, &plen), MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL);
    plen = sizeof(plain);
    CHECK_INT(sm2_decrypt(&key, cipher, clen, plain, &plen), 0);
    CHECK_INT(plen, mlen);
    CHECK_MEM(plain, std_enc_msg, mlen);

    /* Tampering: C1's form byte is not examined; x1/y1 off the curve give the
     * point code; C2 and C3 fail the check value, and the unverified
     * plaintext is wiped, the length untouched. */
    const struct
    {
        const char* what;
        size_t offset;
        int expect;
    } tamper[] = {
        {"C1 form byte", 0, 0},
        {"x1", 1, MBEDTLS_ERR_ECP_INVALID_KEY},
        {"y1", 64, MBEDTLS_ERR_ECP_INVALID_KEY},
        {"C2 first byte", 65, MBEDTLS_ERR_ECP_BAD_INPUT_DATA},
        {"C2 last byte", 65 + 18, MBEDTLS_ERR_ECP_BAD_INPUT_DATA},
        {"C3 first byte", 65 + 19, MBEDTLS_ERR_ECP_BAD_INPUT_DATA},
        {"C3 last byte", 65 + 19 + 31, MBEDTLS_ERR_ECP_BAD_INPUT_DATA},
    };
    for (size_t i = 0; i < sizeof(tamper) / sizeof(tamper[0]); i++)
    {
        unsigned char bad[256];
        const int row = row_start();
        memcpy(bad, cipher, clen);
        bad[tamper[i].offset] ^= 0x01;
        memset(plain, 0xCC, sizeof(plain));
        plen = sizeof(plain);
        CHECK_INT(sm2_decrypt(&key, bad, clen, plain, &plen), tamper[i].expect);
        if (tamper[i].expect == 0)
        {
            CHECK_INT(plen, mlen);
            CHECK_MEM(plain, std_enc_msg, mlen);
        }
        else
        {
            CHECK_INT(plen, sizeof(plain));
        }
        if (tamper[i].expect == MBEDTLS_ERR_ECP_BAD_INPUT_DATA)
        {
            static const unsigned char zeros[64];
            CHECK_MEM(plain, zeros, mlen);
        }
        row_end(row, "%s", tamper[i].what);
    }

    /* Length edges: 97 bytes is an empty C2 (query 0, decryption refused);
     * 96 bytes is too short even for the query; an empty message is refused. */
    plen = 5;
    CHECK_INT(sm2_decrypt(&key, cipher, 97, NULL, &plen), 0);
    CHECK_INT(plen, 0);
    plen = sizeof(plain);
    CHECK_INT(sm2_decrypt(&key, cipher, 97, plain, &plen), MBEDTLS_ERR_ECP_BAD_INPUT_DATA);
    CHECK_INT(sm2_decrypt(&key, cipher, 96, NULL, &plen), MBEDTLS_ERR_ECP_BAD_INPUT_DATA);
    clen = sizeof(cipher);
    CHECK_INT(sm2_encrypt(&key, (const unsigned char*)"", 0, cipher, &clen, NULL, NULL),
              MBEDTLS_ERR_ECP_BAD_INPUT_DATA);

    /* Random k: 26 bytes come back unchanged from 123 bytes. */
    clen = sizeof(cipher);
    CHECK_INT(sm2_encrypt(&key, (const unsigned char*)"sm2_key_algorithm_test_msg", 26, cipher,
                          &clen, NULL, NULL),
              0);
    CHECK_INT(clen, 123);
    CHECK(cipher[0] == 0x04);
    plen = sizeof(plain);
    CHECK_INT(sm2_decrypt(&key, cipher, clen, plain, &plen), 0);
    CHECK_INT(plen, 26);
    CHECK_MEM(plain, "sm2_key_algorithm_test_msg", 26);
    sm2_free(&key);
}

static void test_encryption_recipient_checks(void)
{
    unsigned char cipher[256];
    size_t clen;
    struct fixed_rng rng;

    /* A recipient point off its curve is refused before any ephemeral key is
     * drawn. */
    sm2_context key;
    load_std_key(&key);
    CHECK_INT(mbedtls_mpi_add_int(&key.Q.Y, &key.Q.Y, 1), 0);
    fixed_rng_init(&rng, std_k);
    clen = sizeof(cipher);
    CHECK_INT(sm2_encrypt(&key, (const unsigned char*)"m", 1, cipher, &clen, fixed_rng_fn, &rng),
              MBEDTLS_ERR_ECP_INVALID_KEY);
    CHECK_INT(rng.calls, 0);
    CHECK_INT(clen, sizeof(cipher));
    sm2_free(&key);

    /* A valid recipient on another curve: no C1 passes its point test, and the
     * first pass's 11 attempts run out. */
    mbedtls_ecdsa_context p256;
    mbedtls_ecdsa_init(&p256);
    CHECK_INT(mbedtls_ecdsa_genkey(&p256, MBEDTLS_ECP_DP_SECP256R1, random_gen, NULL), 0);
    fixed_rng_init(&rng, std_k);
    clen = sizeof(cipher);
    CHECK_INT(sm2_encrypt(&p256, (const unsigned char*)"m", 1, cipher, &clen, fixed_rng_fn, &rng),
              MBEDTLS_ERR_ECP_RANDOM_FAILED);
    CHECK_INT(rng.calls, 11);
    mbedtls_ecdsa_free(&p256);
}

int main(void)
{
    test_std_key_and_z();
    test_std_signature();
    test_sign_private_key_range();
    test_sign_redraws_k();
    test_keygen_and_pubkey_io();
    test_pubkey_write_string();
    test_kdf();
    test_std_encryption();
    test_encryption_recipient_checks();
    return finish_tests("test_sm2");
}
