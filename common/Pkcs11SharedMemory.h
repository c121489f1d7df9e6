// The POSIX shared-memory object that holds the slot table, and the names of
// the table and of its lock, derived from the configured CSP name.
#pragma once

#include <stddef.h>

// Room callers hand for a derived object name (zero-filled).
#define ZV_OBJECT_NAME_SIZE 520
// Room for the configured CSP name inside that buffer.
#define ZV_CSP_NAME_SIZE 260

#define ZV_P11_SHM_SUFFIX "P11X64"
#define ZV_P11_SHM_LOCK_SUFFIX "P11SHMLOCK"
#define ZV_TOKEN_SHM_LOCK_SUFFIX "TKSHMLOCK"
#define ZV_CSP_SHM_SUFFIX "CSPX64"

// Descriptor of the opened or created object; 0 = none. Kept open for the
// life of the process.
extern int g_handleShm;
// Where the table is mapped; null = not mapped.
extern void* g_pSharedMemory;
// True while the object this process uses is one it created itself (then its
// lock object replaces any semaphore left by an earlier run).
extern bool g_bSharedMemoryCreator;

// Upper-cases ASCII letters and drops blanks and dots, in place, over the
// first `len` bytes of `text` (which is terminated after them).
// 0; 0x10000003 without working memory.
unsigned int simpleCSPName(char* text, unsigned long len);

// The object names from CSPName of section ZVTokenInfo of the installation's
// Config.ini (default "Zelvan Base CSP v1.0"), read afresh each time through
// the util library, which must be loaded. `name` has room for
// ZV_OBJECT_NAME_SIZE bytes. 0, or the util library's or simpleCSPName's code.
unsigned int GetP11ShmName(char* name);
unsigned int GetP11ShmLockName(char* name);
// The same from a given configuration file with a given suffix.
unsigned int GetP11ObjectNameFromConfig(const char* configFile, const char* suffix, char* name);
// Names of the token kernel's and the CSP's objects, derived the same way;
// nothing here opens them.
unsigned int GetTokenShmLockName(char* name);
unsigned int GetTokenKenelShmName(char* name);
unsigned int GetSessionKeyShmName(char* name);
// The real user id in decimal, in a buffer of `size` bytes; 0.
unsigned int GetUserIDString(char* text, size_t size);

// Daemon: removes any object of the table's name and creates it afresh, mode
// 0777, 57472 zero bytes. 0; 0x10000003; or the name's code.
unsigned int CreateSharedMemory();
// Key manager: opens the existing object. 0; 1 when there is none; or the
// name's code.
unsigned int OpenSharedMemory();
// Maps the object into g_pSharedMemory. 0; 0x10000007 with no descriptor;
// 0x10000003 when mapping fails or the object is smaller than the table.
// The mapping is guarded (SharedMemoryGuard.h): a peer that shrinks the object
// makes accesses fail instead of ending the process.
unsigned int AttachToSharedMemeory();
void DetachFromSharedMemory();

// True when an access to the mapping faulted since it was last (re)attached:
// it then holds zero pages, and the table must be opened again.
bool SharedMemoryFaulted();
// True while the mapping is usable and the table's name (as this process
// opened or created it) still names the object that is mapped. A name with no
// object behind it counts as current: a daemon that starts again removes the
// name before it creates the new object.
bool SharedMemoryIsCurrent();
// Opens the table's name again and maps the object it names at the address
// the table already has, so that g_pSharedMemory stays valid for every thread.
// 0; 0x10000003 when no table is mapped or the object is unusable (missing,
// smaller than the table) - the mapping is then left as it was.
unsigned int ReattachSharedMemory();
// How many times this process has mapped a table (AttachToSharedMemeory, or
// ReattachSharedMemory when it mapped anew). Whatever was written before a
// change of this count may be missing from the table mapped now.
unsigned int SharedMemoryGeneration();
// Removes the table's name; an existing mapping stays usable.
void DestroySharedMemory();

// The same on an explicit name. Create: 0; 1 open failed; 2 sizing failed.
unsigned int CreateSharedMemory_Nix(int* fd, unsigned long size, const char* name);
// 0; 1 open failed.
unsigned int OpenSharedMemory_Nix(int* fd, const char* name);
int DestroySharedMemory_Nix(const char* name);
