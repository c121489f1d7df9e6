/*
 * SM3 in the library's generic digest layer.
 *
 * The library's digest records carry no function slots: its digest functions
 * switch on the record's type. So every entry point of the layer is wrapped;
 * a context set up with the SM3 record is served here, every other one is
 * handed to the library unchanged.
 */
#include "sm_hooks_internal.h"
#include "sm3.h"

#include <mbedtls/platform_util.h>

#include <stdlib.h>
#include <string.h>

/* Holds only a name, the SM3 type and the digest and block sizes; every wrapped entry point below
   recognises SM3 by this type, and the lookups hand out this record's address. */
const mbedtls_md_info_t sm3_info = {
    .name = "SM3",
    .type = MBEDTLS_MD_SM3,
    .size = SM3_DIGEST_SIZE,
    .block_size = SM3_BLOCK_SIZE,
};

/* The library's list with SM3 appended. SHA-512 must stay first: the library
 * seeds its point-multiplication blinding generator from the first entry. The
 * conditions mirror the library's own list. */
static const int sm_supported_digests[] = {
#if defined(MBEDTLS_SHA512_C)
    MBEDTLS_MD_SHA512,
#if !defined(MBEDTLS_SHA512_NO_SHA384)
    MBEDTLS_MD_SHA384,
#endif
#endif
#if defined(MBEDTLS_SHA256_C)
    MBEDTLS_MD_SHA256,    MBEDTLS_MD_SHA224,
#endif
#if defined(MBEDTLS_SHA1_C)
    MBEDTLS_MD_SHA1,
#endif
#if defined(MBEDTLS_RIPEMD160_C)
    MBEDTLS_MD_RIPEMD160,
#endif
#if defined(MBEDTLS_MD5_C)
    MBEDTLS_MD_MD5,
#endif
#if defined(MBEDTLS_MD4_C)
    MBEDTLS_MD_MD4,
#endif
#if defined(MBEDTLS_MD2_C)
    MBEDTLS_MD_MD2,
#endif
    MBEDTLS_MD_SM3,       MBEDTLS_MD_NONE};

/* The SM3 operations behind the record. */
static int sm3_starts_wrap(void* ctx)
{
    /* Each adapter answers 0 unconditionally, the layer's success code, so an SM3 context never
       reports a failure from these steps. */
    sm3_starts((sm3_context*)ctx);
    return 0;
}

static int sm3_update_wrap(void* ctx, const unsigned char* input, size_t ilen)
{
    sm3_update((sm3_context*)ctx, input, ilen);
    return 0;
}

static int sm3_finish_wrap(void* ctx, unsigned char* output)
{
    sm3_finish((sm3_context*)ctx, output);
    return 0;
}

static int sm3_wrap(const unsigned char* input, size_t ilen, unsigned char* output)
{
    sm3(input, ilen, output);
    return 0;
}

/* SM3 offers no file digest here: the call answers feature-unavailable and leaves output
   untouched. */
static int sm3_file_wrap(const char* path, unsigned char* output)
{
    (void)path;
    (void)output;
    return MBEDTLS_ERR_MD_FEATURE_UNAVAILABLE;
}

static int sm3_hmac_starts_wrap(void* ctx, const unsigned char* key, size_t keylen)
{
    sm3_hmac_starts((sm3_context*)ctx, key, keylen);
    return 0;
}

static int sm3_hmac_update_wrap(void* ctx, const unsigned char* input, size_t ilen)
{
    sm3_hmac_update((sm3_context*)ctx, input, ilen);
    return 0;
}

static int sm3_hmac_finish_wrap(void* ctx, unsigned char* output)
{
    sm3_hmac_finish((sm3_context*)ctx, output);
    return 0;
}

static int sm3_hmac_reset_wrap(void* ctx)
{
    sm3_hmac_reset((sm3_context*)ctx);
    return 0;
}

static int sm3_hmac_wrap(const unsigned char* key, size_t keylen, const unsigned char* input,
                         size_t ilen, unsigned char* output)
{
    sm3_hmac(key, keylen, input, ilen, output);
    return 0;
}

/* A NULL answer on allocation failure is what __wrap_mbedtls_md_setup turns into
   MBEDTLS_ERR_MD_ALLOC_FAILED. */
static void* sm3_ctx_alloc(void)
{
    sm3_context* ctx = malloc(sizeof(sm3_context));
    if (ctx != NULL)
        sm3_init(ctx);
    return ctx;
}

/* Releases the SM3 state and then its allocation; because hmac_ctx aliases this same block,
   nothing else is freed for an SM3 context. */
static void sm3_ctx_free(void* ctx)
{
    sm3_free((sm3_context*)ctx);
    free(ctx);
}

static int sm3_process_wrap(void* ctx, const unsigned char* data)
{
    sm3_process((sm3_context*)ctx, data);
    return 0;
}

/* Recognition goes by type, not by pointer, so any record whose type is SM3 takes the SM3 path; a
   NULL record never does. */
static int is_sm3(const mbedtls_md_info_t* md_info)
{
    return md_info != NULL && md_info->type == MBEDTLS_MD_SM3;
}

/* A NULL context, or one not yet set up (md_info NULL), counts as not SM3, so it reaches the
   library, which answers with its own error. */
static int is_sm3_ctx(const mbedtls_md_context_t* ctx)
{
    return ctx != NULL && is_sm3(ctx->md_info);
}

/* Digest names compare in ASCII without regard to case, whatever the locale. */
static int sm_ascii_casecmp(const char* a, const char* b)
{
    /* Folds only 'a'..'z', so no locale can change the outcome; "sha256" and "SHA256" compare
       equal, while "SM" sorts before "SM3" since its NUL meets '3'. */
    for (;; a++, b++)
    {
        unsigned char ca = (unsigned char)*a, cb = (unsigned char)*b;
        if (ca >= 'a' && ca <= 'z')
            ca = (unsigned char)(ca - 'a' + 'A');
        if (cb >= 'a' && cb <= 'z')
            cb = (unsigned char)(cb - 'a' + 'A');
        if (ca != cb)
            return ca < cb ? -1 : 1;
        /* Reached only when both characters match, so a zero here means both strings ended
           together. */
        if (ca == 0)
            return 0;
    }
}

/* ---- wrapped entry points ---- */

const int* __real_mbedtls_md_list(void);
/* Each __real_ symbol is the library's own function, reached through the linker's wrapping; every
   __wrap_ below falls back to one of them. */
const mbedtls_md_info_t* __real_mbedtls_md_info_from_string(const char* md_name);
int __real_mbedtls_md_init_ctx(mbedtls_md_context_t* ctx, const mbedtls_md_info_t* md_info);
int __real_mbedtls_md_setup(mbedtls_md_context_t* ctx, const mbedtls_md_info_t* md_info, int hmac);
void __real_mbedtls_md_free(mbedtls_md_context_t* ctx);
int __real_mbedtls_md_clone(mbedtls_md_context_t* dst, const mbedtls_md_context_t* src);
int __real_mbedtls_md_starts(mbedtls_md_context_t* ctx);
int __real_mbedtls_md_update(mbedtls_md_context_t* ctx, const unsigned char* input, size_t ilen);
int __real_mbedtls_md_finish(mbedtls_md_context_t* ctx, unsigned char* output);
int __real_mbedtls_md(const mbedtls_md_info_t* md_info, const unsigned char* input, size_t ilen,
                      unsigned char* output);
int __real_mbedtls_md_file(const mbedtls_md_info_t* md_info, const char* path,
                           unsigned char* output);
int __real_mbedtls_md_hmac_starts(mbedtls_md_context_t* ctx, const unsigned char* key,
                                  size_t keylen);
int __real_mbedtls_md_hmac_update(mbedtls_md_context_t* ctx, const unsigned char* input,
                                  size_t ilen);
int __real_mbedtls_md_hmac_finish(mbedtls_md_context_t* ctx, unsigned char* output);
int __real_mbedtls_md_hmac_reset(mbedtls_md_context_t* ctx);
int __real_mbedtls_md_hmac(const mbedtls_md_info_t* md_info, const unsigned char* key,
                           size_t keylen, const unsigned char* input, size_t ilen,
                           unsigned char* output);
int __real_mbedtls_md_process(mbedtls_md_context_t* ctx, const unsigned char* data);

/* The list is static and ends with MBEDTLS_MD_NONE, so callers walk it as they walk the library's. */
const int* __wrap_mbedtls_md_list(void)
{
    return sm_supported_digests;
}

/* The names mirror the library's own, including "SHA" as another name for SHA-1; a name whose
   digest is not built in finds its row but gets NULL from the type lookup. */
const mbedtls_md_info_t* __wrap_mbedtls_md_info_from_string(const char* md_name)
{
    static const struct
    {
        const char* name;
        mbedtls_md_type_t type;
    } names[] = {
        {"MD2", MBEDTLS_MD_MD2},       {"MD4", MBEDTLS_MD_MD4},
        {"MD5", MBEDTLS_MD_MD5},       {"RIPEMD160", MBEDTLS_MD_RIPEMD160},
        {"SHA1", MBEDTLS_MD_SHA1},     {"SHA", MBEDTLS_MD_SHA1},
        {"SHA224", MBEDTLS_MD_SHA224}, {"SHA256", MBEDTLS_MD_SHA256},
        {"SHA384", MBEDTLS_MD_SHA384}, {"SHA512", MBEDTLS_MD_SHA512},
    };

    /* A NULL name answers NULL without reaching the table. */
    if (md_name == NULL)
        return NULL;
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++)
    {
        if (sm_ascii_casecmp(md_name, names[i].name) == 0)
            return __real_mbedtls_md_info_from_type(names[i].type);
    }
    /* SM3 is checked after the library's names, case-insensitively, so "sm3" also finds the SM3
       record. */
    if (sm_ascii_casecmp(md_name, "SM3") == 0)
        return &sm3_info;
    return NULL;
}

/* The library's own type lookup is wrapped as well, so any caller asking for SM3 by type gets the
   SM3 record. */
const mbedtls_md_info_t* __wrap_mbedtls_md_info_from_type(mbedtls_md_type_t md_type)
{
    if (md_type == MBEDTLS_MD_SM3)
        return &sm3_info;
    return __real_mbedtls_md_info_from_type(md_type);
}

/* Contexts for any other digest, and a NULL context, are set up by the library unchanged. */
int __wrap_mbedtls_md_setup(mbedtls_md_context_t* ctx, const mbedtls_md_info_t* md_info, int hmac)
{
    if (ctx == NULL || !is_sm3(md_info))
        return __real_mbedtls_md_setup(ctx, md_info, hmac);

    /* md_info is stored before the allocation, so a context whose allocation failed still carries
       the SM3 record while md_ctx stays NULL. */
    ctx->md_info = md_info;
    ctx->hmac_ctx = NULL;
    ctx->md_ctx = sm3_ctx_alloc();
    if (ctx->md_ctx == NULL)
        return MBEDTLS_ERR_MD_ALLOC_FAILED;
    /* The HMAC pads live in the SM3 context itself; hmac_ctx only marks a
     * context that was set up for HMAC, as the library's checks expect. */
    if (hmac != 0)
        ctx->hmac_ctx = ctx->md_ctx;
    return 0;
}

/* An SM3 context made through this entry point is always set up with HMAC enabled. */
int __wrap_mbedtls_md_init_ctx(mbedtls_md_context_t* ctx, const mbedtls_md_info_t* md_info)
{
    if (ctx == NULL || !is_sm3(md_info))
        return __real_mbedtls_md_init_ctx(ctx, md_info);
    return __wrap_mbedtls_md_setup(ctx, md_info, 1);
}

/* Anything but an SM3 context, NULL included, is freed by the library. */
void __wrap_mbedtls_md_free(mbedtls_md_context_t* ctx)
{
    if (!is_sm3_ctx(ctx))
    {
        __real_mbedtls_md_free(ctx);
        return;
    }
    if (ctx->md_ctx != NULL)
        sm3_ctx_free(ctx->md_ctx);
    /* Zeroing the whole context clears md_info too, so a second free finds no SM3 record and goes
       to the library instead. */
    mbedtls_platform_zeroize(ctx, sizeof(*ctx));
}

/* The SM3 path is taken when either side is SM3, so mixing SM3 with another digest is caught here
   rather than by the library. */
int __wrap_mbedtls_md_clone(mbedtls_md_context_t* dst, const mbedtls_md_context_t* src)
{
    if (!is_sm3_ctx(src) && !is_sm3_ctx(dst))
        return __real_mbedtls_md_clone(dst, src);
    /* Both contexts must share the same record and each must hold an allocated state; cloning into
       a SHA-256 context, for example, answers BAD_INPUT_DATA. */
    if (dst == NULL || src == NULL || dst->md_info != src->md_info || dst->md_ctx == NULL ||
        src->md_ctx == NULL)
        return MBEDTLS_ERR_MD_BAD_INPUT_DATA;
    /* Copying the whole SM3 context also carries the HMAC pads, since they live inside it. */
    memcpy(dst->md_ctx, src->md_ctx, sizeof(sm3_context));
    return 0;
}

/* Dispatch depends only on ctx->md_info; the SM3 state in md_ctx receives the call directly. */
int __wrap_mbedtls_md_starts(mbedtls_md_context_t* ctx)
{
    if (!is_sm3_ctx(ctx))
        return __real_mbedtls_md_starts(ctx);
    return sm3_starts_wrap(ctx->md_ctx);
}

int __wrap_mbedtls_md_update(mbedtls_md_context_t* ctx, const unsigned char* input, size_t ilen)
{
    if (!is_sm3_ctx(ctx))
        return __real_mbedtls_md_update(ctx, input, ilen);
    return sm3_update_wrap(ctx->md_ctx, input, ilen);
}

int __wrap_mbedtls_md_finish(mbedtls_md_context_t* ctx, unsigned char* output)
{
    if (!is_sm3_ctx(ctx))
        return __real_mbedtls_md_finish(ctx, output);
    return sm3_finish_wrap(ctx->md_ctx, output);
}

int __wrap_mbedtls_md(const mbedtls_md_info_t* md_info, const unsigned char* input, size_t ilen,
                      unsigned char* output)
{
    if (!is_sm3(md_info))
        return __real_mbedtls_md(md_info, input, ilen, output);
    return sm3_wrap(input, ilen, output);
}

int __wrap_mbedtls_md_file(const mbedtls_md_info_t* md_info, const char* path,
                           unsigned char* output)
{
    if (!is_sm3(md_info))
        return __real_mbedtls_md_file(md_info, path, output);
    return sm3_file_wrap(path, output);
}

/* hmac_ctx is non-NULL only when setup asked for HMAC, so a plain SM3 context refuses every HMAC
   step with BAD_INPUT_DATA. */
int __wrap_mbedtls_md_hmac_starts(mbedtls_md_context_t* ctx, const unsigned char* key,
                                  size_t keylen)
{
    if (!is_sm3_ctx(ctx))
        return __real_mbedtls_md_hmac_starts(ctx, key, keylen);
    if (ctx->hmac_ctx == NULL)
        return MBEDTLS_ERR_MD_BAD_INPUT_DATA;
    return sm3_hmac_starts_wrap(ctx->md_ctx, key, keylen);
}

int __wrap_mbedtls_md_hmac_update(mbedtls_md_context_t* ctx, const unsigned char* input,
                                  size_t ilen)
{
    if (!is_sm3_ctx(ctx))
        return __real_mbedtls_md_hmac_update(ctx, input, ilen);
    if (ctx->hmac_ctx == NULL)
        return MBEDTLS_ERR_MD_BAD_INPUT_DATA;
    return sm3_hmac_update_wrap(ctx->md_ctx, input, ilen);
}

int __wrap_mbedtls_md_hmac_finish(mbedtls_md_context_t* ctx, unsigned char* output)
{
    if (!is_sm3_ctx(ctx))
        return __real_mbedtls_md_hmac_finish(ctx, output);
    if (ctx->hmac_ctx == NULL)
        return MBEDTLS_ERR_MD_BAD_INPUT_DATA;
    return sm3_hmac_finish_wrap(ctx->md_ctx, output);
}

int __wrap_mbedtls_md_hmac_reset(mbedtls_md_context_t* ctx)
{
    if (!is_sm3_ctx(ctx))
        return __real_mbedtls_md_hmac_reset(ctx);
    if (ctx->hmac_ctx == NULL)
        return MBEDTLS_ERR_MD_BAD_INPUT_DATA;
    return sm3_hmac_reset_wrap(ctx->md_ctx);
}

/* The one-shot HMAC needs no context, so SM3 is chosen by the record alone. */
int __wrap_mbedtls_md_hmac(const mbedtls_md_info_t* md_info, const unsigned char* key,
                           size_t keylen, const unsigned char* input, size_t ilen,
                           unsigned char* output)
{
    if (!is_sm3(md_info))
        return __real_mbedtls_md_hmac(md_info, key, keylen, input, ilen, output);
    return sm3_hmac_wrap(key, keylen, input, ilen, output);
}

/* Feeds exactly one block to the SM3 compression step. */
int __wrap_mbedtls_md_process(mbedtls_md_context_t* ctx, const unsigned char* data)
{
    if (!is_sm3_ctx(ctx))
        return __real_mbedtls_md_process(ctx, data);
    return sm3_process_wrap(ctx->md_ctx, data);
}
