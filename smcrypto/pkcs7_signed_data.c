/*
 * The signedData content of a ContentInfo, its SignerInfos and the algorithm
 * identifiers they may carry.
 */
#include "pkcs7_signed_data.h"
#include "pkcs7_internal.h"
#include "sm_hooks.h"

#include <mbedtls/x509.h>

#include <stdlib.h>
#include <string.h>

/* Algorithm identifiers: the digest and/or key type each names (0: keeps
 * the other field's value). */
static const struct
{
    /* The identifier's content bytes, without tag or length, as the library's AlgorithmIdentifier
       reader returns them; they are matched byte for byte. */
    const char* oid;
    /* The byte count of the literal without its terminating zero. */
    size_t len;
    int md_type;
    int pk_type;
} pkcs7_algorithms[] = {
#define ALG(oid, md, pk)                                                                           \
    {                                                                                              \
        oid, sizeof(oid) - 1, md, pk                                                               \
    }
    ALG("\x2B\x0E\x03\x02\x1A", MBEDTLS_MD_SHA1, 0),                   /* 1.3.14.3.2.26 */
    ALG("\x2A\x86\x48\x86\xF7\x0D\x02\x05", MBEDTLS_MD_MD5, 0),        /* 1.2.840.113549.2.5 */
    ALG("\x60\x86\x48\x01\x65\x03\x04\x02\x01", MBEDTLS_MD_SHA256, 0), /* 2.16.840.1.101.3.4.2.1 */
    ALG("\x60\x86\x48\x01\x65\x03\x04\x02\x03", MBEDTLS_MD_SHA512, 0), /* 2.16.840.1.101.3.4.2.3 */
    ALG("\x2A\x81\x1C\xCF\x55\x01\x83\x11", SM_MD_TYPE_SM3, 0),        /* 1.2.156.10197.1.401 */
    ALG("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 0, MBEDTLS_PK_RSA),    /* rsaEncryption */
    ALG("\x2A\x81\x1C\xCF\x55\x01\x82\x2D\x01", 0, SM_PK_TYPE_SM2),    /* 1.2.156.10197.1.301.1 */
    ALG("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x04", MBEDTLS_MD_MD5, MBEDTLS_PK_RSA),  /* md5WithRSA */
    ALG("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x05", MBEDTLS_MD_SHA1, MBEDTLS_PK_RSA), /* sha1WithRSA */
    ALG("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", MBEDTLS_MD_SHA256,
        MBEDTLS_PK_RSA), /* sha256WithRSA */
    ALG("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0D", MBEDTLS_MD_SHA512,
        MBEDTLS_PK_RSA),                                                     /* sha512WithRSA */
    ALG("\x2A\x81\x1C\xCF\x55\x01\x83\x75", SM_MD_TYPE_SM3, SM_PK_TYPE_SM2), /* SM2 with SM3 */
#undef ALG
};

/* A linear scan in which the first entry with equal length and bytes wins. Only nonzero fields are
   written, so two identifiers combine: a SignerInfo naming SHA-256 and then rsaEncryption ends
   with SHA-256 and RSA, while sha1WithRSA as the second would replace the digest with SHA-1. */
int get_algos_type(pkcs7_algorithm* alg, const mbedtls_asn1_buf* oid)
{
    for (size_t i = 0; i < sizeof(pkcs7_algorithms) / sizeof(pkcs7_algorithms[0]); i++)
    {
        /* Lengths are compared first, so memcmp never reads past the shorter buffer. */
        if (pkcs7_algorithms[i].len != oid->len ||
            memcmp(pkcs7_algorithms[i].oid, oid->p, oid->len) != 0)
            continue;
        if (pkcs7_algorithms[i].md_type != 0)
            alg->md_type = pkcs7_algorithms[i].md_type;
        if (pkcs7_algorithms[i].pk_type != 0)
            alg->pk_type = pkcs7_algorithms[i].pk_type;
        return 0;
    }
    return MBEDTLS_ERR_PKCS7_INVALID_ALG;
}

/* An AlgorithmIdentifier with NULL or absent parameters, into alg. */
static int read_algorithm(unsigned char** p, const unsigned char* end, pkcs7_algorithm* alg)
{
    mbedtls_asn1_buf oid;
    /* Refuses parameters that are present and not NULL; ASN.1 failures come back offset by the
       format error. */
    int ret = mbedtls_asn1_get_alg_null(p, end, &oid);
    if (ret != 0)
        return PKCS7_ASN1_ERR(ret);
    /* An unknown identifier yields MBEDTLS_ERR_PKCS7_INVALID_ALG unchanged. */
    return get_algos_type(alg, &oid);
}

/* Copies the SEQUENCE at *p, which must end exactly at end, into raw; moves
 * the caller's cursor past it and sets q and q_end to its content inside the
 * copy. */
static int copy_sequence(unsigned char** p, const unsigned char* end, mbedtls_asn1_buf* raw,
                         unsigned char** q, unsigned char** q_end)
{
    unsigned char* start = *p;
    unsigned char* c = *p;
    size_t len;
    int ret;

    if ((ret = mbedtls_asn1_get_tag(&c, end, &len,
                                    MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE)) != 0)
        return PKCS7_ASN1_ERR(ret);
    /* The SEQUENCE must fill [*p, end) exactly, which is why callers bound end to the element. */
    if (c + len != end)
        return PKCS7_LENGTH_MISMATCH;
    /* The copy spans from the tag to end, and q and q_end are the same offsets inside it. For
       example, 30 82 01 00 opens a 256-byte body after a 4-byte header, so q = raw->p + 4 and
       q_end = raw->p + 260. */
    if ((ret = pkcs7_copy(raw, start, (size_t)(end - start))) != 0)
        return ret;
    *p = c + len;
    *q = raw->p + (c - start);
    *q_end = raw->p + raw->len;
    return 0;
}

/* ---- SignerInfo ---- */

void pkcs7_signer_info_init(pkcs7_signer_info* si)
{
    /* Zeroes every field, including next and the embedded issuer, which lets
       pkcs7_signer_info_free run on a SignerInfo that was never parsed. */
    memset(si, 0, sizeof(*si));
}

int pkcs7_signer_info_parse(unsigned char** p, const unsigned char* end, pkcs7_signer_info* si)
{
    unsigned char *q, *q_end;
    size_t len;
    int ret;

    /* From here every cursor runs inside si->raw, so issuer_raw, issuer, serial and enc_digest
       point into that copy and stay valid until pkcs7_signer_info_free. */
    if ((ret = copy_sequence(p, end, &si->raw, &q, &q_end)) != 0)
        return ret;

    if ((ret = mbedtls_asn1_get_int(&q, q_end, &si->version)) != 0)
        return PKCS7_ASN1_ERR(ret);
    /* A blank SignerInfo keeps version 0, and the verifier uses that to recognise an empty
       signerInfos SET. */
    if (si->version != 1)
        return MBEDTLS_ERR_PKCS7_INVALID_VERSION;

    /* issuerAndSerialNumber ::= SEQUENCE { issuer Name, serialNumber INTEGER } */
    if ((ret = mbedtls_asn1_get_tag(&q, q_end, &len,
                                    MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE)) != 0)
        return PKCS7_ASN1_ERR(ret);
    /* issuer_raw starts at the Name's own tag, just inside issuerAndSerialNumber, whose length is
       not used further. */
    si->issuer_raw.p = q;
    if ((ret = mbedtls_asn1_get_tag(&q, q_end, &len,
                                    MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE)) != 0)
        return PKCS7_ASN1_ERR(ret);
    /* An empty Name skips the library's name parser and leaves issuer zeroed. */
    if (len != 0)
    {
        unsigned char* name_end = q + len;
        if ((ret = mbedtls_x509_get_name(&q, name_end, &si->issuer)) != 0)
            return PKCS7_ASN1_ERR(ret);
        /* q continues from the Name's declared end, whatever the parser consumed. */
        q = name_end;
    }
    si->issuer_raw.tag = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;
    /* The length covers the Name's tag, length octets and body. */
    si->issuer_raw.len = (size_t)(q - si->issuer_raw.p);

    if ((ret = mbedtls_asn1_get_tag(&q, q_end, &si->serial.len, MBEDTLS_ASN1_INTEGER)) != 0)
        return PKCS7_ASN1_ERR(ret);
    si->serial.tag = MBEDTLS_ASN1_INTEGER;
    si->serial.p = q;
    /* serial holds the INTEGER's content bytes, leading zero included, and find_signer_cert
       compares them byte for byte with each certificate's serial. */
    q += si->serial.len;

    /* digestAlgorithm: sets md_type, or both fields for a combined identifier. */
    if ((ret = read_algorithm(&q, q_end, &si->alg)) != 0)
        return ret;

    /* authenticatedAttributes take no part in verification. */
    if (q < q_end && *q == (MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_CONTEXT_SPECIFIC | 0))
    {
        /* The expected tag is the byte just checked, so only a bad length fails here; the
           attributes are skipped whole. */
        if ((ret = mbedtls_asn1_get_tag(&q, q_end, &len, *q)) != 0)
            return PKCS7_ASN1_ERR(ret);
        q += len;
    }

    /* digestEncryptionAlgorithm: one that names a digest overrides the above. */
    if ((ret = read_algorithm(&q, q_end, &si->alg)) != 0)
        return ret;

    /* get_tag keeps the octets before q_end, so enc_digest lies inside the copy; q is not advanced
       past it. */
    if ((ret = mbedtls_asn1_get_tag(&q, q_end, &si->enc_digest.len, MBEDTLS_ASN1_OCTET_STRING)) !=
        0)
        return PKCS7_ASN1_ERR(ret);
    si->enc_digest.tag = MBEDTLS_ASN1_OCTET_STRING;
    si->enc_digest.p = q;
    /* unauthenticatedAttributes and anything after are not read. */
    return 0;
}

void pkcs7_signer_info_free(pkcs7_signer_info* si)
{
    if (si == NULL)
        return;
    /* A blank SignerInfo has raw.len 0 and no copy to free. */
    if (si->raw.len != 0)
        pkcs7_copy_free(&si->raw);
    /* The first Name element is embedded in the struct, so only the elements chained after it are
       released, one by one. */
    mbedtls_x509_name* name = si->issuer.next;
    while (name != NULL)
    {
        mbedtls_x509_name* next = name->next;
        free(name);
        name = next;
    }
    /* next is cleared too, so a caller walking the list must read next first, as
       pkcs7_signed_data_free does. */
    memset(si, 0, sizeof(*si));
}

/* ---- SignedData ---- */

void pkcs7_signed_data_init(pkcs7_signed_data* sd)
{
    /* Zeroing plus the library's inits let pkcs7_signed_data_free run on a SignedData whose parse
       stopped at any step. */
    memset(sd, 0, sizeof(*sd));
    mbedtls_x509_crt_init(&sd->certs);
    mbedtls_x509_crl_init(&sd->crls);
}

/* digestAlgorithms ::= SET OF AlgorithmIdentifier, into the list at head. */
static int parse_digest_algorithms(unsigned char** q, const unsigned char* end,
                                   pkcs7_algorithm* head)
{
    size_t len;
    int ret;

    if ((ret = mbedtls_asn1_get_tag(q, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SET)) !=
        0)
        return PKCS7_ASN1_ERR(ret);
    const unsigned char* set_end = *q + len;
    pkcs7_algorithm* node = head;
    while (*q < set_end)
    {
        /* The first identifier fills the embedded head, and each read is bounded by set_end, so no
           element can spill past the SET. */
        if ((ret = read_algorithm(q, set_end, node)) != 0)
            return ret;
        /* A node is added only when more bytes follow, so three identifiers give three nodes and
           no blank tail; an empty SET leaves the head zeroed. */
        if (*q < set_end)
        {
            /* On failure the nodes made so far stay linked, and pkcs7_signed_data_free releases
               them. */
            if ((node->next = calloc(1, sizeof(*node))) == NULL)
                return MBEDTLS_ERR_PKCS7_MALLOC_FAILED;
            node = node->next;
        }
    }
    return 0;
}

/* signerInfos ::= SET OF SignerInfo. The first node is made even for an
 * empty set. */
static int parse_signer_infos(unsigned char** q, const unsigned char* end, pkcs7_signed_data* sd)
{
    size_t len;
    int ret;

    if ((ret = mbedtls_asn1_get_tag(q, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SET)) !=
        0)
        return PKCS7_ASN1_ERR(ret);
    const unsigned char* set_end = *q + len;
    /* Made before the loop, so an empty SET leaves one zeroed node with version 0 and signer_count
       0. */
    if ((sd->signer_infos = calloc(1, sizeof(pkcs7_signer_info))) == NULL)
        return MBEDTLS_ERR_PKCS7_MALLOC_FAILED;
    pkcs7_signer_info* si = sd->signer_infos;
    while (*q < set_end)
    {
        /* The header is read through a second cursor only to find where this SignerInfo ends; *q
           stays at its tag for the parser. */
        unsigned char* elem = *q;
        if ((ret = mbedtls_asn1_get_tag(&elem, set_end, &len,
                                        MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE)) != 0)
            return PKCS7_ASN1_ERR(ret);
        /* With end set to the element's end, the parser's exact-fit rule holds, and the parser
           moves *q past the SignerInfo. */
        if ((ret = pkcs7_signer_info_parse(q, elem + len, si)) != 0)
            return ret;
        /* Counts parsed SignerInfos only, so the blank first node of an empty SET is not counted. */
        sd->signer_count++;
        if (*q < set_end)
        {
            /* As with the digest list, a node is added only when another SignerInfo follows;
               partly filled nodes stay linked for pkcs7_signed_data_free on any failure. */
            if ((si->next = calloc(1, sizeof(pkcs7_signer_info))) == NULL)
                return MBEDTLS_ERR_PKCS7_MALLOC_FAILED;
            si = si->next;
        }
    }
    return 0;
}

int pkcs7_signed_data_parse_nested(unsigned char** p, const unsigned char* end,
                                   pkcs7_signed_data* sd, int depth)
{
    unsigned char *q, *q_end;
    size_t len;
    int ret;

    /* An empty range is bad input rather than a format error. */
    if (*p == end)
        return MBEDTLS_ERR_PKCS7_BAD_INPUT_DATA;
    /* Every later pointer of this SignedData lies in sd->raw. */
    if ((ret = copy_sequence(p, end, &sd->raw, &q, &q_end)) != 0)
        return ret;

    /* Any failure to read the INTEGER is reported as a version error, not as a format error. */
    if (mbedtls_asn1_get_int(&q, q_end, &sd->version) != 0 || sd->version != 1)
        return MBEDTLS_ERR_PKCS7_INVALID_VERSION;

    if ((ret = parse_digest_algorithms(&q, q_end, &sd->digest_algorithms)) != 0)
        return ret;

    /* contentInfo: the whole element goes through the ContentInfo parser. */
    unsigned char* ci_start = q;
    /* Only the header is read, to find where the ContentInfo ends; q then skips the element whole. */
    if ((ret = mbedtls_asn1_get_tag(&q, q_end, &len,
                                    MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE)) != 0)
        return PKCS7_ASN1_ERR(ret);
    q += len;
    /* Allocated and initialised before the parse, so pkcs7_signed_data_free can release it
       whatever the parse leaves. */
    if ((sd->content_info = malloc(sizeof(pkcs7_context))) == NULL)
        return MBEDTLS_ERR_PKCS7_MALLOC_FAILED;
    pkcs7_init(sd->content_info);
    /* depth is passed on unchanged: it is the count of signedData levels enclosing the inner
       ContentInfo, which bounds the recursion if that ContentInfo holds signed data again. */
    if ((ret = pkcs7_parse_nested(sd->content_info, ci_start, (size_t)(q - ci_start), depth)) != 0)
        return ret;

    /* certificates [0] IMPLICIT: the library's DER parser takes the first. */
    if (q < q_end && *q == (MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_CONTEXT_SPECIFIC | 0))
    {
        /* Both [0] and [1] are optional; without [0], certs stays empty and no signer's
           certificate can be found. */
        if ((ret = mbedtls_asn1_get_tag(&q, q_end, &len, *q)) != 0)
            return PKCS7_ASN1_ERR(ret);
        /* The library's X.509 code is returned unchanged, not offset by the format error. */
        if ((ret = mbedtls_x509_crt_parse_der(&sd->certs, q, len)) != 0)
            return ret;
        /* q skips the whole [0] element, however many certificates it holds. */
        q += len;
    }
    /* crls [1] IMPLICIT: likewise the first CRL. */
    if (q < q_end && *q == (MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_CONTEXT_SPECIFIC | 1))
    {
        if ((ret = mbedtls_asn1_get_tag(&q, q_end, &len, *q)) != 0)
            return PKCS7_ASN1_ERR(ret);
        /* Returned unchanged, as for certificates. */
        if ((ret = mbedtls_x509_crl_parse_der(&sd->crls, q, len)) != 0)
            return ret;
        q += len;
    }

    /* Nothing after the signerInfos SET is examined. */
    return parse_signer_infos(&q, q_end, sd);
}

int pkcs7_signed_data_parse(unsigned char** p, const unsigned char* end, pkcs7_signed_data* sd)
{
    /* 1 is this SignedData's own level at the top, so a ContentInfo inside it is parsed with depth
       1. */
    return pkcs7_signed_data_parse_nested(p, end, sd, 1);
}

void pkcs7_signed_data_free(pkcs7_signed_data* sd)
{
    if (sd == NULL)
        return;
    /* A SignedData whose copy never happened has raw.len 0. */
    if (sd->raw.len != 0)
        pkcs7_copy_free(&sd->raw);
    /* The head is embedded, so only the nodes after it were allocated. */
    pkcs7_algorithm* alg = sd->digest_algorithms.next;
    while (alg != NULL)
    {
        pkcs7_algorithm* next = alg->next;
        free(alg);
        alg = next;
    }
    /* content_info was allocated and initialised before its parse, so pkcs7_free runs on it even
       when that parse failed; the block itself is freed afterwards. */
    if (sd->content_info != NULL)
    {
        pkcs7_free(sd->content_info);
        free(sd->content_info);
    }
    mbedtls_x509_crt_free(&sd->certs);
    mbedtls_x509_crl_free(&sd->crls);
    /* next is read before pkcs7_signer_info_free zeroes it. */
    pkcs7_signer_info* si = sd->signer_infos;
    while (si != NULL)
    {
        pkcs7_signer_info* next = si->next;
        pkcs7_signer_info_free(si);
        free(si);
        si = next;
    }
    /* Every pointer ends NULL and every length 0, so a second call releases nothing. */
    memset(sd, 0, sizeof(*sd));
}
