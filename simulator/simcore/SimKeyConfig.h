// One simulated key as described on disk in $ZVSIM_DIR/keys/<id>/key.ini.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvsim
{

struct SimContainer
{
    std::string name;
    uint64_t type = 1;        // 1 RSA, 2 SM2
    uint64_t state = 2;       // container attribute 8; 2 = usable
    std::string signCertPath; // absolute path of the DER file, empty: none
    std::string exchangeCertPath;
    uint64_t signIndex = 0; // certificate index, 0: none
    uint64_t exchangeIndex = 0;
    // Non-zero: the code that asking for the index answers instead (a key
    // whose container cannot be read).
    uint64_t signIndexError = 0;
    uint64_t exchangeIndexError = 0;
};

struct SimKey
{
    SimKey() = default;
    SimKey(const SimKey&) = default;
    SimKey& operator=(const SimKey&) = default;
    ~SimKey();

    std::string id; // folder name
    std::string dir;
    std::string deviceName;
    std::string serialNumber;
    std::string label;
    std::string application = "ZVAPP"; // the SKF application's name
    bool plugged = true;
    uint64_t tokenFlags = 0;
    bool hasSlotOverride = false;
    uint64_t slotOverride = 0;
    // The PIN state the key is delivered (and formatted) with.
    std::string userPin = "12345678";
    uint64_t maxRetries = 6;
    uint64_t retries = 6;
    bool changed = true;
    bool initialized = true;
    std::vector<SimContainer> containers;

    // The container and the kind of certificate behind a certificate index.
    const SimContainer* containerOfIndex(uint64_t index, bool* sign) const;
};

class SimKeyConfig
{
public:
    // Reads keys/<id>/key.ini; false when the folder holds no valid key
    // (no key.ini, no DeviceName, or an id that is not a plain folder name).
    static bool load(const std::string& keysDir, const std::string& id, SimKey& key);

    // Folder names accepted as key ids: letters, digits, '.', '_', '-', not
    // starting with '.'; anything else never becomes part of a state path.
    static bool validId(const std::string& id);
};

} // namespace zvsim
