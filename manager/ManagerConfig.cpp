/*
 * Reads and writes Config.ini values through the util library's function pointers, which may be
 * null; a null pointer or a failed read gives the default.
 */
#include "ManagerConfig.h"

#include "ZVUtil_fundef.h"
#include "common_function.h"

QByteArray configString(const char* section, const char* key, const char* def)
{
    char value[ZV_MAX_PATH] = {0};
    uint64_t len = sizeof value;
    if (!ZVUtil_GetIniStringA ||
        ZVUtil_GetIniStringA(section, key, def, value, &len, g_szConfigFilePath) != 0)
        return QByteArray(def ? def : "");
    // The library gets the buffer size in len; the last byte is zeroed whatever it wrote.
    value[sizeof value - 1] = '\0';
    return QByteArray(value);
}

uint32_t configUInt(const char* section, const char* key, uint32_t def)
{
    return ZVUtil_GetIniUIntA ? ZVUtil_GetIniUIntA(section, key, def, g_szConfigFilePath) : def;
}

uint64_t configWriteUInt(const char* section, const char* key, uint32_t value)
{
    return ZVUtil_WriteIniUIntA ? ZVUtil_WriteIniUIntA(section, key, value, g_szConfigFilePath)
                                : 0x10000006;
}
