/*
 * PKCS#7 signed-data verification: RSA messages made by
 * `openssl smime -sign -binary -noattr -outform DER` (tests/fixtures/make_pkcs7.sh),
 * detached and attached, over SHA-1, SHA-256 and SHA-512, and SM2 signed data
 * built here under the PKCS#7 and the GM/T 0010 identifiers, each with the
 * parts that must make it fail.
 */
#include "p7_build.h"
#include "pkcs7.h"
#include "pkcs7_data.h"
#include "pkcs7_signed_data.h"

/* The check fails when the fixture is empty or fills the whole buffer; the size is returned either
   way. */
static size_t load(const char* name, unsigned char* buf, size_t cap)
{
    const size_t n = load_fixture(name, buf, cap);
    CHECK(n > 0 && n < cap);
    return n;
}

static void test_rsa_openssl(void)
{
    unsigned char msg[4096], content[256];
    pkcs7_context p7;
    /* Starts at -1, so a count call that returns 0 without setting it shows up. */
    int count = -1;

    const size_t clen = load("pkcs7_content.txt", content, sizeof(content));

    /* Detached: the content comes from the caller. */
    size_t n = load("rsa_detached.p7s", msg, sizeof(msg));
    pkcs7_init(&p7);
    CHECK_INT(pkcs7_parse(&p7, msg, n), 0);
    CHECK_INT(pkcs7_get_type(&p7), PKCS7_TYPE_SIGNED_DATA);
    CHECK_INT(pkcs7_get_singer_info_count(&p7, &count), 0);
    CHECK_INT(count, 1);
    CHECK_INT(pkcs7_get_signed_data_content_type(&p7), 2);
    /* Without caller content a detached message cannot be verified, and the refusal is a format
       error rather than a failed signature. */
    CHECK_INT(pkcs7_verify_signed_data(&p7), MBEDTLS_ERR_PKCS7_INVALID_FORMAT);
    CHECK_INT(pkcs7_verify_signed_data_detached(&p7, content, clen), 0);
    /* Dropping the last byte or flipping the case bit of the first byte changes the digest. The
       byte is flipped back afterwards so later checks see the real content. */
    CHECK_INT(pkcs7_verify_signed_data_detached(&p7, content, clen - 1),
              MBEDTLS_ERR_PKCS7_VERIFY_FAILED);
    content[0] ^= 0x20;
    CHECK_INT(pkcs7_verify_signed_data_detached(&p7, content, clen),
              MBEDTLS_ERR_PKCS7_VERIFY_FAILED);
    content[0] ^= 0x20;

    /* What was parsed: version, digest, signer. */
    const pkcs7_signed_data* sd = p7.content;
    CHECK_INT(sd->version, 1);
    CHECK_INT(sd->digest_algorithms.md_type, MBEDTLS_MD_SHA256);
    CHECK_INT(sd->signer_infos->alg.md_type, MBEDTLS_MD_SHA256);
    CHECK_INT(sd->signer_infos->alg.pk_type, MBEDTLS_PK_RSA);
    /* An RSA signature is as long as the modulus, so 256 bytes means a 2048-bit key. */
    CHECK_INT(sd->signer_infos->enc_digest.len, 256);
    CHECK(sd->signer_infos->issuer_raw.len > 10 && sd->signer_infos->issuer.next != NULL);
    /* After pkcs7_free the context reads as empty, with no raw copy and no content, and can be
       parsed into again without pkcs7_init, as the next parse does. */
    pkcs7_free(&p7);
    CHECK_INT(pkcs7_get_type(&p7), PKCS7_TYPE_NONE);
    CHECK(p7.raw.p == NULL && p7.content == NULL);

    /* Attached: the caller's buffer may go once parsed. */
    n = load("rsa_attached.p7s", msg, sizeof(msg));
    CHECK_INT(pkcs7_parse(&p7, msg, n), 0);
    /* Zeroing the input after the parse shows that the context keeps its own copy of what it
       needs. */
    memset(msg, 0, sizeof(msg));
    CHECK_INT(pkcs7_get_signed_data_content_type(&p7), 1);
    CHECK_INT(pkcs7_verify_signed_data(&p7), 0);
    /* An attached message also verifies when the same content is handed in from outside. */
    CHECK_INT(pkcs7_verify_signed_data_detached(&p7, content, clen), 0);
    pkcs7_free(&p7);

    /* A flipped byte in the signature (the message's last bytes) or in the
     * attached content. */
    n = load("rsa_attached.p7s", msg, sizeof(msg));
    /* The signature is the message's last element, so this flips a signature byte while leaving
       the DER well-formed. */
    msg[n - 1] ^= 0x01;
    CHECK_INT(pkcs7_parse(&p7, msg, n), 0);
    CHECK_INT(pkcs7_verify_signed_data(&p7), MBEDTLS_ERR_PKCS7_VERIFY_FAILED);
    pkcs7_free(&p7);
    msg[n - 1] ^= 0x01;
    /* Finds where the content sits inside the DER by a plain search. The flip at offset 5 assumes
       the content is longer than 5 bytes. */
    unsigned char* at = NULL;
    for (size_t i = 0; at == NULL && i + clen <= n; i++)
        if (memcmp(msg + i, content, clen) == 0)
            at = msg + i;
    CHECK(at != NULL);
    if (at != NULL)
        at[5] ^= 0x01;
    CHECK_INT(pkcs7_parse(&p7, msg, n), 0);
    CHECK_INT(pkcs7_verify_signed_data(&p7), MBEDTLS_ERR_PKCS7_VERIFY_FAILED);
    pkcs7_free(&p7);

    /* With signed attributes the signature covers them; verification is over
     * the content itself, so it fails. */
    n = load("rsa_attrs_attached.p7s", msg, sizeof(msg));
    CHECK_INT(pkcs7_parse(&p7, msg, n), 0);
    CHECK_INT(pkcs7_verify_signed_data(&p7), MBEDTLS_ERR_PKCS7_VERIFY_FAILED);
    pkcs7_free(&p7);
}

/* Each RSA signer is hashed with the digest it names: a message signed over
 * SHA-1 or SHA-512 verifies only when hashed with that digest. */
static void test_rsa_digests(void)
{
    /* One fixture per digest, each signed over the same content file. */
    static const struct
    {
        const char* file;
        mbedtls_md_type_t md;
    } cases[] = {
        {"rsa_sha1_attached.p7s", MBEDTLS_MD_SHA1},
        {"rsa_attached.p7s", MBEDTLS_MD_SHA256},
        {"rsa_sha512_attached.p7s", MBEDTLS_MD_SHA512},
    };
    unsigned char content[256];
    const size_t clen = load("pkcs7_content.txt", content, sizeof(content));

    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
    {
        unsigned char msg[4096];
        pkcs7_context p7;
        const int row = row_start();
        const size_t n = load(cases[i].file, msg, sizeof(msg));
        pkcs7_init(&p7);
        CHECK_INT(pkcs7_parse(&p7, msg, n), 0);
        const pkcs7_signed_data* sd = p7.content;
        /* Guards the field reads when a parse failure left no content. */
        if (sd != NULL)
        {
            CHECK_INT(sd->digest_algorithms.md_type, cases[i].md);
            CHECK_INT(sd->signer_infos->alg.md_type, cases[i].md);
            CHECK_INT(sd->signer_infos->alg.pk_type, MBEDTLS_PK_RSA);
        }
        CHECK_INT(pkcs7_verify_signed_data(&p7), 0);
        CHECK_INT(pkcs7_verify_signed_data_detached(&p7, content, clen), 0);
        /* Flips the second-to-last content byte, then restores it before the next row so every row
           sees the original content. */
        content[clen - 2] ^= 0x01;
        CHECK_INT(pkcs7_verify_signed_data_detached(&p7, content, clen),
                  MBEDTLS_ERR_PKCS7_VERIFY_FAILED);
        content[clen - 2] ^= 0x01;
        row_end(row, "%s", cases[i].file);
        pkcs7_free(&p7);
    }
}

static void test_sm2_built(void)
{
    static const struct
    {
        const char* name;
        struct sm2_msg_opts o;
        int parse;  /* pkcs7_parse */
        int verify; /* pkcs7_verify_signed_data (or detached over the content) */
    } cases[] = {
        {"PKCS#7 identifiers", {.gm = 0}, 0, 0},
        {"GM/T 0010 identifiers", {.gm = 1}, 0, 0},
        {"detached", {.gm = 1, .detached = 1}, 0, 0},
        {"signer names SHA-256", {.sha256_digest = 1}, 0, 0},
        /* e is SM3's 32 bytes whatever the signer names; the key verifies
         * the digest's 64 bytes, and e read with 32 zero bytes after it is
         * another number. */
        {"signer names SHA-512", {.sha512_digest = 1}, 0, MBEDTLS_ERR_PKCS7_VERIFY_FAILED},
        {"one bit of s flipped", {.gm = 1, .flip_sig = 1}, 0, MBEDTLS_ERR_PKCS7_VERIFY_FAILED},
        {"DER-encoded signature", {.der_signature = 1}, 0, MBEDTLS_ERR_PKCS7_VERIFY_FAILED},
        {"serial of no certificate", {.other_serial = 1}, 0, MBEDTLS_ERR_PKCS7_INVALID_FORMAT},
        {"signer's certificate second", {.rsa_cert_first = 1}, 0, MBEDTLS_ERR_PKCS7_INVALID_FORMAT},
        {"no signers", {.no_signers = 1}, 0, MBEDTLS_ERR_PKCS7_INVALID_VERSION},
        {"two good signers", {.gm = 1, .second_signer = 1}, 0, 0},
        {"second of two signatures bad",
         {.gm = 1, .second_signer = 2},
         0,
         MBEDTLS_ERR_PKCS7_VERIFY_FAILED},
        {"first of two signatures bad",
         {.flip_sig = 1, .second_signer = 1},
         0,
         MBEDTLS_ERR_PKCS7_VERIFY_FAILED},
        {"SignedData version 2", {.sd_version = 2}, MBEDTLS_ERR_PKCS7_INVALID_VERSION, 0},
        {"SignerInfo version 2", {.si_version = 2}, MBEDTLS_ERR_PKCS7_INVALID_VERSION, 0},
        {"unknown digest", {.unknown_digest = 1}, MBEDTLS_ERR_PKCS7_INVALID_ALG, 0},
    };
    /* One loaded signer serves every row; it is freed after the loop. */
    struct sm2_signer signer;
    CHECK_INT(sm2_signer_load(&signer), 0);

    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
    {
        /* Reused by every row, since build_sm2_signed fills it again for each case. */
        static der_buf msg;
        pkcs7_context p7;
        int count = -1;
        const int row = row_start();

        build_sm2_signed(&signer, &cases[i].o, &msg);
        pkcs7_init(&p7);
        const int parsed = pkcs7_parse(&p7, msg.b, msg.n);
        CHECK_INT(parsed, cases[i].parse);
        /* Rows whose parse is meant to fail only check that the context is reset; nothing is
           verified for them. */
        if (parsed != 0)
        {
            CHECK(p7.type == PKCS7_TYPE_NONE && p7.raw.p == NULL && p7.content == NULL);
        }
        else
        {
            CHECK_INT(pkcs7_get_singer_info_count(&p7, &count), 0);
            /* The expected count is 0 for no_signers, 2 whenever second_signer is set (1 or 2),
               and 1 otherwise. */
            CHECK_INT(count, cases[i].o.no_signers ? 0 : cases[i].o.second_signer ? 2 : 1);
            int ret;
            /* A detached message must report content type 2, verify over p7_content, and fail over
               any other content such as "x". */
            if (cases[i].o.detached)
            {
                CHECK_INT(pkcs7_get_signed_data_content_type(&p7), 2);
                ret = pkcs7_verify_signed_data_detached(&p7, (const unsigned char*)p7_content,
                                                        strlen(p7_content));
                CHECK_INT(pkcs7_verify_signed_data_detached(&p7, (const unsigned char*)"x", 1),
                          MBEDTLS_ERR_PKCS7_VERIFY_FAILED);
            }
            else
            {
                /* Attached content reports type 1 and is verified from the message itself. */
                CHECK_INT(pkcs7_get_signed_data_content_type(&p7), 1);
                ret = pkcs7_verify_signed_data(&p7);
            }
            CHECK_INT(ret, cases[i].verify);
        }
        row_end(row, "%s", cases[i].name);
        pkcs7_free(&p7);
    }
    sm2_signer_free(&signer);
}

int main(void)
{
    test_rsa_openssl();
    test_rsa_digests();
    test_sm2_built();
    return finish_tests("test_pkcs7_verify");
}
