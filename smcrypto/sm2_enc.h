/*
 * SM2 public-key encryption (GB/T 32918.4) on the SM2 curve. The ciphertext is
 * C1 || C2 || C3: the ephemeral point 0x04 || x1 || y1 (65 bytes), the message
 * XOR the key stream (mlen bytes), SM3(x2 || M || y2) (32 bytes).
 */
#ifndef ZV_SM2_ENC_H
#define ZV_SM2_ENC_H

#include "sm2.h"

#ifdef __cplusplus
extern "C"
{
#endif

/* Bytes a ciphertext adds to its message. */
#define SM2_ENC_OVERHEAD 97

    /* The key derivation function of the standard, with SM3. */
    int sm2_kdf(const unsigned char* z, size_t zlen, unsigned char* output, size_t klen);
    int sm2_kdf_is_zero(const unsigned char* buf, size_t len);

    /* *olen in: capacity, out: mlen + 97. A NULL output asks the length. */
    int sm2_encrypt(sm2_context* ctx, const unsigned char* msg, size_t mlen, unsigned char* output,
                    size_t* olen, sm2_rng_fn f_rng, void* p_rng);
    int sm2_encrypt_core(sm2_context* ctx, const mbedtls_ecp_point* pb, const unsigned char* msg,
                         size_t mlen, sm2_context* eph, unsigned char* c2, sm2_rng_fn f_rng,
                         void* p_rng);
    /* *olen in: capacity, out: clen - 97, set only on success. A NULL output asks
     * the length. A ciphertext whose C3 does not match leaves the output zeroed. */
    int sm2_decrypt(sm2_context* ctx, const unsigned char* input, size_t ilen,
                    unsigned char* output, size_t* olen);
    int sm2_decrypt_core(sm2_context* ctx, const mbedtls_mpi* d, const mbedtls_ecp_point* c1,
                         const unsigned char* c2, size_t c2len, unsigned char* output);

    int sm2_self_test_encrypt(void);
    /* Runs both SM2 self tests; answers 0 whatever they answered. */
    int sm2_self_test(void);

#ifdef __cplusplus
}
#endif

#endif
