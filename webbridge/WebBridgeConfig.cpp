#include "WebBridgeConfig.h"

#include "ZVUtil_fundef.h"

#include <vector>

namespace WebBridgeConfig
{

QString readString(const char* configFile, const char* section, const char* key,
                   const char* defaultValue)
{
    if (ZVUtil_GetIniStringA == nullptr || configFile == nullptr)
        return QString::fromUtf8(defaultValue);
    // A list of origins may be long: grow once to what the library says it
    // needs, within a bound.
    constexpr uint64_t kMaxValue = 64 * 1024;
    std::vector<char> buffer(1024, '\0');
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        uint64_t len = buffer.size();
        if (ZVUtil_GetIniStringA(section, key, defaultValue, buffer.data(), &len, configFile) == 0)
        {
            buffer.back() = '\0';
            return QString::fromUtf8(buffer.data());
        }
        if (len <= buffer.size() || len > kMaxValue)
            break;
        buffer.assign(static_cast<size_t>(len) + 1, '\0');
    }
    return QString::fromUtf8(defaultValue);
}

} // namespace WebBridgeConfig
