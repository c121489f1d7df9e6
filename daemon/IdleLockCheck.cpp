#include "IdleLockCheck.h"

#include "DetachedThread.h"
#include "Pkcs11Mutex.h"

#include <unistd.h>

int runThreadIdleLockCheck()
{
    return startDetached(
               []
               {
                   // The lock outlives every thread: the daemon never destroys it.
                   for (;;)
                   {
                       sleep(kIdleLockCheckSeconds);
                       WinProcLockCheckIdle();
                   }
               })
               ? 0
               : -1;
}
