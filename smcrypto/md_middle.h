/*
 * State-exporting updates beside the crypto library's MD2, MD4, MD5, SHA-1,
 * SHA-256 and SHA-512 modules (SM3 has its own, sm3_update_middle).
 *
 * Each is the digest's normal update, after which the caller receives the
 * chaining state (in the byte order of the digest's output, the digest's output
 * length, no padding applied) and how many of this call's bytes wait
 * uncompressed in the context's buffer (bytes buffered by earlier calls are not
 * counted). A length of 0 writes nothing, except for MD2, which still exports
 * its state with a tail of 0. The context stays usable: the normal update and
 * finish continue from it as if the export had not happened.
 *
 * Unlike the library's own updates these count the full size_t length, so a
 * single update of 4 GiB or more still ends in the right digest.
 */
#ifndef ZV_MD_MIDDLE_H
#define ZV_MD_MIDDLE_H

#include <mbedtls/md2.h>
#include <mbedtls/md4.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* The first 16 of MD2's 48 state bytes (not the checksum); the tail is always 0. */
    void md2_update_middle(mbedtls_md2_context* ctx, const unsigned char* input, size_t ilen,
                           unsigned char output[16], size_t* tail_len);
    /* Four words, little-endian. */
    void md4_update_middle(mbedtls_md4_context* ctx, const unsigned char* input, size_t ilen,
                           unsigned char output[16], size_t* tail_len);
    void md5_update_middle(mbedtls_md5_context* ctx, const unsigned char* input, size_t ilen,
                           unsigned char output[16], size_t* tail_len);
    /* Five words, big-endian. */
    void sha1_update_middle(mbedtls_sha1_context* ctx, const unsigned char* input, size_t ilen,
                            unsigned char output[20], size_t* tail_len);
    /* 28 bytes on a SHA-224 context, else 32, big-endian. */
    void sha256_update_middle(mbedtls_sha256_context* ctx, const unsigned char* input, size_t ilen,
                              unsigned char output[32], size_t* tail_len);
    /* 48 bytes on a SHA-384 context, else 64, big-endian; 128-byte blocks. */
    void sha512_update_middle(mbedtls_sha512_context* ctx, const unsigned char* input, size_t ilen,
                              unsigned char output[64], size_t* tail_len);

#ifdef __cplusplus
}
#endif

#endif
