/*
 * The rows the SM additions place in the library's OID tables:
 *   signature algorithms  1.2.156.10197.1.501  SM2-with-SM3  -> digest SM3, key SM2
 *   public-key algorithms id-ecPublicKey                     -> key SM2 (ahead of EC)
 *   named curves          1.2.156.10197.1.301  sm2           -> curve SM2
 * A lookup by OID that misses our row, and a lookup by identifier for anything
 * but ours, is the library's own.
 */
#include "sm_hooks_internal.h"

#include <mbedtls/oid.h>

#include <string.h>

#define SM_OID_SM2_WITH_SM3 "\x2A\x81\x1C\xCF\x55\x01\x83\x75"
#define SM_OID_SM2_CURVE "\x2A\x81\x1C\xCF\x55\x01\x82\x2D"

_Thread_local int sm_oid_ec_as_library_key = 0;

static int oid_is(const mbedtls_asn1_buf* oid, const char* bytes, size_t len)
{
    return oid != NULL && oid->len == len && memcmp(oid->p, bytes, len) == 0;
}

#define OID_IS(oid, lit) oid_is((oid), (lit), sizeof(lit) - 1)

int __real_mbedtls_oid_get_sig_alg(const mbedtls_asn1_buf* oid, mbedtls_md_type_t* md_alg,
                                   mbedtls_pk_type_t* pk_alg);
int __real_mbedtls_oid_get_sig_alg_desc(const mbedtls_asn1_buf* oid, const char** desc);
int __real_mbedtls_oid_get_oid_by_sig_alg(mbedtls_pk_type_t pk_alg, mbedtls_md_type_t md_alg,
                                          const char** oid, size_t* olen);
int __real_mbedtls_oid_get_oid_by_pk_alg(mbedtls_pk_type_t pk_alg, const char** oid, size_t* olen);

int __wrap_mbedtls_oid_get_sig_alg(const mbedtls_asn1_buf* oid, mbedtls_md_type_t* md_alg,
                                   mbedtls_pk_type_t* pk_alg)
{
    if (!OID_IS(oid, SM_OID_SM2_WITH_SM3))
        return __real_mbedtls_oid_get_sig_alg(oid, md_alg, pk_alg);
    *md_alg = MBEDTLS_MD_SM3;
    *pk_alg = MBEDTLS_PK_SM2;
    return 0;
}

int __wrap_mbedtls_oid_get_sig_alg_desc(const mbedtls_asn1_buf* oid, const char** desc)
{
    if (!OID_IS(oid, SM_OID_SM2_WITH_SM3))
        return __real_mbedtls_oid_get_sig_alg_desc(oid, desc);
    *desc = "SM2 with SM3";
    return 0;
}

int __wrap_mbedtls_oid_get_oid_by_sig_alg(mbedtls_pk_type_t pk_alg, mbedtls_md_type_t md_alg,
                                          const char** oid, size_t* olen)
{
    if (pk_alg != MBEDTLS_PK_SM2)
        return __real_mbedtls_oid_get_oid_by_sig_alg(pk_alg, md_alg, oid, olen);
    /* SM2 keys sign with SM3 only. */
    if (md_alg != MBEDTLS_MD_SM3)
        return MBEDTLS_ERR_OID_NOT_FOUND;
    *oid = SM_OID_SM2_WITH_SM3;
    *olen = sizeof(SM_OID_SM2_WITH_SM3) - 1;
    return 0;
}

int __wrap_mbedtls_oid_get_pk_alg(const mbedtls_asn1_buf* oid, mbedtls_pk_type_t* pk_alg)
{
    /* Our row stands ahead of the library's own id-ecPublicKey row, so every EC
     * key of a certificate is taken as an SM2 key. */
    if (!sm_oid_ec_as_library_key && OID_IS(oid, MBEDTLS_OID_EC_ALG_UNRESTRICTED))
    {
        *pk_alg = MBEDTLS_PK_SM2;
        return 0;
    }
    return __real_mbedtls_oid_get_pk_alg(oid, pk_alg);
}

int __wrap_mbedtls_oid_get_oid_by_pk_alg(mbedtls_pk_type_t pk_alg, const char** oid, size_t* olen)
{
    if (pk_alg != MBEDTLS_PK_SM2)
        return __real_mbedtls_oid_get_oid_by_pk_alg(pk_alg, oid, olen);
    *oid = MBEDTLS_OID_EC_ALG_UNRESTRICTED;
    *olen = sizeof(MBEDTLS_OID_EC_ALG_UNRESTRICTED) - 1;
    return 0;
}

int __wrap_mbedtls_oid_get_ec_grp(const mbedtls_asn1_buf* oid, mbedtls_ecp_group_id* grp_id)
{
    if (!OID_IS(oid, SM_OID_SM2_CURVE))
        return __real_mbedtls_oid_get_ec_grp(oid, grp_id);
    *grp_id = MBEDTLS_ECP_DP_SM2;
    return 0;
}

int __wrap_mbedtls_oid_get_oid_by_ec_grp(mbedtls_ecp_group_id grp_id, const char** oid,
                                         size_t* olen)
{
    if (grp_id != MBEDTLS_ECP_DP_SM2)
        return __real_mbedtls_oid_get_oid_by_ec_grp(grp_id, oid, olen);
    *oid = SM_OID_SM2_CURVE;
    *olen = sizeof(SM_OID_SM2_CURVE) - 1;
    return 0;
}
