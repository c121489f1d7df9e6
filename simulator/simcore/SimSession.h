// One locked look at the simulated keys' shared state.
//
// A session holds an exclusive flock on $ZVSIM_DIR/state/.lock from its
// construction to its destruction. Each session opens the lock file anew, so
// the lock excludes other threads of the same process as well as other
// processes. Everything shared lives in files under state/:
//
//   state/slots               slot assignment of the attached keys
//   state/pin/<id>.ini        PIN and format state of a key once it differs from key.ini
//   state/mem/<slot>/<i>.der  the memory store of certificates, per slot
#pragma once

#include "SimKeyConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zvsim
{

struct AttachedKey
{
    SimKey key;
    uint64_t assignedSlot = 0; // stable while the key stays attached
    uint64_t slot = 0;         // the slot reported: Slot= of key.ini, else assignedSlot
    uint64_t attachSerial = 0; // new for every attachment, so a re-plug is a new arrival
    int64_t attachMs = 0;      // wall-clock time of the attachment
};

struct PinStatus
{
    uint64_t retries = 0;
    uint64_t maxRetries = 0;
    bool changed = false;
    bool initialized = false;
    uint64_t tokenFlags = 0; // key.ini's flags after the PIN operations
};

enum class PinOutcome
{
    Ok,
    Incorrect,  // wrong PIN, tries left
    Locked,     // no tries left (also: the last try was wrong)
    Invalid,    // new PIN refused
    NotAllowed, // set-PIN on a PIN already changed
    Failed      // state could not be written
};

class SimSession
{
public:
    SimSession();
    ~SimSession();
    SimSession(const SimSession&) = delete;
    SimSession& operator=(const SimSession&) = delete;

    // False when the state folder cannot be created or locked.
    bool ok() const { return m_lockFd >= 0; }
    // True when $ZVSIM_DIR/keys exists (an absent folder simply holds no key).
    bool haveKeysDir() const;
    const std::string& dir() const { return m_dir; }

    // The attached keys in slot order; the first call of a session brings the
    // slot assignment up to date with keys/.
    const std::vector<AttachedKey>& attached();
    const AttachedKey* findById(const std::string& id);
    const AttachedKey* findByName(const std::string& deviceName);

    // The per-slot memory store of certificates (indexes 1 to 16).
    bool storeCert(uint64_t slot, uint64_t index, const std::vector<uint8_t>& der);
    bool storedCert(uint64_t slot, uint64_t index, std::vector<uint8_t>& der);
    void clearStore(uint64_t slot);

    PinStatus pinStatus(const SimKey& key);
    PinOutcome verifyPin(const SimKey& key, const std::string& pin, uint64_t& retriesLeft);
    PinOutcome changePin(const SimKey& key, const std::string& oldPin, const std::string& newPin,
                         uint64_t& retriesLeft);
    PinOutcome setPin(const SimKey& key, const std::string& newPin);
    // A format: the key initialised, key.ini's PIN with all its tries and not
    // changed, containers, certificates and the slot's memory store erased.
    // key.ini stays as the factory description (zvsim restore goes back to it).
    bool formatKey(const AttachedKey& key);

    static bool readCertFile(const std::string& path, std::vector<uint8_t>& der);

private:
    struct PinRecord;
    bool loadPin(const SimKey& key, PinRecord& rec);
    bool savePin(const SimKey& key, const PinRecord& rec);
    bool pinMatches(const SimKey& key, const PinRecord& rec, const std::string& pin);
    void refresh();
    std::string memDir(uint64_t slot) const;

    std::string m_dir;
    std::string m_state;
    int m_lockFd = -1;
    bool m_refreshed = false;
    std::vector<AttachedKey> m_attached;
};

// The attached key of that id, in the token kernel's and the UI extension's
// result codes: TK_ERR_STATE when the session holds no lock,
// TK_ERR_DEVICE_REMOVED when the key is no longer attached.
uint64_t attachedKey(SimSession& s, const std::string& keyId, const AttachedKey*& key);

} // namespace zvsim
