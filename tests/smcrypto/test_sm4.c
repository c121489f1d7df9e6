/*
 * SM4: the examples of GB/T 32907-2016 Appendix A, the inverse schedule, and
 * CBC against a vector made with `openssl enc -sm4-cbc -nopad`, whole, in
 * pieces and in place.
 */
#include "sm4.h"
#include "sm_test.h"

/* GB/T 32907-2016, Appendix A: key = plaintext. */
static const char* const std_key = "0123456789abcdeffedcba9876543210";
static const char* const std_ct1 = "681edf34d206965e86b3e94f536e4246";
static const char* const std_ct_1m = "595298c7c6fd271f0402f804c33d3f66";

/* openssl enc -sm4-cbc -nopad -K 000102..0f -iv 101112..1f, over the 64 bytes
 * (7i + 3) mod 256. */
static const char* const cbc_key = "000102030405060708090a0b0c0d0e0f";
static const char* const cbc_iv = "101112131415161718191a1b1c1d1e1f";
static const char* const cbc_ct =
    "90d56a832e43beb3ea7e5a186ce6fa80b78acfd1a824c22511b788f7a8167634"
    "8116d3d168b49fa6d92c5d31aeaabe2b4445e4886c65cdeca30a5a4a6752f031";

static void cbc_plain(unsigned char pt[64])
{
    for (int i = 0; i < 64; i++)
        pt[i] = (unsigned char)(i * 7 + 3);
}

static void test_standard_examples(void)
{
    unsigned char key[16], buf[16], ct1[16], ct1m[16];
    sm4_context enc, dec;

    unhex(std_key, key, 16);
    unhex(std_ct1, ct1, 16);
    unhex(std_ct_1m, ct1m, 16);
    sm4_init(&enc);
    sm4_init(&dec);
    CHECK_INT(sm4_setkey_enc(&enc, key), 0);
    CHECK_INT(sm4_setkey_dec(&dec, key), 0);

    CHECK_INT(sm4_crypt_ecb(&enc, key, buf), 0);
    CHECK_MEM(buf, ct1, 16);
    CHECK_INT(sm4_crypt_ecb(&dec, buf, buf), 0); /* in place */
    CHECK_MEM(buf, key, 16);

    memcpy(buf, key, 16);
    for (long i = 0; i < 1000000; i++)
        sm4_crypt_ecb(&enc, buf, buf);
    CHECK_MEM(buf, ct1m, 16);

    /* The decryption schedule is the encryption one reversed. */
    for (int i = 0; i < 32; i++)
        CHECK(dec.sk[i] == enc.sk[31 - i]);

    /* The key set-up leaves the mode alone; free wipes everything. */
    CHECK_INT(enc.mode, 0);
    sm4_free(&enc);
    static const sm4_context zero;
    CHECK_MEM(&enc, &zero, sizeof(zero));
    sm4_free(NULL);
    sm4_free(&dec);

    CHECK_INT(sm4_self_test(0), 0);
}

static void test_cbc(void)
{
    unsigned char key[16], iv0[16], iv[16], pt[64], ct[64], expect[64], out[64];
    sm4_context enc, dec;

    unhex(cbc_key, key, 16);
    unhex(cbc_iv, iv0, 16);
    unhex(cbc_ct, expect, 64);
    cbc_plain(pt);
    sm4_init(&enc);
    sm4_init(&dec);
    sm4_setkey_enc(&enc, key);
    sm4_setkey_dec(&dec, key);

    /* Whole, then in pieces of 16 + 32 + 16 with the IV carried over. */
    memcpy(iv, iv0, 16);
    CHECK_INT(sm4_crypt_cbc(&enc, SM4_ENCRYPT, 64, iv, pt, ct), 0);
    CHECK_MEM(ct, expect, 64);
    CHECK_MEM(iv, expect + 48, 16);

    static const size_t pieces[] = {16, 32, 16};
    memcpy(iv, iv0, 16);
    memset(out, 0, sizeof(out));
    for (size_t i = 0, off = 0; i < 3; off += pieces[i++])
        CHECK_INT(sm4_crypt_cbc(&enc, SM4_ENCRYPT, pieces[i], iv, pt + off, out + off), 0);
    CHECK_MEM(out, expect, 64);

    memcpy(iv, iv0, 16);
    for (size_t i = 0, off = 0; i < 3; off += pieces[i++])
        CHECK_INT(sm4_crypt_cbc(&dec, SM4_DECRYPT, pieces[i], iv, expect + off, out + off), 0);
    CHECK_MEM(out, pt, 64);
    CHECK_MEM(iv, expect + 48, 16);

    /* In place, both ways; any mode but SM4_ENCRYPT decrypts. */
    memcpy(out, pt, 64);
    memcpy(iv, iv0, 16);
    CHECK_INT(sm4_crypt_cbc(&enc, SM4_ENCRYPT, 64, iv, out, out), 0);
    CHECK_MEM(out, expect, 64);
    memcpy(iv, iv0, 16);
    CHECK_INT(sm4_crypt_cbc(&dec, 2, 64, iv, out, out), 0);
    CHECK_MEM(out, pt, 64);

    /* Lengths that are not whole blocks are refused untouched; 0 is a no-op. */
    static const size_t bad[] = {1, 15, 17, 63};
    for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++)
    {
        const int row = row_start();
        memcpy(iv, iv0, 16);
        memset(out, 0xAA, sizeof(out));
        CHECK_INT(sm4_crypt_cbc(&enc, SM4_ENCRYPT, bad[i], iv, pt, out),
                  MBEDTLS_ERR_SM4_INVALID_INPUT_LENGTH);
        CHECK_INT(sm4_crypt_cbc(&dec, SM4_DECRYPT, bad[i], iv, expect, out),
                  MBEDTLS_ERR_SM4_INVALID_INPUT_LENGTH);
        CHECK_MEM(iv, iv0, 16);
        CHECK(out[0] == 0xAA && out[63] == 0xAA);
        row_end(row, "length %zu", bad[i]);
    }
    memset(out, 0xAA, sizeof(out));
    CHECK_INT(sm4_crypt_cbc(&enc, SM4_ENCRYPT, 0, iv, pt, out), 0);
    CHECK_MEM(iv, iv0, 16);
    CHECK(out[0] == 0xAA);

    sm4_free(&enc);
    sm4_free(&dec);
}

int main(void)
{
    test_standard_examples();
    test_cbc();
    return finish_tests("test_sm4");
}
