/*
 * Fuzz target: the PKCS#7 / GM/T 0010 parser, its queries and the
 * verification of whatever parses (over the attached content, or over a fixed
 * content when detached).
 */
#include "pkcs7.h"

#include <stddef.h>
#include <stdint.h>

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const unsigned char content[] = "Payment order 42: 100.00 CNY";
    pkcs7_context p7;
    int count;

    pkcs7_init(&p7);
    if (pkcs7_parse(&p7, data, size) == 0)
    {
        (void)pkcs7_get_type(&p7);
        (void)pkcs7_get_singer_info_count(&p7, &count);
        if (pkcs7_get_signed_data_content_type(&p7) == 2)
            (void)pkcs7_verify_signed_data_detached(&p7, content, sizeof(content) - 1);
        else
            (void)pkcs7_verify_signed_data(&p7);
    }
    pkcs7_free(&p7);
    return 0;
}
