// _common_cert_info: one certificate handed to a decoder. The key manager fills
// all three fields, the web bridge the DER bytes and their length only; the
// decoders read nothing but the DER bytes and their length. Made on the
// caller's stack for one decoding.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t ZV_CERT_DER_ROOM = 4096;    // room for one certificate's DER bytes
constexpr size_t ZV_CERT_SUBJECT_ROOM = 512; // the record's subject-name field
constexpr size_t ZV_CERT_NAME_ROOM = 260;    // every other common-name output

struct _common_cert_info
{
    unsigned char pbCert[ZV_CERT_DER_ROOM];   // DER bytes of one certificate
    uint64_t ulCertLen;                       // number of DER bytes in pbCert
    char szSubjectName[ZV_CERT_SUBJECT_ROOM]; // subject common name, terminated
};

// The record crosses from the key manager's certificate code and from the web
// bridge into one decoder; keep its layout fixed.
static_assert(offsetof(_common_cert_info, pbCert) == 0, "DER bytes come first");
static_assert(offsetof(_common_cert_info, ulCertLen) == 4096, "length follows the DER bytes");
static_assert(sizeof(_common_cert_info::ulCertLen) == 8, "length is unsigned 64-bit");
static_assert(offsetof(_common_cert_info, szSubjectName) == 4104,
              "subject name follows the length");
static_assert(sizeof(_common_cert_info) == 4616, "_common_cert_info is 4616 bytes");
