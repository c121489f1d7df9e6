/*
 * PKCS#7 parsing: a table of malformed messages with their codes, the bound
 * on signed data nested in signed data, and every truncation and single-byte
 * change of real messages (run under ASan in CI: the failure paths must
 * release everything and read nothing outside the input).
 */
#include "p7_build.h"
#include "pkcs7.h"
#include "pkcs7_data.h"
#include "pkcs7_signed_data.h"

/* The ASN.1 error values, written out so that rows can add them to a PKCS#7 code: a failed inner
   ASN.1 read comes back as the PKCS#7 code plus the ASN.1 one, as the rows below expect. */
#define ASN1_UNEXPECTED_TAG (-0x0062)
#define ASN1_OUT_OF_DATA (-0x0060)
#define ASN1_INVALID_DATA (-0x0068)

/* The content-type identifiers, as OBJECT IDENTIFIER elements. */
#define T_DATA "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01"
/* Differs from T_DATA only in its last byte; the "content type one byte off" row uses 0x03 there,
   which neither identifier has. */
#define T_SIGNED "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02"

/* Each row parses a hand-built DER message and checks its return code. On success the row also
   checks the reported type; on failure it checks that the type is back to none and that the
   context keeps no raw copy and no content. */
static void test_malformed_table(void)
{
    static const struct
    {
        const char* name;
        /* May hold zero bytes, so the length comes from sizeof minus the literal's terminator,
           never from strlen. */
        const char* der;
        size_t len;
        int expect;
        int type; /* when expect is 0 */
    } cases[] = {
#define C(name, der, expect, type) {name, der, sizeof(der) - 1, expect, type}
        C("not a SEQUENCE", "\x31\x00", MBEDTLS_ERR_PKCS7_INVALID_FORMAT, 0),
        C("SEQUENCE longer than the input", "\x30\x05\x06\x01\x00",
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT, 0),
        C("INTEGER for the content type", "\x30\x03\x02\x01\x01",
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT + ASN1_UNEXPECTED_TAG, 0),
        C("empty SEQUENCE", "\x30\x00", MBEDTLS_ERR_PKCS7_INVALID_FORMAT + ASN1_OUT_OF_DATA, 0),
        C("data without content", "\x30\x0B" T_DATA, 0, PKCS7_TYPE_DATA),
        /* A ContentInfo's elements lie within its own SEQUENCE: what follows
         * it is not part of it, whatever it looks like. */
        C("byte after the ContentInfo", "\x30\x0B" T_DATA "\xFF", 0, PKCS7_TYPE_DATA),
        C("[0] after the ContentInfo", "\x30\x0B" T_DATA "\xA0\x03\x04\x01\x41", 0,
          PKCS7_TYPE_DATA),
        C("data, empty OCTET STRING", "\x30\x0F" T_DATA "\xA0\x02\x04\x00", 0, PKCS7_TYPE_DATA),
        C("signedData without content", "\x30\x0B" T_SIGNED, MBEDTLS_ERR_PKCS7_BAD_INPUT_DATA, 0),
        C("content type one byte off", "\x30\x0B\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03",
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT, 0),
        C("content type one byte short", "\x30\x0A\x06\x08\x2A\x86\x48\x86\xF7\x0D\x01\x07",
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT, 0),
        C("content in [1]", "\x30\x0F" T_DATA "\xA1\x02\x04\x00",
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT + ASN1_UNEXPECTED_TAG, 0),
        C("data content not an OCTET STRING", "\x30\x0F" T_DATA "\xA0\x02\x05\x00",
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT + ASN1_UNEXPECTED_TAG, 0),
        C("byte after the OCTET STRING", "\x30\x12" T_DATA "\xA0\x05\x04\x02\x41\x42\x00",
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT + MBEDTLS_ERR_ASN1_LENGTH_MISMATCH, 0),
        C("SignedData not a SEQUENCE", "\x30\x10" T_SIGNED "\xA0\x03\x02\x01\x01",
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT + ASN1_UNEXPECTED_TAG, 0),
        C("byte after the SignedData", "\x30\x12" T_SIGNED "\xA0\x05\x30\x02\x02\x00\x00",
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT + MBEDTLS_ERR_ASN1_LENGTH_MISMATCH, 0),
        C("SignedData without version", "\x30\x0F" T_SIGNED "\xA0\x02\x30\x00",
          MBEDTLS_ERR_PKCS7_INVALID_VERSION, 0),
        C("digestAlgorithms not a SET", "\x30\x14" T_SIGNED "\xA0\x07\x30\x05\x02\x01\x01\x30\x00",
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT + ASN1_UNEXPECTED_TAG, 0),
        C("digest algorithm with parameters",
          "\x30\x23" T_SIGNED "\xA0\x16\x30\x14\x02\x01\x01\x31\x0F\x30\x0D\x06\x08\x2A\x81\x1C\xCF"
          "\x55\x01\x83\x11\x02\x01\x00",
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT + ASN1_INVALID_DATA, 0),
        C("unknown digest algorithm",
          "\x30\x1F" T_SIGNED "\xA0\x12\x30\x10\x02\x01\x01\x31\x0B\x30\x09\x06\x05\x2B\x0E\x03\x02"
          "\x1B\x05\x00",
          MBEDTLS_ERR_PKCS7_INVALID_ALG, 0),
        C("no contentInfo", "\x30\x14" T_SIGNED "\xA0\x07\x30\x05\x02\x01\x01\x31\x00",
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT + ASN1_OUT_OF_DATA, 0),
        C("contentInfo of unknown type",
          "\x30\x1B" T_SIGNED "\xA0\x0E\x30\x0C\x02\x01\x01\x31\x00\x30\x05\x06\x03\x2A\x03\x04",
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT, 0),
        C("no signerInfos",
          "\x30\x21" T_SIGNED "\xA0\x14\x30\x12\x02\x01\x01\x31\x00\x30\x0B" T_DATA,
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT + ASN1_OUT_OF_DATA, 0),
        C("certificates that are no certificate",
          "\x30\x27" T_SIGNED "\xA0\x1A\x30\x18\x02\x01\x01\x31\x00\x30\x0B" T_DATA
          "\xA0\x02\x05\x00\x31\x00",
          MBEDTLS_ERR_X509_INVALID_FORMAT, 0),
        C("signerInfos holding an INTEGER",
          "\x30\x26" T_SIGNED "\xA0\x19\x30\x17\x02\x01\x01\x31\x00\x30\x0B" T_DATA
          "\x31\x03\x02\x01\x01",
          MBEDTLS_ERR_PKCS7_INVALID_FORMAT + ASN1_UNEXPECTED_TAG, 0),
        C("empty signerInfos",
          "\x30\x23" T_SIGNED "\xA0\x16\x30\x14\x02\x01\x01\x31\x00\x30\x0B" T_DATA "\x31\x00", 0,
          PKCS7_TYPE_SIGNED_DATA),
#undef C
    };

    /* The row count comes from the array itself, so rows can be added without touching the loop. */
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
    {
        pkcs7_context p7;
        /* row_start and row_end bracket the checks of one case; row_end is given the case's name. */
        const int row = row_start();
        pkcs7_init(&p7);
        const int ret = pkcs7_parse(&p7, (const unsigned char*)cases[i].der, cases[i].len);
        CHECK_INT(ret, cases[i].expect);
        /* The type is only read as the row's value when the parse succeeded; any failure must
           report PKCS7_TYPE_NONE. */
        CHECK_INT(pkcs7_get_type(&p7), ret == 0 ? cases[i].type : PKCS7_TYPE_NONE);
        /* A failed parse must leave neither the raw copy nor the parsed content behind, or the
           next parse into this context would start from stale state. */
        if (ret != 0)
            CHECK(p7.raw.p == NULL && p7.content == NULL);
        row_end(row, "%s", cases[i].name);
        pkcs7_free(&p7);
    }

    /* Null or empty input. */
    pkcs7_context p7;
    /* Only filled by the signer-count call further down. */
    int count = 0;
    pkcs7_init(&p7);
    /* Null data, zero length with a real pointer, and a null context are each refused with
       BAD_INPUT_DATA. */
    CHECK_INT(pkcs7_parse(&p7, NULL, 10), MBEDTLS_ERR_PKCS7_BAD_INPUT_DATA);
    CHECK_INT(pkcs7_parse(&p7, (const unsigned char*)"\x30", 0), MBEDTLS_ERR_PKCS7_BAD_INPUT_DATA);
    CHECK_INT(pkcs7_parse(NULL, (const unsigned char*)"\x30", 1), MBEDTLS_ERR_PKCS7_BAD_INPUT_DATA);

    /* Content after the ContentInfo's end is not taken for its content. */
    CHECK_INT(pkcs7_parse(&p7, (const unsigned char*)"\x30\x0B" T_DATA "\xA0\x03\x04\x01\x41", 18),
              0);
    /* Guards the dereference, so that a parse that wrongly failed gives a failed check rather than
       a crash. */
    if (p7.content != NULL)
    {
        /* 18 bytes: the 13-byte ContentInfo plus a 5-byte [0] that lies outside it. That element
           must not be read as content, so the data stays empty. */
        const pkcs7_data* data = p7.content;
        CHECK(data->data.p == NULL && data->data.len == 0);
    }
    pkcs7_free(&p7);

    /* Data: no signers to count, nothing to verify. */
    CHECK_INT(pkcs7_parse(&p7, (const unsigned char*)"\x30\x0B" T_DATA, 13), 0);
    /* A plain data message has no signer list, so the count query is refused rather than answering
       0. The content-type query gives 0, and both verifiers fail. */
    CHECK_INT(pkcs7_get_singer_info_count(&p7, &count), MBEDTLS_ERR_PKCS7_INVALID_FORMAT);
    CHECK_INT(pkcs7_get_signed_data_content_type(&p7), 0);
    CHECK_INT(pkcs7_verify_signed_data(&p7), MBEDTLS_ERR_PKCS7_VERIFY_FAILED);
    CHECK_INT(pkcs7_verify_signed_data_detached(&p7, (const unsigned char*)"x", 1),
              MBEDTLS_ERR_PKCS7_VERIFY_FAILED);
    pkcs7_free(&p7);
}

/* Signed data nested `levels` deep around data, no signers at any level. */
static void build_nested(int levels, der_buf* out)
{
    /* Resets the output so each call starts a new message; the innermost level is a data
       ContentInfo holding "inner". */
    out->n = 0;
    der_data_info(out, 0, (const unsigned char*)"inner", 5);
    /* Each pass wraps the message built so far as the encapsulated content of a SignedData:
       version 1, an empty digestAlgorithms SET, the previous message, then an empty signerInfos
       SET. */
    for (int i = 0; i < levels; i++)
    {
        der_buf f = {.n = 0};
        der_put(&f, "\x02\x01\x01\x31\x00", 5);
        der_put(&f, out->b, out->n);
        der_put(&f, "\x31\x00", 2);
        /* The first argument alternates between 0 and 1 from one level to the next. */
        der_signed_info(out, i % 2, &f);
    }
}

static void test_nesting_depth(void)
{
    /* Reused by every row; build_nested sets its length back to 0 before building. */
    static der_buf msg;
    pkcs7_context p7;

    /* Runs through the deepest accepted nesting and two levels past it. */
    for (int levels = 1; levels <= PKCS7_MAX_SIGNED_DEPTH + 2; levels++)
    {
        const int row = row_start();
        build_nested(levels, &msg);
        pkcs7_init(&p7);
        const int ret = pkcs7_parse(&p7, msg.b, msg.n);
        if (levels <= PKCS7_MAX_SIGNED_DEPTH)
        {
            CHECK_INT(ret, 0);
            /* Content-type query: only encapsulated data has an answer. */
            CHECK_INT(pkcs7_get_signed_data_content_type(&p7), levels == 1 ? 1 : 0);
            /* One level has no signers and fails as INVALID_VERSION, the code the verify tests
               give for a message with no signers. Deeper levels fail verification instead. */
            CHECK_INT(pkcs7_verify_signed_data(&p7), levels == 1 ? MBEDTLS_ERR_PKCS7_INVALID_VERSION
                                                                 : MBEDTLS_ERR_PKCS7_VERIFY_FAILED);
        }
        else
        {
            /* Past the bound, the whole parse is refused and the context is reset. */
            CHECK_INT(ret, MBEDTLS_ERR_PKCS7_INVALID_FORMAT);
            CHECK(p7.type == PKCS7_TYPE_NONE && p7.raw.p == NULL);
        }
        row_end(row, "%d nested levels", levels);
        pkcs7_free(&p7);
    }

    /* The part parser on its own counts its own level as the first. */
    build_nested(PKCS7_MAX_SIGNED_DEPTH, &msg);
    /* Steps by hand through the outer ContentInfo SEQUENCE, its OID and the explicit [0], so that
       p lands on the outermost SignedData. */
    unsigned char* p = msg.b;
    size_t len;
    pkcs7_signed_data sd;
    CHECK_INT(mbedtls_asn1_get_tag(&p, msg.b + msg.n, &len, 0x30), 0);
    CHECK_INT(mbedtls_asn1_get_tag(&p, msg.b + msg.n, &len, 0x06), 0);
    /* get_tag leaves p at the OID's value, so its length is skipped over here. */
    p += len;
    CHECK_INT(mbedtls_asn1_get_tag(&p, msg.b + msg.n, &len, 0xA0), 0);
    pkcs7_signed_data_init(&sd);
    /* The whole message at the deepest accepted depth parses, and the part parser must accept the
       same nesting when started at the outermost SignedData. */
    CHECK_INT(pkcs7_signed_data_parse(&p, p + len, &sd), 0);
    /* The part parser must advance p over the whole SignedData, which ends where the message ends. */
    CHECK(p == msg.b + msg.n);
    pkcs7_signed_data_free(&sd);
}

/* Every prefix and every byte changed to 0x00 or 0xFF: no crash, no leak,
 * and a failed parse leaves the context reset. */
static void mangle(const unsigned char* der, size_t n, const unsigned char* content, size_t clen)
{
    /* Holds the changed copy, so der may be no longer than 8192 bytes; the callers pass at most
       4096. */
    static unsigned char copy[8192];
    pkcs7_context p7;

    /* The whole sweep is left out when skipped_under_memcheck answers nonzero, with this text as
       its label. */
    if (skipped_under_memcheck("every prefix and changed byte"))
        return;
    /* Every strict prefix, from length 0 up to n - 1, must fail. Length 0 goes through the
       empty-input refusal; the others end inside some element. */
    for (size_t cut = 0; cut < n; cut++)
    {
        pkcs7_init(&p7);
        const int ret = pkcs7_parse(&p7, der, cut);
        CHECK(ret != 0 && p7.type == PKCS7_TYPE_NONE && p7.raw.p == NULL);
        pkcs7_free(&p7);
    }
    /* Each position is set to 0x00 and then to 0xFF, so there are 2n parses. A byte that already
       has that value leaves the message intact, so success must stay possible. */
    for (size_t i = 0; i < n; i++)
    {
        for (int v = 0; v < 2; v++)
        {
            memcpy(copy, der, n);
            copy[i] = v ? 0xFF : 0x00;
            pkcs7_init(&p7);
            /* When a changed message still parses, the queries and one verification run over it
               too, so that their paths are also exercised on altered content. */
            if (pkcs7_parse(&p7, copy, n) == 0)
            {
                int count;
                (void)pkcs7_get_singer_info_count(&p7, &count);
                /* One verification each: an SM2 one costs milliseconds. */
                if (pkcs7_get_signed_data_content_type(&p7) == 2)
                    (void)pkcs7_verify_signed_data_detached(&p7, content, clen);
                else
                    (void)pkcs7_verify_signed_data(&p7);
            }
            else
            {
                /* A failed parse must leave the context reset, like the table rows. */
                CHECK(p7.type == PKCS7_TYPE_NONE && p7.raw.p == NULL);
            }
            pkcs7_free(&p7);
        }
    }
}

static void test_mangled_messages(void)
{
    /* The fixture is read into this 4096-byte buffer, which mangle's copy buffer is large enough
       for. */
    static unsigned char der[4096];
    static der_buf msg;
    struct sm2_signer signer;
    const struct sm2_msg_opts gm = {.gm = 1};

    CHECK_INT(sm2_signer_load(&signer), 0);
    /* Builds an SM2 message with the GM/T identifiers. */
    build_sm2_signed(&signer, &gm, &msg);
    /* The same content is passed in case a changed message reads as detached. */
    mangle(msg.b, msg.n, (const unsigned char*)p7_content, strlen(p7_content));
    sm2_signer_free(&signer);

    const size_t n = load_fixture("rsa_attached.p7s", der, sizeof(der));
    CHECK(n > 0);
    /* The RSA fixture is attached, so no content is passed; a change that makes it read as
       detached is verified over nothing. */
    mangle(der, n, NULL, 0);

    /* The same DER parsed twice into two contexts; both released. */
    pkcs7_context a, b;
    pkcs7_init(&a);
    pkcs7_init(&b);
    CHECK_INT(pkcs7_parse(&a, der, n), 0);
    CHECK_INT(pkcs7_parse(&b, der, n), 0);
    CHECK_INT(pkcs7_verify_signed_data(&a), 0);
    pkcs7_free(&a);
    CHECK_INT(pkcs7_verify_signed_data(&b), 0);
    pkcs7_free(&b);
    /* A second free of a context already released must also pass, with ASan watching for a
       repeated release. */
    pkcs7_free(&b);
}

int main(void)
{
    test_malformed_table();
    test_nesting_depth();
    test_mangled_messages();
    return finish_tests("test_pkcs7_parse");
}
