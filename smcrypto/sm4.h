/*
 * SM4 block cipher (GB/T 32907, GM/T 0002): 128-bit key and block, 32 rounds.
 * ECB on one block and CBC over whole blocks, in the style of the crypto
 * library's own cipher modules: a caller-owned context, key set-up for each
 * direction and a self test. Not registered with the library's cipher layer.
 */
#ifndef ZV_SM4_H
#define ZV_SM4_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define SM4_ENCRYPT 1
#define SM4_DECRYPT 0

/* A CBC length that is not a multiple of 16 bytes. */
#define MBEDTLS_ERR_SM4_INVALID_INPUT_LENGTH -0x0042

    typedef struct
    {
        int mode;        /* SM4_ENCRYPT or SM4_DECRYPT; set by the self test only */
        uint32_t sk[32]; /* round keys in the order the rounds use them */
    } sm4_context;

    void sm4_init(sm4_context* ctx);
    /* Wipes the round keys; NULL is allowed. */
    void sm4_free(sm4_context* ctx);

    int sm4_setkey_enc(sm4_context* ctx, const unsigned char key[16]);
    /* The encryption schedule reversed, so the same rounds decrypt. */
    int sm4_setkey_dec(sm4_context* ctx, const unsigned char key[16]);

    /* One block through the 32 rounds with the stored schedule: it encrypts or
     * decrypts as the schedule was set up. Input and output may coincide. */
    int sm4_crypt_ecb(sm4_context* ctx, const unsigned char input[16], unsigned char output[16]);

    /* CBC over length bytes (a multiple of 16). SM4_ENCRYPT encrypts, any other
     * mode decrypts; the schedule must match. The IV ends holding the last
     * ciphertext block, ready for the next call. Input and output may coincide. */
    int sm4_crypt_cbc(sm4_context* ctx, int mode, size_t length, unsigned char iv[16],
                      const unsigned char* input, unsigned char* output);

    int sm4_self_test(int verbose);

#ifdef __cplusplus
}
#endif

#endif
