// Interface of the software-algorithm library, libZVSoftAlg.so (loaded by nobody).
//
// Shared by the loader in common/ and by our stand-in in simulator/, so that the
// list of names and the signatures cannot drift between the two.
#pragma once

#include "ZVMakerTypes.h"

#define ZV_SOFT_ALG_LIBRARY_FILE "libZVSoftAlg.so"

#ifdef __cplusplus
extern "C" {
#endif


/* Signatures of the operations the programs call. The other exports are bound
   but never called; their pointers have the generic type ZVFN_Unused. */

/* Every export in binding order: X(export name, pointer name, required, pointer type).
   A missing optional export leaves its pointer null. */
#define ZV_SOFT_ALG_EXPORTS(X) \
    X(ZVCreateMessageDigest, fn_ZVCreateMessageDigest, 1, ZVFN_Unused) \
    X(ZVDestroyMessageDigest, fn_ZVDestroyMessageDigest, 1, ZVFN_Unused) \
    X(ZVCreateCipher, fn_ZVCreateCipher, 1, ZVFN_Unused) \
    X(ZVDestroyCipher, fn_ZVDestroyCipher, 1, ZVFN_Unused) \
    X(ZVSM3Digest, fn_ZVSM3Digest, 1, ZVFN_Unused) \
    X(ZVGenP10Context, fn_ZVGenP10Context, 1, ZVFN_Unused) \
    X(ZVGenP10Csr, fn_ZVGenP10Csr, 1, ZVFN_Unused) \
    X(ZVAddPadding, fn_ZVAddPadding, 1, ZVFN_Unused) \
    X(ZVStripPadding, fn_ZVStripPadding, 1, ZVFN_Unused) \
    X(ZVBase64Encode, fn_ZVBase64Encode, 1, ZVFN_Unused) \
    X(ZVBase64Decode, fn_ZVBase64Decode, 1, ZVFN_Unused) \
    X(ZVCreateP7, fn_ZVCreateP7, 1, ZVFN_Unused)

#ifdef __cplusplus
}
#endif
