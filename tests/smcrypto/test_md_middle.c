/*
 * State-exporting digest updates: the exported chaining state and tail length
 * against the library's own block function, the digest after an export, the
 * output widths and byte orders, and a single update of more than 4 GiB.
 */
#include "md_middle.h"
#include "sm3.h"
#include "sm_test.h"

#include <mbedtls/md.h>

#include <stdint.h>
#include <sys/mman.h>

static unsigned char g_msg[300];

static void fill_msg(void)
{
    for (size_t i = 0; i < sizeof(g_msg); i++)
        g_msg[i] = (unsigned char)(i * 13 + 5);
}

/* State words as the digest's own output orders them, written here apart
 * from the code under test so that a slip in its byte order shows. */
static void words32(const uint32_t* w, int n, int big_endian, unsigned char* out)
{
    for (int i = 0; i < n; i++)
        for (int b = 0; b < 4; b++)
            out[4 * i + b] = (unsigned char)(w[i] >> (big_endian ? 24 - 8 * b : 8 * b));
}

static void words64_be(const uint64_t* w, int n, unsigned char* out)
{
    for (int i = 0; i < n; i++)
        for (int b = 0; b < 8; b++)
            out[8 * i + b] = (unsigned char)(w[i] >> (56 - 8 * b));
}

/* Every byte from `from` to `to` (exclusive) still holds the fill value. */
static int untouched(const unsigned char* out, size_t from, size_t to)
{
    for (size_t i = from; i < to; i++)
        if (out[i] != 0xEE)
            return 0;
    return 1;
}

/* SHA-256 state words after `blocks` whole blocks of g_msg, big-endian. */
static void sha256_state_after(int blocks, unsigned char out[32])
{
    mbedtls_sha256_context c;
    mbedtls_sha256_init(&c);
    mbedtls_sha256_starts_ret(&c, 0);
    for (int i = 0; i < blocks; i++)
        mbedtls_internal_sha256_process(&c, g_msg + 64 * i);
    for (int i = 0; i < 8; i++)
        for (int b = 0; b < 4; b++)
            out[4 * i + b] = (unsigned char)(c.state[i] >> (24 - 8 * b));
    mbedtls_sha256_free(&c);
}

static void test_sha256_tails(void)
{
    /* buffered: bytes an earlier plain update left; len: this call's bytes. */
    static const struct
    {
        size_t buffered, len;
        int blocks;  /* whole blocks compressed after the call */
        size_t tail; /* this call's bytes left in the buffer */
    } cases[] = {
        {0, 63, 0, 63},  {0, 64, 1, 0},  {0, 65, 1, 1},  {0, 100, 1, 36},
        {10, 20, 0, 20}, {10, 54, 1, 0}, {10, 60, 1, 6}, {10, 200, 3, 18},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
    {
        mbedtls_sha256_context c;
        unsigned char state[32], expect[32], d1[32], d2[32];
        size_t tail = 999;
        const int row = row_start();

        mbedtls_sha256_init(&c);
        mbedtls_sha256_starts_ret(&c, 0);
        mbedtls_sha256_update_ret(&c, g_msg, cases[i].buffered);
        sha256_update_middle(&c, g_msg + cases[i].buffered, cases[i].len, state, &tail);
        sha256_state_after(cases[i].blocks, expect);
        CHECK_MEM(state, expect, 32);
        CHECK_INT(tail, cases[i].tail);

        /* The normal update and finish continue as if nothing was exported. */
        const size_t done = cases[i].buffered + cases[i].len;
        mbedtls_sha256_update_ret(&c, g_msg + done, sizeof(g_msg) - done);
        mbedtls_sha256_finish_ret(&c, d1);
        mbedtls_sha256_ret(g_msg, sizeof(g_msg), d2, 0);
        CHECK_MEM(d1, d2, 32);
        mbedtls_sha256_free(&c);
        row_end(row, "%zu bytes buffered, %zu more", cases[i].buffered, cases[i].len);
    }

    /* Length 0 writes neither the state nor the tail. */
    mbedtls_sha256_context c;
    unsigned char out[32];
    size_t tail = 77;
    memset(out, 0xEE, sizeof(out));
    mbedtls_sha256_init(&c);
    mbedtls_sha256_starts_ret(&c, 0);
    sha256_update_middle(&c, g_msg, 0, out, &tail);
    CHECK(out[0] == 0xEE && out[31] == 0xEE);
    CHECK_INT(tail, 77);
    mbedtls_sha256_free(&c);
}

/* Every digest: an export after 130 bytes, then the plain finish over the
 * whole message equals the one-shot digest; the output width is exactly the
 * digest's; MD5 is little-endian. */
static void test_all_digests(void)
{
    unsigned char out[80], d1[64], d2[64], expect[64];
    size_t tail = 0;

    mbedtls_md2_context m2;
    mbedtls_md2_init(&m2);
    mbedtls_md2_starts_ret(&m2);
    memset(out, 0xEE, sizeof(out));
    md2_update_middle(&m2, g_msg, 0, out, &tail); /* still exports */
    CHECK_MEM(out, m2.state, 16);
    CHECK(out[16] == 0xEE);
    tail = 5;
    md2_update_middle(&m2, g_msg, 15, out, &tail); /* nothing compressed yet */
    CHECK_INT(tail, 0);
    CHECK(out[0] == 0 && out[15] == 0);
    md2_update_middle(&m2, g_msg + 15, 115, out, &tail);
    mbedtls_md2_update_ret(&m2, g_msg + 130, sizeof(g_msg) - 130);
    mbedtls_md2_finish_ret(&m2, d1);
    mbedtls_md2_ret(g_msg, sizeof(g_msg), d2);
    CHECK_MEM(d1, d2, 16);
    mbedtls_md2_free(&m2);

    mbedtls_md4_context m4;
    mbedtls_md4_init(&m4);
    mbedtls_md4_starts_ret(&m4);
    memset(out, 0xEE, sizeof(out));
    md4_update_middle(&m4, g_msg, 130, out, &tail);
    CHECK_INT(tail, 2);
    words32(m4.state, 4, 0, expect);
    CHECK_MEM(out, expect, 16);
    CHECK(untouched(out, 16, sizeof(out)));
    mbedtls_md4_update_ret(&m4, g_msg + 130, sizeof(g_msg) - 130);
    mbedtls_md4_finish_ret(&m4, d1);
    mbedtls_md4_ret(g_msg, sizeof(g_msg), d2);
    CHECK_MEM(d1, d2, 16);
    mbedtls_md4_free(&m4);

    mbedtls_md5_context m5;
    mbedtls_md5_init(&m5);
    mbedtls_md5_starts_ret(&m5);
    memset(out, 0xEE, sizeof(out));
    md5_update_middle(&m5, g_msg, 64, out, &tail);
    CHECK(out[0] == (unsigned char)m5.state[0] && out[3] == (unsigned char)(m5.state[0] >> 24));
    CHECK(out[16] == 0xEE);
    words32(m5.state, 4, 0, expect);
    CHECK_MEM(out, expect, 16);
    mbedtls_md5_update_ret(&m5, g_msg + 64, sizeof(g_msg) - 64);
    mbedtls_md5_finish_ret(&m5, d1);
    mbedtls_md5_ret(g_msg, sizeof(g_msg), d2);
    CHECK_MEM(d1, d2, 16);
    mbedtls_md5_free(&m5);

    mbedtls_sha1_context s1;
    mbedtls_sha1_init(&s1);
    mbedtls_sha1_starts_ret(&s1);
    memset(out, 0xEE, sizeof(out));
    sha1_update_middle(&s1, g_msg, 130, out, &tail);
    CHECK(out[0] == (unsigned char)(s1.state[0] >> 24) && out[20] == 0xEE);
    words32(s1.state, 5, 1, expect);
    CHECK_MEM(out, expect, 20);
    mbedtls_sha1_update_ret(&s1, g_msg + 130, sizeof(g_msg) - 130);
    mbedtls_sha1_finish_ret(&s1, d1);
    mbedtls_sha1_ret(g_msg, sizeof(g_msg), d2);
    CHECK_MEM(d1, d2, 20);
    mbedtls_sha1_free(&s1);

    /* SHA-224 writes 28 bytes, SHA-256 32. */
    for (int is224 = 0; is224 <= 1; is224++)
    {
        mbedtls_sha256_context s;
        mbedtls_sha256_init(&s);
        mbedtls_sha256_starts_ret(&s, is224);
        memset(out, 0xEE, sizeof(out));
        sha256_update_middle(&s, g_msg, 130, out, &tail);
        CHECK(out[27] == (unsigned char)s.state[6]);
        CHECK(is224 ? out[28] == 0xEE && out[31] == 0xEE : out[31] == (unsigned char)s.state[7]);
        CHECK(out[32] == 0xEE);
        mbedtls_sha256_free(&s);
    }

    /* SHA-384 writes 48 bytes, SHA-512 64; 128-byte blocks. */
    for (int is384 = 0; is384 <= 1; is384++)
    {
        mbedtls_sha512_context s;
        mbedtls_sha512_init(&s);
        mbedtls_sha512_starts_ret(&s, is384);
        memset(out, 0xEE, sizeof(out));
        sha512_update_middle(&s, g_msg, 130, out, &tail);
        CHECK_INT(tail, 2);
        CHECK(out[0] == (unsigned char)(s.state[0] >> 56));
        CHECK(out[47] == (unsigned char)s.state[5]);
        CHECK(is384 ? out[48] == 0xEE : out[63] == (unsigned char)s.state[7]);
        CHECK(out[64] == 0xEE);
        const int width = is384 ? 48 : 64;
        words64_be(s.state, width / 8, expect);
        CHECK_MEM(out, expect, width);
        CHECK(untouched(out, width, sizeof(out)));
        mbedtls_sha512_update_ret(&s, g_msg + 130, sizeof(g_msg) - 130);
        mbedtls_sha512_finish_ret(&s, d1);
        mbedtls_sha512_ret(g_msg, sizeof(g_msg), d2, is384);
        CHECK_MEM(d1, d2, is384 ? 48 : 64);
        mbedtls_sha512_free(&s);
    }

    /* SM3's own export follows the same contract. */
    sm3_context s3;
    sm3_init(&s3);
    sm3_starts(&s3);
    sm3_update_middle(&s3, g_msg, 100, out, &tail);
    CHECK_INT(tail, 36);
    sm3_update(&s3, g_msg + 100, sizeof(g_msg) - 100);
    sm3_finish(&s3, d1);
    sm3(g_msg, sizeof(g_msg), d2);
    CHECK_MEM(d1, d2, 32);
    sm3_free(&s3);
}

/* One update of 2^32 + 5 bytes must count all of them: a count of only the
 * low 32 bits would pad for 5 bytes and give another digest. The zero pages
 * of an anonymous mapping cost no memory. */
static void test_length_beyond_4gib(void)
{
#if SIZE_MAX > 0xFFFFFFFFU
    if (skipped_under_memcheck("test_length_beyond_4gib"))
        return;
    const size_t len = ((size_t)1 << 32) + 5;
    unsigned char* zeros =
        mmap(NULL, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (zeros == MAP_FAILED)
    {
        printf("test_length_beyond_4gib: no address space for 4 GiB, skipped\n");
        return;
    }
    /* MD5 of 2^32 + 5 zero bytes, computed with Python's hashlib in 16 MiB steps. */
    unsigned char expect[16], out[16], digest[16];
    unhex("968a8809aa0886d87f385d88733a98d2", expect, 16);
    mbedtls_md5_context c;
    size_t tail = 0;
    mbedtls_md5_init(&c);
    mbedtls_md5_starts_ret(&c);
    md5_update_middle(&c, zeros, len, out, &tail);
    CHECK_INT(tail, 5);
    mbedtls_md5_finish_ret(&c, digest);
    CHECK_MEM(digest, expect, 16);
    mbedtls_md5_free(&c);
    munmap(zeros, len);
#endif
}

int main(void)
{
    fill_msg();
    test_sha256_tails();
    test_all_digests();
    test_length_beyond_4gib();
    return finish_tests("test_md_middle");
}
