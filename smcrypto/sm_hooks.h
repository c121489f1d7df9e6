/*
 * The SM additions as the rest of the project sees them: the identifiers that
 * SM3, SM2 keys and the SM2 curve carry inside the crypto library, and access
 * to the elliptic-curve key of a parsed public key.
 *
 * The additions reach the library through linker wrappers (see
 * cmake/ZVMbedTLS.cmake); every target that parses certificates links them with
 * zv_link_mbedtls().
 */
#ifndef ZV_SM_HOOKS_H
#define ZV_SM_HOOKS_H

#include <mbedtls/config.h>

#if defined(MBEDTLS_USE_PSA_CRYPTO)
/* With PSA crypto, key type 7 is the library's opaque key type. */
#error "the SM2 key type (7) collides with MBEDTLS_PK_OPAQUE when MBEDTLS_USE_PSA_CRYPTO is set"
#endif

#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* Plain numbers for C++ callers: 16 lies outside the range of C++'s curve enum. */
    enum
    {
        SM_MD_TYPE_SM3 = 10,  /* digest type, after RIPEMD-160 (9) */
        SM_PK_TYPE_SM2 = 7,   /* public-key type, after RSASSA-PSS (6) */
        SM_ECP_GROUP_SM2 = 16 /* curve identifier */
    };

#ifndef __cplusplus
#define MBEDTLS_MD_SM3 ((mbedtls_md_type_t)SM_MD_TYPE_SM3)
#define MBEDTLS_PK_SM2 ((mbedtls_pk_type_t)SM_PK_TYPE_SM2)
#define MBEDTLS_ECP_DP_SM2 ((mbedtls_ecp_group_id)SM_ECP_GROUP_SM2)
#endif

    /*
     * The elliptic-curve key pair (group, d, Q) behind a public-key context of type
     * SM2, EC, EC-DH or ECDSA; NULL for any other key. The library's inline
     * mbedtls_pk_ec() knows nothing of SM2 keys and answers NULL for them.
     */
    mbedtls_ecp_keypair* sm_pk_ec(const mbedtls_pk_context* pk);

#ifdef __cplusplus
}
#endif

#endif
