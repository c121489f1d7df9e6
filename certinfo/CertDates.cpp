#include "CertDates.h"

#include "ZVUtil_fundef.h"

#include <cstdio>
#include <cstring>

namespace
{

const int64_t kUtcPlus8 = 28800;

std::string formatDate(const char* format, const struct tm& t)
{
    char text[96];
    std::snprintf(text, sizeof text, format, t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min,
                  t.tm_sec);
    return text;
}

} // namespace

struct tm ASN1_UTCTIME_get_tm(const mbedtls_x509_time* time)
{
    struct tm result;
    std::memset(&result, 0, sizeof result);
    if (time == nullptr)
        return result;

    GreenwichTime gt;
    std::memset(&gt, 0, sizeof gt);
    gt.wYear = static_cast<uint16_t>(time->year);
    gt.bMonth = static_cast<uint8_t>(time->mon);
    gt.bDay = static_cast<uint8_t>(time->day);
    gt.bReserved = 0;
    gt.bHour = static_cast<uint8_t>(time->hour);
    gt.bMinute = static_cast<uint8_t>(time->min);
    gt.bSecond = static_cast<uint8_t>(time->sec);

    int64_t seconds;
    if (ZVUtil_CovGreenwich2UnixTime != nullptr)
    {
        seconds = ZVUtil_CovGreenwich2UnixTime(&gt);
    }
    else
    {
        // The util library is loaded at start-up; a caller without it (a tool,
        // the fuzz target) gets the C library's conversion of the same record
        // rather than a call through a null pointer.
        struct tm utc;
        std::memset(&utc, 0, sizeof utc);
        utc.tm_year = gt.wYear - 1900;
        utc.tm_mon = gt.bMonth - 1;
        utc.tm_mday = gt.bDay;
        utc.tm_hour = gt.bHour;
        utc.tm_min = gt.bMinute;
        utc.tm_sec = gt.bSecond;
        seconds = static_cast<int64_t>(timegm(&utc));
    }

    const time_t shifted = static_cast<time_t>(seconds + kUtcPlus8);
    if (gmtime_r(&shifted, &result) == nullptr)
    {
        std::memset(&result, 0, sizeof result);
        return result;
    }
    result.tm_year += 1900;
    result.tm_mon += 1;
    return result;
}

// A null certificate reaches ASN1_UTCTIME_get_tm as a null time: all fields 0.
struct tm getNotBeforTime(const mbedtls_x509_crt* crt)
{
    return ASN1_UTCTIME_get_tm(crt != nullptr ? &crt->valid_from : nullptr);
}

struct tm getNotAfterTime(const mbedtls_x509_crt* crt)
{
    return ASN1_UTCTIME_get_tm(crt != nullptr ? &crt->valid_to : nullptr);
}

std::string CertInfo_ViewerDateText(const struct tm& t)
{
    return formatDate(" %d-%d-%d %d:%d:%d\n", t);
}

std::string CertInfo_BridgeDateText(const struct tm& t)
{
    return formatDate("%d-%d-%d %d:%d:%d\n", t);
}
