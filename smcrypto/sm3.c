/*
 * SM3 hash and HMAC-SM3.
 *
 * The compression function expands the message schedule on the fly in 16
 * words and runs the 64 rounds fully unrolled with rotating register names, so
 * no register shuffling happens between rounds; the round constants are stored
 * already rotated by the round number.
 */
#include "sm3.h"

#include "sm_absorb.h"
#include "sm_bytes.h"

#include <mbedtls/platform_util.h>

#include <stdio.h>
#include <string.h>

/* P0 forms the new E from TT2, and P1 is used in the message expansion. */
#define P0(x) ((x) ^ ROL32((x), 9) ^ ROL32((x), 17))
#define P1(x) ((x) ^ ROL32((x), 15) ^ ROL32((x), 23))
#define FF0(x, y, z) ((x) ^ (y) ^ (z))
/* FF1 is the majority of its three inputs, and GG1 picks y's bits where x has a 1 and z's
   elsewhere. Both are rewritten forms of the standard's boolean functions and are used from round
   16 on. */
#define FF1(x, y, z) (((x) & (y)) | (((x) | (y)) & (z)))
#define GG0(x, y, z) ((x) ^ (y) ^ (z))
#define GG1(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))

/* The standard's initial chaining value, loaded by sm3_starts. */
static const uint32_t sm3_iv[8] = {0x7380166FU, 0x4914B2B9U, 0x172442D7U, 0xDA8A0600U,
                                   0xA96F30BCU, 0x163138AAU, 0xE38DEE4DU, 0xB0FB0E4EU};

/* T_j rotated left by (j mod 32): 0x79CC4519 for rounds 0-15, 0x7A879D8A after. */
static const uint32_t sm3_k[64] = {
    0x79CC4519U, 0xF3988A32U, 0xE7311465U, 0xCE6228CBU, 0x9CC45197U, 0x3988A32FU, 0x7311465EU,
    0xE6228CBCU, 0xCC451979U, 0x988A32F3U, 0x311465E7U, 0x6228CBCEU, 0xC451979CU, 0x88A32F39U,
    0x11465E73U, 0x228CBCE6U, 0x9D8A7A87U, 0x3B14F50FU, 0x7629EA1EU, 0xEC53D43CU, 0xD8A7A879U,
    0xB14F50F3U, 0x629EA1E7U, 0xC53D43CEU, 0x8A7A879DU, 0x14F50F3BU, 0x29EA1E76U, 0x53D43CECU,
    0xA7A879D8U, 0x4F50F3B1U, 0x9EA1E762U, 0x3D43CEC5U, 0x7A879D8AU, 0xF50F3B14U, 0xEA1E7629U,
    0xD43CEC53U, 0xA879D8A7U, 0x50F3B14FU, 0xA1E7629EU, 0x43CEC53DU, 0x879D8A7AU, 0x0F3B14F5U,
    0x1E7629EAU, 0x3CEC53D4U, 0x79D8A7A8U, 0xF3B14F50U, 0xE7629EA1U, 0xCEC53D43U, 0x9D8A7A87U,
    0x3B14F50FU, 0x7629EA1EU, 0xEC53D43CU, 0xD8A7A879U, 0xB14F50F3U, 0x629EA1E7U, 0xC53D43CEU,
    0x8A7A879DU, 0x14F50F3BU, 0x29EA1E76U, 0x53D43CECU, 0xA7A879D8U, 0x4F50F3B1U, 0x9EA1E762U,
    0x3D43CEC5U};

/* Padding is 0x80 followed by zeros. sm3_finish takes between 1 and 64 bytes of it. */
static const unsigned char sm3_padding[64] = {0x80};

/* Only zeroes the context. sm3_starts must follow before any hashing. */
void sm3_init(sm3_context* ctx)
{
    memset(ctx, 0, sizeof(*ctx));
}

void sm3_free(sm3_context* ctx)
{
    if (ctx == NULL)
        return;
    mbedtls_platform_zeroize(ctx, sizeof(*ctx));
}

/* Resets the byte count and loads the IV. ipad and opad are left alone, which the HMAC functions
   rely on. */
void sm3_starts(sm3_context* ctx)
{
    ctx->total[0] = 0;
    ctx->total[1] = 0;
    memcpy(ctx->state, sm3_iv, sizeof(sm3_iv));
}

/* One round on the message words wj = W[j] and wj4 = W[j] ^ W[j+4].
 * Afterwards the registers are named one place further on: the new A sits in
 * D's variable, the rotated B in B's, and so on (see SM3_ROUND4). */
#define SM3_ROUND(A, B, C, D, E, F, G, H, j, wj, wj4, FF, GG)                                      \
    do                                                                                             \
    {                                                                                              \
        const uint32_t a12 = ROL32(A, 12);                                                         \
        const uint32_t ss1 = ROL32(a12 + E + sm3_k[j], 7);                                         \
        const uint32_t ss2 = ss1 ^ a12;                                                            \
        const uint32_t tt1 = FF(A, B, C) + D + ss2 + (wj4);                                        \
        const uint32_t tt2 = GG(E, F, G) + H + ss1 + (wj);                                         \
        B = ROL32(B, 9);                                                                           \
        D = tt1;                                                                                   \
        F = ROL32(F, 19);                                                                          \
        H = P0(tt2);                                                                               \
    } while (0)

/* The message schedule lives in 16 words: W[j] is held in w[j mod 16] and,
 * once round j has used it, replaced by W[j + 16]. */
#define WJ(j) w[(j)&15]
/* Computes W[j+16] = P1(W[j] ^ W[j+7] ^ (W[j+13] <<< 15)) ^ (W[j+3] <<< 7) ^ W[j+10], the
   standard's recurrence shifted by 16, and stores it in the slot W[j] has just left. Every input
   is already in the window. For example, at j = 3, W[16] sits in slot 0, written after round 0. */
#define SM3_EXPAND(j)                                                                              \
    (WJ(j) =                                                                                       \
         P1(WJ(j) ^ WJ((j) + 7) ^ ROL32(WJ((j) + 13), 15)) ^ ROL32(WJ((j) + 3), 7) ^ WJ((j) + 10))

/* Expansion must come after the round, because the round still reads the old W[j] from the slot
   that expansion overwrites. */
#define SM3_R(A, B, C, D, E, F, G, H, j, FF, GG, expand)                                           \
    do                                                                                             \
    {                                                                                              \
        SM3_ROUND(A, B, C, D, E, F, G, H, (j), WJ(j), WJ(j) ^ WJ((j) + 4), FF, GG);                \
        if (expand)                                                                                \
            SM3_EXPAND(j);                                                                         \
    } while (0)

/* Each of the four calls shifts the register names one place, so after four rounds the names match
   their first use again and the sixteen groups need no moves. The condition j < 52 stops expansion
   at W[67]: round 63 reads W[63] ^ W[67], and no later word is needed. */
#define SM3_ROUND4(j, FF, GG)                                                                      \
    do                                                                                             \
    {                                                                                              \
        SM3_R(A, B, C, D, E, F, G, H, (j), FF, GG, (j) < 52);                                      \
        SM3_R(D, A, B, C, H, E, F, G, (j) + 1, FF, GG, (j) < 52);                                  \
        SM3_R(C, D, A, B, G, H, E, F, (j) + 2, FF, GG, (j) < 52);                                  \
        SM3_R(B, C, D, A, F, G, H, E, (j) + 3, FF, GG, (j) < 52);                                  \
    } while (0)

/* SM3's rounds are mostly rotations. On x86-64 a second copy of the
 * compression function is built for BMI2, whose rorx rotates into another
 * register without touching the flags, and the loader picks it on processors
 * that have it (about a tenth faster there). */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SM3_TARGET_CLONES __attribute__((target_clones("default", "bmi2")))
#else
#define SM3_TARGET_CLONES
#endif

/* Compresses one 64-byte block into the chaining value. It loads 16 big-endian words, runs the 64
   rounds with FF0/GG0 for rounds 0-15 and FF1/GG1 afterwards, then folds the registers back into
   state. */
SM3_TARGET_CLONES void sm3_process(sm3_context* ctx, const unsigned char data[64])
{
    uint32_t w[16];
    uint32_t A = ctx->state[0], B = ctx->state[1], C = ctx->state[2], D = ctx->state[3];
    uint32_t E = ctx->state[4], F = ctx->state[5], G = ctx->state[6], H = ctx->state[7];

    for (int j = 0; j < 16; j++)
        w[j] = GET_U32_BE(data, 4 * j);

    SM3_ROUND4(0, FF0, GG0);
    SM3_ROUND4(4, FF0, GG0);
    SM3_ROUND4(8, FF0, GG0);
    SM3_ROUND4(12, FF0, GG0);
    SM3_ROUND4(16, FF1, GG1);
    SM3_ROUND4(20, FF1, GG1);
    SM3_ROUND4(24, FF1, GG1);
    SM3_ROUND4(28, FF1, GG1);
    SM3_ROUND4(32, FF1, GG1);
    SM3_ROUND4(36, FF1, GG1);
    SM3_ROUND4(40, FF1, GG1);
    SM3_ROUND4(44, FF1, GG1);
    SM3_ROUND4(48, FF1, GG1);
    SM3_ROUND4(52, FF1, GG1);
    SM3_ROUND4(56, FF1, GG1);
    SM3_ROUND4(60, FF1, GG1);

    /* SM3 feeds the registers forward into the chaining value with XOR, not addition. */
    ctx->state[0] ^= A;
    ctx->state[1] ^= B;
    ctx->state[2] ^= C;
    ctx->state[3] ^= D;
    ctx->state[4] ^= E;
    ctx->state[5] ^= F;
    ctx->state[6] ^= G;
    ctx->state[7] ^= H;
}

/* Adapts sm3_process to absorb's callback, which takes an untyped context. */
static void sm3_block(void* ctx, const unsigned char* block)
{
    sm3_process((sm3_context*)ctx, block);
}

/* Absorbs the input; answers how many of this call's bytes stay in the buffer.
 * The whole size_t length is counted, so a single call of 4 GiB or more still
 * yields the right bit length in the padding. */
static size_t sm3_absorb(sm3_context* ctx, const unsigned char* input, size_t ilen)
{
    /* left is the number of bytes already buffered, read before the total is advanced. */
    const size_t left = ctx->total[0] & 0x3F;
    count32(ctx->total, ilen);
    return absorb(ctx, sm3_block, ctx->buffer, 64, left, input, ilen);
}

/* Empty input returns at once and leaves the count untouched. */
void sm3_update(sm3_context* ctx, const unsigned char* input, size_t ilen)
{
    if (ilen == 0)
        return;
    (void)sm3_absorb(ctx, input, ilen);
}

/* Appends 0x80, zeros and the 64-bit big-endian bit length so the padded message ends on a 64-byte
   boundary, then writes the state big-endian. The context is left mid-count, so sm3_starts is
   needed before reuse. */
void sm3_finish(sm3_context* ctx, unsigned char output[32])
{
    unsigned char msglen[8];
    /* The bit length is taken before the padding is absorbed, because those updates advance total.
       The byte count × 8 is split over two 32-bit words: the top 3 bits of total[0] move into
       high. */
    const uint32_t high = (ctx->total[0] >> 29) | (ctx->total[1] << 3);
    const uint32_t low = ctx->total[0] << 3;
    PUT_U32_BE(high, msglen, 0);
    PUT_U32_BE(low, msglen, 4);

    const uint32_t last = ctx->total[0] & 0x3F;
    /* For "abc", last = 3 gives 53 padding bytes, and 3 + 53 + 8 = 64. With last = 56 the padding
       is 64 bytes, so the message ends in a further block at 128. */
    const uint32_t padn = (last < 56) ? (56 - last) : (120 - last);
    sm3_update(ctx, sm3_padding, padn);
    sm3_update(ctx, msglen, 8);

    for (int i = 0; i < 8; i++)
        PUT_U32_BE(ctx->state[i], output, 4 * i);
}

void sm3(const unsigned char* input, size_t ilen, unsigned char output[32])
{
    sm3_context ctx;
    sm3_init(&ctx);
    sm3_starts(&ctx);
    sm3_update(&ctx, input, ilen);
    sm3_finish(&ctx, output);
    sm3_free(&ctx);
}

/* Answers 1 when the file cannot be opened, 2 when a read error occurred, and 0 otherwise. On a
   read error, output still holds the digest of the bytes that were read. */
int sm3_file(const char* path, unsigned char output[32])
{
    FILE* f = fopen(path, "rb");
    if (f == NULL)
        return 1;

    sm3_context ctx;
    unsigned char buf[1024];
    size_t n;
    sm3_init(&ctx);
    sm3_starts(&ctx);
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        sm3_update(&ctx, buf, n);
    sm3_finish(&ctx, output);
    sm3_free(&ctx);
    mbedtls_platform_zeroize(buf, sizeof(buf));

    const int failed = ferror(f) != 0;
    fclose(f);
    return failed ? 2 : 0;
}

/* A key longer than 64 bytes is replaced by its 32-byte SM3 digest; a key of exactly 64 bytes is
   used as is. Both pads stay in ctx so sm3_hmac_finish and sm3_hmac_reset can use them later. The
   hash is left with ipad absorbed. */
void sm3_hmac_starts(sm3_context* ctx, const unsigned char* key, size_t keylen)
{
    unsigned char sum[32];

    if (keylen > 64)
    {
        sm3(key, keylen, sum);
        key = sum;
        keylen = 32;
    }
    memset(ctx->ipad, 0x36, 64);
    memset(ctx->opad, 0x5C, 64);
    for (size_t i = 0; i < keylen; i++)
    {
        ctx->ipad[i] ^= key[i];
        ctx->opad[i] ^= key[i];
    }
    sm3_starts(ctx);
    sm3_update(ctx, ctx->ipad, 64);
    mbedtls_platform_zeroize(sum, sizeof(sum));
}

void sm3_hmac_update(sm3_context* ctx, const unsigned char* input, size_t ilen)
{
    sm3_update(ctx, input, ilen);
}

/* Finishes the inner hash SM3(ipad || message), then reuses the same context for SM3(opad ||
   inner). Afterwards ctx holds the outer hash, and sm3_hmac_reset begins a new message under the
   same key. */
void sm3_hmac_finish(sm3_context* ctx, unsigned char output[32])
{
    unsigned char inner[32];
    sm3_finish(ctx, inner);
    sm3_starts(ctx);
    sm3_update(ctx, ctx->opad, 64);
    sm3_update(ctx, inner, 32);
    sm3_finish(ctx, output);
    mbedtls_platform_zeroize(inner, sizeof(inner));
}

void sm3_hmac_reset(sm3_context* ctx)
{
    sm3_starts(ctx);
    sm3_update(ctx, ctx->ipad, 64);
}

void sm3_hmac(const unsigned char* key, size_t keylen, const unsigned char* input, size_t ilen,
              unsigned char output[32])
{
    sm3_context ctx;
    sm3_init(&ctx);
    sm3_hmac_starts(&ctx, key, keylen);
    sm3_hmac_update(&ctx, input, ilen);
    sm3_hmac_finish(&ctx, output);
    sm3_free(&ctx);
}

/* Absorbs input and writes the chaining value after the last complete block, not a finished
   digest: bytes still buffered and the padding are not in it. *tail_len is the number of this
   call's bytes left in the buffer. With ilen zero, neither output nor *tail_len is written. */
void sm3_update_middle(sm3_context* ctx, const unsigned char* input, size_t ilen,
                       unsigned char output[32], size_t* tail_len)
{
    if (ilen == 0)
        return;
    *tail_len = sm3_absorb(ctx, input, ilen);
    for (int i = 0; i < 8; i++)
        PUT_U32_BE(ctx->state[i], output, 4 * i);
}

/* Writes the raw chaining value with no padding applied. */
void sm3_getDigest(sm3_context* ctx, unsigned char output[32])
{
    printf("sm3_getDigest goin\n");
    for (int i = 0; i < 8; i++)
        PUT_U32_BE(ctx->state[i], output, 4 * i);
}

/* The two examples of GM/T 0004 (GB/T 32905) Appendix A. */
static const unsigned char sm3_test_buf[2][64] = {
    {"abc"}, {"abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd"}};
static const size_t sm3_test_buflen[2] = {3, 64};
static const unsigned char sm3_test_sum[2][32] = {
    {0x66, 0xC7, 0xF0, 0xF4, 0x62, 0xEE, 0xED, 0xD9, 0xD1, 0xF2, 0xD4,
     0x6B, 0xDC, 0x10, 0xE4, 0xE2, 0x41, 0x67, 0xC4, 0x87, 0x5C, 0xF2,
     0xF7, 0xA2, 0x29, 0x7D, 0xA0, 0x2B, 0x8F, 0x4B, 0xA8, 0xE0},
    {0xDE, 0xBE, 0x9F, 0xF9, 0x22, 0x75, 0xB8, 0xA1, 0x38, 0x60, 0x48,
     0x89, 0xC1, 0x8E, 0x5A, 0x4D, 0x6F, 0xDB, 0x70, 0xE5, 0x38, 0x7E,
     0x57, 0x65, 0x29, 0x3D, 0xCB, 0xA3, 0x9C, 0x0C, 0x57, 0x32}};

/* The second case's 64 bytes fill exactly one block, so its padding takes a whole second block.
   The context is restarted for each case, and the first mismatch ends the loop and answers 1. */
int sm3_self_test(int verbose)
{
    unsigned char sum[32];
    sm3_context ctx;
    int result = 0;

    sm3_init(&ctx);
    for (int i = 0; i < 2; i++)
    {
        if (verbose != 0)
            printf("  SM3 test #%d: ", i + 1);
        sm3_starts(&ctx);
        sm3_update(&ctx, sm3_test_buf[i], sm3_test_buflen[i]);
        sm3_finish(&ctx, sum);
        if (memcmp(sum, sm3_test_sum[i], 32) != 0)
        {
            if (verbose != 0)
                printf("failed\n");
            result = 1;
            break;
        }
        if (verbose != 0)
            printf("passed\n");
    }
    sm3_free(&ctx);
    return result;
}
