// The device daemon: start-up and resources, USB hot-plug watching, key
// enumeration into the shared slot table, desktop notifications and the start
// of the key manager.
//
// The daemon's main thread only runs an idle Qt event loop. One thread blocks
// in libusb for hot-plug events; every event (and the start-up) runs one
// enumeration pass on a thread of its own; passes may overlap and share only
// g_dwDevCount.
#pragma once

#include "DaemonStartup.h"
#include "DesktopNotification.h"
#include "EnumerationPass.h"
#include "ManagerStarter.h"
#include "UncalledEntryPoints.h"
#include "UsbHotplug.h"
#include "UsbKeyCount.h"
