// Result codes of the simulated keys.
//
// The token kernel and the UI extension answer unsigned 64-bit codes; the codes
// that the programs test for (0x10000412, 0x10000601, the dialog cancel codes)
// are fixed, the others are ours and only need to be distinct and non-zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zvsim
{

constexpr uint64_t TK_OK = 0;
constexpr uint64_t TK_ERR_FAIL = 0x10000001;             // generic failure
constexpr uint64_t TK_ERR_INTERNAL = 0x10000002;         // unexpected internal failure
constexpr uint64_t TK_ERR_NOT_SUPPORTED = 0x10000005;    // export or variant not served
constexpr uint64_t TK_ERR_BUFFER_TOO_SMALL = 0x10000008; // *len holds the size needed
constexpr uint64_t TK_ERR_INVALID_PARAM = 0x1000000A;
constexpr uint64_t TK_ERR_INVALID_HANDLE = 0x1000000B; // unknown or closed handle
constexpr uint64_t TK_ERR_DEVICE_REMOVED = 0x1000000C; // the key is no longer attached
constexpr uint64_t TK_ERR_NOT_FOUND = 0x1000000D;      // nothing stored at that place
constexpr uint64_t TK_ERR_NO_MORE = 0x1000000E;        // enumeration has ended
constexpr uint64_t TK_ERR_STATE = 0x1000000F;          // state folder unusable
constexpr uint64_t TK_ERR_PIN_INCORRECT = 0x10000411;
constexpr uint64_t TK_ERR_PIN_LOCKED = 0x10000412;
constexpr uint64_t TK_ERR_PIN_INVALID = 0x10000413; // new PIN refused (length, confirmation)
constexpr uint64_t TK_ERR_PIN_STATE = 0x10000414;   // e.g. set-PIN on a PIN already changed
constexpr uint64_t TK_ERR_NO_CERT = 0x10000601;     // container holds no such certificate

// Cancelled dialogs of the UI extension.
constexpr uint64_t UI_CANCEL_VERIFY = 0x30002003;
constexpr uint64_t UI_CANCEL_CHANGE = 0x30003003;
constexpr uint64_t UI_CANCEL_SET = 0x30004003;

// Limits of the simulated user PIN.
constexpr size_t kMinPinLen = 6;
constexpr size_t kMaxPinLen = 16;

// Slots whose certificates the memory store keeps: 1 to 16.
constexpr uint64_t kMaxCertIndex = 16;

} // namespace zvsim
