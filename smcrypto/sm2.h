/*
 * SM2 public-key algorithm (GB/T 32918, GM/T 0003) on the SM2 curve: keys,
 * signature and the user hash Z.
 *
 * Numbers cross this interface as 32-byte big-endian values. Results are 0 or
 * the library's elliptic-curve codes:
 *   MBEDTLS_ERR_ECP_BAD_INPUT_DATA     bad or missing input
 *   MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL   output capacity too small
 *   MBEDTLS_ERR_ECP_VERIFY_FAILED      signature not valid
 *   MBEDTLS_ERR_ECP_RANDOM_FAILED      random source failed or attempts ran out
 *   MBEDTLS_ERR_ECP_INVALID_KEY        context not on the SM2 curve, or (signing)
 *                                      a private key outside 1 .. n-2
 */
#ifndef ZV_SM2_H
#define ZV_SM2_H

#include "sm_hooks.h"

#include <mbedtls/ecdsa.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* An SM2 key is held in the library's ECDSA context {grp, d, Q}, so the
     * library's elliptic-curve functions take it unchanged. */
    typedef mbedtls_ecdsa_context sm2_context;

    typedef int (*sm2_rng_fn)(void* p_rng, unsigned char* output, size_t len);

    /* Initialises the context and binds it to the SM2 curve. */
    int sm2_init(sm2_context* ctx);
    void sm2_free(sm2_context* ctx);

    /* The default generator: a CTR_DRBG freshly seeded from the entropy collector,
     * with prediction resistance, for every call. The state is ignored. */
    int random_gen(void* p_rng, unsigned char* output, size_t len);

    /* New key pair on the context's group; f_rng NULL means random_gen. */
    int sm2_gen_keypair(sm2_context* ctx, sm2_rng_fn f_rng, void* p_rng);

    /* An ephemeral key pair for signing or encryption: eph is released and
     * bound to the SM2 curve anew, then k and k*G are drawn as by
     * sm2_gen_keypair. key_grp is the long-lived key's group, on which k*G is
     * computed when it is the SM2 curve (its precomputed table is kept there);
     * it must belong to the caller alone for the call. */
    int sm2_gen_ephemeral(sm2_context* eph, mbedtls_ecp_group* key_grp, sm2_rng_fn f_rng,
                          void* p_rng);

    int sm2_pubkey_read_binary(sm2_context* ctx, const unsigned char x[32],
                               const unsigned char y[32]);
    int sm2_pubkey_read_string(sm2_context* ctx, const char* x, const char* y);
    /* 0x04 || x || y; *olen in: capacity, out: 65. A NULL output asks the length. */
    int sm2_pubkey_write_binary(sm2_context* ctx, unsigned char* output, size_t* olen);
    /* "04", then x and y in upper-case hex at the field's width (64 digits each
     * on the SM2 curve, leading zeros kept); *olen in: capacity, out: bytes
     * written with the terminating zero. A NULL output asks the size needed. */
    int sm2_pubkey_write_string(sm2_context* ctx, char* output, size_t* olen);

    int sm2_sign(sm2_context* ctx, const unsigned char* hash, size_t hlen, unsigned char r[32],
                 unsigned char s[32], sm2_rng_fn f_rng, void* p_rng);
    int sm2_sign_core(sm2_context* ctx, mbedtls_mpi* r, mbedtls_mpi* s, const mbedtls_mpi* d,
                      const unsigned char* hash, size_t hlen, sm2_rng_fn f_rng, void* p_rng);
    int sm2_verify(sm2_context* ctx, const unsigned char* hash, size_t hlen,
                   const unsigned char r[32], const unsigned char s[32]);
    int sm2_verify_core(sm2_context* ctx, const unsigned char* hash, size_t hlen,
                        const mbedtls_ecp_point* Q, const mbedtls_mpi* r, const mbedtls_mpi* s);

    /* Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA); ID of 1 to 8191 bytes. */
    int compute_Z(sm2_context* ctx, const unsigned char* id, size_t idlen, unsigned char z[32]);
    /* e = SM3(Z || M). */
    int hash_msg_with_user_id(sm2_context* ctx, const unsigned char* msg, size_t msglen,
                              const unsigned char* id, size_t idlen, unsigned char output[32]);

    /* The start of the self tests: initialises the context (which the caller
     * frees in every case), generates a throwaway key pair and prints the
     * public key under the title. 0 or the generation's code. */
    int sm2_self_test_new_key(sm2_context* key, const char* title);
    int sm2_self_test_sign(void);

#ifdef __cplusplus
}
#endif

#endif
