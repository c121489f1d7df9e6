/*
 * Runs one detached thread that, every kIdleLockCheckSeconds, lets WinProcLockCheckIdle look at
 * the slot-table lock and republishes the keys when the table needs it.
 */
#include "IdleLockCheck.h"

#include "DetachedThread.h"
#include "EnumerationPass.h"
#include "Pkcs11Mutex.h"
#include "Pkcs11SlotManager.h"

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
                       if (SlotManagerTableNeedsRepublish())
                           republishSlotTable();
                   }
               })
               ? 0
               : -1;
}
