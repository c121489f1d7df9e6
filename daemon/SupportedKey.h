// The one USB key model the daemon watches and counts.
#pragma once

#include <libusb.h>

#include <cstdint>

constexpr uint16_t SUPPORTED_VENDOR_ID = 0x2EC9;
constexpr uint16_t SUPPORTED_PRODUCT_ID = 0x1001;

inline bool isSupportedKey(const libusb_device_descriptor& desc)
{
    return desc.idVendor == SUPPORTED_VENDOR_ID && desc.idProduct == SUPPORTED_PRODUCT_ID;
}
