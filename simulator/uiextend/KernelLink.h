// The UI extension acts on keys that its caller opened through the token
// kernel; this finds the key behind such a handle by asking the token-kernel
// stand-in that sits in the same folder.
#pragma once

#include "maker/ZVMakerTypes.h"

#include <string>

namespace zvsim
{

class KernelLink
{
public:
    // 0 and the key id, or the token kernel's code for an unknown handle.
    static ZV_RV keyIdOf(ZVHANDLE hDev, std::string& keyId);
};

} // namespace zvsim
