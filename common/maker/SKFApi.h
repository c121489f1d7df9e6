// The smart-key (SKF) interface of GM/T 0016 as far as this system uses it:
// its basic types, the device-information record, the result codes we meet,
// the signatures of the functions called, and the 49 names a library must
// export. Shared by the web bridge, which binds the library, and by our
// stand-in in simulator/skf/, so that names and layouts cannot drift.
//
// Written from the standard's description: every function answers an
// unsigned 32-bit code (SAR_OK = 0); handles are opaque pointers; sizes are
// 32-bit values passed by address (in: room, or 0 with no buffer to ask for
// the size; out: bytes needed or written); a name list is a sequence of
// NUL-terminated names ended by an empty name; records are packed (pack 1).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
// In C++ the checks below use static_assert, and the declarations get C linkage to match the
// library's C interface.
#define ZV_SKF_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C"
{
#else
// C sources get the C11 keyword, so the same layout checks run in both languages.
#define ZV_SKF_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

    typedef uint8_t BYTE;
    typedef char CHAR;
    // uint32_t rather than unsigned long, which is 8 bytes on 64-bit Linux, so a ULONG* matches
    // the 32-bit sizes and codes of the interface.
    typedef uint32_t ULONG;
    // int keeps BOOL at 4 bytes, which the check below confirms; bPresent, bSignFlag and
    // pbDefaultPin use it.
    typedef int BOOL; /* the same type as the platform shims' BOOL */
    typedef char* LPSTR;
    // void* holds whatever the library returns; pass it back unchanged to the calls that take it,
    // including the matching close.
    typedef void* DEVHANDLE;
    typedef void* HAPPLICATION;
    typedef void* HCONTAINER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

    // A mismatch stops the build instead of letting a size pointer or a DEVINFO field read the
    // wrong bytes.
    ZV_SKF_STATIC_ASSERT(sizeof(ULONG) == 4, "ULONG is 32 bits");
    ZV_SKF_STATIC_ASSERT(sizeof(BOOL) == 4, "BOOL is 32 bits");

#pragma pack(push, 1)
    typedef struct Struct_Version
    {
        BYTE major;
        BYTE minor;
    } VERSION;

    // Filled by SKF_GetDevInfo into a caller's 294-byte record: 2 + 64 + 64 + 32 + 32 + 2 + 2 =
    // 198 bytes come before the capabilities, eight 4-byte values reach 230, then 64 reserved
    // bytes follow.
    typedef struct Struct_DEVINFO
    {
        VERSION Version;
        // The text fields are fixed-size char arrays, and only the serial number's terminator rule
        // is stated, so read each with its own size as the bound.
        CHAR Manufacturer[64];
        CHAR Issuer[64];
        CHAR Label[32];
        // A 32-byte serial number has no terminator, so copy at most 32 bytes and add one.
        CHAR SerialNumber[32]; /* NUL-terminated when shorter than 32 bytes */
        VERSION HWVersion;
        VERSION FirmwareVersion;
        ULONG AlgSymCap;
        ULONG AlgAsymCap;
        ULONG AlgHashCap;
        ULONG DevAuthAlgId;
        ULONG TotalSpace;
        ULONG FreeSpace;
        ULONG MaxECCBufferSize;
        ULONG MaxBufferSize;
        BYTE Reserved[64];
    } DEVINFO;
#pragma pack(pop)

    // Each offset is the running total of the sizes before it; reordering or resizing a field
    // breaks the build here.
    ZV_SKF_STATIC_ASSERT(sizeof(VERSION) == 2, "VERSION is 2 bytes");
    ZV_SKF_STATIC_ASSERT(offsetof(DEVINFO, Manufacturer) == 2, "DEVINFO.Manufacturer at 2");
    ZV_SKF_STATIC_ASSERT(offsetof(DEVINFO, Label) == 130, "DEVINFO.Label at 130");
    ZV_SKF_STATIC_ASSERT(offsetof(DEVINFO, SerialNumber) == 162, "DEVINFO.SerialNumber at 162");
    ZV_SKF_STATIC_ASSERT(offsetof(DEVINFO, AlgSymCap) == 198, "DEVINFO.AlgSymCap at 198");
    ZV_SKF_STATIC_ASSERT(offsetof(DEVINFO, Reserved) == 230, "DEVINFO.Reserved at 230");
    ZV_SKF_STATIC_ASSERT(sizeof(DEVINFO) == 294, "DEVINFO is 294 bytes, packed");

/* PIN types */
#define ADMIN_TYPE 0
// The two ulPINType values taken by SKF_VerifyPIN, SKF_ChangePIN and SKF_GetPINInfo.
#define USER_TYPE 1

/* Container types (SKF_GetContainerType) */
#define SKF_CONTAINER_EMPTY 0
// The values SKF_GetContainerType writes to *pulContainerType; only these three are defined here.
#define SKF_CONTAINER_RSA 1
#define SKF_CONTAINER_ECC 2

/* Result codes */
#define SAR_OK 0x00000000u
// The u suffix keeps every code unsigned, matching ULONG in comparisons; every error listed shares
// the 0x0A0000 prefix.
#define SAR_FAIL 0x0A000001u
#define SAR_UNKNOWNERR 0x0A000002u
#define SAR_NOTSUPPORTYETERR 0x0A000003u
#define SAR_FILEERR 0x0A000004u
#define SAR_INVALIDHANDLEERR 0x0A000005u
#define SAR_INVALIDPARAMERR 0x0A000006u
#define SAR_READFILEERR 0x0A000007u
// Codes not listed, such as 0x0A000008, have no name here and arrive as their raw value.
#define SAR_NAMELENERR 0x0A000009u
#define SAR_CERTNOTFOUNTERR 0x0A00001Cu
#define SAR_BUFFER_TOO_SMALL 0x0A000020u
#define SAR_DEVICE_REMOVED 0x0A000023u
#define SAR_PIN_INCORRECT 0x0A000024u
#define SAR_PIN_LOCKED 0x0A000025u
#define SAR_PIN_INVALID 0x0A000026u
#define SAR_PIN_LEN_RANGE 0x0A000027u
#define SAR_USER_TYPE_INVALID 0x0A00002Au
#define SAR_APPLICATION_NAME_INVALID 0x0A00002Bu
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002Eu

    /* Signatures of the functions the web bridge calls, and of the few more that
       our stand-in serves (disconnection, closing an application, container type,
       PIN information). The other exports are bound but never called; their
       pointers have the generic type ZVFN_SKF_Unused. */
    typedef ULONG (*ZVFN_SKF_Unused)(void);
    // Two present devices named K1 and K2 give the list K1\0K2\0\0, which is 7 bytes, the size
    // asked for by a first call with no buffer.
    typedef ULONG (*ZVFN_SKF_EnumDev)(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
    // szName is one name from the EnumDev list; pair each successful connect with
    // SKF_DisConnectDev on the handle it returned.
    typedef ULONG (*ZVFN_SKF_ConnectDev)(LPSTR szName, DEVHANDLE* phDev);
    typedef ULONG (*ZVFN_SKF_DisConnectDev)(DEVHANDLE hDev);
    // pDevInfo points at a caller-owned DEVINFO of 294 bytes.
    typedef ULONG (*ZVFN_SKF_GetDevInfo)(DEVHANDLE hDev, DEVINFO* pDevInfo);
    // Application names come back in the same list format as device names.
    typedef ULONG (*ZVFN_SKF_EnumApplication)(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
    // The handle from a successful open is what the PIN and container calls take, and
    // SKF_CloseApplication releases it.
    typedef ULONG (*ZVFN_SKF_OpenApplication)(DEVHANDLE hDev, LPSTR szAppName,
                                              HAPPLICATION* phApplication);
    typedef ULONG (*ZVFN_SKF_CloseApplication)(HAPPLICATION hApplication);
    // Container names come back in the same list format, within an open application.
    typedef ULONG (*ZVFN_SKF_EnumContainer)(HAPPLICATION hApplication, LPSTR szContainerName,
                                            ULONG* pulSize);
    // A container opened here is released with SKF_CloseContainer.
    typedef ULONG (*ZVFN_SKF_OpenContainer)(HAPPLICATION hApplication, LPSTR szContainerName,
                                            HCONTAINER* phContainer);
    typedef ULONG (*ZVFN_SKF_CloseContainer)(HCONTAINER hContainer);
    // Writes one of the SKF_CONTAINER_ values.
    typedef ULONG (*ZVFN_SKF_GetContainerType)(HCONTAINER hContainer, ULONG* pulContainerType);
    // *pulCertLen holds the room on entry and the certificate's length on return; no buffer with 0
    // asks for the length only.
    typedef ULONG (*ZVFN_SKF_ExportCertificate)(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                                ULONG* pulCertLen);
    // ulPINType is ADMIN_TYPE or USER_TYPE; the PIN goes in as text and *pulRetryCount is an
    // output.
    typedef ULONG (*ZVFN_SKF_VerifyPIN)(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                                        ULONG* pulRetryCount);
    // Takes the old and new PIN as text, with the same PIN type and retry output as SKF_VerifyPIN.
    typedef ULONG (*ZVFN_SKF_ChangePIN)(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                                        LPSTR szNewPin, ULONG* pulRetryCount);
    // Three outputs: the maximum and remaining retry counts, and the default-PIN flag as a 4-byte
    // BOOL.
    typedef ULONG (*ZVFN_SKF_GetPINInfo)(HAPPLICATION hApplication, ULONG ulPINType,
                                         ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount,
                                         BOOL* pbDefaultPin);

/* The 49 exports, all required, in binding order: X(name, pointer type). */
#define ZV_SKF_EXPORTS(X)                                                                          \
    X(SKF_EnumDev, ZVFN_SKF_EnumDev)                                                               \
    X(SKF_ConnectDev, ZVFN_SKF_ConnectDev)                                                         \
    X(SKF_DisConnectDev, ZVFN_SKF_DisConnectDev)                                                   \
    X(SKF_GetDevState, ZVFN_SKF_Unused)                                                            \
    X(SKF_GetDevInfo, ZVFN_SKF_GetDevInfo)                                                         \
    X(SKF_EnumApplication, ZVFN_SKF_EnumApplication)                                               \
    X(SKF_OpenApplication, ZVFN_SKF_OpenApplication)                                               \
    X(SKF_CloseApplication, ZVFN_SKF_CloseApplication)                                             \
    X(SKF_EnumContainer, ZVFN_SKF_EnumContainer)                                                   \
    X(SKF_OpenContainer, ZVFN_SKF_OpenContainer)                                                   \
    X(SKF_CloseContainer, ZVFN_SKF_CloseContainer)                                                 \
    X(SKF_GetContainerType, ZVFN_SKF_GetContainerType)                                             \
    X(SKF_CreateContainer, ZVFN_SKF_Unused)                                                        \
    X(SKF_DeleteContainer, ZVFN_SKF_Unused)                                                        \
    X(SKF_CreateFile, ZVFN_SKF_Unused)                                                             \
    X(SKF_DeleteFile, ZVFN_SKF_Unused)                                                             \
    X(SKF_EnumFiles, ZVFN_SKF_Unused)                                                              \
    X(SKF_GetFileInfo, ZVFN_SKF_Unused)                                                            \
    X(SKF_ReadFile, ZVFN_SKF_Unused)                                                               \
    X(SKF_WriteFile, ZVFN_SKF_Unused)                                                              \
    X(SKF_VerifyPIN, ZVFN_SKF_VerifyPIN)                                                           \
    X(SKF_ChangePIN, ZVFN_SKF_ChangePIN)                                                           \
    X(SKF_GetPINInfo, ZVFN_SKF_GetPINInfo)                                                         \
    X(SKF_GenRSAKeyPair, ZVFN_SKF_Unused)                                                          \
    X(SKF_GenECCKeyPair, ZVFN_SKF_Unused)                                                          \
    X(SKF_ImportCertificate, ZVFN_SKF_Unused)                                                      \
    X(SKF_RSASignData, ZVFN_SKF_Unused)                                                            \
    X(SKF_ECCSignData, ZVFN_SKF_Unused)                                                            \
    X(SKF_ECCVerify, ZVFN_SKF_Unused)                                                              \
    X(SKF_ExportPublicKey, ZVFN_SKF_Unused)                                                        \
    X(SKF_DigestInit, ZVFN_SKF_Unused)                                                             \
    X(SKF_DigestUpdate, ZVFN_SKF_Unused)                                                           \
    X(SKF_DigestFinal, ZVFN_SKF_Unused)                                                            \
    X(SKF_Digest, ZVFN_SKF_Unused)                                                                 \
    X(SKF_RSADigestSignData, ZVFN_SKF_Unused)                                                      \
    X(SKF_ECCDigestSignData, ZVFN_SKF_Unused)                                                      \
    X(SKF_ECCSignDataEx, ZVFN_SKF_Unused)                                                          \
    X(SKF_ExportCertificate, ZVFN_SKF_ExportCertificate)                                           \
    X(SKF_GenRandom, ZVFN_SKF_Unused)                                                              \
    X(SKF_SetSymmKey, ZVFN_SKF_Unused)                                                             \
    X(SKF_EncryptInit, ZVFN_SKF_Unused)                                                            \
    X(SKF_Encrypt, ZVFN_SKF_Unused)                                                                \
    X(SKF_EncryptUpdate, ZVFN_SKF_Unused)                                                          \
    X(SKF_EncryptFinal, ZVFN_SKF_Unused)                                                           \
    X(SKF_DecryptInit, ZVFN_SKF_Unused)                                                            \
    X(SKF_Decrypt, ZVFN_SKF_Unused)                                                                \
    X(SKF_DecryptUpdate, ZVFN_SKF_Unused)                                                          \
    X(SKF_DecryptFinal, ZVFN_SKF_Unused)                                                           \
    X(SKF_ImportSessionKey, ZVFN_SKF_Unused)

#ifdef __cplusplus
}
#endif
