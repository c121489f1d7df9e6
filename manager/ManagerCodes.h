// Result codes the key manager's PIN operations and key-state queries return
// or compare against: the token kernel's and the UI extension's, named once.
#pragma once

#include <cstdint>

namespace mgrcode
{

inline constexpr uint64_t kFailure = 0x10000001;
// The token kernel: the user PIN is locked.
inline constexpr uint64_t kPinLocked = 0x10000412;
// The token kernel: the user PIN is still the initial one.
inline constexpr uint64_t kPinNeverChanged = 0x30001036;
// The UI extension's dialogs, closed without an answer.
inline constexpr uint64_t kVerifyCancelled = 0x30002003;
inline constexpr uint64_t kChangeCancelled = 0x30003003;
inline constexpr uint64_t kSetCancelled = 0x30004003;

} // namespace mgrcode
