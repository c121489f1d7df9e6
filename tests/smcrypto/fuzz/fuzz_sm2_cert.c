/*
 * Fuzz target: the certificate road as the key manager and the web bridge
 * walk it (DER parse, the DN, serial and signature-algorithm texts), then the
 * certificate's self-signature check and the key writers, which reach the
 * SM2 hooks, SM3 and the SM2 verification.
 */
#include "pk_write_ex.h"
#include "sm2.h"
#include "sm_hooks.h"

#include <mbedtls/md.h>
#include <mbedtls/x509_crt.h>

#include <stddef.h>
#include <stdint.h>

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void self_signature(mbedtls_x509_crt* crt)
{
    unsigned char hash[MBEDTLS_MD_MAX_SIZE];
    sm2_context* sm2 = (sm2_context*)sm_pk_ec(&crt->pk);

    if (sm2 != NULL && sm2->grp.id == MBEDTLS_ECP_DP_SM2)
    {
        /* e = SM3(Z || TBS) with the usual ID; the signature is DER (r, s). */
        if (hash_msg_with_user_id(sm2, crt->tbs.p, crt->tbs.len,
                                  (const unsigned char*)"1234567812345678", 16, hash) == 0)
            (void)mbedtls_ecdsa_read_signature(sm2, hash, 32, crt->sig.p, crt->sig.len);
        return;
    }
    const mbedtls_md_info_t* md = mbedtls_md_info_from_type(crt->sig_md);
    if (md == NULL || mbedtls_md(md, crt->tbs.p, crt->tbs.len, hash) != 0)
        return;
    (void)mbedtls_pk_verify_ext(crt->sig_pk, crt->sig_opts, &crt->pk, crt->sig_md, hash,
                                mbedtls_md_get_size(md), crt->sig.p, crt->sig.len);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mbedtls_x509_crt crt;
    char text[1024];
    unsigned char der[1024];

    mbedtls_x509_crt_init(&crt);
    if (mbedtls_x509_crt_parse_der(&crt, data, size) == 0)
    {
        (void)mbedtls_x509_dn_gets(text, sizeof(text), &crt.subject);
        (void)mbedtls_x509_dn_gets(text, sizeof(text), &crt.issuer);
        (void)mbedtls_x509_serial_gets(text, sizeof(text), &crt.serial);
        (void)mbedtls_x509_sig_alg_gets(text, sizeof(text), &crt.sig_oid, crt.sig_pk, crt.sig_md,
                                        crt.sig_opts);
        (void)mbedtls_x509_crt_info(text, sizeof(text), "", &crt);
        self_signature(&crt);
        (void)mbedtls_pk_write_pubkey_der(&crt.pk, der, sizeof(der));
        (void)pk_write_pubkey_der_ex(&crt.pk, der, sizeof(der));
    }
    mbedtls_x509_crt_free(&crt);
    return 0;
}
