/*
 * A forward DER builder for the PKCS#7 tests, and SM2 signed data made with
 * it: the SM2 fixture certificate, a SignerInfo whose encryptedDigest is the
 * raw r || s over SM3(Z || content) signed with a fixed k, and switches that
 * make each part wrong.
 */
#ifndef ZV_P7_BUILD_H
#define ZV_P7_BUILD_H

#include "sm2.h"
#include "sm_test.h"

#include <mbedtls/asn1write.h>
#include <mbedtls/pk.h>

typedef struct
{
    unsigned char b[8192];
    size_t n;
} der_buf;

static inline void der_put(der_buf* d, const void* p, size_t n)
{
    if (d->n + n > sizeof(d->b))
    {
        fprintf(stderr, "der_buf overflow\n");
        abort();
    }
    memcpy(d->b + d->n, p, n);
    d->n += n;
}

/* Wraps everything in d into one TLV with this tag (DER length). */
static inline void der_wrap(der_buf* d, unsigned char tag)
{
    unsigned char head[6];
    size_t h = 0;
    head[h++] = tag;
    if (d->n < 0x80)
        head[h++] = (unsigned char)d->n;
    else if (d->n < 0x100)
        head[h++] = 0x81, head[h++] = (unsigned char)d->n;
    else
        head[h++] = 0x82, head[h++] = (unsigned char)(d->n >> 8), head[h++] = (unsigned char)d->n;
    if (d->n + h > sizeof(d->b))
        abort();
    memmove(d->b + h, d->b, d->n);
    memcpy(d->b, head, h);
    d->n += h;
}

static inline void der_tlv(der_buf* d, unsigned char tag, const void* p, size_t n)
{
    der_buf t;
    t.n = 0;
    der_put(&t, p, n);
    der_wrap(&t, tag);
    der_put(d, t.b, t.n);
}

#define OID_TLV(d, s) der_tlv((d), 0x06, (s), sizeof(s) - 1)

#define P7_OID_DATA "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01"
#define P7_OID_SIGNED "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02"
#define GM_OID_DATA "\x2A\x81\x1C\xCF\x55\x06\x01\x04\x02\x01"
#define GM_OID_SIGNED "\x2A\x81\x1C\xCF\x55\x06\x01\x04\x02\x02"
#define OID_SM3 "\x2A\x81\x1C\xCF\x55\x01\x83\x11"
#define OID_SHA256 "\x60\x86\x48\x01\x65\x03\x04\x02\x01"
#define OID_SHA512 "\x60\x86\x48\x01\x65\x03\x04\x02\x03"
#define OID_SM2_SIGN "\x2A\x81\x1C\xCF\x55\x01\x82\x2D\x01"

/* AlgorithmIdentifier { oid, NULL } */
static inline void der_alg(der_buf* d, const char* oid, size_t len)
{
    der_buf a = {.n = 0};
    der_tlv(&a, 0x06, oid, len);
    der_put(&a, "\x05\x00", 2);
    der_wrap(&a, 0x30);
    der_put(d, a.b, a.n);
}

/* A data ContentInfo with the content (or none: detached). */
static inline void der_data_info(der_buf* d, int gm, const unsigned char* content, size_t len)
{
    der_buf ci = {.n = 0};
    if (gm)
        OID_TLV(&ci, GM_OID_DATA);
    else
        OID_TLV(&ci, P7_OID_DATA);
    if (content != NULL)
    {
        der_buf o = {.n = 0};
        der_tlv(&o, 0x04, content, len);
        der_wrap(&o, 0xA0);
        der_put(&ci, o.b, o.n);
    }
    der_wrap(&ci, 0x30);
    der_put(d, ci.b, ci.n);
}

/* ContentInfo { signedData, [0] SignedData } around the SignedData's fields. */
static inline void der_signed_info(der_buf* out, int gm, der_buf* fields)
{
    der_wrap(fields, 0x30);
    der_wrap(fields, 0xA0);
    out->n = 0;
    if (gm)
        OID_TLV(out, GM_OID_SIGNED);
    else
        OID_TLV(out, P7_OID_SIGNED);
    der_put(out, fields->b, fields->n);
    der_wrap(out, 0x30);
}

/* What to build, and what to make wrong. */
struct sm2_msg_opts
{
    int gm;             /* GM/T 0010 identifiers instead of PKCS#7's */
    int detached;       /* no content in the encapsulated data */
    int sd_version;     /* SignedData version (0 means 1) */
    int si_version;     /* SignerInfo version (0 means 1) */
    int sha256_digest;  /* the signer names SHA-256 as its digest */
    int sha512_digest;  /* the signer names SHA-512 (64 bytes, twice e's size) */
    int unknown_digest; /* the signer's digest algorithm is an unknown OID */
    int der_signature;  /* r and s DER-encoded instead of raw */
    int flip_sig;       /* one bit of s flipped */
    int other_serial;   /* the signer's serial names no certificate */
    int no_signers;     /* an empty signerInfos SET */
    int rsa_cert_first; /* the RSA fixture certificate ahead of the SM2 one */
    int second_signer;  /* a second SignerInfo under the same certificate (the
                           parser keeps only the first): 1 good, 2 with one bit
                           of its s flipped */
};

static const char p7_content[] = "Payment order 42: 100.00 CNY";

/* The SM2 fixture's key pair: the certificate and its SEC1 private key. */
struct sm2_signer
{
    mbedtls_x509_crt crt;
    mbedtls_pk_context key;
};

static inline int sm2_signer_load(struct sm2_signer* s)
{
    unsigned char der[2048];
    const size_t n = load_fixture("test-only-sm2_sign.sec1.der", der, sizeof(der));
    mbedtls_pk_init(&s->key);
    if (parse_fixture("sm2_sign.der", &s->crt) != 0 || n == 0)
        return -1;
    return mbedtls_pk_parse_key(&s->key, der, n, NULL, 0);
}

static inline void sm2_signer_free(struct sm2_signer* s)
{
    mbedtls_x509_crt_free(&s->crt);
    mbedtls_pk_free(&s->key);
}

/* The signature r || s (or its DER form) over SM3(Z || content), fixed k;
 * one bit of s flipped when asked. */
static inline void sm2_signature(struct sm2_signer* s, const struct sm2_msg_opts* o, int flip,
                                 der_buf* sig)
{
    static const char* const k = "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21";
    unsigned char e[32], rs[64];
    struct fixed_rng rng;
    sm2_context* key = (sm2_context*)sm_pk_ec(&s->key);

    fixed_rng_init(&rng, k);
    CHECK_INT(hash_msg_with_user_id(key, (const unsigned char*)p7_content, strlen(p7_content),
                                    (const unsigned char*)"1234567812345678", 16, e),
              0);
    CHECK_INT(sm2_sign(key, e, 32, rs, rs + 32, fixed_rng_fn, &rng), 0);
    if (flip)
        rs[63] ^= 0x01;
    sig->n = 0;
    if (o->der_signature)
    {
        /* SEQUENCE { INTEGER r, INTEGER s }, each with a leading zero byte. */
        for (int i = 0; i < 2; i++)
        {
            der_buf in = {.n = 0};
            der_put(&in, "\x00", 1);
            der_put(&in, rs + 32 * i, 32);
            der_tlv(sig, 0x02, in.b, in.n);
        }
        der_wrap(sig, 0x30);
    }
    else
    {
        der_put(sig, rs, 64);
    }
}

/* One SignerInfo of the SM2 fixture certificate, appended to out. */
static inline void der_signer_info(struct sm2_signer* s, const struct sm2_msg_opts* o, int flip,
                                   der_buf* out)
{
    der_buf si = {.n = 0}, ias = {.n = 0}, sig;
    const unsigned char v = (unsigned char)(o->si_version ? o->si_version : 1);
    der_tlv(&si, 0x02, &v, 1);
    der_put(&ias, s->crt.issuer_raw.p, s->crt.issuer_raw.len);
    der_buf serial = {.n = 0};
    der_put(&serial, s->crt.serial.p, s->crt.serial.len);
    if (o->other_serial)
        serial.b[serial.n - 1] ^= 0x01;
    der_tlv(&ias, 0x02, serial.b, serial.n);
    der_wrap(&ias, 0x30);
    der_put(&si, ias.b, ias.n);
    if (o->unknown_digest)
        der_alg(&si, "\x2A\x81\x1C\xCF\x55\x01\x83\x12", 8);
    else if (o->sha256_digest)
        der_alg(&si, OID_SHA256, sizeof(OID_SHA256) - 1);
    else if (o->sha512_digest)
        der_alg(&si, OID_SHA512, sizeof(OID_SHA512) - 1);
    else
        der_alg(&si, OID_SM3, sizeof(OID_SM3) - 1);
    der_alg(&si, OID_SM2_SIGN, sizeof(OID_SM2_SIGN) - 1);
    sm2_signature(s, o, flip, &sig);
    der_tlv(&si, 0x04, sig.b, sig.n);
    der_wrap(&si, 0x30);
    der_put(out, si.b, si.n);
}

static inline void build_sm2_signed(struct sm2_signer* s, const struct sm2_msg_opts* o,
                                    der_buf* out)
{
    der_buf f = {.n = 0}, part = {.n = 0};
    unsigned char v;

    v = (unsigned char)(o->sd_version ? o->sd_version : 1);
    der_tlv(&f, 0x02, &v, 1);
    der_alg(&part, OID_SM3, sizeof(OID_SM3) - 1);
    der_wrap(&part, 0x31);
    der_put(&f, part.b, part.n);
    der_data_info(&f, o->gm, o->detached ? NULL : (const unsigned char*)p7_content,
                  strlen(p7_content));

    /* certificates [0] */
    part.n = 0;
    if (o->rsa_cert_first)
    {
        unsigned char rsa[4096];
        const size_t n = load_fixture("rsa_sign.der", rsa, sizeof(rsa));
        der_put(&part, rsa, n);
    }
    der_put(&part, s->crt.raw.p, s->crt.raw.len);
    der_wrap(&part, 0xA0);
    der_put(&f, part.b, part.n);

    /* signerInfos */
    part.n = 0;
    if (!o->no_signers)
    {
        der_signer_info(s, o, o->flip_sig, &part);
        if (o->second_signer)
            der_signer_info(s, o, o->second_signer == 2, &part);
    }
    der_wrap(&part, 0x31);
    der_put(&f, part.b, part.n);

    der_signed_info(out, o->gm, &f);
}

#endif
