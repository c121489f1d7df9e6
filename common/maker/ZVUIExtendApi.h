// Interface of the UI extension, libZVUIExtend.so.
//
// Shared by the loader in common/ and by our stand-in in simulator/, so that the
// list of names and the signatures cannot drift between the two.
#pragma once

#include "ZVMakerTypes.h"

#define ZV_UI_EXTEND_LIBRARY_FILE "libZVUIExtend.so"

#ifdef __cplusplus
extern "C" {
#endif


/* Signatures of the operations the programs call. The other exports are bound
   but never called; their pointers have the generic type ZVFN_Unused. */
typedef uint16_t (*ZVFN_ZVUIEx_InitCtx)(void);
typedef ZV_RV (*ZVFN_ZVUIEx_FreeCtx)(void);
typedef ZV_RV (*ZVFN_ZVUIEx_VerifyPin)(ZVHANDLE hDev, uint64_t ulPinType);
typedef ZV_RV (*ZVFN_ZVUIEx_ChangePin)(ZVHANDLE hDev, uint64_t ulPinType);
typedef ZV_RV (*ZVFN_ZVUIEx_SetPin)(ZVHANDLE hDev, uint64_t ulPinType);
typedef ZV_RV (*ZVFN_ZVUIEx_InitTokenWithDefConfig)(ZVHANDLE hDev, uint64_t ulFlag);
typedef ZV_RV (*ZVFN_ZVUIEx_MessageBox)(const char* szText, const char* szTitle, uint64_t ulType, int64_t lFlag);
typedef ZV_RV (*ZVFN_ZVUIEx_SetParentHwnd)(void* hParent);

/* Every export in binding order: X(export name, pointer name, required, pointer type).
   A missing optional export leaves its pointer null. */
#define ZV_UI_EXTEND_EXPORTS(X) \
    X(ZVUIEx_InitCtx, fn_ZVUIEx_InitCtx, 1, ZVFN_ZVUIEx_InitCtx) \
    X(ZVUIEx_FreeCtx, fn_ZVUIEx_FreeCtx, 1, ZVFN_ZVUIEx_FreeCtx) \
    X(ZVUIEx_SetSignatureVerificationFlag, fn_ZVUIEx_SetSignatureVerificationFlag, 1, ZVFN_Unused) \
    X(ZVUIEx_VerifyPin, fn_ZVUIEx_VerifyPin, 1, ZVFN_ZVUIEx_VerifyPin) \
    X(ZVUIEx_ChangePin, fn_ZVUIEx_ChangePin, 1, ZVFN_ZVUIEx_ChangePin) \
    X(ZVUIEx_SetPin, fn_ZVUIEx_SetPin, 1, ZVFN_ZVUIEx_SetPin) \
    X(ZVUIEx_UnlockPin, fn_ZVUIEx_UnlockPin, 1, ZVFN_Unused) \
    X(ZVUIEx_SelectDevice, fn_ZVUIEx_SelectDevice, 1, ZVFN_Unused) \
    X(ZVUIEx_ChangeDevName, fn_ZVUIEx_ChangeDevName, 1, ZVFN_Unused) \
    X(ZVUIEx_GenKeyPair, fn_ZVUIEx_GenKeyPair, 1, ZVFN_Unused) \
    X(ZVUIEx_ShowDevInfo, fn_ZVUIEx_ShowDevInfo, 1, ZVFN_Unused) \
    X(ZVUIEx_InitTokenWithDefConfig, fn_ZVUIEx_InitTokenWithDefConfig, 1, ZVFN_ZVUIEx_InitTokenWithDefConfig) \
    X(ZVUIEx_InitToken, fn_ZVUIEx_InitToken, 1, ZVFN_Unused) \
    X(ZVUIEx_InitTokenWithPin, fn_ZVUIEx_InitTokenWithPin, 1, ZVFN_Unused) \
    X(ZVUIEx_TransDataSign, fn_ZVUIEx_TransDataSign, 1, ZVFN_Unused) \
    X(ZVUIEx_SuperInitToken, fn_ZVUIEx_SuperInitToken, 1, ZVFN_Unused) \
    X(ZVUIEx_ParseTransData, fn_ZVUIEx_ParseTransData, 1, ZVFN_Unused) \
    X(ZVUIEx_SetSysLangPath, fn_ZVUIEx_SetSysLangPath, 1, ZVFN_Unused) \
    X(ZVUIEx_MessageBox, fn_ZVUIEx_MessageBox, 1, ZVFN_ZVUIEx_MessageBox) \
    X(ZVUIEx_OverRideContainer, fn_ZVUIEx_OverRideContainer, 1, ZVFN_Unused) \
    X(ZVUIEx_ChangePinForCSPKCS, fn_ZVUIEx_ChangePinForCSPKCS, 1, ZVFN_Unused) \
    X(ZVUIEx_VerifyPinForCSPKCS, fn_ZVUIEx_VerifyPinForCSPKCS, 1, ZVFN_Unused) \
    X(ZVUIEx_SetParentHwnd, fn_ZVUIEx_SetParentHwnd, 1, ZVFN_ZVUIEx_SetParentHwnd) \
    X(ZVUIEx_ImportCert, fn_ZVUIEx_ImportCert, 1, ZVFN_Unused) \
    X(ZVUIEx_EraseKeyPairs, fn_ZVUIEx_EraseKeyPairs, 1, ZVFN_Unused) \
    X(ZVUIEx_SetSignalFlag, fn_ZVUIEx_SetSignalFlag, 1, ZVFN_Unused)

#ifdef __cplusplus
}
#endif
