/* Linked into the test programs, and the Qt programs the tests start, of a
 * build with AddressSanitizer or LeakSanitizer: the leak check runs as the program ends, after main has
 * returned and the exit handlers registered while it ran (the program's
 * static objects, Qt's global ones) have run, and before the libraries' own
 * destructors, where the sanitizer's exit check would come.
 *
 * Qt 5 loses a thread's per-thread data among those destructors. A QThread's
 * data (allocated in QThread's constructor) is freed by a
 * thread-specific-data destructor that runs in the thread's last moments,
 * after QThread::wait() has returned: the threads are detached and never
 * joined. Qt deletes that key among its library destructors, and a thread
 * that has not reached the key's destructor by then keeps its data for good;
 * once the thread has gone, an exit check reports the data as leaked (and a
 * program's exit code becomes the sanitizer's). Every test program has such a
 * thread (QtTest's watchdog, ended just before main returns), and every
 * program that uses D-Bus (the daemon, the key manager, the D-Bus tests) a
 * second one (QtDBus's connection thread, ended by Qt's global objects at
 * exit); on a busy machine the window is
 * wide enough to be met. Here, before Qt deletes the key, each such thread
 * either still holds its data in its thread-local storage, which the check
 * reads, or has freed it.
 *
 * What the libraries' destructors lose goes unchecked; nothing of ours runs
 * there. A leak of our own, a QThread included, is reported as before. */
#include <sanitizer/lsan_interface.h>

/* The program's destructors run first in the dynamic linker's teardown, ahead
 * of those of the libraries it uses. */
__attribute__((destructor)) static void checkLeaksBeforeLibraryTeardown(void)
{
    __lsan_do_leak_check();
}
