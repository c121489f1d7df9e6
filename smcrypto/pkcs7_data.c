/*
 * The data content of a ContentInfo.
 */
#include "pkcs7_data.h"
#include "pkcs7_internal.h"

#include <string.h>

void pkcs7_data_init(pkcs7_data* data)
{
    memset(data, 0, sizeof(*data));
}

int pkcs7_data_parse(unsigned char** p, const unsigned char* end, pkcs7_data* data)
{
    unsigned char* start = *p;
    unsigned char* q = *p;
    size_t len;
    int ret;

    /* An empty range is a detached signature: raw stays unallocated, and pkcs7_data_free checks
       for that before releasing it. */
    if (q == end)
    {
        /* Detached: no content at all. */
        data->data.len = 0;
        data->data.p = NULL;
        return 0;
    }
    if ((ret = mbedtls_asn1_get_tag(&q, end, &len, MBEDTLS_ASN1_OCTET_STRING)) != 0)
        return PKCS7_ASN1_ERR(ret);
    /* The OCTET STRING must fill the range exactly, so any trailing byte is a length mismatch. */
    if (q + len != end)
        return PKCS7_LENGTH_MISMATCH;

    if ((ret = pkcs7_copy(&data->raw, start, (size_t)(end - start))) != 0)
        return ret;
    data->data.tag = MBEDTLS_ASN1_OCTET_STRING;
    data->data.len = len;
    /* data points at the same offset inside the copy as in the input. For 04 03 followed by three
       bytes, q - start is 2, so data.p is raw.p + 2 and data.len is 3. */
    data->data.p = data->raw.p + (q - start);
    *p = q + len;
    return 0;
}

void pkcs7_data_free(pkcs7_data* data)
{
    if (data == NULL)
        return;
    if (data->raw.p != NULL)
        pkcs7_copy_free(&data->raw);
    memset(data, 0, sizeof(*data));
}
