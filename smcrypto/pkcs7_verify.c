/*
 * Verification of PKCS#7 / GM/T 0010 signed data: each SignerInfo against the
 * key of the certificate in the message that carries its serial number.
 */
#include "pkcs7.h"
#include "pkcs7_data.h"
#include "pkcs7_signed_data.h"
#include "sm2.h"
#include "sm_hooks.h"

#include <mbedtls/platform_util.h>

#include <string.h>

/* GM/T 0009's default user ID for Z. */
static const unsigned char default_user_id[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                                  '1', '2', '3', '4', '5', '6', '7', '8'};

/* The first certificate of the chain with this serial number; the issuer is
 * not compared. */
static const mbedtls_x509_crt* find_signer_cert(const mbedtls_x509_crt* chain,
                                                const mbedtls_asn1_buf* serial)
{
    for (const mbedtls_x509_crt* crt = chain; crt != NULL; crt = crt->next)
        if (crt->raw.len != 0 && crt->serial.len == serial->len &&
            memcmp(crt->serial.p, serial->p, serial->len) == 0)
            return crt;
    return NULL;
}

/* A key on the SM2 curve: the SM2 key type, or the library's EC key bound to
 * the SM2 curve. */
static sm2_context* sm2_key_of(const mbedtls_pk_context* pk)
{
    const int type = (int)mbedtls_pk_get_type(pk);
    if (type != SM_PK_TYPE_SM2 && type != MBEDTLS_PK_ECKEY)
        return NULL;
    mbedtls_ecp_keypair* ec = sm_pk_ec(pk);
    return (ec != NULL && ec->grp.id == MBEDTLS_ECP_DP_SM2) ? ec : NULL;
}

static int verify_signer(const pkcs7_signed_data* sd, const pkcs7_signer_info* si,
                         const unsigned char* content, size_t len)
{
    /* Zeroed: an SM2 signer's e fills 32 bytes, while the key verifies as
     * many bytes as the signer's digest names (64 for SHA-512). */
    unsigned char digest[MBEDTLS_MD_MAX_SIZE] = {0};
    int ret;

    const mbedtls_x509_crt* crt = find_signer_cert(&sd->certs, &si->serial);
    if (crt == NULL)
        return MBEDTLS_ERR_PKCS7_INVALID_FORMAT;
    const mbedtls_md_info_t* md_info =
        mbedtls_md_info_from_type((mbedtls_md_type_t)si->alg.md_type);
    if (md_info == NULL)
        return MBEDTLS_ERR_PKCS7_VERIFY_FAILED;

    sm2_context* sm2 = sm2_key_of(&crt->pk);
    if (sm2 != NULL)
    {
        /* e = SM3(Z || content), whatever digest the signer names. */
        if (hash_msg_with_user_id(sm2, content, len, default_user_id, sizeof(default_user_id),
                                  digest) != 0)
            return MBEDTLS_ERR_PKCS7_VERIFY_FAILED;
    }
    else if (mbedtls_pk_get_type(&crt->pk) == MBEDTLS_PK_RSA)
    {
        if (hash_msg(md_info, content, len, digest) != 0)
            return MBEDTLS_ERR_PKCS7_VERIFY_FAILED;
    }
    else
    {
        return MBEDTLS_ERR_PKCS7_VERIFY_FAILED;
    }

    ret =
        mbedtls_pk_verify((mbedtls_pk_context*)&crt->pk, (mbedtls_md_type_t)si->alg.md_type, digest,
                          mbedtls_md_get_size(md_info), si->enc_digest.p, si->enc_digest.len);
    mbedtls_platform_zeroize(digest, sizeof(digest));
    return ret == 0 ? 0 : MBEDTLS_ERR_PKCS7_VERIFY_FAILED;
}

int pkcs7_verify_signed_data_detached(const pkcs7_context* ctx, const unsigned char* content,
                                      size_t len)
{
    if (ctx == NULL || ctx->type != PKCS7_TYPE_SIGNED_DATA || ctx->content == NULL)
        return MBEDTLS_ERR_PKCS7_VERIFY_FAILED;
    const pkcs7_signed_data* sd = ctx->content;

    /* An empty signerInfos SET leaves one blank SignerInfo: nothing signed. */
    if (sd->signer_infos == NULL || sd->signer_infos->version != 1)
        return MBEDTLS_ERR_PKCS7_INVALID_VERSION;
    for (const pkcs7_signer_info* si = sd->signer_infos; si != NULL; si = si->next)
    {
        const int ret = verify_signer(sd, si, content, len);
        if (ret != 0)
            return ret;
    }
    return 0;
}

int pkcs7_verify_signed_data(const pkcs7_context* ctx)
{
    if (ctx == NULL || ctx->type != PKCS7_TYPE_SIGNED_DATA || ctx->content == NULL)
        return MBEDTLS_ERR_PKCS7_VERIFY_FAILED;
    const pkcs7_context* inner = ((const pkcs7_signed_data*)ctx->content)->content_info;
    if (inner == NULL || inner->type != PKCS7_TYPE_DATA || inner->content == NULL)
        return MBEDTLS_ERR_PKCS7_VERIFY_FAILED;
    const pkcs7_data* data = inner->content;
    if (data->data.p == NULL || data->data.len == 0)
        return MBEDTLS_ERR_PKCS7_INVALID_FORMAT;
    return pkcs7_verify_signed_data_detached(ctx, data->data.p, data->data.len);
}
