/*
 * SM3 throughput and SM2 sign/verify rates of smcrypto beside OpenSSL 3's
 * libcrypto (EVP) on the same machine, in one run. Not a test: timings vary
 * with the machine and its load, so this is run by hand.
 *
 *   bench_sm [seconds per measurement, default 1]
 */
#include "sm2.h"
#include "sm3.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double g_budget = 1.0;

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Runs op until the budget is spent; answers operations per second. */
#define RATE(result, op)                                                                           \
    do                                                                                             \
    {                                                                                              \
        long n_ = 0;                                                                               \
        const double t0_ = now();                                                                  \
        double t_;                                                                                 \
        do                                                                                         \
        {                                                                                          \
            op;                                                                                    \
            n_++;                                                                                  \
        } while ((t_ = now() - t0_) < g_budget);                                                   \
        (result) = (double)n_ / t_;                                                                \
    } while (0)

static void die(const char* what)
{
    fprintf(stderr, "bench_sm: %s failed\n", what);
    ERR_print_errors_fp(stderr);
    exit(1);
}

int main(int argc, char** argv)
{
    if (argc > 1)
        g_budget = atof(argv[1]) > 0 ? atof(argv[1]) : 1.0;

    /* ---- SM3 throughput on 16 KiB updates ---- */
    static unsigned char data[16384];
    unsigned char md[32], md2[32];
    for (size_t i = 0; i < sizeof(data); i++)
        data[i] = (unsigned char)(i * 31);

    double ours_sm3, ossl_sm3;
    sm3_context c;
    sm3_init(&c);
    sm3_starts(&c);
    RATE(ours_sm3, sm3_update(&c, data, sizeof(data)));
    sm3_finish(&c, md);

    EVP_MD_CTX* mdctx = EVP_MD_CTX_new();
    EVP_MD* evp_sm3 = EVP_MD_fetch(NULL, "SM3", NULL);
    if (mdctx == NULL || evp_sm3 == NULL || !EVP_DigestInit_ex(mdctx, evp_sm3, NULL))
        die("EVP SM3 set-up");
    RATE(ossl_sm3, EVP_DigestUpdate(mdctx, data, sizeof(data)));
    EVP_DigestFinal_ex(mdctx, md2, NULL);

    /* Same bytes, same digest: both sides hash what they claim to. */
    sm3(data, sizeof(data), md);
    EVP_Digest(data, sizeof(data), md2, NULL, evp_sm3, NULL);
    if (memcmp(md, md2, 32) != 0)
        die("SM3 cross-check");

    const double mb = sizeof(data) / (1024.0 * 1024.0);
    printf("SM3 (16 KiB updates)      smcrypto %8.1f MiB/s   OpenSSL %8.1f MiB/s   ratio %.2f\n",
           ours_sm3 * mb, ossl_sm3 * mb, ours_sm3 / ossl_sm3);

    /* ---- SM2 sign and verify of a 32-byte e ---- */
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                              (const unsigned char*)"bench_sm", 8) != 0)
        die("CTR_DRBG seed");

    sm2_context key;
    sm2_init(&key);
    if (sm2_gen_keypair(&key, mbedtls_ctr_drbg_random, &drbg) != 0)
        die("sm2_gen_keypair");
    unsigned char e[32], r[32], s[32];
    memcpy(e, md, 32);

    double ours_sign, ours_sign_default, ours_verify;
    RATE(ours_sign,
         if (sm2_sign(&key, e, 32, r, s, mbedtls_ctr_drbg_random, &drbg) != 0) die("sm2_sign"));
    RATE(ours_sign_default, if (sm2_sign(&key, e, 32, r, s, NULL, NULL) != 0) die("sm2_sign"));
    RATE(ours_verify, if (sm2_verify(&key, e, 32, r, s) != 0) die("sm2_verify"));

    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(NULL, "SM2", NULL);
    EVP_PKEY* pkey = NULL;
    if (kctx == NULL || EVP_PKEY_keygen_init(kctx) <= 0 || EVP_PKEY_keygen(kctx, &pkey) <= 0)
        die("EVP SM2 keygen");
    EVP_PKEY_CTX* sctx = EVP_PKEY_CTX_new_from_pkey(NULL, pkey, NULL);
    EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new_from_pkey(NULL, pkey, NULL);
    if (sctx == NULL || vctx == NULL || EVP_PKEY_sign_init(sctx) <= 0 ||
        EVP_PKEY_verify_init(vctx) <= 0)
        die("EVP SM2 sign/verify set-up");
    unsigned char sig[128];
    size_t siglen = sizeof(sig);
    double ossl_sign, ossl_verify;
    RATE(ossl_sign, siglen = sizeof(sig);
         if (EVP_PKEY_sign(sctx, sig, &siglen, e, 32) <= 0) die("EVP_PKEY_sign"));
    RATE(ossl_verify, if (EVP_PKEY_verify(vctx, sig, siglen, e, 32) != 1) die("EVP_PKEY_verify"));

    printf("SM2 sign (caller's DRBG)  smcrypto %8.1f op/s    OpenSSL %8.1f op/s    ratio %.2f\n",
           ours_sign, ossl_sign, ours_sign / ossl_sign);
    printf("SM2 sign (random_gen)     smcrypto %8.1f op/s    OpenSSL %8.1f op/s    ratio %.2f\n",
           ours_sign_default, ossl_sign, ours_sign_default / ossl_sign);
    printf("SM2 verify                smcrypto %8.1f op/s    OpenSSL %8.1f op/s    ratio %.2f\n",
           ours_verify, ossl_verify, ours_verify / ossl_verify);

    EVP_PKEY_CTX_free(sctx);
    EVP_PKEY_CTX_free(vctx);
    EVP_PKEY_CTX_free(kctx);
    EVP_PKEY_free(pkey);
    EVP_MD_free(evp_sm3);
    EVP_MD_CTX_free(mdctx);
    sm2_free(&key);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    return 0;
}
