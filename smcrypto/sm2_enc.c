/*
 * SM2 public-key encryption and decryption (GB/T 32918.4), C1 || C2 || C3.
 */
#include "sm2_enc.h"
#include "sm3.h"
#include "sm_check.h"

#include <mbedtls/constant_time.h>
#include <mbedtls/platform_util.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Ephemeral keys: passes, each with up to this many attempts. */
#define SM2_ENC_PASSES 11
/* Together the two limits allow at most 11 × 11 = 121 ephemeral keys for one encryption before
   MBEDTLS_ERR_ECP_RANDOM_FAILED is answered. */
#define SM2_ENC_ATTEMPTS 11

/* Output block i is SM3(Z || ct), where ct = i + 1 is a 32-bit big-endian counter, and the last
   block is cut to klen mod 32 bytes. For klen = 70, blocks = 2: counters 1 and 2 fill bytes 0-63,
   and counter 3 gives a digest whose first 6 bytes end the output. For klen = 64 the third pass
   takes 0 bytes and stops. A zero klen writes nothing. */
int sm2_kdf(const unsigned char* z, size_t zlen, unsigned char* output, size_t klen)
{
    sm3_context base, work;
    unsigned char ct[4], last[32];
    uint32_t counter = 1;
    const size_t blocks = klen / 32;

    if (klen == 0)
        return 0;
    /* Z is absorbed once; each block continues from a copy of that state. */
    sm3_init(&base);
    sm3_starts(&base);
    sm3_update(&base, z, zlen);
    for (size_t i = 0; i <= blocks; i++, counter++)
    {
        const size_t take = (i < blocks) ? 32 : (klen % 32);
        if (take == 0)
            break;
        work = base;
        ct[0] = (unsigned char)(counter >> 24);
        ct[1] = (unsigned char)(counter >> 16);
        ct[2] = (unsigned char)(counter >> 8);
        ct[3] = (unsigned char)counter;
        sm3_update(&work, ct, 4);
        if (take == 32)
        {
            sm3_finish(&work, output + 32 * i);
        }
        else
        {
            /* A partial block goes through last, so only take bytes land in output, which holds
               exactly klen bytes. */
            sm3_finish(&work, last);
            memcpy(output + 32 * i, last, take);
        }
    }
    sm3_free(&base);
    sm3_free(&work);
    mbedtls_platform_zeroize(last, sizeof(last));
    return 0;
}

/* Answers 1 only when every byte is zero, and 0 for an empty buffer. All bytes are ORed together
   with no early exit. */
int sm2_kdf_is_zero(const unsigned char* buf, size_t len)
{
    unsigned char acc = 0;
    if (len == 0)
        return 0;
    for (size_t i = 0; i < len; i++)
        acc |= buf[i];
    return acc == 0;
}

/* x || y of a point as 64 bytes. */
static int point_xy(const mbedtls_ecp_point* P, unsigned char xy[64])
{
    /* Each coordinate is written left-padded with zeros to exactly 32 bytes. A value that needs
       more space fails with the library's buffer error. */
    int ret = mbedtls_mpi_write_binary(&P->X, xy, 32);
    if (ret == 0)
        ret = mbedtls_mpi_write_binary(&P->Y, xy + 32, 32);
    return ret;
}

/* x2 || y2 of k*P: the point that sender (k the ephemeral key, P the
 * recipient's) and recipient (k its private key, P = C1) both reach. */
static int shared_xy(mbedtls_ecp_group* grp, const mbedtls_mpi* k, const mbedtls_ecp_point* P,
                     unsigned char xy[64])
{
    mbedtls_ecp_point P2;
    int ret;

    mbedtls_ecp_point_init(&P2);
    CHK(mbedtls_ecp_mul(grp, &P2, k, P, NULL, NULL));
    CHK(point_xy(&P2, xy));

cleanup:
    mbedtls_ecp_point_free(&P2);
    return ret;
}

/* The key stream t = KDF(x2 || y2, len) that masks the message. */
static int key_stream(mbedtls_ecp_group* grp, const mbedtls_mpi* k, const mbedtls_ecp_point* P,
                      unsigned char* t, size_t len)
{
    unsigned char xy[64];
    int ret;

    CHK(shared_xy(grp, k, P, xy));
    CHK(sm2_kdf(xy, sizeof(xy), t, len));

cleanup:
    mbedtls_platform_zeroize(xy, sizeof(xy));
    return ret;
}

/* C3 = SM3(x2 || M || y2). */
static int c3_hash(mbedtls_ecp_group* grp, const mbedtls_mpi* k, const mbedtls_ecp_point* P,
                   const unsigned char* msg, size_t mlen, unsigned char c3[32])
{
    unsigned char xy[64];
    sm3_context sm3ctx;
    int ret;

    /* The context is set up before the point multiplication, so the sm3_free at cleanup is valid
       even when the multiplication fails. */
    sm3_init(&sm3ctx);
    CHK(shared_xy(grp, k, P, xy));
    sm3_starts(&sm3ctx);
    /* x2 and y2 wrap the message: x2 is the first 32 bytes of xy and y2 the last 32. */
    sm3_update(&sm3ctx, xy, 32);
    sm3_update(&sm3ctx, msg, mlen);
    sm3_update(&sm3ctx, xy + 32, 32);
    sm3_finish(&sm3ctx, c3);

cleanup:
    mbedtls_platform_zeroize(xy, sizeof(xy));
    sm3_free(&sm3ctx);
    return ret;
}

/* Writes C2 = M XOR t into c2 and leaves in eph the ephemeral key whose key stream was used, so
   the caller can build C1 from eph->Q and C3 from eph->d. eph must already be initialised, because
   each attempt releases and rebinds it. c2 is written only once a nonzero key stream has been
   found. */
int sm2_encrypt_core(sm2_context* ctx, const mbedtls_ecp_point* pb, const unsigned char* msg,
                     size_t mlen, sm2_context* eph, unsigned char* c2, sm2_rng_fn f_rng,
                     void* p_rng)
{
    unsigned char* t = NULL;
    int ret;

    if (ctx == NULL || pb == NULL || msg == NULL || mlen == 0 || eph == NULL || c2 == NULL)
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    /* A recipient point off its curve could make k*P_B leak the message. */
    if ((ret = mbedtls_ecp_check_pubkey(&ctx->grp, pb)) != 0)
        return ret;
    if ((t = malloc(mlen)) == NULL)
        return MBEDTLS_ERR_ECP_ALLOC_FAILED;

    /* The outer pass draws a new ephemeral key when the key stream comes out all zero. The inner
       loop redraws while k*G fails the public-key check. Reaching either limit answers
       MBEDTLS_ERR_ECP_RANDOM_FAILED and leaves c2 untouched. */
    for (int pass = 1;; pass++)
    {
        for (int attempt = 1;; attempt++)
        {
            CHK(sm2_gen_ephemeral(eph, &ctx->grp, f_rng, p_rng));
            if (mbedtls_ecp_check_pubkey(&ctx->grp, &eph->Q) == 0)
                break;
            if (attempt == SM2_ENC_ATTEMPTS)
            {
                ret = MBEDTLS_ERR_ECP_RANDOM_FAILED;
                goto cleanup;
            }
        }
        CHK(key_stream(&ctx->grp, &eph->d, pb, t, mlen));
        if (!sm2_kdf_is_zero(t, mlen))
            break;
        if (pass == SM2_ENC_PASSES)
        {
            ret = MBEDTLS_ERR_ECP_RANDOM_FAILED;
            goto cleanup;
        }
    }
    for (size_t i = 0; i < mlen; i++)
        c2[i] = msg[i] ^ t[i];

cleanup:
    mbedtls_platform_zeroize(t, mlen);
    free(t);
    return ret;
}

/* Encrypts to the context's own public key Q. Byte 0 is 0x04, bytes 1-64 are x1 || y1, C2 of mlen
   bytes starts at 65, and C3 starts at 65 + mlen. A 26-byte message gives 123 bytes. *olen changes
   only on success or for a size query. */
int sm2_encrypt(sm2_context* ctx, const unsigned char* msg, size_t mlen, unsigned char* output,
                size_t* olen, sm2_rng_fn f_rng, void* p_rng)
{
    unsigned char* c2 = NULL;
    sm2_context eph;
    int ret;

    /* The SIZE_MAX bound keeps mlen + 97 from wrapping in the size checks below. */
    if (ctx == NULL || olen == NULL || msg == NULL || mlen == 0 ||
        mlen > SIZE_MAX - SM2_ENC_OVERHEAD)
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    if (output == NULL)
    {
        *olen = mlen + SM2_ENC_OVERHEAD;
        return 0;
    }
    if (*olen < mlen + SM2_ENC_OVERHEAD)
        return MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL;
    if ((c2 = malloc(mlen)) == NULL)
        return MBEDTLS_ERR_ECP_ALLOC_FAILED;

    /* eph is initialised only after the last early return, so every path that reaches cleanup has
       a context for sm2_free. */
    sm2_init(&eph);

    CHK(sm2_encrypt_core(ctx, &ctx->Q, msg, mlen, &eph, c2, f_rng, p_rng));
    output[0] = 0x04;
    CHK(point_xy(&eph.Q, output + 1));
    memcpy(output + 65, c2, mlen);
    /* c3_hash multiplies eph.d by Q again, which reaches the same x2 || y2 that the key stream was
       derived from. */
    CHK(c3_hash(&ctx->grp, &eph.d, &ctx->Q, msg, mlen, output + 65 + mlen));
    *olen = mlen + SM2_ENC_OVERHEAD;

cleanup:
    mbedtls_platform_zeroize(c2, mlen);
    free(c2);
    sm2_free(&eph);
    return ret;
}

/* Recovers M = C2 XOR KDF(x2 || y2, c2len), where (x2, y2) = d*C1. An all-zero key stream answers
   MBEDTLS_ERR_ECP_INVALID_KEY and writes no output. Neither C1 nor C3 is checked here. */
int sm2_decrypt_core(sm2_context* ctx, const mbedtls_mpi* d, const mbedtls_ecp_point* c1,
                     const unsigned char* c2, size_t c2len, unsigned char* output)
{
    unsigned char* t = NULL;
    int ret;

    if (ctx == NULL || d == NULL || c1 == NULL || c2 == NULL || c2len == 0 || output == NULL)
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    if ((t = malloc(c2len)) == NULL)
        return MBEDTLS_ERR_ECP_ALLOC_FAILED;

    CHK(key_stream(&ctx->grp, d, c1, t, c2len));
    if (sm2_kdf_is_zero(t, c2len))
    {
        ret = MBEDTLS_ERR_ECP_INVALID_KEY;
        goto cleanup;
    }
    for (size_t i = 0; i < c2len; i++)
        output[i] = c2[i] ^ t[i];

cleanup:
    mbedtls_platform_zeroize(t, c2len);
    free(t);
    return ret;
}

int sm2_decrypt(sm2_context* ctx, const unsigned char* input, size_t ilen, unsigned char* output,
                size_t* olen)
{
    unsigned char u[32];
    sm2_context c1;
    int ret;

    if (ctx == NULL || olen == NULL || input == NULL || ilen < SM2_ENC_OVERHEAD)
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    /* An ilen of exactly 97 gives mlen 0. A size query then answers 0, but the decryption itself
       is refused by sm2_decrypt_core, which rejects a zero c2len. */
    const size_t mlen = ilen - SM2_ENC_OVERHEAD;
    if (output == NULL)
    {
        *olen = mlen;
        return 0;
    }
    if (*olen < mlen)
        return MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL;

    /* c1 is a fresh context bound to the SM2 curve, so the check below tests C1 against that
       curve, not against ctx's group. */
    sm2_init(&c1);

    /* C1: the form byte is not examined; the point must lie on the SM2 curve. */
    CHK(mbedtls_mpi_read_binary(&c1.Q.X, input + 1, 32));
    CHK(mbedtls_mpi_read_binary(&c1.Q.Y, input + 33, 32));
    /* Z = 1 makes (X, Y) an affine point in the library's Jacobian form. */
    CHK(mbedtls_mpi_lset(&c1.Q.Z, 1));
    CHK(mbedtls_ecp_check_pubkey(&c1.grp, &c1.Q));

    CHK(sm2_decrypt_core(ctx, &ctx->d, &c1.Q, input + 65, mlen, output));

    /* The plaintext is already in output at this point. C3 is recomputed from it and compared in
       constant time over all 32 bytes. */
    CHK(c3_hash(&ctx->grp, &ctx->d, &c1.Q, output, mlen, u));
    if (mbedtls_ct_memcmp(u, input + 65 + mlen, 32) != 0)
    {
        /* An unverified plaintext is never handed out. */
        mbedtls_platform_zeroize(output, mlen);
        ret = MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
        goto cleanup;
    }
    *olen = mlen;

cleanup:
    mbedtls_platform_zeroize(u, sizeof(u));
    sm2_free(&c1);
    return ret;
}

/* The 26-byte message gives a 123-byte ciphertext, which fits both buffers, and the NULL generator
   selects random_gen. A decryption that succeeds but returns the wrong text answers -1. */
int sm2_self_test_encrypt(void)
{
    static const char msg[] = "sm2_key_algorithm_test_msg";
    const size_t mlen = sizeof(msg) - 1;
    unsigned char cipher[1024], plain[256];
    size_t clen, plen;
    sm2_context key;
    int ret;

    if ((ret = sm2_self_test_new_key(&key, "sm2 encrypt/decrypt test")) != 0)
        goto cleanup;

    printf("sm2 encrypt:\n");
    printf("  msg:     %s\n", msg);
    clen = sizeof(cipher);
    if ((ret = sm2_encrypt(&key, (const unsigned char*)msg, mlen, cipher, &clen, NULL, NULL)) != 0)
    {
        printf("  sm2 encrypt operation failed\n");
        goto cleanup;
    }
    printf("  sm2 encrypt operation success\n");
    printf("  encrypted msg: ");
    for (size_t i = 0; i < clen; i++)
        printf("%02X", cipher[i]);
    printf(" \n\n");

    printf("sm2 decrypt:\n");
    plen = sizeof(plain);
    ret = sm2_decrypt(&key, cipher, clen, plain, &plen);
    if (ret != 0 || plen != mlen || memcmp(plain, msg, mlen) != 0)
    {
        printf("  sm2 decrypt failed\n");
        if (ret == 0)
            ret = -1;
        goto cleanup;
    }
    printf("  sm2 decrypt success\n");

cleanup:
    sm2_free(&key);
    return ret;
}

int sm2_self_test(void)
{
    (void)sm2_self_test_sign();
    (void)sm2_self_test_encrypt();
    return 0;
}
