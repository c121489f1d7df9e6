/*
 * The SM2 curve in the library's curve loader, and the SM2 branch of its DER
 * signature reader.
 */
#include "sm_hooks_internal.h"
#include "sm2.h"

#include <mbedtls/asn1.h>
#include <mbedtls/bignum.h>
#include <mbedtls/platform_util.h>

#include <assert.h>

/* The curve constants below are four 64-bit limbs each, so a build with 32-bit limbs would read
   them as the wrong numbers; this stops such a build. */
static_assert(sizeof(mbedtls_mpi_uint) == 8, "the SM2 curve constants are 64-bit limbs");

/* The recommended curve of GM/T 0003.5 (GB/T 32918.5), least significant limb first. */
static const mbedtls_mpi_uint sm2_p[4] = {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFF00000000ULL,
                                          0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFEFFFFFFFFULL};
static const mbedtls_mpi_uint sm2_a[4] = {0xFFFFFFFFFFFFFFFCULL, 0xFFFFFFFF00000000ULL,
                                          0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFEFFFFFFFFULL};
static const mbedtls_mpi_uint sm2_b[4] = {0xDDBCBD414D940E93ULL, 0xF39789F515AB8F92ULL,
                                          0x4D5A9E4BCF6509A7ULL, 0x28E9FA9E9D9F5E34ULL};
static const mbedtls_mpi_uint sm2_n[4] = {0x53BBF40939D54123ULL, 0x7203DF6B21C6052BULL,
                                          0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFEFFFFFFFFULL};
static const mbedtls_mpi_uint sm2_gx[4] = {0x715A4589334C74C7ULL, 0x8FE30BBFF2660BE1ULL,
                                           0x5F9904466A39C994ULL, 0x32C4AE2C1F198119ULL};
static const mbedtls_mpi_uint sm2_gy[4] = {0x02DF32E52139F0A0ULL, 0xD0A9877CC62A4740ULL,
                                           0x59BDCEE36B692153ULL, 0xBC3736A2F4F6779CULL};
/* A Z coordinate of 1 gives the generator in affine form within the library's projective point
   representation. */
static const mbedtls_mpi_uint sm2_one[1] = {1};

/* Points an mpi at constant limbs; the group is marked static (h = 1) so the
 * library never frees or grows them. */
static void sm2_mpi_load(mbedtls_mpi* X, const mbedtls_mpi_uint* limbs, size_t n)
{
    /* The sign is positive and n is the limb count, so the value is read straight from the
       constant array without copying. */
    X->s = 1;
    X->n = n;
    X->p = (mbedtls_mpi_uint*)limbs;
}

/* Frees whatever the group held before reinitialising, so loading into a group already in use does
   not leak; pbits and nbits of 256 match the four 64-bit limbs. */
int sm2_group_load(mbedtls_ecp_group* grp)
{
    mbedtls_ecp_group_free(grp);
    mbedtls_ecp_group_init(grp);
    grp->id = MBEDTLS_ECP_DP_SM2;
    sm2_mpi_load(&grp->P, sm2_p, 4);
    sm2_mpi_load(&grp->A, sm2_a, 4);
    sm2_mpi_load(&grp->B, sm2_b, 4);
    sm2_mpi_load(&grp->N, sm2_n, 4);
    sm2_mpi_load(&grp->G.X, sm2_gx, 4);
    sm2_mpi_load(&grp->G.Y, sm2_gy, 4);
    sm2_mpi_load(&grp->G.Z, sm2_one, 1);
    grp->pbits = 256;
    grp->nbits = 256;
    grp->h = 1;
    /* No fast reduction: the library's generic modular reduction serves. */
    grp->modp = NULL;
    return 0;
}

int __real_mbedtls_ecp_group_load(mbedtls_ecp_group* grp, mbedtls_ecp_group_id id);

/* Under the linker's symbol wrapping, the library's calls land here and the __real_ name reaches
   the original loader; only SM2 with a non-null group is diverted, and every other case, NULL
   included, gets the library's own answer. */
int __wrap_mbedtls_ecp_group_load(mbedtls_ecp_group* grp, mbedtls_ecp_group_id id)
{
    if (id == MBEDTLS_ECP_DP_SM2 && grp != NULL)
        return sm2_group_load(grp);
    return __real_mbedtls_ecp_group_load(grp, id);
}

int __real_mbedtls_ecdsa_read_signature(mbedtls_ecdsa_context* ctx, const unsigned char* hash,
                                        size_t hlen, const unsigned char* sig, size_t slen);

/* On the SM2 curve a DER (r, s) signature is verified as SM2; the ASN.1 checks
 * and their codes are the library's. */
int __wrap_mbedtls_ecdsa_read_signature(mbedtls_ecdsa_context* ctx, const unsigned char* hash,
                                        size_t hlen, const unsigned char* sig, size_t slen)
{
    /* Any context on another curve, a NULL context or a NULL signature goes to the library's ECDSA
       reader unchanged. */
    if (ctx == NULL || ctx->grp.id != MBEDTLS_ECP_DP_SM2 || sig == NULL)
        return __real_mbedtls_ecdsa_read_signature(ctx, hash, hlen, sig, slen);

    unsigned char* p = (unsigned char*)sig;
    const unsigned char* end = sig + slen;
    unsigned char rb[32], sb[32];
    mbedtls_mpi r, s;
    size_t len;
    int ret;

    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);

    /* ASN.1 failures are negative codes added to the ECP bad-input code, so both the high and low
       parts of the error survive. */
    ret = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    if (ret != 0)
    {
        ret += MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
        goto cleanup;
    }
    /* The sequence must end exactly at slen; trailing bytes after it are rejected before any
       parsing of r and s. */
    if (p + len != end)
    {
        ret = MBEDTLS_ERR_ECP_BAD_INPUT_DATA + MBEDTLS_ERR_ASN1_LENGTH_MISMATCH;
        goto cleanup;
    }
    if ((ret = mbedtls_asn1_get_mpi(&p, end, &r)) != 0 ||
        (ret = mbedtls_asn1_get_mpi(&p, end, &s)) != 0)
    {
        ret += MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
        goto cleanup;
    }
    /* Each value becomes 32 big-endian bytes, left-padded with zeros; a value longer than 32 bytes
       fails the write and is reported as bad input. */
    if (mbedtls_mpi_write_binary(&r, rb, sizeof(rb)) != 0 ||
        mbedtls_mpi_write_binary(&s, sb, sizeof(sb)) != 0)
    {
        ret = MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
        goto cleanup;
    }
    if ((ret = sm2_verify(ctx, hash, hlen, rb, sb)) != 0)
        goto cleanup;
    /* Extra bytes inside the sequence after s still fail the call, even when the verification
       passed. */
    if (p != end)
        ret = MBEDTLS_ERR_ECP_SIG_LEN_MISMATCH;

cleanup:
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&s);
    return ret;
}
