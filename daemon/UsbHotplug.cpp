#include "UsbHotplug.h"

#include "DaemonLog.h"
#include "DetachedThread.h"
#include "EnumerationPass.h"
#include "Pkcs11SlotManager.h"
#include "PlatformApi.h"
#include "SupportedKey.h"

#include <cstdio>

namespace
{

int hotplug_callback_common(libusb_device* device, const uint64_t* position, const char* logText)
{
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(device, &desc) < 0)
    {
        std::fputs("Error getting device descriptor\n", stderr);
        // The registration matched the supported ids before calling us, so the
        // event is the supported key's even without its descriptor.
        desc.idVendor = SUPPORTED_VENDOR_ID;
        desc.idProduct = SUPPORTED_PRODUCT_ID;
    }
    if (isSupportedKey(desc))
    {
        DAEMON_LOG(0x1000, "%s", logText);
        runThreadEnumDevice(static_cast<int>(*position));
    }
    return 0;
}

int LIBUSB_CALL hotplug_callback(libusb_context*, libusb_device* device, libusb_hotplug_event,
                                 void*)
{
    return hotplug_callback_common(device, &g_nPostions_add, "---------runThreadEnumDevice(ADD)");
}

int LIBUSB_CALL hotplug_callback_detach(libusb_context*, libusb_device* device,
                                        libusb_hotplug_event, void*)
{
    return hotplug_callback_common(device, &g_nPostions_del, "---------runThreadEnumDevice(DEL)");
}

} // namespace

int runThreadLinuxKernelEvent()
{
    return startDetached(threadLinuxKernelDeviceHotplugEvent) ? 0 : -1;
}

int threadLinuxKernelDeviceHotplugEvent()
{
    int r = libusb_init(nullptr);
    if (r < 0)
    {
        std::printf("failed to initialise libusb: %s\n", libusb_error_name(r));
        std::fflush(stdout);
        return 0;
    }
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
    {
        std::printf("Hotplug capabilites are not supported on this platform\n");
        std::fflush(stdout);
        libusb_exit(nullptr);
        return 0;
    }
    // The handles are kept for the life of the thread; the callbacks are never
    // deregistered.
    libusb_hotplug_callback_handle handles[2];
    r = libusb_hotplug_register_callback(nullptr, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                                         static_cast<libusb_hotplug_flag>(0), SUPPORTED_VENDOR_ID,
                                         SUPPORTED_PRODUCT_ID, LIBUSB_HOTPLUG_MATCH_ANY,
                                         hotplug_callback, nullptr, &handles[0]);
    if (r != LIBUSB_SUCCESS)
    {
        std::fputs("Error registering callback 0\n", stderr);
        return 0;
    }
    r = libusb_hotplug_register_callback(nullptr, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                                         static_cast<libusb_hotplug_flag>(0), SUPPORTED_VENDOR_ID,
                                         SUPPORTED_PRODUCT_ID, LIBUSB_HOTPLUG_MATCH_ANY,
                                         hotplug_callback_detach, nullptr, &handles[1]);
    if (r != LIBUSB_SUCCESS)
    {
        std::fputs("Error registering callback 1\n", stderr);
        return 0;
    }

    r = 0;
    while (g_nThreadExit == 0)
    {
        // Blocks until events were handled or libusb's own 60 s time-out.
        r = libusb_handle_events(nullptr);
        if (r < 0)
        {
            std::printf("libusb_handle_events() failed: %s\n", libusb_error_name(r));
            std::fflush(stdout);
            // A persistent failure would otherwise spin a core at full speed.
            Sleep(1000);
        }
    }
    if (r >= 0)
        libusb_exit(nullptr);
    return 0;
}
