// Device, application and container handles of the SKF stand-in.
//
// Handles are numbers looked up in a table, never addresses, so a closed or
// made-up handle is answered with SAR_INVALIDHANDLEERR instead of being
// dereferenced. A handle belongs to one attachment of its key, as on a real
// key: once the key has left, the handle answers SAR_DEVICE_REMOVED, also
// after the key is plugged in again.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace zvsim
{

class SkfHandles
{
public:
    enum class Kind
    {
        Device,
        Application,
        Container
    };
    struct Target
    {
        Kind kind = Kind::Device;
        std::string keyId;
        uint64_t attachSerial = 0; // the attachment the handle was opened on
        size_t container = 0;      // position in the key's containers
    };

    static SkfHandles& instance();

    void* add(Kind kind, const std::string& keyId, uint64_t attachSerial, size_t container = 0);
    bool find(void* handle, Kind kind, Target& out);
    bool remove(void* handle, Kind kind);
    uint64_t openCount();

private:
    std::mutex m_mutex;
    std::map<uintptr_t, Target> m_entries;
    uintptr_t m_next = 1;
};

} // namespace zvsim
