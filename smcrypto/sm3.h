/*
 * SM3 cryptographic hash (GB/T 32905, GM/T 0004) and HMAC-SM3, in the style of
 * the crypto library's own digest modules: a caller-owned context with start,
 * update and finish, one-shot helpers and a self test.
 */
#ifndef ZV_SM3_H
#define ZV_SM3_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define SM3_DIGEST_SIZE 32
#define SM3_BLOCK_SIZE 64

    typedef struct
    {
        uint32_t total[2];        /* bytes so far: [0] low 32 bits, [1] high 32 bits */
        uint32_t state[8];        /* chaining value V, registers A..H */
        unsigned char buffer[64]; /* partial block waiting for compression */
        unsigned char ipad[64];   /* HMAC inner pad */
        unsigned char opad[64];   /* HMAC outer pad */
    } sm3_context;

    void sm3_init(sm3_context* ctx);
    void sm3_free(sm3_context* ctx);
    void sm3_starts(sm3_context* ctx);
    void sm3_process(sm3_context* ctx, const unsigned char data[64]);
    void sm3_update(sm3_context* ctx, const unsigned char* input, size_t ilen);
    void sm3_finish(sm3_context* ctx, unsigned char output[32]);
    void sm3(const unsigned char* input, size_t ilen, unsigned char output[32]);
    int sm3_file(const char* path, unsigned char output[32]);

    void sm3_hmac_starts(sm3_context* ctx, const unsigned char* key, size_t keylen);
    void sm3_hmac_update(sm3_context* ctx, const unsigned char* input, size_t ilen);
    void sm3_hmac_finish(sm3_context* ctx, unsigned char output[32]);
    void sm3_hmac_reset(sm3_context* ctx);
    void sm3_hmac(const unsigned char* key, size_t keylen, const unsigned char* input, size_t ilen,
                  unsigned char output[32]);

    /* An update that then hands out the chaining value (without padding) and the
     * number of this call's bytes left uncompressed in the buffer. */
    void sm3_update_middle(sm3_context* ctx, const unsigned char* input, size_t ilen,
                           unsigned char output[32], size_t* tail_len);
    /* The chaining value, without finishing. */
    void sm3_getDigest(sm3_context* ctx, unsigned char output[32]);

    int sm3_self_test(int verbose);

#ifdef __cplusplus
}
#endif

#endif
