/*
 * State-exporting updates for the crypto library's digests, built on the
 * library's public block functions (mbedtls_internal_*_process).
 */
#include "md_middle.h"

#include "sm_absorb.h"

#include <string.h>

/* Most significant byte first: 0x01234567 gives 01 23 45 67. */
static void put_be32(unsigned char* out, const uint32_t* w, size_t words)
{
    for (size_t i = 0; i < words; i++)
    {
        out[4 * i] = (unsigned char)(w[i] >> 24);
        out[4 * i + 1] = (unsigned char)(w[i] >> 16);
        out[4 * i + 2] = (unsigned char)(w[i] >> 8);
        out[4 * i + 3] = (unsigned char)w[i];
    }
}

/* Least significant byte first: 0x01234567 gives 67 45 23 01. */
static void put_le32(unsigned char* out, const uint32_t* w, size_t words)
{
    for (size_t i = 0; i < words; i++)
    {
        out[4 * i] = (unsigned char)w[i];
        out[4 * i + 1] = (unsigned char)(w[i] >> 8);
        out[4 * i + 2] = (unsigned char)(w[i] >> 16);
        out[4 * i + 3] = (unsigned char)(w[i] >> 24);
    }
}

/* Byte b takes bits 56-8b to 63-8b, so byte 0 is the top byte. */
static void put_be64(unsigned char* out, const uint64_t* w, size_t words)
{
    for (size_t i = 0; i < words; i++)
        for (int b = 0; b < 8; b++)
            out[8 * i + (size_t)b] = (unsigned char)(w[i] >> (56 - 8 * b));
}

/* The block functions answer 0 on the library's own implementations. */
static void md4_block(void* ctx, const unsigned char* b)
{
    (void)mbedtls_internal_md4_process(ctx, b);
}

/* The same adapter as md4_block. Its void* parameter lets absorb drive every digest's context
   through one signature. */
static void md5_block(void* ctx, const unsigned char* b)
{
    (void)mbedtls_internal_md5_process(ctx, b);
}

static void sha1_block(void* ctx, const unsigned char* b)
{
    (void)mbedtls_internal_sha1_process(ctx, b);
}

static void sha256_block(void* ctx, const unsigned char* b)
{
    (void)mbedtls_internal_sha256_process(ctx, b);
}

static void sha512_block(void* ctx, const unsigned char* b)
{
    (void)mbedtls_internal_sha512_process(ctx, b);
}

void md2_update_middle(mbedtls_md2_context* ctx, const unsigned char* input, size_t ilen,
                       unsigned char output[16], size_t* tail_len)
{
    /* MD2 compresses a filled buffer at once and counts no length, so the
     * library's update serves unchanged. */
    if (ilen > 0)
        (void)mbedtls_md2_update_ret(ctx, input, ilen);
    /* Copied after the update, so the state includes every block the update has already
       compressed. */
    memcpy(output, ctx->state, 16);
    *tail_len = 0;
}

/* The members shared by the MD4, MD5, SHA-1 and SHA-256 contexts' updates. */
#define UPDATE_MIDDLE_32(ctx, block_fn_, input, ilen, tail_len)                                    \
    do                                                                                             \
    {                                                                                              \
        const size_t left_ = (ctx)->total[0] & 0x3F;                                               \
        count32((ctx)->total, (ilen));                                                             \
        *(tail_len) = absorb((ctx), (block_fn_), (ctx)->buffer, 64, left_, (input), (ilen));       \
    } while (0)

void md4_update_middle(mbedtls_md4_context* ctx, const unsigned char* input, size_t ilen,
                       unsigned char output[16], size_t* tail_len)
{
    /* Returns before touching output or *tail_len, so callers must not read them after an empty
       update. */
    if (ilen == 0)
        return;
    /* left_ is read before the length is added to total, so it holds the bytes already buffered
       from earlier calls. For example, 6 buffered bytes and 100 new ones make 106: one 64-byte
       block is compressed and 42 of this call's bytes stay buffered. */
    UPDATE_MIDDLE_32(ctx, md4_block, input, ilen, tail_len);
    /* MD4 and MD5 write their digests little-endian, so the state is exported in the same order. */
    put_le32(output, ctx->state, 4);
}

void md5_update_middle(mbedtls_md5_context* ctx, const unsigned char* input, size_t ilen,
                       unsigned char output[16], size_t* tail_len)
{
    if (ilen == 0)
        return;
    UPDATE_MIDDLE_32(ctx, md5_block, input, ilen, tail_len);
    put_le32(output, ctx->state, 4);
}

void sha1_update_middle(mbedtls_sha1_context* ctx, const unsigned char* input, size_t ilen,
                        unsigned char output[20], size_t* tail_len)
{
    if (ilen == 0)
        return;
    UPDATE_MIDDLE_32(ctx, sha1_block, input, ilen, tail_len);
    put_be32(output, ctx->state, 5);
}

void sha256_update_middle(mbedtls_sha256_context* ctx, const unsigned char* input, size_t ilen,
                          unsigned char output[32], size_t* tail_len)
{
    if (ilen == 0)
        return;
    UPDATE_MIDDLE_32(ctx, sha256_block, input, ilen, tail_len);
    /* A SHA-224 context exports only its first 7 words, which is 28 bytes. */
    put_be32(output, ctx->state, ctx->is224 ? 7 : 8);
}

void sha512_update_middle(mbedtls_sha512_context* ctx, const unsigned char* input, size_t ilen,
                          unsigned char output[64], size_t* tail_len)
{
    if (ilen == 0)
        return;
    /* The byte count modulo 128, the SHA-512 block size. */
    const size_t left = (size_t)(ctx->total[0] & 0x7F);
    /* 64-bit words: a size_t length always fits word 0. */
    ctx->total[0] += (uint64_t)ilen;
    /* The sum wrapped around, so the carry goes into the high word. For example, total[0] =
       2^64-10 plus ilen 20 gives 10, which is less than 20. */
    if (ctx->total[0] < (uint64_t)ilen)
        ctx->total[1]++;
    *tail_len = absorb(ctx, sha512_block, ctx->buffer, 128, left, input, ilen);
    /* A SHA-384 context exports 6 words, which is 48 bytes. */
    put_be64(output, ctx->state, ctx->is384 ? 6 : 8);
}
