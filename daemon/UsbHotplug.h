// The hot-plug thread: turns libusb's arrival and departure events of the
// supported key into enumeration passes.
#pragma once

// Starts the hot-plug thread; 0 when it runs.
int runThreadLinuxKernelEvent();
// Thread body: watches USB events until the exit flag is set.
int threadLinuxKernelDeviceHotplugEvent();
