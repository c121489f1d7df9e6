/*
 * SM2 keys, signature and user hash (GB/T 32918.2) on the SM2 curve.
 */
#include "sm2.h"
#include "sm3.h"
#include "sm_check.h"
#include "sm_hooks_internal.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>

#include <stdio.h>
#include <string.h>

/* Draws of a private key before key generation gives up. */
#define SM2_KEYGEN_DRAWS 30
/* Signing: passes, each with up to this many ephemeral keys. */
#define SM2_SIGN_PASSES 11
#define SM2_SIGN_ATTEMPTS 11

int sm2_init(sm2_context* ctx)
{
    mbedtls_ecdsa_init(ctx);
    return sm2_group_load(&ctx->grp);
}

void sm2_free(sm2_context* ctx)
{
    mbedtls_ecdsa_free(ctx);
}

int random_gen(void* p_rng, unsigned char* output, size_t len)
{
    /* The personalization string travels with its terminating zero byte. */
    static const unsigned char pers[] = "sm2_gen_keypair";
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    int ret;

    (void)p_rng;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, pers, sizeof(pers)) != 0)
    {
        ret = MBEDTLS_ERR_ECP_RANDOM_FAILED;
        goto cleanup;
    }
    mbedtls_ctr_drbg_set_prediction_resistance(&drbg, MBEDTLS_CTR_DRBG_PR_ON);
    ret = mbedtls_ctr_drbg_random(&drbg, output, len);

cleanup:
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    return ret;
}

/* 1 when 1 <= d <= n - 2, the private keys that key generation gives and
 * signing can use; 0 when not; a bignum code on failure. */
static int private_key_in_range(const mbedtls_mpi* d, const mbedtls_mpi* n)
{
    mbedtls_mpi upper;
    int ret;

    mbedtls_mpi_init(&upper);
    CHK(mbedtls_mpi_sub_int(&upper, n, 2));
    ret = mbedtls_mpi_cmp_int(d, 1) >= 0 && mbedtls_mpi_cmp_mpi(d, &upper) <= 0;
cleanup:
    mbedtls_mpi_free(&upper);
    return ret;
}

/* Draws d in 1 .. n-2 on ctx's group and sets Q = d*G, the multiplication
 * made on mul_grp (a group of the same curve). */
static int gen_keypair_on(sm2_context* ctx, mbedtls_ecp_group* mul_grp, sm2_rng_fn f_rng,
                          void* p_rng)
{
    unsigned char buf[MBEDTLS_ECP_MAX_BYTES];
    const size_t len = (ctx->grp.nbits + 7) / 8;
    int ret;

    if (len == 0 || len > sizeof(buf))
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    if (f_rng == NULL)
        f_rng = random_gen;

    for (int draws = 1;; draws++)
    {
        CHK(f_rng(p_rng, buf, len));
        CHK(mbedtls_mpi_read_binary(&ctx->d, buf, len));
        if ((ret = private_key_in_range(&ctx->d, &ctx->grp.N)) < 0)
            goto cleanup;
        if (ret == 1)
            break;
        if (draws == SM2_KEYGEN_DRAWS)
        {
            ret = MBEDTLS_ERR_ECP_RANDOM_FAILED;
            goto cleanup;
        }
    }
    ret = mbedtls_ecp_mul(mul_grp, &ctx->Q, &ctx->d, &mul_grp->G, NULL, NULL);

cleanup:
    mbedtls_platform_zeroize(buf, sizeof(buf));
    return ret;
}

int sm2_gen_keypair(sm2_context* ctx, sm2_rng_fn f_rng, void* p_rng)
{
    return gen_keypair_on(ctx, &ctx->grp, f_rng, p_rng);
}

int sm2_gen_ephemeral(sm2_context* eph, mbedtls_ecp_group* key_grp, sm2_rng_fn f_rng, void* p_rng)
{
    int ret;
    sm2_free(eph);
    if ((ret = sm2_init(eph)) != 0)
        return ret;
    /* k*G on the long-lived key's group when it is the SM2 curve: the library
     * keeps the base point's precomputed table there after the first
     * multiplication, while a fresh group would build it again (the larger
     * part of a signature's cost). The point is the same either way. */
    mbedtls_ecp_group* mul_grp = key_grp->id == MBEDTLS_ECP_DP_SM2 ? key_grp : &eph->grp;
    return gen_keypair_on(eph, mul_grp, f_rng, p_rng);
}

int sm2_pubkey_read_binary(sm2_context* ctx, const unsigned char x[32], const unsigned char y[32])
{
    int ret;
    if (ctx == NULL || x == NULL || y == NULL)
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    if (ctx->grp.id != MBEDTLS_ECP_DP_SM2)
        return MBEDTLS_ERR_ECP_INVALID_KEY;
    CHK(mbedtls_mpi_read_binary(&ctx->Q.X, x, 32));
    CHK(mbedtls_mpi_read_binary(&ctx->Q.Y, y, 32));
    CHK(mbedtls_mpi_lset(&ctx->Q.Z, 1));
    ret = mbedtls_ecp_check_pubkey(&ctx->grp, &ctx->Q);
cleanup:
    return ret;
}

int sm2_pubkey_read_string(sm2_context* ctx, const char* x, const char* y)
{
    if (ctx == NULL || x == NULL || y == NULL)
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    if (ctx->grp.id != MBEDTLS_ECP_DP_SM2)
        return MBEDTLS_ERR_ECP_INVALID_KEY;
    /* No on-curve test here, unlike the binary reader. */
    return mbedtls_ecp_point_read_string(&ctx->Q, 16, x, y);
}

int sm2_pubkey_write_binary(sm2_context* ctx, unsigned char* output, size_t* olen)
{
    int ret;
    if (ctx == NULL || olen == NULL)
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    if (output == NULL)
    {
        *olen = 65;
        return 0;
    }
    if (*olen < 65)
        return MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL;
    output[0] = 0x04;
    CHK(mbedtls_mpi_write_binary(&ctx->Q.X, output + 1, 32));
    CHK(mbedtls_mpi_write_binary(&ctx->Q.Y, output + 33, 32));
    *olen = 65;
cleanup:
    return ret;
}

/* The text of one coordinate: a '-' for a negative number (only a text read
 * in can give one), then upper-case hex digits of whole bytes, at least as
 * many as the field has bytes, so that a coordinate with leading zero bytes
 * keeps its width. Counts the characters when out is NULL. */
static size_t coordinate_text(const mbedtls_mpi* v, size_t field_bytes, char* out)
{
    static const char digits[] = "0123456789ABCDEF";
    size_t bytes = mbedtls_mpi_size(v);
    if (bytes < field_bytes)
        bytes = field_bytes;
    if (bytes == 0)
        bytes = 1;
    const size_t sign = v->s < 0 ? 1 : 0;
    if (out == NULL)
        return sign + 2 * bytes;
    if (sign)
        *out++ = '-';
    for (size_t i = 0; i < 2 * bytes; i++)
    {
        const size_t bit = 4 * (2 * bytes - 1 - i);
        const unsigned int nibble =
            (unsigned int)(mbedtls_mpi_get_bit(v, bit) | mbedtls_mpi_get_bit(v, bit + 1) << 1 |
                           mbedtls_mpi_get_bit(v, bit + 2) << 2 |
                           mbedtls_mpi_get_bit(v, bit + 3) << 3);
        out[i] = digits[nibble];
    }
    return sign + 2 * bytes;
}

int sm2_pubkey_write_string(sm2_context* ctx, char* output, size_t* olen)
{
    if (ctx == NULL || olen == NULL)
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    /* x and y at the field's full width, so that every key's text has the same
     * length and y starts at the same place. */
    const size_t field_bytes = (ctx->grp.pbits + 7) / 8;
    const size_t xlen = coordinate_text(&ctx->Q.X, field_bytes, NULL);
    const size_t ylen = coordinate_text(&ctx->Q.Y, field_bytes, NULL);
    const size_t need = 2 + xlen + ylen + 1;
    if (output == NULL)
    {
        *olen = need;
        return 0;
    }
    if (*olen < need)
        return MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL;

    output[0] = '0';
    output[1] = '4';
    coordinate_text(&ctx->Q.X, field_bytes, output + 2);
    coordinate_text(&ctx->Q.Y, field_bytes, output + 2 + xlen);
    output[need - 1] = '\0';
    *olen = need;
    return 0;
}

int sm2_sign_core(sm2_context* ctx, mbedtls_mpi* r, mbedtls_mpi* s, const mbedtls_mpi* d,
                  const unsigned char* hash, size_t hlen, sm2_rng_fn f_rng, void* p_rng)
{
    const mbedtls_mpi* n = &ctx->grp.N;
    mbedtls_mpi e, t, u;
    sm2_context eph;
    int ret;

    if (hash == NULL || hlen == 0 || r == NULL || s == NULL || d == NULL)
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    /* A key without its private half (d = 0, as a certificate's key has) would
     * give s = k, a signature that does not verify; n - 1 leaves 1 + d without
     * an inverse. Refused as the library's ECDSA refuses a d outside its range. */
    if ((ret = private_key_in_range(d, n)) != 1)
        return ret < 0 ? ret : MBEDTLS_ERR_ECP_INVALID_KEY;

    mbedtls_mpi_init(&e);
    mbedtls_mpi_init(&t);
    mbedtls_mpi_init(&u);
    mbedtls_ecdsa_init(&eph);
    CHK(mbedtls_mpi_read_binary(&e, hash, hlen));

    for (int pass = 1;; pass++)
    {
        for (int attempt = 1;; attempt++)
        {
            /* A fresh ephemeral key (k, (x1, y1)); the previous one is released. */
            CHK(sm2_gen_ephemeral(&eph, &ctx->grp, f_rng, p_rng));

            /* r = (e + x1) mod n; r = 0 or r + k = n needs another k. */
            CHK(mbedtls_mpi_add_mpi(r, &e, &eph.Q.X));
            CHK(mbedtls_mpi_mod_mpi(r, r, n));
            CHK(mbedtls_mpi_add_mpi(&t, r, &eph.d));
            if (mbedtls_mpi_cmp_int(r, 0) != 0 && mbedtls_mpi_cmp_mpi(&t, n) != 0)
                break;
            if (attempt == SM2_SIGN_ATTEMPTS)
            {
                ret = MBEDTLS_ERR_ECP_RANDOM_FAILED;
                goto cleanup;
            }
        }

        /* s = (1 + d)^-1 * (k - r*d) mod n */
        CHK(mbedtls_mpi_add_int(&t, d, 1));
        CHK(mbedtls_mpi_inv_mod(&t, &t, n));
        CHK(mbedtls_mpi_mul_mpi(&u, r, d));
        CHK(mbedtls_mpi_sub_mpi(&u, &eph.d, &u));
        CHK(mbedtls_mpi_mod_mpi(&u, &u, n));
        CHK(mbedtls_mpi_mul_mpi(s, &t, &u));
        CHK(mbedtls_mpi_mod_mpi(s, s, n));
        if (mbedtls_mpi_cmp_int(s, 0) != 0)
            break;
        if (pass == SM2_SIGN_PASSES)
        {
            ret = MBEDTLS_ERR_ECP_RANDOM_FAILED;
            goto cleanup;
        }
    }

cleanup:
    sm2_free(&eph);
    mbedtls_mpi_free(&e);
    mbedtls_mpi_free(&t);
    mbedtls_mpi_free(&u);
    return ret;
}

int sm2_sign(sm2_context* ctx, const unsigned char* hash, size_t hlen, unsigned char r[32],
             unsigned char s[32], sm2_rng_fn f_rng, void* p_rng)
{
    mbedtls_mpi mr, ms;
    int ret;

    if (ctx == NULL || r == NULL || s == NULL)
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    mbedtls_mpi_init(&mr);
    mbedtls_mpi_init(&ms);
    CHK(sm2_sign_core(ctx, &mr, &ms, &ctx->d, hash, hlen, f_rng, p_rng));
    CHK(mbedtls_mpi_write_binary(&mr, r, 32));
    CHK(mbedtls_mpi_write_binary(&ms, s, 32));
cleanup:
    mbedtls_mpi_free(&mr);
    mbedtls_mpi_free(&ms);
    return ret;
}

int sm2_verify_core(sm2_context* ctx, const unsigned char* hash, size_t hlen,
                    const mbedtls_ecp_point* Q, const mbedtls_mpi* r, const mbedtls_mpi* s)
{
    const mbedtls_mpi* n;
    mbedtls_mpi e, t, R;
    mbedtls_ecp_point X1;
    int ret;

    if (ctx == NULL || Q == NULL || r == NULL || s == NULL || (hash == NULL && hlen != 0))
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    if (ctx->grp.id != MBEDTLS_ECP_DP_SM2)
        return MBEDTLS_ERR_ECP_INVALID_KEY;
    n = &ctx->grp.N;
    if (mbedtls_mpi_cmp_int(r, 1) < 0 || mbedtls_mpi_cmp_mpi(r, n) >= 0 ||
        mbedtls_mpi_cmp_int(s, 1) < 0 || mbedtls_mpi_cmp_mpi(s, n) >= 0)
        return MBEDTLS_ERR_ECP_VERIFY_FAILED;
    if ((ret = mbedtls_ecp_check_pubkey(&ctx->grp, Q)) != 0)
        return ret;

    mbedtls_mpi_init(&e);
    mbedtls_mpi_init(&t);
    mbedtls_mpi_init(&R);
    mbedtls_ecp_point_init(&X1);

    CHK(mbedtls_mpi_read_binary(&e, hash, hlen));
    CHK(mbedtls_mpi_add_mpi(&t, r, s));
    CHK(mbedtls_mpi_mod_mpi(&t, &t, n));
    if (mbedtls_mpi_cmp_int(&t, 0) == 0)
    {
        ret = MBEDTLS_ERR_ECP_VERIFY_FAILED;
        goto cleanup;
    }
    /* (x1, y1) = s*G + t*Q */
    CHK(mbedtls_ecp_muladd(&ctx->grp, &X1, s, &ctx->grp.G, &t, Q));
    if (mbedtls_ecp_is_zero(&X1))
    {
        ret = MBEDTLS_ERR_ECP_VERIFY_FAILED;
        goto cleanup;
    }
    CHK(mbedtls_mpi_add_mpi(&R, &e, &X1.X));
    CHK(mbedtls_mpi_mod_mpi(&R, &R, n));
    ret = mbedtls_mpi_cmp_mpi(&R, r) == 0 ? 0 : MBEDTLS_ERR_ECP_VERIFY_FAILED;

cleanup:
    mbedtls_mpi_free(&e);
    mbedtls_mpi_free(&t);
    mbedtls_mpi_free(&R);
    mbedtls_ecp_point_free(&X1);
    return ret;
}

int sm2_verify(sm2_context* ctx, const unsigned char* hash, size_t hlen, const unsigned char r[32],
               const unsigned char s[32])
{
    mbedtls_mpi mr, ms;
    int ret;

    if (ctx == NULL || r == NULL || s == NULL)
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    if (ctx->grp.id != MBEDTLS_ECP_DP_SM2)
        return MBEDTLS_ERR_ECP_INVALID_KEY;
    mbedtls_mpi_init(&mr);
    mbedtls_mpi_init(&ms);
    CHK(mbedtls_mpi_read_binary(&mr, r, 32));
    CHK(mbedtls_mpi_read_binary(&ms, s, 32));
    ret = sm2_verify_core(ctx, hash, hlen, &ctx->Q, &mr, &ms);
cleanup:
    mbedtls_mpi_free(&mr);
    mbedtls_mpi_free(&ms);
    return ret;
}

int compute_Z(sm2_context* ctx, const unsigned char* id, size_t idlen, unsigned char z[32])
{
    unsigned char buf[32];
    unsigned char entl[2];
    sm3_context sm3ctx;
    int ret;

    if (ctx == NULL || z == NULL)
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    if (ctx->grp.id != MBEDTLS_ECP_DP_SM2)
        return MBEDTLS_ERR_ECP_INVALID_KEY;
    /* ENTL is the ID's length in bits as 16 bits. */
    if (id == NULL || idlen == 0 || idlen > 0xFFFF / 8)
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;

    entl[0] = (unsigned char)((idlen * 8) >> 8);
    entl[1] = (unsigned char)(idlen * 8);

    const mbedtls_mpi* const parts[] = {&ctx->grp.A,   &ctx->grp.B, &ctx->grp.G.X,
                                        &ctx->grp.G.Y, &ctx->Q.X,   &ctx->Q.Y};
    sm3_init(&sm3ctx);
    sm3_starts(&sm3ctx);
    sm3_update(&sm3ctx, entl, 2);
    sm3_update(&sm3ctx, id, idlen);
    for (size_t i = 0; i < sizeof(parts) / sizeof(parts[0]); i++)
    {
        CHK(mbedtls_mpi_write_binary(parts[i], buf, sizeof(buf)));
        sm3_update(&sm3ctx, buf, sizeof(buf));
    }
    sm3_finish(&sm3ctx, z);
cleanup:
    sm3_free(&sm3ctx);
    return ret;
}

int hash_msg_with_user_id(sm2_context* ctx, const unsigned char* msg, size_t msglen,
                          const unsigned char* id, size_t idlen, unsigned char output[32])
{
    sm3_context sm3ctx;
    int ret;

    if (output == NULL || (msg == NULL && msglen != 0))
        return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    if ((ret = compute_Z(ctx, id, idlen, output)) != 0)
        return ret;
    sm3_init(&sm3ctx);
    sm3_starts(&sm3ctx);
    sm3_update(&sm3ctx, output, 32);
    sm3_update(&sm3ctx, msg, msglen);
    sm3_finish(&sm3ctx, output);
    sm3_free(&sm3ctx);
    return 0;
}

static void print_hex_line(const char* label, const unsigned char* buf, size_t len)
{
    printf("%s", label);
    for (size_t i = 0; i < len; i++)
        printf("%02X", buf[i]);
    printf("\n");
}

int sm2_self_test_new_key(sm2_context* key, const char* title)
{
    char text[256];
    size_t len;
    int ret;

    sm2_init(key);
    printf("---- %s ----\n", title);
    printf("sm2 gen keypair:\n");
    if ((ret = sm2_gen_keypair(key, NULL, NULL)) != 0)
    {
        printf("  sm2 gen keypair failed\n");
        return ret;
    }
    printf("  sm2 gen keypair success\n\n");
    printf("sm2 key pair:\n");
    /* The private key is key material: it is not printed, even a throwaway one. */
    len = sizeof(text);
    if (sm2_pubkey_write_string(key, text, &len) == 0)
        printf("  pub key:     %s\n", text);
    printf("\n");
    return 0;
}

int sm2_self_test_sign(void)
{
    static const char msg[] = "sm2_key_algorithm_test_msg";
    static const char id[] = "1234567812345678";
    unsigned char e[32], r[32], s[32];
    sm2_context key;
    int ret;

    if ((ret = sm2_self_test_new_key(&key, "sm2 sign/verify test")) != 0)
        goto cleanup;

    printf("sm2 sign operation:\n");
    printf("  msg:     %s\n", msg);
    printf("  user id:     %s\n", id);
    ret = hash_msg_with_user_id(&key, (const unsigned char*)msg, sizeof(msg) - 1,
                                (const unsigned char*)id, sizeof(id) - 1, e);
    printf("\n");
    if (ret != 0)
    {
        printf("hash msg failed\n");
        goto cleanup;
    }
    printf("hash msg success\n");
    print_hex_line("  hash:     ", e, sizeof(e));

    if ((ret = sm2_sign(&key, e, sizeof(e), r, s, NULL, NULL)) != 0)
    {
        printf("sm2 sign operation failed\n");
        goto cleanup;
    }
    printf("sm2 sign operation success\n");
    print_hex_line("  r: ", r, sizeof(r));
    print_hex_line("  s: ", s, sizeof(s));
    printf("\n");
    printf("sm2 verify:\n");
    if ((ret = sm2_verify(&key, e, sizeof(e), r, s)) == 0)
        printf("  sm2 verify operation success\n");
    else
        printf("  sm2 verify opration failed\n");

cleanup:
    sm2_free(&key);
    return ret;
}
