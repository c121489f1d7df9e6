/*
 * SM4 block cipher (GB/T 32907-2016), ECB and CBC.
 *
 * The rounds work on 32-bit words with byte-wise S-box lookups; no lookup
 * tables beyond the 256-byte S-box are built, so the cipher's memory
 * footprint stays that of the standard's description. The 32 rounds are
 * unrolled in groups of four with rotating register names, so no words are
 * shuffled between rounds.
 */
#include "sm4.h"

#include "sm_bytes.h"

#include <mbedtls/platform_util.h>

#include <stdio.h>
#include <string.h>

/* GB/T 32907-2016, 6.2 (the S-box). */
static const unsigned char SBOX[256] = {
    0xD6, 0x90, 0xE9, 0xFE, 0xCC, 0xE1, 0x3D, 0xB7, 0x16, 0xB6, 0x14, 0xC2, 0x28, 0xFB, 0x2C, 0x05,
    0x2B, 0x67, 0x9A, 0x76, 0x2A, 0xBE, 0x04, 0xC3, 0xAA, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9C, 0x42, 0x50, 0xF4, 0x91, 0xEF, 0x98, 0x7A, 0x33, 0x54, 0x0B, 0x43, 0xED, 0xCF, 0xAC, 0x62,
    0xE4, 0xB3, 0x1C, 0xA9, 0xC9, 0x08, 0xE8, 0x95, 0x80, 0xDF, 0x94, 0xFA, 0x75, 0x8F, 0x3F, 0xA6,
    0x47, 0x07, 0xA7, 0xFC, 0xF3, 0x73, 0x17, 0xBA, 0x83, 0x59, 0x3C, 0x19, 0xE6, 0x85, 0x4F, 0xA8,
    0x68, 0x6B, 0x81, 0xB2, 0x71, 0x64, 0xDA, 0x8B, 0xF8, 0xEB, 0x0F, 0x4B, 0x70, 0x56, 0x9D, 0x35,
    0x1E, 0x24, 0x0E, 0x5E, 0x63, 0x58, 0xD1, 0xA2, 0x25, 0x22, 0x7C, 0x3B, 0x01, 0x21, 0x78, 0x87,
    0xD4, 0x00, 0x46, 0x57, 0x9F, 0xD3, 0x27, 0x52, 0x4C, 0x36, 0x02, 0xE7, 0xA0, 0xC4, 0xC8, 0x9E,
    0xEA, 0xBF, 0x8A, 0xD2, 0x40, 0xC7, 0x38, 0xB5, 0xA3, 0xF7, 0xF2, 0xCE, 0xF9, 0x61, 0x15, 0xA1,
    0xE0, 0xAE, 0x5D, 0xA4, 0x9B, 0x34, 0x1A, 0x55, 0xAD, 0x93, 0x32, 0x30, 0xF5, 0x8C, 0xB1, 0xE3,
    0x1D, 0xF6, 0xE2, 0x2E, 0x82, 0x66, 0xCA, 0x60, 0xC0, 0x29, 0x23, 0xAB, 0x0D, 0x53, 0x4E, 0x6F,
    0xD5, 0xDB, 0x37, 0x45, 0xDE, 0xFD, 0x8E, 0x2F, 0x03, 0xFF, 0x6A, 0x72, 0x6D, 0x6C, 0x5B, 0x51,
    0x8D, 0x1B, 0xAF, 0x92, 0xBB, 0xDD, 0xBC, 0x7F, 0x11, 0xD9, 0x5C, 0x41, 0x1F, 0x10, 0x5A, 0xD8,
    0x0A, 0xC1, 0x31, 0x88, 0xA5, 0xCD, 0x7B, 0xBD, 0x2D, 0x74, 0xD0, 0x12, 0xB8, 0xE5, 0xB4, 0xB0,
    0x89, 0x69, 0x97, 0x4A, 0x0C, 0x96, 0x77, 0x7E, 0x65, 0xB9, 0xF1, 0x09, 0xC5, 0x6E, 0xC6, 0x84,
    0x18, 0xF0, 0x7D, 0xEC, 0x3A, 0xDC, 0x4D, 0x20, 0x79, 0xEE, 0x5F, 0x3E, 0xD7, 0xCB, 0x39, 0x48};

/* tau: the S-box on each byte of a word. */
static inline uint32_t sm4_tau(uint32_t a)
{
    return ((uint32_t)SBOX[a >> 24] << 24) | ((uint32_t)SBOX[(a >> 16) & 0xFF] << 16) |
           ((uint32_t)SBOX[(a >> 8) & 0xFF] << 8) | (uint32_t)SBOX[a & 0xFF];
}

/* T of the rounds: tau, then L(B) = B ^ B<<<2 ^ B<<<10 ^ B<<<18 ^ B<<<24. */
static inline uint32_t sm4_t(uint32_t a)
{
    const uint32_t b = sm4_tau(a);
    return b ^ ROL32(b, 2) ^ ROL32(b, 10) ^ ROL32(b, 18) ^ ROL32(b, 24);
}

/* T' of the key expansion: tau, then L'(B) = B ^ B<<<13 ^ B<<<23. */
static inline uint32_t sm4_t_key(uint32_t a)
{
    const uint32_t b = sm4_tau(a);
    return b ^ ROL32(b, 13) ^ ROL32(b, 23);
}

/* The key-schedule constant CK_i: byte j (most significant first) is
 * (4i + j) * 7 mod 256. */
static inline uint32_t sm4_ck(unsigned int i)
{
    uint32_t ck = 0;
    for (unsigned int j = 0; j < 4; j++)
        ck = (ck << 8) | (((4 * i + j) * 7) & 0xFF);
    return ck;
}

static void sm4_setkey(uint32_t sk[32], const unsigned char key[16])
{
    /* The system parameter FK. */
    uint32_t k[4] = {GET_U32_BE(key, 0) ^ 0xA3B1BAC6U, GET_U32_BE(key, 4) ^ 0x56AA3350U,
                     GET_U32_BE(key, 8) ^ 0x677D9197U, GET_U32_BE(key, 12) ^ 0xB27022DCU};

    for (unsigned int i = 0; i < 32; i++)
    {
        const uint32_t rk =
            k[i & 3] ^ sm4_t_key(k[(i + 1) & 3] ^ k[(i + 2) & 3] ^ k[(i + 3) & 3] ^ sm4_ck(i));
        k[i & 3] = rk;
        sk[i] = rk;
    }
    mbedtls_platform_zeroize(k, sizeof(k));
}

void sm4_init(sm4_context* ctx)
{
    memset(ctx, 0, sizeof(*ctx));
}

void sm4_free(sm4_context* ctx)
{
    if (ctx == NULL)
        return;
    mbedtls_platform_zeroize(ctx, sizeof(*ctx));
}

int sm4_setkey_enc(sm4_context* ctx, const unsigned char key[16])
{
    sm4_setkey(ctx->sk, key);
    return 0;
}

int sm4_setkey_dec(sm4_context* ctx, const unsigned char key[16])
{
    sm4_setkey(ctx->sk, key);
    for (unsigned int i = 0; i < 16; i++)
    {
        const uint32_t t = ctx->sk[i];
        ctx->sk[i] = ctx->sk[31 - i];
        ctx->sk[31 - i] = t;
    }
    return 0;
}

/* Four rounds: X(i+4) = X(i) ^ T(X(i+1) ^ X(i+2) ^ X(i+3) ^ rk(i)), with the
 * new word written over the oldest one. */
#define SM4_ROUND4(x, rk, i)                                                                       \
    do                                                                                             \
    {                                                                                              \
        x[0] ^= sm4_t(x[1] ^ x[2] ^ x[3] ^ (rk)[(i)]);                                             \
        x[1] ^= sm4_t(x[2] ^ x[3] ^ x[0] ^ (rk)[(i) + 1]);                                         \
        x[2] ^= sm4_t(x[3] ^ x[0] ^ x[1] ^ (rk)[(i) + 2]);                                         \
        x[3] ^= sm4_t(x[0] ^ x[1] ^ x[2] ^ (rk)[(i) + 3]);                                         \
    } while (0)

/* The 32 rounds on the block's four words in x (which the caller wipes);
 * afterwards x holds the output words in reverse order. */
static inline void sm4_rounds(const uint32_t sk[32], uint32_t x[4])
{
    for (unsigned int i = 0; i < 32; i += 8)
    {
        SM4_ROUND4(x, sk, i);
        SM4_ROUND4(x, sk, i + 4);
    }
}

static inline void sm4_load(const unsigned char in[16], uint32_t x[4])
{
    x[0] = GET_U32_BE(in, 0);
    x[1] = GET_U32_BE(in, 4);
    x[2] = GET_U32_BE(in, 8);
    x[3] = GET_U32_BE(in, 12);
}

/* The output is the last four words in reverse order. */
static inline void sm4_store(const uint32_t x[4], unsigned char out[16])
{
    PUT_U32_BE(x[3], out, 0);
    PUT_U32_BE(x[2], out, 4);
    PUT_U32_BE(x[1], out, 8);
    PUT_U32_BE(x[0], out, 12);
}

int sm4_crypt_ecb(sm4_context* ctx, const unsigned char input[16], unsigned char output[16])
{
    uint32_t x[4];
    sm4_load(input, x);
    sm4_rounds(ctx->sk, x);
    sm4_store(x, output);
    mbedtls_platform_zeroize(x, sizeof(x));
    return 0;
}

int sm4_crypt_cbc(sm4_context* ctx, int mode, size_t length, unsigned char iv[16],
                  const unsigned char* input, unsigned char* output)
{
    uint32_t x[4], chain[4], saved[4];

    if (length % 16 != 0)
        return MBEDTLS_ERR_SM4_INVALID_INPUT_LENGTH;
    if (length == 0)
        return 0;

    /* The chaining value travels as words, so no block is re-read as bytes. */
    sm4_load(iv, chain);
    if (mode == SM4_ENCRYPT)
    {
        for (; length > 0; length -= 16, input += 16, output += 16)
        {
            sm4_load(input, x);
            for (int i = 0; i < 4; i++)
                x[i] ^= chain[i];
            sm4_rounds(ctx->sk, x);
            sm4_store(x, output);
            for (int i = 0; i < 4; i++)
                chain[i] = x[3 - i];
        }
    }
    else
    {
        /* The ciphertext block is kept before the output may overwrite it. */
        for (; length > 0; length -= 16, input += 16, output += 16)
        {
            sm4_load(input, saved);
            memcpy(x, saved, sizeof(x));
            sm4_rounds(ctx->sk, x);
            for (int i = 0; i < 4; i++)
                x[3 - i] ^= chain[i];
            sm4_store(x, output);
            memcpy(chain, saved, sizeof(chain));
        }
    }
    PUT_U32_BE(chain[0], iv, 0);
    PUT_U32_BE(chain[1], iv, 4);
    PUT_U32_BE(chain[2], iv, 8);
    PUT_U32_BE(chain[3], iv, 12);
    mbedtls_platform_zeroize(x, sizeof(x));
    mbedtls_platform_zeroize(saved, sizeof(saved));
    return 0;
}

/* GB/T 32907-2016, Appendix A: example 1 (one encryption) and example 2
 * (1 000 000 encryptions), key and plaintext alike. */
static const unsigned char sm4_test_key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                               0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
static const unsigned char sm4_test_buf[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                               0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
static const unsigned char sm4_ecb_enc[2][16] = {{0x68, 0x1E, 0xDF, 0x34, 0xD2, 0x06, 0x96, 0x5E,
                                                  0x86, 0xB3, 0xE9, 0x4F, 0x53, 0x6E, 0x42, 0x46},
                                                 {0x59, 0x52, 0x98, 0xC7, 0xC6, 0xFD, 0x27, 0x1F,
                                                  0x04, 0x02, 0xF8, 0x04, 0xC3, 0x3D, 0x3F, 0x66}};

#define SM4_TEST_ITERATIONS 1000000

/* Runs `rounds` blocks in place from `from`; answers whether `expect` came out. */
static int sm4_test_run(sm4_context* ctx, const unsigned char from[16], long rounds,
                        const unsigned char expect[16])
{
    unsigned char buf[16];
    memcpy(buf, from, 16);
    for (long i = 0; i < rounds; i++)
        sm4_crypt_ecb(ctx, buf, buf);
    return memcmp(buf, expect, 16) == 0;
}

int sm4_self_test(int verbose)
{
    sm4_context ctx;
    int result = 0;

    sm4_init(&ctx);
    ctx.mode = SM4_ENCRYPT;
    sm4_setkey_enc(&ctx, sm4_test_key);
    for (int i = 0; i < 2 && result == 0; i++)
    {
        if (!sm4_test_run(&ctx, sm4_test_buf, i == 0 ? 1 : SM4_TEST_ITERATIONS, sm4_ecb_enc[i]))
        {
            if (verbose != 0)
                printf("  sm4 encryption failed\n");
            result = 1;
            break;
        }
        printf("  sm4 encryption passed \n");
    }

    if (result == 0)
    {
        ctx.mode = SM4_DECRYPT;
        sm4_setkey_dec(&ctx, sm4_test_key);
        for (int i = 0; i < 2; i++)
        {
            if (!sm4_test_run(&ctx, sm4_ecb_enc[i], i == 0 ? 1 : SM4_TEST_ITERATIONS, sm4_test_buf))
            {
                if (verbose != 0)
                    printf("  sm4 decryption failed\n");
                result = 1;
                break;
            }
            printf("  sm4 decryption passed \n");
        }
    }
    sm4_free(&ctx);
    return result;
}
