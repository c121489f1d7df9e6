/*
 * Speed of smcrypto beside its references, in one run on one core:
 *   SM2 sign and verify  vs mbed TLS's ECDSA on the SM2 group (same generic
 *                        reduction), on brainpoolP256r1 and on secp256r1,
 *                        and vs OpenSSL's SM2;
 *   SM3 on 16 KiB updates vs OpenSSL;
 *   SM4 ECB and CBC       vs OpenSSL's EVP sm4-ecb and sm4-cbc.
 * The machine is shared and noisy, so the measurements are interleaved
 * (every one once per round). Each reports the best of its rounds, the
 * median and the spread ((max - min) / median); each ratio its best (best
 * over best) and the median and range of the per-round ratios, whose two
 * sides ran moments apart. A wide spread says that the machine was busy and
 * the figures are rough. Not a test: it is run by hand.
 *
 *   bench_sm [rounds, default 5] [seconds per measurement and round, default 0.25]
 */
#define _GNU_SOURCE
#include "sm2.h"
#include "sm3.h"
#include "sm4.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/entropy.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The generator behind every random draw in the benchmark: key generation, SM2 signing and mbed
   TLS's ECDSA signing all draw from this one DRBG, which setup seeds before any of them run. */
static mbedtls_ctr_drbg_context g_drbg;
static unsigned char g_data[16384];
/* 32 bytes longer than g_data, because EVP_EncryptUpdate may write up to one block more than its
   input. Every measurement writes here and nothing reads it. */
static unsigned char g_out[16384 + 32];
/* The 32-byte message digest that every sign and verify works on. setup sets it to the SM3 of the
   first 100 bytes of g_data. */
static unsigned char g_e[32];

/* Ends the run on any failure, including one inside a measured operation, so no error path is ever
   timed. It also prints OpenSSL's error queue, which stays empty for failures that come from the
   other libraries. */
static void die(const char* what)
{
    fprintf(stderr, "bench_sm: %s failed\n", what);
    ERR_print_errors_fp(stderr);
    exit(1);
}

/* Uses the monotonic clock, so a change to the wall clock during a run cannot stretch or shrink a
   measurement. */
static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* ---- the operations measured; each runs once per call ---- */

static sm3_context g_sm3;
/* Like g_sm3, this context is started once in setup and never finalised, so each call times only
   the hashing of another 16 KiB. */
static EVP_MD_CTX* g_evp_md;
static void op_sm3(void)
{
    sm3_update(&g_sm3, g_data, sizeof(g_data));
}
static void op_ossl_sm3(void)
{
    EVP_DigestUpdate(g_evp_md, g_data, sizeof(g_data));
}

static sm2_context g_sm2;
static unsigned char g_r[32], g_s[32];
/* Overwrites g_r and g_s on each call. Within a round this measurement runs before M_SM2_VERIFY,
   so verify always checks a fresh signature from the same key. */
static void op_sm2_sign(void)
{
    if (sm2_sign(&g_sm2, g_e, 32, g_r, g_s, mbedtls_ctr_drbg_random, &g_drbg) != 0)
        die("sm2_sign");
}
/* Passes no generator, so sm2_sign picks its own; main reports this measurement on its own line,
   outside the pairs. */
static void op_sm2_sign_default(void)
{
    if (sm2_sign(&g_sm2, g_e, 32, g_r, g_s, NULL, NULL) != 0)
        die("sm2_sign (random_gen)");
}
static void op_sm2_verify(void)
{
    if (sm2_verify(&g_sm2, g_e, 32, g_r, g_s) != 0)
        die("sm2_verify");
}

/* mbed TLS's ECDSA with a key kept on its own group, as smcrypto's SM2 key. */
struct ecdsa_bench
{
    mbedtls_ecdsa_context key;
    mbedtls_mpi r, s;
};
/* Indexed in the order of setup's groups array: 0 uses the SM2 group id from smcrypto's headers, 1
   uses brainpoolP256r1 and 2 uses secp256r1. */
static struct ecdsa_bench g_ecdsa[3]; /* SM2 group, brainpoolP256r1, secp256r1 */
/* Each sign replaces the r and s that the matching verify then checks against the key's own group
   and public point. */
static void ecdsa_sign(struct ecdsa_bench* b)
{
    if (mbedtls_ecdsa_sign(&b->key.grp, &b->r, &b->s, &b->key.d, g_e, 32, mbedtls_ctr_drbg_random,
                           &g_drbg) != 0)
        die("mbedtls_ecdsa_sign");
}
static void ecdsa_verify(struct ecdsa_bench* b)
{
    if (mbedtls_ecdsa_verify(&b->key.grp, g_e, 32, &b->key.Q, &b->r, &b->s) != 0)
        die("mbedtls_ecdsa_verify");
}
static void op_ecdsa_sm2_sign(void)
{
    ecdsa_sign(&g_ecdsa[0]);
}
static void op_ecdsa_sm2_verify(void)
{
    ecdsa_verify(&g_ecdsa[0]);
}
static void op_ecdsa_bp_sign(void)
{
    ecdsa_sign(&g_ecdsa[1]);
}
static void op_ecdsa_bp_verify(void)
{
    ecdsa_verify(&g_ecdsa[1]);
}
static void op_ecdsa_p256_sign(void)
{
    ecdsa_sign(&g_ecdsa[2]);
}
static void op_ecdsa_p256_verify(void)
{
    ecdsa_verify(&g_ecdsa[2]);
}

/* Two contexts on one key, one set up for signing and one for verifying, so neither call has to be
   set up again before each use. */
static EVP_PKEY_CTX *g_ossl_sign, *g_ossl_verify;
static unsigned char g_sig[128];
static size_t g_siglen;
static void op_ossl_sm2_sign(void)
{
    /* Reset on each call because EVP_PKEY_sign reads g_siglen as the buffer's capacity and writes
       back the signature's real length, which op_ossl_sm2_verify then uses. */
    g_siglen = sizeof(g_sig);
    if (EVP_PKEY_sign(g_ossl_sign, g_sig, &g_siglen, g_e, 32) <= 0)
        die("EVP_PKEY_sign");
}
static void op_ossl_sm2_verify(void)
{
    if (EVP_PKEY_verify(g_ossl_verify, g_sig, g_siglen, g_e, 32) != 1)
        die("EVP_PKEY_verify");
}

static sm4_context g_sm4;
static unsigned char g_iv[16];
static EVP_CIPHER_CTX *g_evp_ecb, *g_evp_cbc;
static void op_sm4_ecb(void)
{
    /* Encrypts 1024 separate 16-byte blocks, the same 16 KiB that the EVP ECB context takes in one
       call. */
    for (size_t i = 0; i < sizeof(g_data); i += 16)
        sm4_crypt_ecb(&g_sm4, g_data + i, g_out + i);
}
static void op_sm4_cbc(void)
{
    sm4_crypt_cbc(&g_sm4, SM4_ENCRYPT, sizeof(g_data), g_iv, g_data, g_out);
}
static void evp_update(EVP_CIPHER_CTX* c)
{
    int outl = 0;
    /* The EVP contexts are never finalised. The CBC context carries its chaining state from one
       call to the next, so each call continues the same stream. */
    if (EVP_EncryptUpdate(c, g_out, &outl, g_data, (int)sizeof(g_data)) != 1)
        die("EVP_EncryptUpdate");
}
static void op_ossl_sm4_ecb(void)
{
    evp_update(g_evp_ecb);
}
static void op_ossl_sm4_cbc(void)
{
    evp_update(g_evp_cbc);
}

/* ---- measurements ---- */

enum
{
    M_SM3,
    M_OSSL_SM3,
    M_SM2_SIGN,
    M_SM2_SIGN_DEFAULT,
    M_SM2_VERIFY,
    M_ECDSA_SM2_SIGN,
    M_ECDSA_SM2_VERIFY,
    M_ECDSA_BP_SIGN,
    M_ECDSA_BP_VERIFY,
    M_ECDSA_P256_SIGN,
    M_ECDSA_P256_VERIFY,
    M_OSSL_SM2_SIGN,
    M_OSSL_SM2_VERIFY,
    M_SM4_ECB,
    M_SM4_CBC,
    M_OSSL_SM4_ECB,
    M_OSSL_SM4_CBC,
    M_COUNT
};

/* Designated initialisers tie each entry to its enum value, and M_COUNT sizes both this table and
   main's rates array. */
static const struct
{
    void (*op)(void);
    /* For the pairs in main, both sides must have the same byte count, because report scales the
       reference's figures with ours. */
    size_t bytes; /* bytes per call for a throughput, 0 for operations per second */
} g_measure[M_COUNT] = {
    [M_SM3] = {op_sm3, sizeof(g_data)},
    [M_OSSL_SM3] = {op_ossl_sm3, sizeof(g_data)},
    [M_SM2_SIGN] = {op_sm2_sign, 0},
    [M_SM2_SIGN_DEFAULT] = {op_sm2_sign_default, 0},
    [M_SM2_VERIFY] = {op_sm2_verify, 0},
    [M_ECDSA_SM2_SIGN] = {op_ecdsa_sm2_sign, 0},
    [M_ECDSA_SM2_VERIFY] = {op_ecdsa_sm2_verify, 0},
    [M_ECDSA_BP_SIGN] = {op_ecdsa_bp_sign, 0},
    [M_ECDSA_BP_VERIFY] = {op_ecdsa_bp_verify, 0},
    [M_ECDSA_P256_SIGN] = {op_ecdsa_p256_sign, 0},
    [M_ECDSA_P256_VERIFY] = {op_ecdsa_p256_verify, 0},
    [M_OSSL_SM2_SIGN] = {op_ossl_sm2_sign, 0},
    [M_OSSL_SM2_VERIFY] = {op_ossl_sm2_verify, 0},
    [M_SM4_ECB] = {op_sm4_ecb, sizeof(g_data)},
    [M_SM4_CBC] = {op_sm4_cbc, sizeof(g_data)},
    [M_OSSL_SM4_ECB] = {op_ossl_sm4_ecb, sizeof(g_data)},
    [M_OSSL_SM4_CBC] = {op_ossl_sm4_cbc, sizeof(g_data)},
};

/* Calls per second of op over about `budget` seconds. */
static double rate(void (*op)(void), double budget)
{
    /* The do-while runs op at least once and stops only when t reaches the budget, so t is always
       at least budget, and budget is positive, before the division. For example, 1500 calls in
       0.2502 s give about 5995 calls per second. */
    long n = 0;
    const double t0 = now();
    double t;
    do
    {
        op();
        n++;
    } while ((t = now() - t0) < budget);
    return (double)n / t;
}

/* ---- statistics over the rounds ---- */

/* Above this spread a figure is marked as taken on a busy machine. */
#define BUSY_SPREAD 0.10

static int cmp_double(const void* a, const void* b)
{
    /* Returns -1, 0 or 1 without subtracting, so nearby doubles never compare as equal through
       rounding to int. */
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

struct stats
{
    double best, median, min, max;
};

/* Of n values; sorts a copy. */
static struct stats stats_of(const double* v, int n)
{
    double* sorted = malloc(sizeof(double) * (size_t)n);
    if (sorted == NULL)
        die("malloc");
    memcpy(sorted, v, sizeof(double) * (size_t)n);
    qsort(sorted, (size_t)n, sizeof(double), cmp_double);
    /* Higher rates are better, so best is the largest value. The median takes the middle value for
       odd n; for n = 4 it is the mean of sorted[1] and sorted[2]. Needs n ≥ 1, which main's check
       on rounds ensures. */
    struct stats st = {sorted[n - 1],
                       n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2, sorted[0],
                       sorted[n - 1]};
    free(sorted);
    return st;
}

static double spread(const struct stats* st)
{
    /* A zero median gives 0 instead of dividing by it. For example, min 90, max 110 and median 100
       give 0.20, which is above BUSY_SPREAD. */
    return st->median > 0 ? (st->max - st->min) / st->median : 0;
}

/* ---- set-up ---- */

static void setup(void)
{
    /* Allocated and never freed, because the DRBG keeps a pointer to this entropy context for
       reseeding throughout the run. */
    mbedtls_entropy_context* entropy = calloc(1, sizeof(*entropy));
    if (entropy == NULL)
        die("calloc");
    mbedtls_entropy_init(entropy);
    mbedtls_ctr_drbg_init(&g_drbg);
    if (mbedtls_ctr_drbg_seed(&g_drbg, mbedtls_entropy_func, entropy,
                              (const unsigned char*)"bench_sm", 8) != 0)
        die("CTR_DRBG seed");

    for (size_t i = 0; i < sizeof(g_data); i++)
        g_data[i] = (unsigned char)(i * 31);
    sm3(g_data, 100, g_e);

    /* Started once here. op_sm3 only ever adds to this context, and the run never finalises it. */
    sm3_init(&g_sm3);
    sm3_starts(&g_sm3);
    g_evp_md = EVP_MD_CTX_new();
    EVP_MD* evp_sm3 = EVP_MD_fetch(NULL, "SM3", NULL);
    if (g_evp_md == NULL || evp_sm3 == NULL || !EVP_DigestInit_ex(g_evp_md, evp_sm3, NULL))
        die("EVP SM3 set-up");
    /* Same bytes, same digest: both sides hash what they claim to. */
    unsigned char md[32], md2[32];
    sm3(g_data, sizeof(g_data), md);
    EVP_Digest(g_data, sizeof(g_data), md2, NULL, evp_sm3, NULL);
    if (memcmp(md, md2, 32) != 0)
        die("SM3 cross-check");
    EVP_MD_free(evp_sm3);

    sm2_init(&g_sm2);
    if (sm2_gen_keypair(&g_sm2, mbedtls_ctr_drbg_random, &g_drbg) != 0)
        die("sm2_gen_keypair");
    /* Checks that the new key can sign before any timing starts, and leaves a signature in g_r and
       g_s. The ECDSA and OpenSSL set-ups below do the same for their own signatures. */
    op_sm2_sign();

    static const mbedtls_ecp_group_id groups[3] = {
        (mbedtls_ecp_group_id)SM_ECP_GROUP_SM2, MBEDTLS_ECP_DP_BP256R1, MBEDTLS_ECP_DP_SECP256R1};
    for (int i = 0; i < 3; i++)
    {
        mbedtls_ecdsa_init(&g_ecdsa[i].key);
        mbedtls_mpi_init(&g_ecdsa[i].r);
        mbedtls_mpi_init(&g_ecdsa[i].s);
        if (mbedtls_ecdsa_genkey(&g_ecdsa[i].key, groups[i], mbedtls_ctr_drbg_random, &g_drbg) != 0)
            die("mbedtls_ecdsa_genkey");
        ecdsa_sign(&g_ecdsa[i]);
    }

    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(NULL, "SM2", NULL);
    EVP_PKEY* pkey = NULL;
    if (kctx == NULL || EVP_PKEY_keygen_init(kctx) <= 0 || EVP_PKEY_keygen(kctx, &pkey) <= 0)
        die("EVP SM2 keygen");
    g_ossl_sign = EVP_PKEY_CTX_new_from_pkey(NULL, pkey, NULL);
    g_ossl_verify = EVP_PKEY_CTX_new_from_pkey(NULL, pkey, NULL);
    if (g_ossl_sign == NULL || g_ossl_verify == NULL || EVP_PKEY_sign_init(g_ossl_sign) <= 0 ||
        EVP_PKEY_verify_init(g_ossl_verify) <= 0)
        die("EVP SM2 sign/verify set-up");
    /* Both contexts hold their own reference to the key, so releasing this one here does not free
       the key. */
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(kctx);
    op_ossl_sm2_sign();

    static const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    sm4_init(&g_sm4);
    sm4_setkey_enc(&g_sm4, key);
    g_evp_ecb = EVP_CIPHER_CTX_new();
    g_evp_cbc = EVP_CIPHER_CTX_new();
    if (g_evp_ecb == NULL || g_evp_cbc == NULL ||
        EVP_EncryptInit_ex(g_evp_ecb, EVP_sm4_ecb(), NULL, key, NULL) != 1 ||
        EVP_EncryptInit_ex(g_evp_cbc, EVP_sm4_cbc(), NULL, key, g_iv) != 1)
        die("EVP SM4 set-up");
    /* With padding off, each update encrypts exactly the 16384 bytes given, which are 1024 whole
       blocks; EVP_EncryptFinal is never called. */
    EVP_CIPHER_CTX_set_padding(g_evp_ecb, 0);
    EVP_CIPHER_CTX_set_padding(g_evp_cbc, 0);
}

/* rates[m * rounds + r]: measurement m in round r. Answers whether a
 * spread was wide. */
static int report(const double* rates, int rounds, const char* what, int ours, int ref,
                  const char* ref_name)
{
    /* Any non-zero byte count means a throughput. For example, 16384 bytes per call scale by
       0.015625, so 6400 calls per second print as 100.0 MiB/s. */
    const int bytes = g_measure[ours].bytes != 0;
    const double scale = bytes ? g_measure[ours].bytes / (1024.0 * 1024.0) : 1.0;
    const char* unit = bytes ? "MiB/s" : "op/s";
    const struct stats a = stats_of(rates + ours * rounds, rounds);
    const struct stats b = stats_of(rates + ref * rounds, rounds);
    double* ratio = malloc(sizeof(double) * (size_t)rounds);
    if (ratio == NULL)
        die("malloc");
    for (int r = 0; r < rounds; r++)
        ratio[r] = rates[ours * rounds + r] / rates[ref * rounds + r];
    const struct stats q = stats_of(ratio, rounds);
    free(ratio);

    printf("%-11s %9.1f %-5s %9.1f %4.0f%%  %-31s %9.1f %9.1f %4.0f%%  %5.2fx %5.2fx %5.2f-%.2fx\n",
           what, a.best * scale, unit, a.median * scale, 100 * spread(&a), ref_name, b.best * scale,
           b.median * scale, 100 * spread(&b), a.best / b.best, q.median, q.min, q.max);
    /* Either side's spread above 10% marks the pair as taken on a busy machine. */
    return spread(&a) > BUSY_SPREAD || spread(&b) > BUSY_SPREAD;
}

int main(int argc, char** argv)
{
    /* Takes a round count from 1 to 1000 and anything else gives 5; for example, 0, 2000 or a word
       each give 5. The budget must be positive, and otherwise defaults to 0.25 s. */
    const int rounds = argc > 1 && atoi(argv[1]) > 0 && atoi(argv[1]) <= 1000 ? atoi(argv[1]) : 5;
    const double budget = argc > 2 && atof(argv[2]) > 0 ? atof(argv[2]) : 0.25;

    /* One core for the whole run: the one we start on. */
    cpu_set_t set;
    const int cpu = sched_getcpu();
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    /* Pins the process to the core reported at start-up, and ends the run if that core is unknown
       or the pinning fails. */
    if (cpu < 0 || sched_setaffinity(0, sizeof(set), &set) != 0)
        die("pinning to one core");

    setup();
    double* rates = calloc((size_t)M_COUNT * (size_t)rounds, sizeof(double));
    if (rates == NULL)
        die("calloc");
    /* Rounds form the outer loop, so each round times every measurement once in enum order, and a
       busy stretch affects all of them instead of only one. */
    for (int r = 0; r < rounds; r++)
        for (int m = 0; m < M_COUNT; m++)
            rates[m * rounds + r] = rate(g_measure[m].op, budget);

    printf("bench_sm: core %d, %d interleaved rounds of %.2f s each; best, median and spread\n"
           "((max - min) / median) of the rounds; ratio: best over best, then the median and\n"
           "range of the per-round ratios\n\n",
           cpu, rounds, budget);
    printf("%-11s %9s %-5s %9s %5s  %-31s %9s %9s %5s  %6s %6s %s\n", "smcrypto", "best", "",
           "median", "sprd", "reference", "best", "median", "sprd", "best", "median", "range");
    static const struct
    {
        const char* what;
        int ours, ref;
        const char* ref_name;
    } pairs[] = {
        {"SM2 sign", M_SM2_SIGN, M_ECDSA_SM2_SIGN, "mbed TLS ECDSA, SM2 group"},
        {"SM2 sign", M_SM2_SIGN, M_ECDSA_BP_SIGN, "mbed TLS ECDSA, brainpoolP256r1"},
        {"SM2 sign", M_SM2_SIGN, M_ECDSA_P256_SIGN, "mbed TLS ECDSA, secp256r1"},
        {"SM2 sign", M_SM2_SIGN, M_OSSL_SM2_SIGN, "OpenSSL SM2"},
        {"SM2 verify", M_SM2_VERIFY, M_ECDSA_SM2_VERIFY, "mbed TLS ECDSA, SM2 group"},
        {"SM2 verify", M_SM2_VERIFY, M_ECDSA_BP_VERIFY, "mbed TLS ECDSA, brainpoolP256r1"},
        {"SM2 verify", M_SM2_VERIFY, M_ECDSA_P256_VERIFY, "mbed TLS ECDSA, secp256r1"},
        {"SM2 verify", M_SM2_VERIFY, M_OSSL_SM2_VERIFY, "OpenSSL SM2"},
        {"SM3 16 KiB", M_SM3, M_OSSL_SM3, "OpenSSL SM3"},
        {"SM4 ECB", M_SM4_ECB, M_OSSL_SM4_ECB, "OpenSSL EVP sm4-ecb, 16 KiB"},
        {"SM4 CBC", M_SM4_CBC, M_OSSL_SM4_CBC, "OpenSSL EVP sm4-cbc, 16 KiB"},
    };
    int busy = 0;
    for (size_t i = 0; i < sizeof(pairs) / sizeof(pairs[0]); i++)
        busy |=
            report(rates, rounds, pairs[i].what, pairs[i].ours, pairs[i].ref, pairs[i].ref_name);
    /* Not part of any pair: the default-generator signing is reported alone with its own
       statistics, in operations per second. */
    const struct stats def = stats_of(rates + M_SM2_SIGN_DEFAULT * rounds, rounds);
    printf("\nSM2 sign with the default generator random_gen (a DRBG seeded per draw): "
           "%.1f op/s best, %.1f median, spread %.0f%%\n",
           def.best, def.median, 100 * spread(&def));
    if (busy)
        printf("\nA spread above %.0f%%: the machine was busy during this run; the figures are "
               "rough, and ratios nearer their median than their best.\n",
               100 * BUSY_SPREAD);
    free(rates);
    return 0;
}
