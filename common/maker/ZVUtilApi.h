// Interface of the util library, libZVUtil.so.
//
// Shared by the loader in common/ and by our stand-in in simulator/, so that the
// list of names and the signatures cannot drift between the two.
#pragma once

#include "ZVMakerTypes.h"

#define ZV_UTIL_LIBRARY_FILE "libZVUtil.so"

#ifdef __cplusplus
extern "C" {
#endif

/* A calendar time in UTC as the util library converts it. */
typedef struct GreenwichTime
{
    uint16_t wYear;
    uint8_t bMonth; /* 1 to 12 */
    uint8_t bDay;
    uint8_t bReserved; /* callers set 0 */
    uint8_t bHour;
    uint8_t bMinute;
    uint8_t bSecond;
} GreenwichTime;
ZV_STATIC_ASSERT(sizeof(GreenwichTime) == 8, "GreenwichTime is 8 bytes");
ZV_STATIC_ASSERT(offsetof(GreenwichTime, bMonth) == 2, "month follows the 16-bit year");
ZV_STATIC_ASSERT(offsetof(GreenwichTime, bHour) == 5, "hour follows the reserved byte");

/* Signatures of the operations the programs call. The other exports are bound
   but never called; their pointers have the generic type ZVFN_Unused. */
typedef ZV_RV (*ZVFN_ZVUtil_GetIniStringA)(const char* szSection, const char* szKey, const char* szDefault, char* szValue, uint64_t* pulLen, const char* szFile);
typedef ZV_RV (*ZVFN_ZVUtil_WriteIniStringA)(const char* szSection, const char* szKey, const char* szValue, const char* szFile);
typedef uint32_t (*ZVFN_ZVUtil_GetIniUIntA)(const char* szSection, const char* szKey, uint32_t uDefault, const char* szFile);
typedef ZV_RV (*ZVFN_ZVUtil_WriteIniUIntA)(const char* szSection, const char* szKey, uint32_t uValue, const char* szFile);
typedef ZV_RV (*ZVFN_ZVUtil_GetIniKeyNamesA)(const char* szSection, char* szNames, uint64_t ulSize, const char* szFile);
typedef int64_t (*ZVFN_ZVUtil_CovGreenwich2UnixTime)(const GreenwichTime* pTime);

/* Every export in binding order: X(export name, pointer name, required, pointer type).
   A missing optional export leaves its pointer null. */
#define ZV_UTIL_EXPORTS(X) \
    X(ZVUtil_AnsiToUnicode, ZVUtil_AnsiToUnicode, 1, ZVFN_Unused) \
    X(ZVUtil_UnicodeToAnsi, ZVUtil_UnicodeToAnsi, 1, ZVFN_Unused) \
    X(ZVUtil_GetIniStringA, ZVUtil_GetIniStringA, 1, ZVFN_ZVUtil_GetIniStringA) \
    X(ZVUtil_WriteIniStringA, ZVUtil_WriteIniStringA, 1, ZVFN_ZVUtil_WriteIniStringA) \
    X(ZVUtil_GetIniUIntA, ZVUtil_GetIniUIntA, 1, ZVFN_ZVUtil_GetIniUIntA) \
    X(ZVUtil_WriteIniUIntA, ZVUtil_WriteIniUIntA, 1, ZVFN_ZVUtil_WriteIniUIntA) \
    X(ZVUtil_GetIniKeyNamesA, ZVUtil_GetIniKeyNamesA, 1, ZVFN_ZVUtil_GetIniKeyNamesA) \
    X(ZVUtil_DebugTraceA, ZVUtil_DebugTraceA, 1, ZVFN_Unused) \
    X(ZVUtil_SwapBytes, ZVUtil_SwapBytes, 1, ZVFN_Unused) \
    X(ZVUtil_AnsiToHexA, ZVUtil_AnsiToHexA, 1, ZVFN_Unused) \
    X(ZVUtil_HexToAnsiA, ZVUtil_HexToAnsiA, 1, ZVFN_Unused) \
    X(ZVUtil_GetConfigPathA, ZVUtil_GetConfigPathA, 1, ZVFN_Unused) \
    X(ZVUtil_GetCurrentLanguagePathA, ZVUtil_GetCurrentLanguagePathA, 1, ZVFN_Unused) \
    X(ZVUtil_GetDisplayTextA, ZVUtil_GetDisplayTextA, 1, ZVFN_Unused) \
    X(ZVUtil_CreateGUIDA, ZVUtil_CreateGUIDA, 1, ZVFN_Unused) \
    X(ZVUtil_GetPINDegreeA, ZVUtil_GetPINDegreeA, 1, ZVFN_Unused) \
    X(ZVUtil_GetCertPubKey, ZVUtil_GetCertPubKey, 1, ZVFN_Unused) \
    X(ZVUtil_CovGreenwich2UnixTime, ZVUtil_CovGreenwich2UnixTime, 1, ZVFN_ZVUtil_CovGreenwich2UnixTime)

#ifdef __cplusplus
}
#endif
