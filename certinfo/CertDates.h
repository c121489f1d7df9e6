// Certificate validity dates as the key manager and the web bridge show them:
// the X.509 time is packed into a GreenwichTime, converted to seconds since
// 1970 by the util library, shifted by eight hours and broken down as UTC, so
// the result is the wall-clock time of UTC+8 with the full year in tm_year and
// the month 1 to 12 in tm_mon.
#pragma once

#include <mbedtls/x509_crt.h>

#include <ctime>
#include <string>

// One X.509 time converted as above; all fields 0 for a null time.
struct tm ASN1_UTCTIME_get_tm(const mbedtls_x509_time* time);
// The start and the end of validity; all fields 0 for a null certificate.
struct tm getNotBeforTime(const mbedtls_x509_crt* crt);
struct tm getNotAfterTime(const mbedtls_x509_crt* crt);

// " Y-M-D h:m:s\n", no leading zeros: the certificate viewer's date text.
std::string CertInfo_ViewerDateText(const struct tm& t);
// "Y-M-D h:m:s\n": the web bridge's, without the leading blank.
std::string CertInfo_BridgeDateText(const struct tm& t);
