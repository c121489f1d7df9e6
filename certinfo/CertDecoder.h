// Whole-certificate decoders over a _common_cert_info record or bare DER
// bytes. Qt-free, stateless and safe to call from several threads at once;
// each call parses into its own structure. Texts are UTF-8.
//
//   CertInfo_DecodeRows       the certificate viewer's rows (field name, value)
//   CertInfo_DecodeForBridge  the web bridge's serial, validity start and subject
//   CertInfo_GetCertName      common names of subject and issuer (tree, status)
//   CertInfo_GetCertExpireDate  validity start and end in UTC+8
//
// A certificate that does not parse decodes as an empty one.
#pragma once

#include "CommonCertInfo.h"

#include <ctime>
#include <string>
#include <utility>
#include <vector>

// (field name, value): the field name is the untranslated display key.
typedef std::pair<std::string, std::string> CertRow;

// Rows in display order: "Version", "Serial Number", "Signature Algorithm",
// "Issuer", "Effective Date", "Expiry Date", "Subject" and, when the
// certificate carries a key, "Detail Public Key Info". Reads the record's DER
// bytes up to its length, at most the record's 4096.
std::vector<CertRow> CertInfo_DecodeRows(const _common_cert_info* info);

struct CertBridgeTexts
{
    std::string strCertSN;   // serial text, ':' removed
    std::string strCertDate; // validity start, "Y-M-D h:m:s\n" in UTC+8
    std::string strCertDN;   // subject DN text
};

// The web bridge's three texts of one certificate.
CertBridgeTexts CertInfo_DecodeForBridge(const _common_cert_info* info);

// Common names of the subject (first and third output) and the issuer (second)
// into 260-byte outputs; each output may be null. 0 for no DER bytes (outputs
// untouched), else 1; a certificate that does not parse gives empty names.
unsigned short CertInfo_GetCertName(const unsigned char* der, unsigned long len, char* subject,
                                    char* issuer, char* subject2);

// Validity start and end as getNotBeforTime/getNotAfterTime give them; either
// output may be null. Always 1.
unsigned short CertInfo_GetCertExpireDate(const unsigned char* der, unsigned long len,
                                          struct tm* notBefore, struct tm* notAfter);
