#include "Pkcs11SharedMemory.h"

#include "Pkcs11Types.h"
#include "SharedMemoryGuard.h"
#include "ZVBrand.h"
#include "ZVLog.h"
#include "ZVUtil_fundef.h"

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int g_handleShm = 0;
void* g_pSharedMemory = nullptr;
bool g_bSharedMemoryCreator = false;

namespace
{

const char kCspSection[] = "ZVTokenInfo";
const char kCspKey[] = "CSPName";
const char kCspDefault[] = "Zelvan Base CSP v1.0";

// The name this process created or opened the table under, so that it can
// look whether the name still names the mapped object without deriving it
// again (which reads Config.ini) at every look.
char s_szTableName[ZV_OBJECT_NAME_SIZE];
// Identity of the mapped object and the guard's fault count when it was
// mapped; both change only under s_attachMutex.
struct ObjectId
{
    dev_t dev = 0;
    ino_t ino = 0;
};
ObjectId s_mappedId;
std::atomic<unsigned int> s_faultsAtAttach{0};
std::atomic<unsigned int> s_generation{0};
std::mutex s_attachMutex;

void rememberTableName(const char* name)
{
    std::lock_guard<std::mutex> hold(s_attachMutex);
    snprintf(s_szTableName, sizeof(s_szTableName), "%s", name);
}

// A descriptor of an object that can hold the table: a regular file at least
// as large. Any local user can create an object of this name, or shrink it.
bool holdsTable(int fd, ObjectId* id)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < static_cast<off_t>(ZV_SHARED_SLOT_TABLE_SIZE))
        return false;
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    return true;
}

// Descriptor 0 stands for "none" in g_handleShm. When standard input is closed
// the object can come back as descriptor 0; move it up instead of failing.
int keepOffDescriptorZero(int fd)
{
    if (fd != 0)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

void closeSharedMemoryHandle()
{
    if (g_handleShm > 0)
        close(g_handleShm);
    g_handleShm = 0;
}

} // namespace

unsigned int simpleCSPName(char* text, unsigned long len)
{
    if (text == nullptr)
        return ZV_SLOT_RV_INVALID;
    std::unique_ptr<char[]> kept(new (std::nothrow) char[len + 1]);
    if (!kept)
        return ZV_SLOT_RV_NO_TABLE;
    unsigned long n = 0;
    for (unsigned long i = 0; i < len; ++i)
    {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != ' ' && c != '.')
            kept[n++] = c;
    }
    kept[n] = '\0';
    memset(text, 0, len);
    memcpy(text, kept.get(), n);
    return 0;
}

unsigned int GetP11ObjectNameFromConfig(const char* configFile, const char* suffix, char* name)
{
    if (configFile == nullptr || suffix == nullptr || name == nullptr)
        return ZV_SLOT_RV_INVALID;
    if (ZVUtil_GetIniStringA == nullptr)
        return ZV_SLOT_RV_LIBRARY;
    uint64_t len = ZV_CSP_NAME_SIZE;
    ZV_RV rv = ZVUtil_GetIniStringA(kCspSection, kCspKey, kCspDefault, name, &len, configFile);
    if (rv != 0)
        return rv > 0xFFFFFFFFULL ? 0x10000001u : static_cast<unsigned int>(rv);
    name[ZV_CSP_NAME_SIZE - 1] = '\0';
    unsigned int ret = simpleCSPName(name, strlen(name));
    if (ret != 0)
        return ret;
    size_t used = strlen(name);
    snprintf(name + used, ZV_OBJECT_NAME_SIZE - used, "%s", suffix);
    return 0;
}

unsigned int GetP11ShmName(char* name)
{
    return GetP11ObjectNameFromConfig(ZV_CONFIG_FILE, ZV_P11_SHM_SUFFIX, name);
}

unsigned int GetP11ShmLockName(char* name)
{
    return GetP11ObjectNameFromConfig(ZV_CONFIG_FILE, ZV_P11_SHM_LOCK_SUFFIX, name);
}

unsigned int GetTokenShmLockName(char* name)
{
    return GetP11ObjectNameFromConfig(ZV_CONFIG_FILE, ZV_TOKEN_SHM_LOCK_SUFFIX, name);
}

unsigned int GetTokenKenelShmName(char* name)
{
    return GetP11ObjectNameFromConfig(ZV_CONFIG_FILE, ZV_CSP_SHM_SUFFIX, name);
}

unsigned int GetSessionKeyShmName(char* name)
{
    return GetP11ObjectNameFromConfig(ZV_CONFIG_FILE, ZV_CSP_SHM_SUFFIX, name);
}

unsigned int GetUserIDString(char* text, size_t size)
{
    if (text == nullptr || size == 0)
        return ZV_SLOT_RV_INVALID;
    snprintf(text, size, "%d", static_cast<int>(getuid()));
    return 0;
}

unsigned int CreateSharedMemory_Nix(int* fd, unsigned long size, const char* name)
{
    if (fd == nullptr || name == nullptr)
        return 1;
    // O_EXCL: never reuse whatever sits at the name (shm_open adds O_NOFOLLOW).
    int h = keepOffDescriptorZero(shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0777));
    if (h <= 0)
        return 1;
    // Other users' key managers use this daemon's table, so the object is
    // world-accessible whatever our umask; set on the descriptor, not the path.
    if (fchmod(h, 0777) != 0 || ftruncate(h, static_cast<off_t>(size)) != 0)
    {
        close(h);
        return 2;
    }
    *fd = h;
    return 0;
}

unsigned int OpenSharedMemory_Nix(int* fd, const char* name)
{
    if (fd == nullptr || name == nullptr)
        return 1;
    int h = keepOffDescriptorZero(shm_open(name, O_RDWR, 0));
    if (h <= 0)
        return 1;
    *fd = h;
    return 0;
}

int DestroySharedMemory_Nix(const char* name)
{
    if (name == nullptr)
        return -1;
    return shm_unlink(name);
}

unsigned int CreateSharedMemory()
{
    char szName[ZV_OBJECT_NAME_SIZE] = {0};
    unsigned int rv = GetP11ShmName(szName);
    if (rv != 0)
        return rv;
    DestroySharedMemory_Nix(szName);
    closeSharedMemoryHandle();
    g_bSharedMemoryCreator = false;
    int fd = 0;
    if (CreateSharedMemory_Nix(&fd, ZV_SHARED_SLOT_TABLE_SIZE, szName) != 0)
        return ZV_SLOT_RV_NO_TABLE;
    rememberTableName(szName);
    g_handleShm = fd;
    g_bSharedMemoryCreator = true;
    return 0;
}

unsigned int OpenSharedMemory()
{
    char szName[ZV_OBJECT_NAME_SIZE] = {0};
    unsigned int rv = GetP11ShmName(szName);
    if (rv != 0)
        return rv;
    closeSharedMemoryHandle();
    g_bSharedMemoryCreator = false;
    int fd = 0;
    if (OpenSharedMemory_Nix(&fd, szName) != 0)
        return 1;
    rememberTableName(szName);
    g_handleShm = fd;
    return 0;
}

unsigned int AttachToSharedMemeory()
{
    if (g_handleShm <= 0)
        return ZV_SLOT_RV_INVALID;
    DetachFromSharedMemory();
    ObjectId id;
    if (!holdsTable(g_handleShm, &id))
        return ZV_SLOT_RV_NO_TABLE;
    SharedMemoryGuard::install();
    std::lock_guard<std::mutex> hold(s_attachMutex);
    const unsigned int faults = SharedMemoryGuard::faults();
    void* p = mmap(nullptr, ZV_SHARED_SLOT_TABLE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED,
                   g_handleShm, 0);
    if (p == MAP_FAILED)
        return ZV_SLOT_RV_NO_TABLE;
    SharedMemoryGuard::watch(p, ZV_SHARED_SLOT_TABLE_SIZE);
    s_mappedId = id;
    s_faultsAtAttach = faults;
    ++s_generation;
    g_pSharedMemory = p;
    return 0;
}

void DetachFromSharedMemory()
{
    std::lock_guard<std::mutex> hold(s_attachMutex);
    if (g_pSharedMemory != nullptr)
    {
        // Unguarded first: the address may be reused once it is unmapped.
        SharedMemoryGuard::watch(nullptr, 0);
        munmap(g_pSharedMemory, ZV_SHARED_SLOT_TABLE_SIZE);
        g_pSharedMemory = nullptr;
    }
}

bool SharedMemoryFaulted()
{
    return g_pSharedMemory != nullptr && SharedMemoryGuard::faults() != s_faultsAtAttach;
}

// Whether the table's name names the mapped object, or nothing; called with
// s_attachMutex held.
static bool nameStillNamesMapped()
{
    char path[sizeof("/dev/shm/") + ZV_OBJECT_NAME_SIZE];
    snprintf(path, sizeof(path), "/dev/shm/%s", s_szTableName);
    struct stat st;
    if (stat(path, &st) != 0)
        return true;
    return st.st_dev == s_mappedId.dev && st.st_ino == s_mappedId.ino;
}

bool SharedMemoryIsCurrent()
{
    if (g_pSharedMemory == nullptr || SharedMemoryFaulted())
        return false;
    std::lock_guard<std::mutex> hold(s_attachMutex);
    return nameStillNamesMapped();
}

unsigned int ReattachSharedMemory()
{
    std::lock_guard<std::mutex> hold(s_attachMutex);
    if (g_pSharedMemory == nullptr || s_szTableName[0] == '\0')
        return ZV_SLOT_RV_NO_TABLE;
    // Another thread may have opened it again while this one waited.
    if (SharedMemoryGuard::faults() == s_faultsAtAttach && nameStillNamesMapped())
        return 0;
    const int fd = keepOffDescriptorZero(shm_open(s_szTableName, O_RDWR, 0));
    if (fd <= 0)
        return ZV_SLOT_RV_NO_TABLE;
    ObjectId id;
    if (!holdsTable(fd, &id))
    {
        close(fd);
        return ZV_SLOT_RV_NO_TABLE;
    }
    // Counted before the mapping: a fault on the new mapping after it counts
    // as a fault of the new mapping.
    const unsigned int faults = SharedMemoryGuard::faults();
    // In place, so that no thread ever meets the address unmapped.
    void* p = mmap(g_pSharedMemory, ZV_SHARED_SLOT_TABLE_SIZE, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_FIXED, fd, 0);
    if (p == MAP_FAILED)
    {
        close(fd);
        return ZV_SLOT_RV_NO_TABLE;
    }
    if (g_handleShm > 0)
        close(g_handleShm);
    g_handleShm = fd;
    const bool sameObject = id.dev == s_mappedId.dev && id.ino == s_mappedId.ino;
    s_mappedId = id;
    s_faultsAtAttach = faults;
    ++s_generation;
    ZVLog::WriteLog(0x4000, "Pkcs11SharedMemory", __LINE__, "slot table %s opened again (%s)",
                    s_szTableName, sameObject ? "its mapping had faulted" : "a new object");
    return 0;
}

unsigned int SharedMemoryGeneration()
{
    return s_generation.load();
}

void DestroySharedMemory()
{
    char szName[ZV_OBJECT_NAME_SIZE] = {0};
    if (GetP11ShmName(szName) != 0)
        return;
    DestroySharedMemory_Nix(szName);
    closeSharedMemoryHandle();
}
