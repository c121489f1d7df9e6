/*
 * The data content of a PKCS#7 / GM/T 0010 ContentInfo: an OCTET STRING, or
 * nothing at all when the content is detached.
 */
#ifndef ZV_PKCS7_DATA_H
#define ZV_PKCS7_DATA_H

#include "pkcs7.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct
    {
        mbedtls_asn1_buf raw;  /* own copy from the OCTET STRING's tag to the end */
        mbedtls_asn1_buf data; /* the content inside raw; length 0 and NULL when absent */
    } pkcs7_data;

    void pkcs7_data_init(pkcs7_data* data);
    /* Reads [*p, end): empty, or one OCTET STRING ending exactly at end. */
    int pkcs7_data_parse(unsigned char** p, const unsigned char* end, pkcs7_data* data);
    void pkcs7_data_free(pkcs7_data* data);

#ifdef __cplusplus
}
#endif

#endif
