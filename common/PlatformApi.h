// Win32-style shims through which the common runtime reaches the operating
// system: library loading, process and thread ids, the error number, sleeping
// and a few text helpers.
#pragma once

#include "Pkcs11Types.h"

#include <cstddef>
#include <cstdint>

typedef void* HMODULE;
typedef uint32_t DWORD;
typedef int BOOL;

// Opens a shared library with lazy binding. On failure prints
// "+Debug LoadLibrary(): <loader error>" on standard output and returns null.
HMODULE LoadLibrary(const char* path);
// The address of the exported symbol, or null.
void* GetProcAddress(HMODULE module, const char* name);
// 1 for a null handle or a successful unload, else 0.
BOOL FreeLibrary(HMODULE module);

// The running program's path cut back by two components, keeping the trailing
// '/' (a program in <root>/bin/ gives <root>/). 0 for a path with a single '/'
// or one that does not fit; the buffer is then not written.
DWORD GetModuleFileName(HMODULE module, char* buffer, DWORD size);
BOOL SetCurrentDirectory(const char* path);

int64_t GetCurrentProcessId();
// The POSIX thread handle as an integer.
long GetCurrentThreadId();
void SetLastError(int code);
int GetLastError();
void Sleep(DWORD milliseconds);

// In-place case conversion with the current locale; both return the text.
char* _strlwr(char* text);
char* _strupr(char* text);

// The standard string functions. Copy and append take the destination's
// capacity and never write beyond it: the result is cut and NUL-terminated.
int lstrcmp(const char* a, const char* b);
char* lstrcpy(char* dest, size_t capacity, const char* src);
char* lstrcat(char* dest, size_t capacity, const char* src);
size_t lstrlen(const char* text);

// CK_TOKEN_INFO in its two layouts: CK_ULONG of 4 bytes (32-bit modules) and of
// 8 bytes (what the token kernel hands out).
struct TokenInfo32
{
    uint8_t label[32];
    uint8_t manufacturerID[32];
    uint8_t model[16];
    uint8_t serialNumber[16];
    uint32_t flags;
    uint32_t ulMaxSessionCount;
    uint32_t ulSessionCount;
    uint32_t ulMaxRwSessionCount;
    uint32_t ulRwSessionCount;
    uint32_t ulMaxPinLen;
    uint32_t ulMinPinLen;
    uint32_t ulTotalPublicMemory;
    uint32_t ulFreePublicMemory;
    uint32_t ulTotalPrivateMemory;
    uint32_t ulFreePrivateMemory;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    uint8_t utcTime[16];
};
static_assert(sizeof(TokenInfo32) == 160, "32-bit CK_TOKEN_INFO is 160 bytes");

// The 64-bit layout is the slot table's CK_TOKEN_INFO.
typedef CK_TOKEN_INFO TokenInfo64;

// Copy every field, widening or narrowing the numbers; 0.
int tokenInfoConvert32to64(const TokenInfo32* in, TokenInfo64* out);
int tokenInfoConvert64to32(const TokenInfo64* in, TokenInfo32* out);

// Appends the lines of /etc/issue to the text in buffer (at most capacity bytes
// with the NUL), then turns every backslash and newline into a NUL. 0 for a null
// buffer, else 1 (also when the file cannot be read).
int getOSversion_Linux(char* buffer, size_t capacity);

// Writes "1033.qm", "2052.qm" or "1028.qm" (8 bytes with the NUL) after the
// desktop language in /tmp/.language; 0 (-1 for a null buffer).
int GetOSLanguage(char* buffer);
