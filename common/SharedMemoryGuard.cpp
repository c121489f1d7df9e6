#include "SharedMemoryGuard.h"

#include <atomic>
#include <errno.h>
#include <mutex>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

namespace
{

// Read by the handler, so lock-free atomics only.
std::atomic<uintptr_t> s_base{0};
std::atomic<size_t> s_size{0};
std::atomic<unsigned int> s_faults{0};
static_assert(std::atomic<uintptr_t>::is_always_lock_free, "read in a signal handler");
static_assert(std::atomic<size_t>::is_always_lock_free, "read in a signal handler");
static_assert(std::atomic<unsigned int>::is_always_lock_free, "written in a signal handler");

std::once_flag s_installOnce;
bool s_installed = false;
// The action in place before ours, for faults that are not ours. Written once
// before the handler can run.
struct sigaction s_previous;

bool insideWatched(const void* addr)
{
    const uintptr_t base = s_base.load();
    const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    return base != 0 && a - base < s_size.load();
}

// The fault is not ours: hand it on as if we had never been there.
void passOn(int signum, siginfo_t* info, void* context)
{
    if ((s_previous.sa_flags & SA_SIGINFO) != 0 && s_previous.sa_sigaction != nullptr)
    {
        s_previous.sa_sigaction(signum, info, context);
        return;
    }
    if (s_previous.sa_handler != SIG_DFL && s_previous.sa_handler != SIG_IGN &&
        s_previous.sa_handler != nullptr)
    {
        s_previous.sa_handler(signum);
        return;
    }
    // Default action: reset it and raise again; the signal is blocked while
    // this handler runs, so it is delivered (and ends the process) on return.
    struct sigaction dfl;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signum, &dfl, nullptr);
    raise(signum);
}

void onSigbus(int signum, siginfo_t* info, void* context)
{
    // Only a fault the kernel raised for an access has a meaningful address;
    // a SIGBUS sent by a process is never ours.
    if (info != nullptr && info->si_code == BUS_ADRERR && insideWatched(info->si_addr))
    {
        const int savedErrno = errno;
        // Zero pages in place of the mapping: the access that faulted reads
        // zeros (no key, no notice) or writes into nothing, and every other
        // access of the table lands on them too until it is opened again.
        void* base = reinterpret_cast<void*>(s_base.load());
        void* p = mmap(base, s_size.load(), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = savedErrno;
        if (p == base)
        {
            s_faults.fetch_add(1);
            return;
        }
    }
    passOn(signum, info, context);
}

} // namespace

bool SharedMemoryGuard::install()
{
    std::call_once(s_installOnce,
                   []
                   {
                       struct sigaction action;
                       memset(&action, 0, sizeof(action));
                       action.sa_sigaction = onSigbus;
                       action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
                       sigemptyset(&action.sa_mask);
                       memset(&s_previous, 0, sizeof(s_previous));
                       s_installed = sigaction(SIGBUS, &action, &s_previous) == 0;
                   });
    return s_installed;
}

void SharedMemoryGuard::watch(void* base, size_t size)
{
    // Cleared first, so that the handler never sees a new base with an old size.
    s_base.store(0);
    s_size.store(base != nullptr ? size : 0);
    s_base.store(reinterpret_cast<uintptr_t>(base));
}

unsigned int SharedMemoryGuard::faults()
{
    return s_faults.load();
}
