// The supported keys already on the USB bus when the daemon starts: hot-plug
// reports only later arrivals, so the first pass compares the kernel's view
// with this count.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <functional>
#include <vector>

// A device on the bus by its bus number and address. The system gives a new
// attachment the next free address after the last one given, so an address
// names one attachment for as long as the daemon looks at it.
using UsbKeyId = uint16_t;
UsbKeyId usbKeyId(libusb_device* device);

// Adds the supported keys present now to g_dwDevCount, and keeps which keys
// they were (startupKeys).
void runEnumDevice();
// The keys runEnumDevice counted; read only after it has returned.
const std::vector<UsbKeyId>& startupKeys();

// Calls `visit` for each supported key in libusb's list of the default
// context's devices, in the list's order; a device whose descriptor cannot be
// read ends the walk. The caller has the default context open.
void forEachSupportedKey(const std::function<void(libusb_device*)>& visit);
