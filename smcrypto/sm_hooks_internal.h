/*
 * Between the hook modules: the added records and the library's original entry
 * points, which the linker names __real_<symbol> once --wrap=<symbol> is given.
 */
#ifndef ZV_SM_HOOKS_INTERNAL_H
#define ZV_SM_HOOKS_INTERNAL_H

#include "sm_hooks.h"

#include <mbedtls/asn1.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/md_internal.h>
#include <mbedtls/pk_internal.h>

extern const mbedtls_md_info_t sm3_info;
extern const mbedtls_pk_info_t sm2_info;

/* Writes an EC key's public point uncompressed in front of *p (moved down),
 * never below start; answers its length or a negative code. */
int sm_write_point(unsigned char** p, unsigned char* start, const mbedtls_ecp_keypair* ec);

/* Loads the SM2 curve into a group (releasing what it held). */
int sm2_group_load(mbedtls_ecp_group* grp);

const mbedtls_md_info_t* __real_mbedtls_md_info_from_type(mbedtls_md_type_t md_type);
int __real_mbedtls_oid_get_pk_alg(const mbedtls_asn1_buf* oid, mbedtls_pk_type_t* pk_alg);
int __real_mbedtls_oid_get_ec_grp(const mbedtls_asn1_buf* oid, mbedtls_ecp_group_id* grp_id);
int __real_mbedtls_oid_get_oid_by_ec_grp(mbedtls_ecp_group_id grp_id, const char** oid,
                                         size_t* olen);

/* Set while the library's own parser reads a key on our behalf: id-ecPublicKey
 * then means the library's EC key type, so that it matches explicitly encoded
 * curve parameters against its curve list. */
extern _Thread_local int sm_oid_ec_as_library_key;

#endif
