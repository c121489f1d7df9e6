// The supported keys already on the USB bus when the daemon starts: hot-plug
// reports only later arrivals, so the first pass compares the kernel's view
// with this count.
#pragma once

// Adds the supported keys present now to g_dwDevCount.
void runEnumDevice();
