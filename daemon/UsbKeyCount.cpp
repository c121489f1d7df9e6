/*
 * Counts the supported keys on the bus at start-up and records which keys they were, so a later
 * look at the bus can be compared with this list. runEnumDevice takes a scoped reference on
 * libusb's default context, walks the device list through forEachSupportedKey, and for each key
 * raises g_dwDevCount and stores its bus-and-address id. startupKeys hands that list out,
 * unguarded, so it is read only after runEnumDevice has returned.
 */
#include "UsbKeyCount.h"

#include "EnumerationPass.h"
#include "SupportedKey.h"

#include <sys/types.h>

namespace
{

// Written by runEnumDevice before any thread that reads it is started.
std::vector<UsbKeyId> s_startupKeys;

// Holds a reference on libusb's default context for one scope.
class DefaultUsbContext
{
public:
    // libusb_init returns a negative code on failure; only a successful init is paired with
    // libusb_exit, so a failed one never drops a reference it did not take.
    DefaultUsbContext() : m_result(libusb_init(nullptr)) {}
    ~DefaultUsbContext()
    {
        if (m_result >= 0)
            libusb_exit(nullptr);
    }
    DefaultUsbContext(const DefaultUsbContext&) = delete;
    DefaultUsbContext& operator=(const DefaultUsbContext&) = delete;
    int result() const { return m_result; }

private:
    int m_result;
};

// The list of USB devices, freed (with its references) when it goes.
class UsbDeviceList
{
public:
    // libusb_get_device_list returns the device count or a negative error; the list is freed only
    // for a non-negative count, and the 1 passed to the free call also unreferences each device.
    UsbDeviceList() : m_count(libusb_get_device_list(nullptr, &m_list)) {}
    ~UsbDeviceList()
    {
        if (m_count >= 0 && m_list != nullptr)
            libusb_free_device_list(m_list, 1);
    }
    UsbDeviceList(const UsbDeviceList&) = delete;
    UsbDeviceList& operator=(const UsbDeviceList&) = delete;
    ssize_t count() const { return m_count; }
    // No bounds check: i must lie in [0, count()).
    libusb_device* at(ssize_t i) const { return m_list[i]; }

private:
    libusb_device** m_list = nullptr;
    ssize_t m_count;
};

} // namespace

UsbKeyId usbKeyId(libusb_device* device)
{
    // Bus in the high byte, address in the low byte: bus 1, address 5 gives 0x0105, which is 261.
    // Both are 8-bit values, so the pair fits 16 bits without overlap.
    return static_cast<UsbKeyId>(libusb_get_bus_number(device) << 8 |
                                 libusb_get_device_address(device));
}

void forEachSupportedKey(const std::function<void(libusb_device*)>& visit)
{
    UsbDeviceList devices;
    // A negative count (listing failed) runs the loop zero times, so nothing is visited.
    for (ssize_t i = 0; i < devices.count(); ++i)
    {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(devices.at(i), &desc) < 0)
            break;
        if (isSupportedKey(desc))
            visit(devices.at(i));
    }
}

void runEnumDevice()
{
    DefaultUsbContext context;
    if (context.result() < 0)
        return;
    forEachSupportedKey(
        [](libusb_device* device)
        {
            g_dwDevCount.fetch_add(1);
            s_startupKeys.push_back(usbKeyId(device));
        });
}

const std::vector<UsbKeyId>& startupKeys()
{
    return s_startupKeys;
}
