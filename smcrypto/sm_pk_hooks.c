/*
 * SM2 keys in the library's public-key layer: the key-type record, its lookup,
 * the SubjectPublicKeyInfo parser and the two public-key writers.
 */
#include "sm_hooks_internal.h"
#include "sm2.h"
#include "sm2_enc.h"

#include <mbedtls/asn1write.h>
#include <mbedtls/oid.h>

#include <stdlib.h>
#include <string.h>

/* ---- the SM2 key-type record ---- */

static size_t sm2_get_bitlen(const void* ctx)
{
    /* The key size in bits is the curve's prime size from the group held in the SM2 context. */
    return ((const sm2_context*)ctx)->grp.pbits;
}

static int sm2_can_do(mbedtls_pk_type_t type)
{
    return type == MBEDTLS_PK_SM2;
}

/* Signatures of this key type are raw: r || s, 32 bytes each. */
static int sm2_verify_wrap(void* ctx, mbedtls_md_type_t md_alg, const unsigned char* hash,
                           size_t hash_len, const unsigned char* sig, size_t sig_len)
{
    (void)md_alg;
    /* Any length other than 64 is refused with -1 before the key is used. */
    if (sig_len != 64)
        return -1;
    /* r is read from the first 32 bytes and s from the next 32; md_alg is not consulted, and hash
       is passed through as given. */
    return sm2_verify((sm2_context*)ctx, hash, hash_len, sig, sig + 32);
}

static int sm2_sign_wrap(void* ctx, mbedtls_md_type_t md_alg, const unsigned char* hash,
                         size_t hash_len, unsigned char* sig, size_t* sig_len,
                         int (*f_rng)(void*, unsigned char*, size_t), void* p_rng)
{
    (void)md_alg;
    *sig_len = 64;
    /* *sig_len is set to 64 before signing, and sm2_sign writes r at sig and s at sig + 32, so the
       caller's buffer must hold 64 bytes. */
    return sm2_sign((sm2_context*)ctx, hash, hash_len, sig, sig + 32, f_rng, p_rng);
}

/* The library hands the output buffer's size as osize and treats *olen as an
 * output only, so the capacity comes from osize. */
static int sm2_decrypt_wrap(void* ctx, const unsigned char* input, size_t ilen,
                            unsigned char* output, size_t* olen, size_t osize,
                            int (*f_rng)(void*, unsigned char*, size_t), void* p_rng)
{
    /* The capacity passed in is the buffer's size; sm2_decrypt returns the plaintext length
       through the same variable. */
    size_t cap = osize;
    (void)f_rng;
    (void)p_rng;
    const int ret = sm2_decrypt((sm2_context*)ctx, input, ilen, output, &cap);
    /* *olen is written only on success, so after a failure it keeps whatever the caller put there. */
    if (ret == 0)
        *olen = cap;
    return ret;
}

static int sm2_encrypt_wrap(void* ctx, const unsigned char* input, size_t ilen,
                            unsigned char* output, size_t* olen, size_t osize,
                            int (*f_rng)(void*, unsigned char*, size_t), void* p_rng)
{
    size_t cap = osize;
    /* Buffers under 64 bytes are refused with -1 before the key or the random generator is used. */
    if (cap < 64)
        return -1;
    const int ret = sm2_encrypt((sm2_context*)ctx, input, ilen, output, &cap, f_rng, p_rng);
    if (ret == 0)
        *olen = cap;
    return ret;
}

/* Both contexts are read as mbedtls_ecp_keypair, which the library checks for a matching public
   and private key; sm_pk_ec and sm_write_point use the SM2 context the same way. */
static int sm2_check_pair_wrap(const void* pub, const void* prv)
{
    return mbedtls_ecp_check_pub_priv((const mbedtls_ecp_keypair*)pub,
                                      (const mbedtls_ecp_keypair*)prv);
}

static void* sm2_alloc_wrap(void)
{
    /* calloc leaves every field zero before sm2_init runs; the result of sm2_init is discarded, so
       only a failed allocation yields NULL. */
    sm2_context* ctx = calloc(1, sizeof(sm2_context));
    if (ctx != NULL)
        (void)sm2_init(ctx);
    return ctx;
}

static void sm2_free_wrap(void* ctx)
{
    sm2_free((sm2_context*)ctx);
    free(ctx);
}

const mbedtls_pk_info_t sm2_info = {
    .type = MBEDTLS_PK_SM2,
    .name = "SM2",
    .get_bitlen = sm2_get_bitlen,
    .can_do = sm2_can_do,
    .verify_func = sm2_verify_wrap,
    .sign_func = sm2_sign_wrap,
    .decrypt_func = sm2_decrypt_wrap,
    .encrypt_func = sm2_encrypt_wrap,
    .check_pair_func = sm2_check_pair_wrap,
    .ctx_alloc_func = sm2_alloc_wrap,
    .ctx_free_func = sm2_free_wrap,
    .debug_func = NULL, /* the library's debug query answers its type-mismatch code */
};

/* A context with no key-type record answers NULL, just as any key of a type not listed below does. */
mbedtls_ecp_keypair* sm_pk_ec(const mbedtls_pk_context* pk)
{
    if (pk == NULL || pk->pk_info == NULL)
        return NULL;
    /* The switch runs on int because the SM2 case uses a plain number that the library's key-type
       enum does not list. */
    switch ((int)mbedtls_pk_get_type(pk))
    {
    case MBEDTLS_PK_ECKEY:
    case MBEDTLS_PK_ECKEY_DH:
    case MBEDTLS_PK_ECDSA:
    case SM_PK_TYPE_SM2:
        return (mbedtls_ecp_keypair*)pk->pk_ctx;
    default:
        return NULL;
    }
}

/* ---- wrapped entry points ---- */

const mbedtls_pk_info_t* __real_mbedtls_pk_info_from_type(mbedtls_pk_type_t pk_type);
int __real_mbedtls_pk_parse_subpubkey(unsigned char** p, const unsigned char* end,
                                      mbedtls_pk_context* pk);
int __real_mbedtls_pk_write_pubkey(unsigned char** p, unsigned char* start,
                                   const mbedtls_pk_context* key);
int __real_mbedtls_pk_write_pubkey_der(mbedtls_pk_context* key, unsigned char* buf, size_t size);

/* SM2 is found by type here, so mbedtls_pk_setup and others that look records up by type reach
   sm2_info. */
const mbedtls_pk_info_t* __wrap_mbedtls_pk_info_from_type(mbedtls_pk_type_t pk_type)
{
    if (pk_type == MBEDTLS_PK_SM2)
        return &sm2_info;
    return __real_mbedtls_pk_info_from_type(pk_type);
}

/* The library's parser with id-ecPublicKey meaning its own EC key type: used for
 * explicitly encoded curve parameters, which it matches against its curve list.
 * The SM2 curve is not on that list, so a key it accepts lies on another curve. */
static int parse_with_library_ec(unsigned char** p, const unsigned char* end,
                                 mbedtls_pk_context* pk)
{
    /* The flag is thread-local and cleared as soon as the call returns, so only this parse sees
       id-ecPublicKey as the library's EC key type. */
    sm_oid_ec_as_library_key = 1;
    int ret = __real_mbedtls_pk_parse_subpubkey(p, end, pk);
    sm_oid_ec_as_library_key = 0;
    /* Success is turned into an error: whatever the library accepts from explicit parameters lies
       on another curve, so that key is released. */
    if (ret == 0)
    {
        mbedtls_pk_free(pk);
        ret = MBEDTLS_ERR_PK_KEY_INVALID_FORMAT;
    }
    return ret;
}

/* Only id-ecPublicKey keys with a named curve are parsed here; every other head goes to the
   library with *p untouched. */
int __wrap_mbedtls_pk_parse_subpubkey(unsigned char** p, const unsigned char* end,
                                      mbedtls_pk_context* pk)
{
    mbedtls_asn1_buf alg_oid, params;
    mbedtls_ecp_group_id grp_id;
    size_t len;
    int ret;

    /* NULL arguments reach the library, which gives its own answer for them. */
    if (p == NULL || *p == NULL || end == NULL || pk == NULL)
        return __real_mbedtls_pk_parse_subpubkey(p, end, pk);

    /* Anything but a well-formed id-ecPublicKey head is the library's to judge. */
    unsigned char* q = *p;
    /* The head is read through the local cursor q, so falling back leaves *p where the caller put
       it. */
    if (mbedtls_asn1_get_tag(&q, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0)
        return __real_mbedtls_pk_parse_subpubkey(p, end, pk);
    /* key_end bounds the SubjectPublicKeyInfo, and every later read is checked against it rather
       than against end. */
    const unsigned char* const key_end = q + len;
    memset(&params, 0, sizeof(params));
    /* params is zeroed first, so a missing parameter leaves its tag at 0, which the test below
       sends to the library's EC parser. */
    if (mbedtls_asn1_get_alg(&q, key_end, &alg_oid, &params) != 0 ||
        alg_oid.len != sizeof(MBEDTLS_OID_EC_ALG_UNRESTRICTED) - 1 ||
        memcmp(alg_oid.p, MBEDTLS_OID_EC_ALG_UNRESTRICTED, alg_oid.len) != 0)
        return __real_mbedtls_pk_parse_subpubkey(p, end, pk);

    /* The BIT STRING must have zero unused bits; the ASN.1 code is added to the public-key code,
       as the library combines its error codes. */
    if ((ret = mbedtls_asn1_get_bitstring_null(&q, key_end, &len)) != 0)
        return MBEDTLS_ERR_PK_INVALID_PUBKEY + ret;
    /* The key bits must fill the SubjectPublicKeyInfo exactly; trailing bytes are refused. */
    if (q + len != key_end)
        return MBEDTLS_ERR_PK_INVALID_PUBKEY + MBEDTLS_ERR_ASN1_LENGTH_MISMATCH;

    /* Any parameter that is not an OID (explicit curve parameters, or none at all) is handed to
       the library's EC parser. */
    if (params.tag != MBEDTLS_ASN1_OID)
        return parse_with_library_ec(p, end, pk);

    /* From here pk owns an SM2 context, so every failure below must release it. */
    if ((ret = mbedtls_pk_setup(pk, &sm2_info)) != 0)
        return ret;
    sm2_context* key = (sm2_context*)pk->pk_ctx;

    /* The context is bound to the SM2 curve; any other named curve is refused. */
    if (mbedtls_oid_get_ec_grp(&params, &grp_id) != 0)
        ret = MBEDTLS_ERR_PK_UNKNOWN_NAMED_CURVE;
    else if (grp_id != key->grp.id)
        ret = MBEDTLS_ERR_PK_KEY_INVALID_FORMAT;
    else
        ret = sm2_group_load(&key->grp);

    if (ret == 0)
    {
        /* The point is read from the rest of the BIT STRING and must lie on the SM2 curve; for SM2
           keys the parser never reads a private scalar. */
        ret = mbedtls_ecp_point_read_binary(&key->grp, &key->Q, q, (size_t)(key_end - q));
        if (ret == 0)
            ret = mbedtls_ecp_check_pubkey(&key->grp, &key->Q);
    }
    /* On failure pk is released and *p stays put; on success *p moves past the whole
       SubjectPublicKeyInfo. */
    if (ret != 0)
    {
        mbedtls_pk_free(pk);
        return ret;
    }
    *p = (unsigned char*)key_end;
    return 0;
}

/* The point is first written into a stack buffer, so its length is known before any room is
   checked; for 32-byte coordinates it is 1 + 32 + 32 = 65 bytes. */
int sm_write_point(unsigned char** p, unsigned char* start, const mbedtls_ecp_keypair* ec)
{
    unsigned char buf[MBEDTLS_ECP_MAX_PT_LEN];
    size_t len = 0;
    const int ret = mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED,
                                                   &len, buf, sizeof(buf));
    if (ret != 0)
        return ret;
    /* A cursor below start or too little room answers BUF_TOO_SMALL with *p untouched; a 65-byte
       point needs *p - start >= 65. */
    if (*p < start || (size_t)(*p - start) < len)
        return MBEDTLS_ERR_ASN1_BUF_TOO_SMALL;
    *p -= len;
    memcpy(*p, buf, len);
    return (int)len;
}

int __wrap_mbedtls_pk_write_pubkey(unsigned char** p, unsigned char* start,
                                   const mbedtls_pk_context* key)
{
    /* Non-SM2 keys, and a NULL key, are written by the library. */
    if (key == NULL || mbedtls_pk_get_type(key) != MBEDTLS_PK_SM2)
        return __real_mbedtls_pk_write_pubkey(p, start, key);
    return sm_write_point(p, start, (const sm2_context*)key->pk_ctx);
}

int __wrap_mbedtls_pk_write_pubkey_der(mbedtls_pk_context* key, unsigned char* buf, size_t size)
{
    const char* oid;
    size_t oid_len;
    size_t len = 0, par_len = 0;
    unsigned char* c;
    int ret;

    if (key == NULL || mbedtls_pk_get_type(key) != MBEDTLS_PK_SM2)
        return __real_mbedtls_pk_write_pubkey_der(key, buf, size);
    /* An empty buffer is refused before any write. */
    if (size == 0)
        return MBEDTLS_ERR_ASN1_BUF_TOO_SMALL;

    /* SubjectPublicKeyInfo ::= SEQUENCE { AlgorithmIdentifier, BIT STRING },
     * written backwards from the end of the buffer as the library does. */
    c = buf + size;
    /* The call goes to the wrapper by its own name, so the SM2 path is certain whatever the linker
       does with the library's symbol. */
    MBEDTLS_ASN1_CHK_ADD(len, __wrap_mbedtls_pk_write_pubkey(&c, buf, key));
    /* One more byte is needed for the BIT STRING's unused-bits count, always 0; a 65-byte point
       becomes 66 content bytes plus tag and length, 68 in all. */
    if (c - buf < 1)
        return MBEDTLS_ERR_ASN1_BUF_TOO_SMALL;
    *--c = 0;
    len += 1;
    /* The length is written from len, which at this point counts only the BIT STRING content. */
    MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_len(&c, buf, len));
    MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_tag(&c, buf, MBEDTLS_ASN1_BIT_STRING));

    /* The algorithm's parameter is the key's named curve. */
    const sm2_context* ec = (const sm2_context*)key->pk_ctx;
    /* The curve OID is taken from the key's group id through the wrapped lookup, so the SM2 curve
       gets its own OID. */
    if ((ret = mbedtls_oid_get_oid_by_ec_grp(ec->grp.id, &oid, &oid_len)) != 0)
        return ret;
    MBEDTLS_ASN1_CHK_ADD(par_len, mbedtls_asn1_write_oid(&c, buf, oid, oid_len));

    /* The wrapped lookup gives id-ecPublicKey for SM2 keys, so the output reads as an ordinary EC
       key. */
    if ((ret = mbedtls_oid_get_oid_by_pk_alg(MBEDTLS_PK_SM2, &oid, &oid_len)) != 0)
        return ret;
    MBEDTLS_ASN1_CHK_ADD(len,
                         mbedtls_asn1_write_algorithm_identifier(&c, buf, oid, oid_len, par_len));
    MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_len(&c, buf, len));
    MBEDTLS_ASN1_CHK_ADD(
        len, mbedtls_asn1_write_tag(&c, buf, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE));
    /* The result is the total length; the DER sits in the last len bytes of buf, ending at buf +
       size. */
    return (int)len;
}
