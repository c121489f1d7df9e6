/*
 * Closes an owned key handle at most once and reads the user-PIN record.
 */
#include "KeyAccess.h"

#include "ZVTokenExp_fundef.h"

#include <cstring>

void OpenedKey::close()
{
    if (m_handle && ZVToken_CloseDevice)
        ZVToken_CloseDevice(m_handle);
    m_handle = nullptr;
}

uint64_t OpenedKey::readPinInfo(PinInfo& info) const
{
    // Zeroed first, so a failure leaves every field 0.
    memset(&info, 0, sizeof info);
    if (!pfn_ZVToken_GetPinInfo)
        return 0x10000006;
    uint64_t len = sizeof info;
    return pfn_ZVToken_GetPinInfo(m_handle, 1, reinterpret_cast<uint8_t*>(&info), &len);
}
