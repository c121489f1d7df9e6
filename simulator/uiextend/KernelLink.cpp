/*
 * Finds the key id behind a caller's device handle by calling ZVSim_DeviceKeyId in the
 * token-kernel library that sits in the same folder as the library holding this code. That folder
 * is found through dladdr on keyIdOf's own address. The library is resolved once per process under
 * call_once, and the id is copied out of a 128-byte buffer.
 */
#include "KernelLink.h"

#include "SimCodes.h"
#include "maker/ZVTokenKernelApi.h"

#include <dlfcn.h>

#include <mutex>

namespace zvsim
{

namespace
{
using DeviceKeyIdFn = ZV_RV (*)(ZVHANDLE, char*, uint64_t*);

DeviceKeyIdFn resolveKernel()
{
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&KernelLink::keyIdOf), &info) || !info.dli_fname)
        return nullptr;
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // For "/usr/lib/sim/libui.so" this gives "/usr/lib/sim/" plus the library file name; a bare
    // name with no slash gives "./" plus it.
    path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" +
           ZV_TOKEN_KERNEL_LIBRARY_FILE;
    // Normally the caller has loaded it already; the reference taken here is
    // kept for the life of the process.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!lib)
        lib = dlopen(path.c_str(), RTLD_NOW);
    if (!lib)
        return nullptr;
    return reinterpret_cast<DeviceKeyIdFn>(dlsym(lib, "ZVSim_DeviceKeyId"));
}
} // namespace

ZV_RV KernelLink::keyIdOf(ZVHANDLE hDev, std::string& keyId)
{
    static std::once_flag once;
    static DeviceKeyIdFn fn = nullptr;
    std::call_once(once, [] { fn = resolveKernel(); });
    if (!fn)
        return TK_ERR_FAIL;
    char buf[128] = {0};
    uint64_t len = sizeof buf;
    const ZV_RV rv = fn(hDev, buf, &len);
    if (rv != 0)
        return rv;
    keyId = buf;
    return TK_OK;
}

} // namespace zvsim
