// Interface of the token kernel, libZVTokenKernel.so.
//
// Shared by the loader in common/ and by our stand-in in simulator/, so that the
// list of names and the signatures cannot drift between the two.
#pragma once

#include "ZVMakerTypes.h"

#define ZV_TOKEN_KERNEL_LIBRARY_FILE "libZVTokenKernel.so"

#ifdef __cplusplus
extern "C" {
#endif


/* Signatures of the operations the programs call. The other exports are bound
   but never called; their pointers have the generic type ZVFN_Unused. */
typedef ZV_RV (*ZVFN_InitZVToken)(uint64_t role);
// No argument names what is freed. The X list binds it right after InitZVToken, and both are
// required, so a library lacking either one fails to bind.
typedef ZV_RV (*ZVFN_FreeZVToken)(void);
// The start index goes by pointer, so the callee may write a new value back for the next call. The
// found container comes back through phContainer as a single 8-byte handle. Its X entry carries
// this type under the same name, so the call needs no cast.
typedef ZV_RV (*ZVFN_ZVToken_EnumContainer)(ZVHANDLE hDev, uint64_t ulType, uint64_t* pulStartIndex, ZVHANDLE* phContainer);
// The attribute data is untyped, so the layout of pbData for each ulAttr value is up to the caller
// and the library. The length travels by pointer, so the callee can read it and write it back. The
// return is a ZV_RV, where 0 is success.
typedef ZV_RV (*ZVFN_ZVToken_GetContainerAttr)(ZVHANDLE hContainer, uint64_t ulAttr, void* pbData, uint64_t* pulLen);
// phList points to handles, and each ZVHANDLE is asserted to be 8 bytes, so a list of three
// handles takes 24 bytes. The count travels as a 64-bit value by pointer.
typedef ZV_RV (*ZVFN_ZVToken_EnumDevice)(uint64_t* pulCount, ZVHANDLE* phList);
// Same shape as ZVToken_EnumDevice, plus a third pointer, pulAllCount. The two are bound
// separately, and both are required.
typedef ZV_RV (*ZVFN_ZVToken_EnumDeviceWithAllCount)(uint64_t* pulCount, ZVHANDLE* phList, uint64_t* pulAllCount);
// Takes nothing, so no argument identifies which enumeration it ends.
typedef ZV_RV (*ZVFN_ZVToken_DestroyEnum)(void);
// The device handle is passed by value and nothing is written back. This differs from
// ZVToken_OpenDeviceByNameAndSetSlotID, which hands its handle out through phDev.
typedef ZV_RV (*ZVFN_ZVToken_OpenDeviceByHandle)(ZVHANDLE hDev);
// The device name is a C string. The opened handle comes back through phDev, and ulSlotID is
// passed by value alongside it.
typedef ZV_RV (*ZVFN_ZVToken_OpenDeviceByNameAndSetSlotID)(const char* szDevName, ZVHANDLE* phDev, uint64_t ulSlotID);
// Takes the handle by value, the same handle type that the two typed open calls use.
typedef ZV_RV (*ZVFN_ZVToken_CloseDevice)(ZVHANDLE hDev);
// The slots come back as 64-bit numbers, not as handles, with their count through pulCount. ulKind
// is passed by value to pick the query.
typedef ZV_RV (*ZVFN_ZVToken_GetDeviceChange)(uint64_t ulKind, uint64_t* pulSlots, uint64_t* pulCount);
// Same shape as ZVToken_GetContainerAttr, but it takes a device handle. Its X entry binds it under
// the pointer name pfn_ZVToken_GetDeviceAttr, not under the export name, so callers must use the
// pfn_ name.
typedef ZV_RV (*ZVFN_ZVToken_GetDeviceAttr)(ZVHANDLE hDev, uint64_t ulAttr, void* pbData, uint64_t* pulLen);
// The certificate is raw bytes in a uint8_t buffer. It is chosen by ulIndex on an open device
// handle, and its length travels by pointer.
typedef ZV_RV (*ZVFN_ZVToken_ReadCert)(ZVHANDLE hDev, uint64_t ulIndex, uint8_t* pbCert, uint64_t* pulLen);
// Addresses a certificate by slot number and index rather than by device handle. The bytes and
// their length use the same in/out pair as ZVToken_ReadCert.
typedef ZV_RV (*ZVFN_ZVToken_ReadMemCertByIndex)(uint64_t ulSlotID, uint64_t ulIndex, uint8_t* pbCert, uint64_t* pulLen);
// Takes a slot number and a flag by value, with no output pointer, so it reports only through its
// ZV_RV.
typedef ZV_RV (*ZVFN_ZVToken_ClearMemInfo)(uint64_t ulSlotID, uint64_t ulFlag);
// Bound under the pointer name pfn_ZVToken_GetTokenLabel. Its neighbour ZVToken_SetTokenLabel,
// also bound under a pfn_ name, has only the unused generic type, so no typed setter exists here.
typedef ZV_RV (*ZVFN_ZVToken_GetTokenLabel)(ZVHANDLE hDev, void* pbLabel, uint64_t* pulLen);
// pTokenInfo is untyped, and no structure for it is declared in this header. The caller's buffer
// and pulLen must agree with whatever layout the library fills.
typedef ZV_RV (*ZVFN_ZVToken_GetTokenInfo)(ZVHANDLE hDev, void* pTokenInfo, uint64_t* pulLen);
// Takes no device handle. The records buffer is untyped, and pulCount carries a count by pointer
// rather than a byte length.
typedef ZV_RV (*ZVFN_ZVToken_GetCCIDDeviceInfoFromConfigFile)(void* pRecords, uint64_t* pulCount);
// Bound under the pointer name pfn_ZVToken_GetPinInfo. ulPinType selects the PIN, and the answer
// is raw bytes with their length by pointer.
typedef ZV_RV (*ZVFN_ZVToken_GetPinInfo)(ZVHANDLE hDev, uint64_t ulPinType, uint8_t* pbPinInfo, uint64_t* pulLen);

/* Every export in binding order: X(export name, pointer name, required, pointer type).
   A missing optional export leaves its pointer null. */
#define ZV_TOKEN_KERNEL_EXPORTS(X) \
    X(InitZVToken, InitZVToken, 1, ZVFN_InitZVToken) \
    X(FreeZVToken, FreeZVToken, 1, ZVFN_FreeZVToken) \
    X(ZVToken_GetProviderName, ZVToken_GetProviderName, 1, ZVFN_Unused) \
    X(ZVToken_EnumContainer, ZVToken_EnumContainer, 1, ZVFN_ZVToken_EnumContainer) \
    X(ZVToken_OpenContainer, ZVToken_OpenContainer, 1, ZVFN_Unused) \
    X(ZVToken_CloseContainer, ZVToken_CloseContainer, 1, ZVFN_Unused) \
    X(ZVToken_CloseAllContainer, pfn_ZVToken_CloseAllContainer, 1, ZVFN_Unused) \
    X(ZVToken_CreateContainer, ZVToken_CreateContainer, 1, ZVFN_Unused) \
    X(ZVToken_DeleteContainerByHandle, ZVToken_DeleteContainerByHandle, 1, ZVFN_Unused) \
    X(ZVToken_DeleteContainerByName, ZVToken_DeleteContainerByName, 1, ZVFN_Unused) \
    X(ZVToken_UpdateContainer, ZVToken_UpdateContainer, 1, ZVFN_Unused) \
    X(ZVToken_GetContainerAttr, ZVToken_GetContainerAttr, 1, ZVFN_ZVToken_GetContainerAttr) \
    X(ZVToken_SetContainerAttr, ZVToken_SetContainerAttr, 1, ZVFN_Unused) \
    X(ZVToken_IsSupportDev, ZVToken_IsSupportDev, 1, ZVFN_Unused) \
    X(ZVToken_EnumDevice, ZVToken_EnumDevice, 1, ZVFN_ZVToken_EnumDevice) \
    X(ZVToken_EnumDeviceWithAllCount, ZVToken_EnumDeviceWithAllCount, 1, ZVFN_ZVToken_EnumDeviceWithAllCount) \
    X(ZVToken_DestroyEnum, ZVToken_DestroyEnum, 1, ZVFN_ZVToken_DestroyEnum) \
    X(ZVToken_OpenDeviceByName, ZVToken_OpenDeviceByName, 1, ZVFN_Unused) \
    X(ZVToken_OpenDeviceByHandle, ZVToken_OpenDeviceByHandle, 1, ZVFN_ZVToken_OpenDeviceByHandle) \
    X(ZVToken_OpenDeviceBySlotID, ZVToken_OpenDeviceBySlotID, 1, ZVFN_Unused) \
    X(ZVToken_OpenDeviceByNameAndSetSlotID, ZVToken_OpenDeviceByNameAndSetSlotID, 1, ZVFN_ZVToken_OpenDeviceByNameAndSetSlotID) \
    X(ZVToken_CloseDevice, ZVToken_CloseDevice, 1, ZVFN_ZVToken_CloseDevice) \
    X(ZVToken_ResetDevice, ZVToken_ResetDevice, 1, ZVFN_Unused) \
    X(ZVToken_AddDevice, ZVToken_AddDevice, 1, ZVFN_Unused) \
    X(ZVToken_RemoveDevice, ZVToken_RemoveDevice, 1, ZVFN_Unused) \
    X(ZVToken_GetDeviceChange, ZVToken_GetDeviceChange, 1, ZVFN_ZVToken_GetDeviceChange) \
    X(ZVToken_GetDeviceAttr, pfn_ZVToken_GetDeviceAttr, 1, ZVFN_ZVToken_GetDeviceAttr) \
    X(ZVToken_GenRandom, ZVToken_GenRandom, 1, ZVFN_Unused) \
    X(ZVToken_GenSessionKey, ZVToken_GenSessionKey, 1, ZVFN_Unused) \
    X(ZVToken_GenAsymKey, ZVToken_GenAsymKey, 1, ZVFN_Unused) \
    X(ZVToken_CloseKey, ZVToken_CloseKey, 1, ZVFN_Unused) \
    X(ZVToken_GetKeyAttr, ZVToken_GetKeyAttr, 1, ZVFN_Unused) \
    X(ZVToken_SetKeyAttr, ZVToken_SetKeyAttr, 1, ZVFN_Unused) \
    X(ZVToken_CreateHashObject, ZVToken_CreateHashObject, 1, ZVFN_Unused) \
    X(ZVToken_HashUpdate, ZVToken_HashUpdate, 1, ZVFN_Unused) \
    X(ZVToken_HashFinal, ZVToken_HashFinal, 1, ZVFN_Unused) \
    X(ZVToken_MessageDigest, ZVToken_MessageDigest, 1, ZVFN_Unused) \
    X(ZVToken_GetSM3DigestZA, ZVToken_GetSM3DigestZA, 1, ZVFN_Unused) \
    X(ZVToken_Encrypt, ZVToken_Encrypt, 1, ZVFN_Unused) \
    X(ZVToken_Decrypt, ZVToken_Decrypt, 1, ZVFN_Unused) \
    X(ZVToken_SignHash, ZVToken_SignHash, 1, ZVFN_Unused) \
    X(ZVToken_VerifyHash, ZVToken_VerifyHash, 1, ZVFN_Unused) \
    X(ZVToken_ImportKey, ZVToken_ImportKey, 1, ZVFN_Unused) \
    X(ZVToken_NegotiateTransaction, ZVToken_NegotiateTransaction, 1, ZVFN_Unused) \
    X(ZVToken_SignTransaction, ZVToken_SignTransaction, 1, ZVFN_Unused) \
    X(ZVToken_GetTranSignature, ZVToken_GetTranSignature, 1, ZVFN_Unused) \
    X(ZVToken_CancelTransaction, ZVToken_CancelTransaction, 1, ZVFN_Unused) \
    X(ZVToken_DeleteKeyPair, ZVToken_DeleteKeyPair, 1, ZVFN_Unused) \
    X(ZVToken_ReadCert, ZVToken_ReadCert, 1, ZVFN_ZVToken_ReadCert) \
    X(ZVToken_WriteCert, ZVToken_WriteCert, 1, ZVFN_Unused) \
    X(ZVToken_DeleteUserCert, ZVToken_DeleteUserCert, 1, ZVFN_Unused) \
    X(ZVToken_RegUserCert, ZVToken_RegUserCert, 1, ZVFN_Unused) \
    X(ZVToken_RegCertToStore, ZVToken_RegCertToStore, 1, ZVFN_Unused) \
    X(ZVToken_UnRegUserCert, ZVToken_UnRegUserCert, 1, ZVFN_Unused) \
    X(ZVToken_IsSignSelf, ZVToken_IsSignSelf, 1, ZVFN_Unused) \
    X(ZVToken_ReadMemCert, ZVToken_ReadMemCert, 1, ZVFN_Unused) \
    X(ZVToken_ReadMemCertByIndex, ZVToken_ReadMemCertByIndex, 1, ZVFN_ZVToken_ReadMemCertByIndex) \
    X(ZVToken_ClearMemInfo, ZVToken_ClearMemInfo, 1, ZVFN_ZVToken_ClearMemInfo) \
    X(ZVToken_DeleteMemCert, ZVToken_DeleteMemCert, 1, ZVFN_Unused) \
    X(ZVToken_DestoryObject, ZVToken_DestoryObject, 1, ZVFN_Unused) \
    X(ZVToken_DuplicateObject, ZVToken_DuplicateObject, 1, ZVFN_Unused) \
    X(ZVToken_IsMeetSecurityStatus, pfn_ZVToken_IsMeetSecurityStatus, 1, ZVFN_Unused) \
    X(ZVToken_ExternalAuth, ZVToken_ExternalAuth, 1, ZVFN_Unused) \
    X(ZVToken_VerifyPin, pfn_ZVToken_VerifyPin, 1, ZVFN_Unused) \
    X(ZVToken_GetPinRetryNum, ZVToken_GetPinRetryNum, 1, ZVFN_Unused) \
    X(ZVToken_UnlockPin, ZVToken_UnlockPin, 1, ZVFN_Unused) \
    X(ZVToken_ChangePin, ZVToken_ChangePin, 1, ZVFN_Unused) \
    X(ZVToken_GetTokenLabel, pfn_ZVToken_GetTokenLabel, 1, ZVFN_ZVToken_GetTokenLabel) \
    X(ZVToken_SetTokenLabel, pfn_ZVToken_SetTokenLabel, 1, ZVFN_Unused) \
    X(ZVToken_GetTokenInfo, ZVToken_GetTokenInfo, 1, ZVFN_ZVToken_GetTokenInfo) \
    X(ZVToken_GetPinStatus, ZVToken_GetPinStatus, 1, ZVFN_Unused) \
    X(ZVToken_SetTokenDisplayLang, ZVToken_SetTokenDisplayLang, 1, ZVFN_Unused) \
    X(ZVToken_IsTranHashMeth, ZVToken_IsTranHashMeth, 1, ZVFN_Unused) \
    X(ZVToken_IsTranHashMethByHandle, ZVToken_IsTranHashMethByHandle, 1, ZVFN_Unused) \
    X(ZVToken_InitToken, ZVToken_InitToken, 1, ZVFN_Unused) \
    X(ZVToken_DeleteADF, ZVToken_DeleteADF, 0, ZVFN_Unused) \
    X(ZVToken_InitTokenEx, ZVToken_InitTokenEx, 0, ZVFN_Unused) \
    X(ZVToken_GetDevicePressStatus, ZVToken_GetDevicePressStatus, 1, ZVFN_Unused) \
    X(ZVToken_GetDeviceSerialNumber, pfn_ZVToken_GetDeviceSerialNumber, 1, ZVFN_Unused) \
    X(ZVToken_GetCOSInfo, ZVToken_GetCOSInfo, 1, ZVFN_Unused) \
    X(ZVToken_SetPinStatus, ZVToken_SetPinStatus, 1, ZVFN_Unused) \
    X(ZVToken_ReadShmPin, ZVToken_ReadShmPin, 1, ZVFN_Unused) \
    X(ZVToken_WriteShmPin, pfn_ZVToken_WriteShmPin, 1, ZVFN_Unused) \
    X(ZVToken_SCSISvr, ZVToken_SCSISvr, 0, ZVFN_Unused) \
    X(ZVToken_RegCACert, ZVToken_RegCACert, 1, ZVFN_Unused) \
    X(ZVToken_ReadBinFile, pfn_ZVToken_ReadBinFile, 1, ZVFN_Unused) \
    X(ZVToken_WriteBinFile, pfn_ZVToken_WriteBinFile, 1, ZVFN_Unused) \
    X(ZVToken_GetDeviceChannelType, ZVToken_GetDeviceChannelType, 1, ZVFN_Unused) \
    X(ZVToken_GetPKCSObjectInfo, ZVToken_GetPKCSObjectInfo, 1, ZVFN_Unused) \
    X(ZVToken_SetPKCSObjectInfo, ZVToken_SetPKCSObjectInfo, 0, ZVFN_Unused) \
    X(ZVToken_GetCCIDDeviceInfoFromConfigFile, ZVToken_GetCCIDDeviceInfoFromConfigFile, 1, ZVFN_ZVToken_GetCCIDDeviceInfoFromConfigFile) \
    X(ZVToken_DebugTrace, ZVToken_DebugTrace, 1, ZVFN_Unused) \
    X(ZVToken_GetPinInfo, pfn_ZVToken_GetPinInfo, 1, ZVFN_ZVToken_GetPinInfo) \
    X(ZVToken_GetAccelerate, ZVToken_GetAccelerate, 1, ZVFN_Unused) \
    X(ZVToken_SetAccelerate, ZVToken_SetAccelerate, 1, ZVFN_Unused) \
    X(ZVToken_InitTokenPin, ZVToken_InitTokenPin, 1, ZVFN_Unused) \
    X(ZVToken_InitTokenOther, pfn_ZVToken_InitTokenOther, 1, ZVFN_Unused) \
    X(ZVToken_TransactionEnd, ZVToken_TransactionEnd, 1, ZVFN_Unused) \
    X(ZVToken_CheckPinLockOrUnChange, pfn_ZVToken_CheckPinLockOrUnChange, 1, ZVFN_Unused) \
    X(ZVToken_GetBirthID, ZVToken_GetBirthID, 1, ZVFN_Unused) \
    X(ZVToken_BirthIDSignHash, ZVToken_BirthIDSignHash, 1, ZVFN_Unused) \
    X(ZVToken_TransmitAPDU, ZVToken_TransmitAPDU, 1, ZVFN_Unused) \
    X(ZVToken_GetProgramID, ZVToken_GetProgramID, 1, ZVFN_Unused)

#ifdef __cplusplus
}
#endif
