/* A few helpers shared by the smcrypto test programs: checks that count
 * failures and name their line, table rows that name themselves when they
 * fail, hex input, and fixture loading. */
#ifndef ZV_SM_TEST_H
#define ZV_SM_TEST_H

#include <mbedtls/x509_crt.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int g_failures = 0;

#define CHECK(cond)                                                                                \
    do                                                                                             \
    {                                                                                              \
        if (!(cond))                                                                               \
        {                                                                                          \
            fprintf(stderr, "%s:%d: %s: check failed: %s\n", __FILE__, __LINE__, __func__, #cond); \
            g_failures++;                                                                          \
        }                                                                                          \
    } while (0)

#define CHECK_INT(actual, expected)                                                                \
    do                                                                                             \
    {                                                                                              \
        const long long a_ = (long long)(actual), e_ = (long long)(expected);                      \
        if (a_ != e_)                                                                              \
        {                                                                                          \
            fprintf(stderr, "%s:%d: %s: %s = %lld (-0x%llX), expected %lld (-0x%llX)\n", __FILE__, \
                    __LINE__, __func__, #actual, a_, a_ < 0 ? -a_ : a_, e_, e_ < 0 ? -e_ : e_);    \
            g_failures++;                                                                          \
        }                                                                                          \
    } while (0)

#define CHECK_MEM(actual, expected, len)                                                           \
    do                                                                                             \
    {                                                                                              \
        if (memcmp((actual), (expected), (len)) != 0)                                              \
        {                                                                                          \
            fprintf(stderr, "%s:%d: %s: %s differs from %s\n", __FILE__, __LINE__, __func__,       \
                    #actual, #expected);                                                           \
            g_failures++;                                                                          \
        }                                                                                          \
    } while (0)

/* Rows of a table: row_start() before a row's checks, row_end() after them.
 * A row any of whose checks failed is named once, and only that row: the
 * failure count alone keeps growing and would point at every later row. */
static inline int row_start(void)
{
    return g_failures;
}

static inline void row_end(int start, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static inline void row_end(int start, const char* fmt, ...)
{
    if (g_failures == start)
        return;
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "  failed row: ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
}

/* Hex text (no separators) into bytes; answers the byte count. */
static inline size_t unhex(const char* hex, unsigned char* out, size_t cap)
{
    size_t n = 0;
    for (; hex[0] != '\0' && hex[1] != '\0' && n < cap; hex += 2)
    {
        unsigned int b;
        if (sscanf(hex, "%2x", &b) != 1)
            break;
        out[n++] = (unsigned char)b;
    }
    return n;
}

/* A fixture file of tests/fixtures/certs into a buffer; answers its length, 0 on failure. */
static inline size_t load_fixture(const char* name, unsigned char* buf, size_t cap)
{
    char path[1024];
    snprintf(path, sizeof(path), "%s/%s", SM_FIXTURE_DIR, name);
    FILE* f = fopen(path, "rb");
    if (f == NULL)
    {
        fprintf(stderr, "cannot open fixture %s\n", path);
        return 0;
    }
    const size_t n = fread(buf, 1, cap, f);
    fclose(f);
    return n;
}

/* A generator that hands out the same 32 bytes on every draw, and counts. */
struct fixed_rng
{
    unsigned char bytes[32];
    int calls;
    int fail; /* non-zero: answer this code instead */
};

static inline int fixed_rng_fn(void* p, unsigned char* out, size_t len)
{
    struct fixed_rng* r = p;
    r->calls++;
    if (r->fail != 0)
        return r->fail;
    for (size_t i = 0; i < len; i++)
        out[i] = r->bytes[i % sizeof(r->bytes)];
    return 0;
}

static inline void fixed_rng_init(struct fixed_rng* r, const char* hex)
{
    memset(r, 0, sizeof(*r));
    if (hex != NULL)
        unhex(hex, r->bytes, sizeof(r->bytes));
}

/* A DER certificate fixture parsed into crt (initialised here). */
static inline int parse_fixture(const char* name, mbedtls_x509_crt* crt)
{
    unsigned char der[4096];
    const size_t len = load_fixture(name, der, sizeof(der));
    CHECK(len > 0);
    mbedtls_x509_crt_init(crt);
    return mbedtls_x509_crt_parse_der(crt, der, len);
}

/* Under valgrind's memcheck (the memcheck_ tests set ZV_MEMCHECK) a sweep of
 * thousands of cases takes minutes; the plain and sanitizer runs keep it.
 * Answers 1, having said so, when the named sweep is to be left out. */
static inline int skipped_under_memcheck(const char* what)
{
    if (getenv("ZV_MEMCHECK") == NULL)
        return 0;
    printf("%s: skipped under memcheck\n", what);
    return 1;
}

static inline int finish_tests(const char* name)
{
    if (g_failures != 0)
    {
        fprintf(stderr, "%s: %d check(s) failed\n", name, g_failures);
        return 1;
    }
    printf("%s: all checks passed\n", name);
    return 0;
}

#endif
