// An open key and its user-PIN record, as the PIN operations, the PIN-state
// query and the format use them: each operation opens the key, reads the
// record afresh, and closes the key exactly once on every path out.
#pragma once

#include <cstddef>
#include <cstdint>

// The token kernel's 6-byte record of the user PIN (PIN type 1).
struct PinInfo
{
    uint8_t reportedCount;     // printed into "ChangePin_Success"
    uint8_t currentRetryCount; // 0: locked
    uint8_t isChanged;         // 0: still the initial PIN
    uint8_t reserved[2];
    uint8_t isInitialized; // 0: the key must be formatted first
};
static_assert(sizeof(PinInfo) == 6, "PinInfo is the token kernel's 6-byte record");
static_assert(offsetof(PinInfo, isInitialized) == 5, "isInitialized is byte 5");

// Owns a key handle from the token kernel and closes it once.
class OpenedKey
{
public:
    OpenedKey() = default;
    ~OpenedKey() { close(); }
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;

    // For the opening calls, which write the handle (null on failure).
    void** out() { return &m_handle; }
    void* get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    void close();

    // ZVToken_GetPinInfo for the user PIN: 0 with the record filled, else the
    // token kernel's code (0x10000006 when the library is not loaded).
    uint64_t readPinInfo(PinInfo& info) const;

private:
    void* m_handle = nullptr;
};
