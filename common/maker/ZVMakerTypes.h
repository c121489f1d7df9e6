// Types shared by the interfaces of the maker's libraries.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define ZV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Every operation of the token kernel, the UI extension and the util library
   answers an unsigned 64-bit code, 0 for success. */
typedef uint64_t ZV_RV;

/* Device, enumeration and container handles: 8 bytes. */
typedef void* ZVHANDLE;
ZV_STATIC_ASSERT(sizeof(ZVHANDLE) == 8, "handles are 8 bytes");

/* Pointer type of the exports the programs bind but never call. */
typedef ZV_RV (*ZVFN_Unused)(void);

/* Codes the stand-ins and the programs share. */
#define ZV_OK 0x00000000ULL
#define ZV_ERR_NOT_SUPPORTED 0x10000005ULL /* the stand-ins' answer for unused exports */

#ifdef __cplusplus
}
#endif
