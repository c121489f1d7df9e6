#include "UsbHotplug.h"

#include "DaemonLog.h"
#include "DetachedThread.h"
#include "EnumerationPass.h"
#include "Pkcs11SlotManager.h"
#include "PlatformApi.h"
#include "SupportedKey.h"
#include "UsbKeyCount.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

// The supported keys this thread takes as attached: those on the bus once
// its callbacks were in place, then every arrival until it leaves. Only this
// thread uses it (the callbacks run inside libusb_handle_events).
//
// Until the callbacks are in place nothing reports a key that comes or goes,
// so the thread compares the bus then with what start-up counted and starts
// a pass for each difference. A key that comes or goes while the thread
// looks may in addition be reported as an event: the set lets each change
// start one pass.
class AttachedKeys
{
public:
    // False when the key is held already.
    bool add(UsbKeyId key)
    {
        if (contains(key))
            return false;
        m_keys.push_back(key);
        return true;
    }
    // False when the key was not held.
    bool remove(UsbKeyId key)
    {
        const auto it = std::find(m_keys.begin(), m_keys.end(), key);
        if (it == m_keys.end())
            return false;
        m_keys.erase(it);
        return true;
    }
    bool contains(UsbKeyId key) const
    {
        return std::find(m_keys.begin(), m_keys.end(), key) != m_keys.end();
    }
    const std::vector<UsbKeyId>& keys() const { return m_keys; }

private:
    std::vector<UsbKeyId> m_keys;
};

int hotplug_callback_common(libusb_device* device, const uint64_t* position, const char* logText,
                            AttachedKeys* attached)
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
        // A change the look at the bus after registration started its pass for.
        const UsbKeyId key = usbKeyId(device);
        if (position == &g_nPostions_add ? !attached->add(key) : !attached->remove(key))
            return 0;
        DAEMON_LOG(0x1000, "%s", logText);
        runThreadEnumDevice(static_cast<int>(*position));
    }
    return 0;
}

int LIBUSB_CALL hotplug_callback(libusb_context*, libusb_device* device, libusb_hotplug_event,
                                 void* attached)
{
    return hotplug_callback_common(device, &g_nPostions_add, "---------runThreadEnumDevice(ADD)",
                                   static_cast<AttachedKeys*>(attached));
}

int LIBUSB_CALL hotplug_callback_detach(libusb_context*, libusb_device* device,
                                        libusb_hotplug_event, void* attached)
{
    return hotplug_callback_common(device, &g_nPostions_del, "---------runThreadEnumDevice(DEL)",
                                   static_cast<AttachedKeys*>(attached));
}

// The keys that came or went between start-up's count and the callbacks'
// registration: each gets the pass its event would have started.
void passesForKeysMissedAtStart(AttachedKeys* attached)
{
    forEachSupportedKey([attached](libusb_device* device) { attached->add(usbKeyId(device)); });
    const std::vector<UsbKeyId>& counted = startupKeys();
    for (UsbKeyId key : attached->keys())
    {
        if (std::find(counted.begin(), counted.end(), key) != counted.end())
            continue;
        DAEMON_LOG(0x1000, "key plugged in during start-up: runThreadEnumDevice(ADD)");
        runThreadEnumDevice(static_cast<int>(g_nPostions_add));
    }
    for (UsbKeyId key : counted)
    {
        if (attached->contains(key))
            continue;
        DAEMON_LOG(0x1000, "key pulled out during start-up: runThreadEnumDevice(DEL)");
        runThreadEnumDevice(static_cast<int>(g_nPostions_del));
    }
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
    // Outlives the thread: a registration that stays after a failed one
    // keeps its pointer.
    static AttachedKeys attached;
    r = libusb_hotplug_register_callback(nullptr, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                                         static_cast<libusb_hotplug_flag>(0), SUPPORTED_VENDOR_ID,
                                         SUPPORTED_PRODUCT_ID, LIBUSB_HOTPLUG_MATCH_ANY,
                                         hotplug_callback, &attached, &handles[0]);
    if (r != LIBUSB_SUCCESS)
    {
        std::fputs("Error registering callback 0\n", stderr);
        return 0;
    }
    r = libusb_hotplug_register_callback(nullptr, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                                         static_cast<libusb_hotplug_flag>(0), SUPPORTED_VENDOR_ID,
                                         SUPPORTED_PRODUCT_ID, LIBUSB_HOTPLUG_MATCH_ANY,
                                         hotplug_callback_detach, &attached, &handles[1]);
    if (r != LIBUSB_SUCCESS)
    {
        std::fputs("Error registering callback 1\n", stderr);
        return 0;
    }
    passesForKeysMissedAtStart(&attached);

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
