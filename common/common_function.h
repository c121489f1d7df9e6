// Installation paths, configuration and language-file access, the command-line
// table, the single-instance check and a few text helpers shared by both
// programs.
#pragma once

#include <cstddef>
#include <cstdint>

// Paths, names and configuration values live in buffers of this size.
#define ZV_MAX_PATH 260

// Filled at start-up, read-only afterwards.
extern char g_szLanguageDirPath[ZV_MAX_PATH];    // Languages directory with its '/'
extern char g_szConfigFilePath[ZV_MAX_PATH];     // Config.ini
extern char g_szLanguageQmFileName[ZV_MAX_PATH]; // <Languages>/<code>.qm
extern uint32_t g_dwCachePin_P11;                // CachePIN of section PIN

// Copies the compiled-in Languages directory and Config.ini path (each buffer
// ZV_MAX_PATH bytes); 0.
int initSystemPath(char* szLanguageDirPath, char* szConfigFilePath);
int getLanguageDirPath(char* szLanguageDirPath);
int getConfigFilePath(char* szConfigFilePath);

// The translation file of the language chosen in Language.ini (ZV_MAX_PATH
// bytes); 2052 when the file, the key or a valid code is missing. 0, or -1
// for a null buffer or a path that does not fit.
int getLanguageFileName(char* szQmFileName);
// The same for an explicit Languages directory (with its '/').
int getLanguageFileNameIn(const char* szLanguageDir, char* szQmFileName, size_t capacity);
// Writes the code as the default language: the util library's result, -1 for
// a null code or when the util library is not loaded.
int64_t setDefaultLanguage(const char* szLanguageCode);
// Reads CachePIN into g_dwCachePin_P11; 0.
int readConfigFile();

// UTF-16 text (with terminator) to UTF-8 without terminator. *pulOutLen holds
// the buffer's size on entry and the bytes written on return. 0, or 1 when an
// argument is null or the buffer is too small (nothing written then).
int QtUTF16toUTF8(const uint16_t* text, uint64_t ignoredLength, char* out, uint64_t* pulOutLen);
// 14 bytes: the name's first 10 bytes (zero-filled when it is shorter), the 2
// bytes starting 5 before its end, its last 2. 1 for a null argument or a name
// shorter than 6 characters, else 0.
int ccidShortName(const char* szName, char* out14);
// 1 when both UTF-16 texts are given and equal, else 0.
uint16_t unicodeStringCompare(const uint16_t* a, const uint16_t* b);
// Converts the UTF-8 text in buffer to UTF-16 in place, without terminator;
// left unchanged when the result would exceed capacity bytes. Returns buffer.
char* charToUnicode(char* buffer, size_t capacity);
// Appends src to the UTF-16 text in dest (capacity in 16-bit units), without
// terminator. Null when an argument is null or the result would not fit.
uint16_t* unicodeStringCat(uint16_t* dest, size_t capacity, const uint16_t* src);
// Pads a UTF-16 label of width bytes with 0x20 bytes after its text.
uint8_t* formatLabelName(uint8_t* label, size_t width);
// 0xFF02 strong, 0xFF01 medium, 0xFF00 weak (see the definition).
uint16_t GetPinDegree(const char* szPin);

struct CommandLineOption
{
    const char* option;
    int set;
};
// "-d", "-sys", then an entry without text.
extern CommandLineOption g_options[];

// Marks every table entry whose text equals one of the arguments.
void parse_commandline(int argc, char** argv);
// 1 when another, older instance of the program at path runs (its process id
// in *pid), else 0.
int findpid_selfProcess(int* pid, const char* path);
int min(int a, int b);
