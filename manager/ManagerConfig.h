// Values of Config.ini (g_szConfigFilePath) as the key manager reads them:
// through the util library, every read going to the file, so that a value
// changed by the options dialog or by hand applies at its next use.
#pragma once

#include <QByteArray>

#include <cstdint>

// The value of the key (at most 259 bytes), or def when the key is absent,
// the read fails or the util library is not loaded.
QByteArray configString(const char* section, const char* key, const char* def);
uint32_t configUInt(const char* section, const char* key, uint32_t def);
// The util library's result (0x10000006 when it is not loaded).
uint64_t configWriteUInt(const char* section, const char* key, uint32_t value);
