/*
 * SM3 and HMAC-SM3: the standard's examples and further digests and HMACs
 * computed once with the openssl command line, fed whole and in pieces, both
 * through the module and through the crypto library's generic digest layer.
 */
#include "sm3.h"
#include "sm_hooks.h"
#include "sm_test.h"

#include <mbedtls/md.h>

#include <stdint.h>
#include <unistd.h>

/* Selects how make_msg builds a test message from a msg_def: MSG_TEXT uses only text, MSG_BYTE_SEQ
   uses only count, and MSG_REPEAT uses both. */
enum msg_kind
{
    MSG_TEXT,     /* the text itself */
    MSG_REPEAT,   /* the text repeated `count` times */
    MSG_BYTE_SEQ, /* bytes 0, 1, ..., 255, 0, 1, ... of length `count` */
};

/* Describes a message or key without storing its bytes. For example, {MSG_REPEAT, "abcd", 16}
   expands to 64 bytes, and {MSG_BYTE_SEQ, NULL, 65} to bytes 00 through 40. */
struct msg_def
{
    enum msg_kind kind;
    const char* text;
    size_t count;
};

/* Writes the message into buf and returns its length. A length above cap aborts the test run
   instead of returning. */
static size_t make_msg(const struct msg_def* m, unsigned char* buf, size_t cap)
{
    size_t n = 0;
    switch (m->kind)
    {
    case MSG_TEXT:
        n = strlen(m->text);
        memcpy(buf, m->text, n);
        break;
    case MSG_REPEAT:
        for (size_t i = 0; i < m->count; i++)
        {
            memcpy(buf + n, m->text, strlen(m->text));
            n += strlen(m->text);
        }
        break;
    case MSG_BYTE_SEQ:
        /* The byte is the index truncated to 8 bits, so index 256 wraps back to 0 and 1024 bytes
           hold four runs of 0..255. */
        for (n = 0; n < m->count; n++)
            buf[n] = (unsigned char)n;
        break;
    }
    if (n > cap)
        abort();
    return n;
}

/* Each row pairs a message definition with its expected digest in hex. The 55- and 56-byte rows
   sit on the padding edge: 55 + 1 marker byte + 8 length bytes fills one 64-byte block, while 56
   needs 65 bytes and spills into a second block. */
static const struct
{
    const char* source;
    struct msg_def msg;
    const char* digest;
} sm3_vectors[] = {
    {"GB/T 32905-2016 A.1",
     {MSG_TEXT, "abc", 0},
     "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {"GB/T 32905-2016 A.2",
     {MSG_REPEAT, "abcd", 16},
     "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    {"openssl dgst -sm3, empty message",
     {MSG_TEXT, "", 0},
     "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
    {"openssl dgst -sm3, 55 x 'a' (pads in one block)",
     {MSG_REPEAT, "a", 55},
     "288337eef51eec62e7544d7270424c8dbe656254c99852870a73b2453a6a7fb1"},
    {"openssl dgst -sm3, 56 x 'a' (padding needs a second block)",
     {MSG_REPEAT, "a", 56},
     "ba00ebedaab54065a5fd4f9f56326016203166bcee3eed44ea868d59d67aa3c8"},
    {"openssl dgst -sm3, bytes 0..255 four times",
     {MSG_BYTE_SEQ, NULL, 1024},
     "1f00bad6a72e851e0f6e94fd317f97b74d5fbc4c090aefb91e7554e3f9c8c7fb"},
};

/* Key lengths around the block size: short, exactly 64 (used as it is), 65
 * (hashed first), empty (pads of pure 0x36 and 0x5C). */
static const struct
{
    /* Key and message are both built by make_msg, so a key can be a byte sequence of any length. */
    const char* source;
    struct msg_def key;
    struct msg_def msg;
    const char* mac;
} hmac_vectors[] = {
    {"openssl mac -digest SM3 -macopt key:key HMAC",
     {MSG_TEXT, "key", 0},
     {MSG_TEXT, "The quick brown fox jumps over the lazy dog", 0},
     "bd4a34077888162b210645b8ebf74b9af357303789357a27c7fc457244ebd398"},
    {"openssl mac, 64-byte key 00..3f",
     {MSG_BYTE_SEQ, NULL, 64},
     {MSG_TEXT, "abc", 0},
     "14ccadbee92a9be279c849b7359fafac65a9f04b156fa8723a72700e506927d5"},
    {"openssl mac, 65-byte key 00..40",
     {MSG_BYTE_SEQ, NULL, 65},
     {MSG_TEXT, "abc", 0},
     "d8e0da366fe29229d40388a3c8632b6e01c2aaa6695d3f8983dad620ac27624d"},
    {"openssl mac, 65-byte key, 1024-byte message",
     {MSG_BYTE_SEQ, NULL, 65},
     {MSG_BYTE_SEQ, NULL, 1024},
     "2d1ba22084ba755f2a1e8f5529c7ee3766064635a0a727c46362b3d4ff942f86"},
    {"openssl dgst -sm3 -hmac \"\"",
     {MSG_TEXT, "", 0},
     {MSG_TEXT, "abc", 0},
     "36525058ca466791502435c910517f1a7e86613d5f35ac1f18a94def0eaac81f"},
};

/* Piece sizes for feeding a message: 0 means the whole message in one call. */
static const size_t piece_sizes[] = {0, 1, 63, 64, 65, 7};

/* Feeds len bytes to either the plain or the HMAC update in slices of at most piece bytes. For
   example, len 100 with piece 63 makes calls of 63 and then 37. */
static void feed(sm3_context* ctx, const unsigned char* msg, size_t len, size_t piece, int hmac)
{
    size_t off = 0;
    if (piece == 0)
        piece = len ? len : 1;
    while (off < len)
    {
        const size_t n = (len - off < piece) ? len - off : piece;
        if (hmac)
            sm3_hmac_update(ctx, msg + off, n);
        else
            sm3_update(ctx, msg + off, n);
        off += n;
    }
}

static void test_sm3_vectors(void)
{
    /* Static and twice the largest message (1024 bytes), which keeps make_msg under its cap. */
    static unsigned char msg[2048];
    unsigned char expect[32], out[32];

    for (size_t v = 0; v < sizeof(sm3_vectors) / sizeof(sm3_vectors[0]); v++)
    {
        /* The row handle is passed to row_end with the vector's label, so failures inside can be
           reported against that vector. */
        const int row = row_start();
        const size_t len = make_msg(&sm3_vectors[v].msg, msg, sizeof(msg));
        unhex(sm3_vectors[v].digest, expect, sizeof(expect));

        /* Checks the one-shot call first, then the streaming calls with every piece size, then the
           generic layer. */
        sm3(msg, len, out);
        CHECK_MEM(out, expect, 32);

        for (size_t p = 0; p < sizeof(piece_sizes) / sizeof(piece_sizes[0]); p++)
        {
            sm3_context ctx;
            const int piece_row = row_start();
            sm3_init(&ctx);
            sm3_starts(&ctx);
            feed(&ctx, msg, len, piece_sizes[p], 0);
            sm3_finish(&ctx, out);
            sm3_free(&ctx);
            CHECK_MEM(out, expect, 32);
            row_end(piece_row, "pieces of %zu: %s", piece_sizes[p], sm3_vectors[v].source);
        }

        /* The generic digest layer reaches the same digest. */
        const mbedtls_md_info_t* info = mbedtls_md_info_from_type(MBEDTLS_MD_SM3);
        /* A NULL here means SM3 is not registered with the digest layer, and every mbedtls call
           below would fail. */
        CHECK(info != NULL);
        CHECK_INT(mbedtls_md(info, msg, len, out), 0);
        CHECK_MEM(out, expect, 32);

        mbedtls_md_context_t md;
        mbedtls_md_init(&md);
        CHECK_INT(mbedtls_md_setup(&md, info, 0), 0);
        CHECK_INT(mbedtls_md_starts(&md), 0);
        /* Splits at len / 2, for example 512 and 512 for 1024 bytes, 1 and 2 for "abc", and 0 and
           0 for the empty message. */
        CHECK_INT(mbedtls_md_update(&md, msg, len / 2), 0);
        mbedtls_md_context_t copy;
        mbedtls_md_init(&copy);
        CHECK_INT(mbedtls_md_setup(&copy, info, 0), 0);
        /* The clone is finished first and the original afterwards. Both must reach the expected
           digest, so finishing the copy must leave the original's state untouched. */
        CHECK_INT(mbedtls_md_clone(&copy, &md), 0);
        CHECK_INT(mbedtls_md_update(&copy, msg + len / 2, len - len / 2), 0);
        CHECK_INT(mbedtls_md_finish(&copy, out), 0);
        CHECK_MEM(out, expect, 32);
        CHECK_INT(mbedtls_md_update(&md, msg + len / 2, len - len / 2), 0);
        CHECK_INT(mbedtls_md_finish(&md, out), 0);
        CHECK_MEM(out, expect, 32);
        mbedtls_md_free(&copy);
        mbedtls_md_free(&md);
        row_end(row, "%s", sm3_vectors[v].source);
    }
}

static void test_hmac_vectors(void)
{
    static unsigned char msg[2048];
    /* The key buffer of 128 holds the longest key, 65 bytes; the message buffer matches the
       plain-digest test. */
    unsigned char key[128], expect[32], out[32];

    for (size_t v = 0; v < sizeof(hmac_vectors) / sizeof(hmac_vectors[0]); v++)
    {
        const int row = row_start();
        const size_t klen = make_msg(&hmac_vectors[v].key, key, sizeof(key));
        const size_t len = make_msg(&hmac_vectors[v].msg, msg, sizeof(msg));
        unhex(hmac_vectors[v].mac, expect, sizeof(expect));

        sm3_hmac(key, klen, msg, len, out);
        CHECK_MEM(out, expect, 32);

        for (size_t p = 0; p < sizeof(piece_sizes) / sizeof(piece_sizes[0]); p++)
        {
            sm3_context ctx;
            sm3_init(&ctx);
            /* sm3_hmac_starts takes the key once; the reset below must reuse it without being
               given the key again. */
            sm3_hmac_starts(&ctx, key, klen);
            feed(&ctx, msg, len, piece_sizes[p], 1);
            sm3_hmac_finish(&ctx, out);
            CHECK_MEM(out, expect, 32);
            /* Same key, same message again after a reset. */
            sm3_hmac_reset(&ctx);
            feed(&ctx, msg, len, piece_sizes[p], 1);
            sm3_hmac_finish(&ctx, out);
            CHECK_MEM(out, expect, 32);
            sm3_free(&ctx);
        }

        /* The layer is looked up by name here and by type in the other tests, so both lookups are
           covered. The result is used without a NULL check. */
        const mbedtls_md_info_t* info = mbedtls_md_info_from_string("SM3");
        CHECK_INT(mbedtls_md_hmac(info, key, klen, msg, len, out), 0);
        CHECK_MEM(out, expect, 32);

        mbedtls_md_context_t md;
        mbedtls_md_init(&md);
        /* The last setup argument 1 allocates HMAC state. The hmac calls below depend on it;
           test_md_layer shows the refusal when it is 0. */
        CHECK_INT(mbedtls_md_setup(&md, info, 1), 0);
        CHECK_INT(mbedtls_md_hmac_starts(&md, key, klen), 0);
        CHECK_INT(mbedtls_md_hmac_update(&md, msg, len), 0);
        CHECK_INT(mbedtls_md_hmac_finish(&md, out), 0);
        CHECK_MEM(out, expect, 32);
        CHECK_INT(mbedtls_md_hmac_reset(&md), 0);
        CHECK_INT(mbedtls_md_hmac_update(&md, msg, len), 0);
        CHECK_INT(mbedtls_md_hmac_finish(&md, out), 0);
        CHECK_MEM(out, expect, 32);
        mbedtls_md_free(&md);
        row_end(row, "hmac: %s", hmac_vectors[v].source);
    }
}

/* The digest layer's other SM3 entry points, and digests that are not SM3
 * passing through the wrapped layer untouched. */
static void test_md_layer(void)
{
    /* Each block in this function reuses md and frees it before the next setup. */
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(MBEDTLS_MD_SM3);
    unsigned char out[32], expect[32], block[64];
    mbedtls_md_context_t md;

    /* A context set up without HMAC refuses the HMAC calls, as the library does. */
    mbedtls_md_init(&md);
    CHECK_INT(mbedtls_md_setup(&md, info, 0), 0);
    CHECK_INT(mbedtls_md_hmac_starts(&md, (const unsigned char*)"k", 1),
              MBEDTLS_ERR_MD_BAD_INPUT_DATA);

    /* One raw block through mbedtls_md_process equals sm3_process. */
    memset(block, 0x5A, sizeof(block));
    CHECK_INT(mbedtls_md_starts(&md), 0);
    CHECK_INT(mbedtls_md_process(&md, block), 0);
    sm3_context ref;
    sm3_init(&ref);
    sm3_starts(&ref);
    sm3_process(&ref, block);
    /* Reads md_ctx as an sm3_context, so this relies on the SM3 digest layer keeping exactly that
       structure as its context. */
    CHECK_MEM(((sm3_context*)md.md_ctx)->state, ref.state, sizeof(ref.state));
    sm3_free(&ref);
    mbedtls_md_free(&md);

    /* The file digest through the digest layer is not offered for SM3. */
    CHECK_INT(mbedtls_md_file(info, "/nonexistent", out), MBEDTLS_ERR_MD_FEATURE_UNAVAILABLE);

    /* SHA-256 still works through the wrapped layer. */
    unhex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", expect, 32);
    /* A SHA-256 digest of "abc" against a fixed expected value shows that non-SM3 digests still
       resolve and compute through the same layer. */
    CHECK_INT(mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), (const unsigned char*)"abc",
                         3, out),
              0);
    CHECK_MEM(out, expect, 32);
    mbedtls_md_init(&md);
    CHECK_INT(mbedtls_md_setup(&md, mbedtls_md_info_from_string("sha256"), 1), 0);
    CHECK_INT(mbedtls_md_starts(&md), 0);
    CHECK_INT(mbedtls_md_update(&md, (const unsigned char*)"abc", 3), 0);
    CHECK_INT(mbedtls_md_finish(&md, out), 0);
    CHECK_MEM(out, expect, 32);
    mbedtls_md_free(&md);
}

static void test_update_edges(void)
{
    unsigned char msg[100], out[32];
    sm3_context a, b;
    /* Starting tail at 999 makes a call that never writes tail fail the check, instead of passing
       by chance. */
    size_t tail = 999;

    for (size_t i = 0; i < sizeof(msg); i++)
        msg[i] = (unsigned char)(i * 7);

    /* A length of 0 leaves the context as it was. */
    sm3_init(&a);
    sm3_starts(&a);
    sm3_update(&a, msg, 10);
    /* A whole-struct copy, so the memory comparison below also covers the buffer and the counters,
       not just the chaining state. */
    b = a;
    sm3_update(&a, msg, 0);
    CHECK_MEM(&a, &b, sizeof(a));

    /* The state export after 100 bytes: one block compressed, 36 bytes waiting. */
    sm3_init(&a);
    sm3_starts(&a);
    /* 100 bytes give one full 64-byte block, compressed, and a tail of 36. The exported digest
       must equal the state after processing msg[0..63] alone, written big-endian. */
    sm3_update_middle(&a, msg, 100, out, &tail);
    CHECK_INT(tail, 36);
    sm3_init(&b);
    sm3_starts(&b);
    sm3_process(&b, msg);
    unsigned char expect[32];
    for (int i = 0; i < 8; i++)
    {
        /* Each 32-bit state word is serialized most significant byte first, four output bytes per
           word. */
        expect[4 * i] = (unsigned char)(b.state[i] >> 24);
        expect[4 * i + 1] = (unsigned char)(b.state[i] >> 16);
        expect[4 * i + 2] = (unsigned char)(b.state[i] >> 8);
        expect[4 * i + 3] = (unsigned char)b.state[i];
    }
    CHECK_MEM(out, expect, 32);

    /* 10 bytes buffered, then 20 more: the block is not completed. */
    sm3_init(&a);
    sm3_starts(&a);
    sm3_update(&a, msg, 10);
    sm3_update_middle(&a, msg + 10, 20, out, &tail);
    /* The check expects 20, this call's own bytes, even though 30 are pending in total. The state
       must still equal a fresh start, because 30 bytes never complete a block. */
    CHECK_INT(tail, 20);
    sm3_init(&b);
    sm3_starts(&b);
    CHECK_MEM(a.state, b.state, sizeof(a.state));

    /* The byte count carries into its high word, and the padding carries the
     * full 64-bit bit length: a context that has absorbed exactly 2^32 bytes
     * pads with the length bytes 00 00 00 08 00 00 00 00. */
    sm3_init(&a);
    sm3_starts(&a);
    /* Starting at 0xFFFFFFC0 means 64 more bytes reach 0x1_0000_0000. The low word wraps to 0 and
       the high word becomes 1. */
    a.total[0] = 0xFFFFFFC0U;
    sm3_update(&a, msg, 64);
    CHECK_INT(a.total[0], 0);
    CHECK_INT(a.total[1], 1);
    /* The snapshot is taken before finish. With the buffer empty after a full block, padding is
       exactly one extra block that b can process by hand. */
    b = a;
    sm3_finish(&a, out);
    unsigned char pad[64] = {0x80};
    /* 2^32 bytes is 2^35 bits, or 0x0000000800000000. Its big-endian length field fills
       pad[56..63], which puts 0x08 at pad[59] after the 0x80 marker at pad[0]. */
    pad[59] = 0x08;
    sm3_process(&b, pad);
    for (int i = 0; i < 8; i++)
    {
        expect[4 * i] = (unsigned char)(b.state[i] >> 24);
        expect[4 * i + 1] = (unsigned char)(b.state[i] >> 16);
        expect[4 * i + 2] = (unsigned char)(b.state[i] >> 8);
        expect[4 * i + 3] = (unsigned char)b.state[i];
    }
    CHECK_MEM(out, expect, 32);
}

static void test_file_and_self_test(void)
{
    unsigned char out[32], expect[32];
    char path[] = "/tmp/sm3_test_XXXXXX";

    /* 0xEE fills the output so the check can show that a failed open writes nothing to it. */
    memset(out, 0xEE, sizeof(out));
    CHECK_INT(sm3_file("/nonexistent/sm3/file", out), 1);
    CHECK(out[0] == 0xEE && out[31] == 0xEE);

    const int fd = mkstemp(path);
    CHECK(fd >= 0);
    if (fd >= 0)
    {
        close(fd);
        CHECK_INT(sm3_file(path, out), 0);
        /* This depends on the table order: index 2 must stay the empty message and index 0 must
           stay "abc". */
        unhex(sm3_vectors[2].digest, expect, 32);
        CHECK_MEM(out, expect, 32);
        FILE* f = fopen(path, "wb");
        fputs("abc", f);
        fclose(f);
        CHECK_INT(sm3_file(path, out), 0);
        unhex(sm3_vectors[0].digest, expect, 32);
        CHECK_MEM(out, expect, 32);
        unlink(path);
    }

    /* Runs the module's built-in check and expects 0. */
    CHECK_INT(sm3_self_test(0), 0);
}

int main(void)
{
    test_sm3_vectors();
    test_hmac_vectors();
    test_md_layer();
    test_update_edges();
    test_file_and_self_test();
    /* The result of finish_tests becomes the process exit status. */
    return finish_tests("test_sm3");
}
