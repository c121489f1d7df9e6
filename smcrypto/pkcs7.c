/*
 * PKCS#7 / GM/T 0010 ContentInfo: parsing into a context, release and the
 * queries on what was parsed.
 */
#include "pkcs7.h"
#include "pkcs7_data.h"
#include "pkcs7_internal.h"
#include "pkcs7_signed_data.h"

#include <stdlib.h>
#include <string.h>

/* Content types by object identifier, compared on the full encoding. */
static const struct
{
    /* oid is the identifier's encoding without tag or length. len excludes the string literal's
       terminator. */
    const char* oid;
    size_t len;
    int type;
} pkcs7_content_types[] = {
#define CT(oid, type)                                                                              \
    {                                                                                              \
        oid, sizeof(oid) - 1, type                                                                 \
    }
    CT("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", PKCS7_TYPE_DATA),        /* 1.2.840.113549.1.7.1 */
    CT("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", PKCS7_TYPE_SIGNED_DATA), /* 1.2.840.113549.1.7.2 */
    CT("\x2A\x81\x1C\xCF\x55\x06\x01\x04\x02\x01", PKCS7_TYPE_DATA), /* 1.2.156.10197.6.1.4.2.1 */
    CT("\x2A\x81\x1C\xCF\x55\x06\x01\x04\x02\x02",
       PKCS7_TYPE_SIGNED_DATA), /* 1.2.156.10197.6.1.4.2.2 */
#undef CT
};

/* Needs the exact length and every byte to match, so a prefix or a longer identifier gives
   PKCS7_TYPE_NONE. Both identifier families map to the same two types. */
static int content_type_of(const unsigned char* oid, size_t len)
{
    for (size_t i = 0; i < sizeof(pkcs7_content_types) / sizeof(pkcs7_content_types[0]); i++)
        if (pkcs7_content_types[i].len == len && memcmp(pkcs7_content_types[i].oid, oid, len) == 0)
            return pkcs7_content_types[i].type;
    return PKCS7_TYPE_NONE;
}

int pkcs7_copy(mbedtls_asn1_buf* buf, const unsigned char* from, size_t len)
{
    /* At least one byte is allocated, so an empty copy never gets a NULL from malloc(0) that would
       look like a failure. */
    buf->p = malloc(len > 0 ? len : 1);
    if (buf->p == NULL)
    {
        /* p is NULL and len is 0 on failure, so pkcs7_copy_free can still run on buf. */
        buf->len = 0;
        return MBEDTLS_ERR_PKCS7_MALLOC_FAILED;
    }
    memcpy(buf->p, from, len);
    buf->len = len;
    return 0;
}

void pkcs7_copy_free(mbedtls_asn1_buf* buf)
{
    free(buf->p);
    /* Resetting the fields makes a second call do nothing. */
    buf->p = NULL;
    buf->len = 0;
}

void pkcs7_init(pkcs7_context* ctx)
{
    /* All zeros leaves raw.p and content NULL, so pkcs7_free on a fresh context has nothing to
       release. */
    memset(ctx, 0, sizeof(*ctx));
}

void pkcs7_free(pkcs7_context* ctx)
{
    if (ctx == NULL)
        return;
    /* The content is released through the function for its type, then the struct itself is freed,
       so the context can be parsed again. */
    pkcs7_copy_free(&ctx->raw);
    if (ctx->content != NULL)
    {
        if (ctx->type == PKCS7_TYPE_SIGNED_DATA)
            pkcs7_signed_data_free(ctx->content);
        else if (ctx->type == PKCS7_TYPE_DATA)
            pkcs7_data_free(ctx->content);
        free(ctx->content);
        ctx->content = NULL;
    }
    ctx->type = PKCS7_TYPE_NONE;
}

int pkcs7_parse_nested(pkcs7_context* ctx, const unsigned char* buf, size_t buflen, int depth)
{
    unsigned char *p, *end, *content_end;
    size_t len;
    int ret;

    if (ctx == NULL || buf == NULL || buflen == 0)
        return MBEDTLS_ERR_PKCS7_BAD_INPUT_DATA;
    /* Parsing runs over the context's own copy in ctx->raw, not over buf, and that copy lives
       until pkcs7_free. */
    if ((ret = pkcs7_copy(&ctx->raw, buf, buflen)) != 0)
        return ret;
    p = ctx->raw.p;
    end = p + ctx->raw.len;

    /* ContentInfo ::= SEQUENCE { contentType OID, content [0] EXPLICIT ANY OPTIONAL }.
     * Its elements are read within the SEQUENCE's own length. */
    if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0)
    {
        ret = MBEDTLS_ERR_PKCS7_INVALID_FORMAT;
        goto fail;
    }
    /* Narrowing end keeps the elements inside the SEQUENCE's length. Any bytes after the SEQUENCE
       are ignored. */
    end = p + len;

    mbedtls_asn1_buf oid;
    if ((ret = mbedtls_asn1_get_tag(&p, end, &oid.len, MBEDTLS_ASN1_OID)) != 0)
    {
        ret = PKCS7_ASN1_ERR(ret);
        goto fail;
    }
    oid.p = p;
    p += oid.len;

    /* Without a [0] element the content range is empty, so the parser for the type starts with p
       equal to content_end. */
    content_end = p; /* no content: an empty range */
    if (p != end)
    {
        if ((ret = mbedtls_asn1_get_tag(
                 &p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_CONTEXT_SPECIFIC | 0)) != 0)
        {
            ret = PKCS7_ASN1_ERR(ret);
            goto fail;
        }
        content_end = p + len; /* bytes after the content are not examined */
    }

    switch (content_type_of(oid.p, oid.len))
    {
    case PKCS7_TYPE_SIGNED_DATA:
        /* Each level copies what it encloses: the nesting is bounded. */
        if (depth >= PKCS7_MAX_SIGNED_DEPTH)
        {
            ret = MBEDTLS_ERR_PKCS7_INVALID_FORMAT;
            goto fail;
        }
        if ((ctx->content = malloc(sizeof(pkcs7_signed_data))) == NULL)
        {
            ret = MBEDTLS_ERR_PKCS7_MALLOC_FAILED;
            goto fail;
        }
        /* The type is set before the content is initialised or parsed, so that pkcs7_free on the
           failure path releases it with the matching function. */
        ctx->type = PKCS7_TYPE_SIGNED_DATA;
        pkcs7_signed_data_init(ctx->content);
        ret = pkcs7_signed_data_parse_nested(&p, content_end, ctx->content, depth + 1);
        break;
    case PKCS7_TYPE_DATA:
        if ((ctx->content = malloc(sizeof(pkcs7_data))) == NULL)
        {
            ret = MBEDTLS_ERR_PKCS7_MALLOC_FAILED;
            goto fail;
        }
        ctx->type = PKCS7_TYPE_DATA;
        pkcs7_data_init(ctx->content);
        ret = pkcs7_data_parse(&p, content_end, ctx->content);
        break;
    default:
        /* An identifier outside the table is rejected, even though the outer structure is
           well-formed. */
        ret = MBEDTLS_ERR_PKCS7_INVALID_FORMAT;
        break;
    }
    if (ret == 0)
        return 0;

fail:
    /* Releases the raw copy and any partly parsed content, so a caller need not call pkcs7_free
       after a failed parse. */
    pkcs7_free(ctx);
    return ret;
}

int pkcs7_parse(pkcs7_context* ctx, const unsigned char* buf, size_t buflen)
{
    return pkcs7_parse_nested(ctx, buf, buflen, 0);
}

int pkcs7_get_type(const pkcs7_context* ctx)
{
    /* PKCS7_TYPE_NONE before a parse and after a failed one, because pkcs7_free resets the type. */
    return ctx->type;
}

int pkcs7_get_singer_info_count(const pkcs7_context* ctx, int* count)
{
    /* For any other type *count is left unchanged. */
    if (ctx->type != PKCS7_TYPE_SIGNED_DATA || ctx->content == NULL)
        return MBEDTLS_ERR_PKCS7_INVALID_FORMAT;
    *count = ((const pkcs7_signed_data*)ctx->content)->signer_count;
    return 0;
}

int pkcs7_get_signed_data_content_type(const pkcs7_context* ctx)
{
    if (ctx->type != PKCS7_TYPE_SIGNED_DATA || ctx->content == NULL)
        return 0;
    const pkcs7_context* inner = ((const pkcs7_signed_data*)ctx->content)->content_info;
    /* Only encapsulated data has an answer; signed data inside signed data is
     * not read as data. */
    if (inner == NULL || inner->type != PKCS7_TYPE_DATA || inner->content == NULL)
        return 0;
    const pkcs7_data* data = inner->content;
    /* Answers 1 when the encapsulated data has bytes and 2 when the data is empty. The checks
       above answer 0 for everything else. */
    return (data->data.p != NULL && data->data.len > 0) ? 1 : 2;
}

int hash_msg(const mbedtls_md_info_t* md_info, const unsigned char* input, size_t ilen,
             unsigned char* output)
{
    mbedtls_md_context_t md;
    int ret;

    mbedtls_md_init(&md);
    /* The third argument 0 asks for a plain digest without HMAC. output must hold md_info's digest
       size. The context is freed on every path, and the answer is the result of the setup. */
    if ((ret = mbedtls_md_setup(&md, md_info, 0)) == 0)
    {
        mbedtls_md_starts(&md);
        mbedtls_md_update(&md, input, ilen);
        mbedtls_md_finish(&md, output);
    }
    mbedtls_md_free(&md);
    return ret;
}
