// Values of Config.ini as the web bridge reads them: through the util
// library, like every other reader of the file.
#pragma once

#include <QString>

namespace WebBridgeConfig
{

// The value as UTF-8 text; the default when the util library is not loaded,
// the file has no such key or the value cannot be read whole.
QString readString(const char* configFile, const char* section, const char* key,
                   const char* defaultValue);

} // namespace WebBridgeConfig
