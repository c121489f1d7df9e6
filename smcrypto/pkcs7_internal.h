/* Between the PKCS#7 sources (internal, not installed): the parsers with the
 * count of signedData levels around the element, which bounds the recursion
 * of signed data nested in signed data. */
#ifndef ZV_PKCS7_INTERNAL_H
#define ZV_PKCS7_INTERNAL_H

#include "pkcs7.h"
#include "pkcs7_signed_data.h"

/* Most ASN.1 failures are answered as the format error plus their own code. */
#define PKCS7_ASN1_ERR(ret) (MBEDTLS_ERR_PKCS7_INVALID_FORMAT + (ret))
#define PKCS7_LENGTH_MISMATCH (MBEDTLS_ERR_PKCS7_INVALID_FORMAT + MBEDTLS_ERR_ASN1_LENGTH_MISMATCH)

/* depth: signedData levels enclosing this ContentInfo (0 at the top). */
int pkcs7_parse_nested(pkcs7_context* ctx, const unsigned char* buf, size_t buflen, int depth);
/* depth: this SignedData's own level, 1 at the top. */
int pkcs7_signed_data_parse_nested(unsigned char** p, const unsigned char* end,
                                   pkcs7_signed_data* sd, int depth);

/* A copy of [from, from + len) into a new allocation described by buf; 0 or
 * MBEDTLS_ERR_PKCS7_MALLOC_FAILED. */
int pkcs7_copy(mbedtls_asn1_buf* buf, const unsigned char* from, size_t len);
/* Frees such a copy and clears its description. */
void pkcs7_copy_free(mbedtls_asn1_buf* buf);

#endif
