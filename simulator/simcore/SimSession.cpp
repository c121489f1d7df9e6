/*
 * Keeps the simulator's shared run-time state: which keys sit in which slots, a certificate store
 * per slot, and each key's PIN record. The constructor creates <dir>/state and takes an exclusive
 * flock on state/.lock, which it holds until destruction, so sessions in different processes run
 * one at a time. refresh runs lazily on the first call to attached(); it scans keys/, merges the
 * result with the slots file, and rewrites that file when the assignment changes. PIN operations
 * load the key's record from state/pin/<id>.ini, falling back to the key.ini values, and save the
 * record atomically after each change.
 */
#include "SimSession.h"

#include "SimCodes.h"
#include "SimEnv.h"
#include "SimIni.h"
#include "SimSha256.h"
#include "SimText.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <sstream>

namespace zvsim
{

namespace
{
// Creates each prefix of the path in turn. The search starts at index 1 so that a leading '/' does
// not produce an empty prefix; /a/b creates /a and then /a/b. Folders that already exist are
// accepted, and the final stat confirms the whole path is a folder.
bool makeDirs(const std::string& path)
{
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos)
    {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ORs together every byte difference, so the loop takes the same time wherever the first mismatch
// lies.
bool constantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n)
{
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= a[i] ^ b[i];
    return diff == 0;
}

// The digest covers the salt bytes followed by the PIN bytes.
SimSha256::Digest saltedHash(const std::vector<uint8_t>& salt, const std::string& pin)
{
    SimSha256 sha;
    sha.update(salt.data(), salt.size());
    sha.update(pin.data(), pin.size());
    return sha.finish();
}
} // namespace

// The run-time state of one key: its PIN and whether it was formatted. The
// PIN itself is never stored: only a salted SHA-256 of it, once it differs
// from the PIN that key.ini gives. key.ini itself is never written here: it
// stays the key's factory description, so that removing this record (zvsim
// restore) brings the key back as delivered.
struct SimSession::PinRecord
{
    bool hasHash = false;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> hash;
    uint64_t retries = 0;
    // Copied from the key on every load and never written to the state file.
    uint64_t maxRetries = 0;
    bool changed = false;
    bool initialized = false;
    // Token flag bits that pinStatus masks off the key's tokenFlags.
    uint64_t clearedFlags = 0;
    bool formatted = false; // containers and certificates erased
};

SimSession::SimSession() : m_dir(SimEnv::simDir()), m_state(m_dir + "/state")
{
    // If the folder cannot be made or the lock cannot be opened or taken, no lock descriptor is
    // held.
    if (!makeDirs(m_state))
        return;
    m_lockFd = open((m_state + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0)
        return;
    int rc;
    // LOCK_EX blocks until no other process holds the lock; an EINTR retries the call.
    do
        rc = flock(m_lockFd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
    {
        close(m_lockFd);
        m_lockFd = -1;
    }
}

SimSession::~SimSession()
{
    if (m_lockFd >= 0)
    {
        flock(m_lockFd, LOCK_UN);
        close(m_lockFd);
    }
}

bool SimSession::haveKeysDir() const
{
    struct stat st
    {
    };
    return stat((m_dir + "/keys").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const std::vector<AttachedKey>& SimSession::attached()
{
    // The list is built once per session, and later changes on disk are seen only when refresh
    // runs again.
    if (!m_refreshed)
        refresh();
    return m_attached;
}

const AttachedKey* SimSession::findById(const std::string& id)
{
    for (const AttachedKey& k : attached())
        if (k.key.id == id)
            return &k;
    return nullptr;
}

const AttachedKey* SimSession::findByName(const std::string& deviceName)
{
    for (const AttachedKey& k : attached())
        if (k.key.deviceName == deviceName)
            return &k;
    return nullptr;
}

void SimSession::refresh()
{
    m_refreshed = true;
    m_attached.clear();
    if (!ok())
        return;

    // Plugged keys, by id.
    std::map<std::string, SimKey> plugged;
    const std::string keysDir = m_dir + "/keys";
    if (DIR* d = opendir(keysDir.c_str()))
    {
        // Every directory entry, '.' and '..' included, is tried as a key id, and validId inside
        // load rejects the invalid ones.
        while (dirent* e = readdir(d))
        {
            SimKey key;
            if (!SimKeyConfig::load(keysDir, e->d_name, key) || !key.plugged)
                continue;
            // A formatted key holds no container until it is restored.
            PinRecord rec;
            // If loadPin fails on a damaged record, the containers stay as key.ini lists them.
            if (loadPin(key, rec) && rec.formatted)
                key.containers.clear();
            plugged.emplace(key.id, key);
        }
        closedir(d);
    }

    // The previous assignment: "next <serial>" and "key <id> <slot> <serial> <ms>".
    struct Entry
    {
        uint64_t slot, serial;
        int64_t ms;
    };
    std::map<std::string, Entry> assigned;
    // Attachment serials start from the clock, so that they never repeat
    // across state folders (a test process may use several).
    uint64_t nextSerial = static_cast<uint64_t>(SimEnv::nowMs()) * 1000;
    std::string text;
    const std::string slotsPath = m_state + "/slots";
    // A 'next' line replaces the start that the clock gives; a clock reading of 5000 ms starts
    // serials at 5000000, and each new attachment takes the next one.
    if (SimIni::readFile(slotsPath, text, 1 << 20))
    {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
        {
            std::istringstream fields(line);
            std::string tag, id;
            fields >> tag;
            if (tag == "next")
                fields >> nextSerial;
            else if (tag == "key")
            {
                Entry e{};
                // Malformed key lines are ignored, and a repeated id keeps its last line.
                if (fields >> id >> e.slot >> e.serial >> e.ms)
                    assigned[id] = e;
            }
        }
    }

    bool changedAssignment = false;
    // Keys that are no longer plugged lose their slot, which frees it for the next attachment.
    for (auto it = assigned.begin(); it != assigned.end();)
    {
        if (plugged.count(it->first) == 0)
        {
            it = assigned.erase(it);
            changedAssignment = true;
        }
        else
            ++it;
    }
    // A newly attached key takes the lowest free slot; beyond four keys the
    // numbers go on (4, 5, ...), which the programs refuse as out of range.
    for (const auto& kv : plugged)
    {
        // The map is ordered by id, so new keys take slots in id order. With slot 0 held and 'b'
        // and 'a' new, 'a' gets 1 and 'b' gets 2, because used is rebuilt on each pass.
        if (assigned.count(kv.first))
            continue;
        std::set<uint64_t> used;
        for (const auto& a : assigned)
            used.insert(a.second.slot);
        uint64_t slot = 0;
        while (used.count(slot))
            ++slot;
        assigned[kv.first] = Entry{slot, nextSerial++, SimEnv::nowMs()};
        changedAssignment = true;
    }
    // The file is rewritten only on change, so a steady set of keys keeps its slots, serials and
    // attach times across sessions.
    if (changedAssignment)
    {
        std::ostringstream out;
        out << "next " << nextSerial << "\n";
        for (const auto& a : assigned)
            out << "key " << a.first << " " << a.second.slot << " " << a.second.serial << " "
                << a.second.ms << "\n";
        SimIni::writeFileAtomic(slotsPath, out.str());
    }

    for (const auto& a : assigned)
    {
        AttachedKey k;
        // operator[] cannot add an entry here, because every id still in assigned is in plugged.
        k.key = plugged[a.first];
        k.assignedSlot = a.second.slot;
        // A Slot in key.ini changes only the reported slot; the sort order and the slots file
        // still use the assigned one.
        k.slot = k.key.hasSlotOverride ? k.key.slotOverride : a.second.slot;
        k.attachSerial = a.second.serial;
        k.attachMs = a.second.ms;
        m_attached.push_back(k);
    }
    std::sort(m_attached.begin(), m_attached.end(),
              [](const AttachedKey& a, const AttachedKey& b)
              { return a.assignedSlot < b.assignedSlot; });
}

std::string SimSession::memDir(uint64_t slot) const
{
    return m_state + "/mem/" + std::to_string(slot);
}

bool SimSession::storeCert(uint64_t slot, uint64_t index, const std::vector<uint8_t>& der)
{
    // Indexes run from 1 to kMaxCertIndex, and each certificate is its own file,
    // state/mem/<slot>/<index>.der.
    if (!ok() || index < 1 || index > kMaxCertIndex)
        return false;
    const std::string dir = memDir(slot);
    if (!makeDirs(dir))
        return false;
    return SimIni::writeFileAtomic(dir + "/" + std::to_string(index) + ".der",
                                   std::string(der.begin(), der.end()));
}

bool SimSession::storedCert(uint64_t slot, uint64_t index, std::vector<uint8_t>& der)
{
    der.clear();
    if (!ok() || index < 1 || index > kMaxCertIndex)
        return false;
    std::string data;
    if (!SimIni::readFile(memDir(slot) + "/" + std::to_string(index) + ".der", data, 1 << 20))
        return false;
    der.assign(data.begin(), data.end());
    // An empty stored file counts as no certificate.
    return !der.empty();
}

void SimSession::clearStore(uint64_t slot)
{
    if (!ok())
        return;
    const std::string dir = memDir(slot);
    // Each possible index file is removed, and missing files are ignored; the folder itself stays.
    for (uint64_t i = 1; i <= kMaxCertIndex; ++i)
        unlink((dir + "/" + std::to_string(i) + ".der").c_str());
}

bool SimSession::readCertFile(const std::string& path, std::vector<uint8_t>& der)
{
    std::string data;
    if (path.empty() || !SimIni::readFile(path, data, 1 << 20))
        return false;
    der.assign(data.begin(), data.end());
    return true;
}

bool SimSession::loadPin(const SimKey& key, PinRecord& rec)
{
    // The record starts from key.ini's PIN settings, so any field missing from the state file
    // keeps those values.
    rec = PinRecord();
    rec.maxRetries = key.maxRetries;
    rec.retries = key.retries;
    rec.changed = key.changed;
    rec.initialized = key.initialized;
    SimIni ini;
    if (!ok() || !ini.load(m_state + "/pin/" + key.id + ".ini"))
        return true; // nothing stored yet: the key as delivered
    // Retries is capped at maxRetries, which always comes from key.ini.
    rec.retries = std::min(ini.number("Pin", "Retries", rec.retries), rec.maxRetries);
    rec.changed = ini.number("Pin", "Changed", rec.changed) != 0;
    rec.initialized = ini.number("Pin", "Initialized", rec.initialized) != 0;
    rec.clearedFlags = ini.number("Pin", "ClearedFlags", 0);
    rec.formatted = ini.number("Pin", "Formatted", 0) != 0;
    if (ini.has("Pin", "Hash"))
    {
        // The hash must decode to exactly 32 bytes; the salt only has to pass fromHex.
        rec.hasHash = SimText::fromHex(ini.value("Pin", "Salt"), rec.salt) &&
                      SimText::fromHex(ini.value("Pin", "Hash"), rec.hash) && rec.hash.size() == 32;
        if (!rec.hasHash)
            return false; // damaged: refuse rather than fall back to key.ini's PIN
    }
    return true;
}

bool SimSession::savePin(const SimKey& key, const PinRecord& rec)
{
    if (!ok() || !makeDirs(m_state + "/pin"))
        return false;
    SimIni ini;
    ini.set("Pin", "Retries", std::to_string(rec.retries));
    ini.set("Pin", "Changed", rec.changed ? "1" : "0");
    ini.set("Pin", "Initialized", rec.initialized ? "1" : "0");
    char flags[32];
    // Written in hexadecimal, which number() reads back through its 0x form.
    snprintf(flags, sizeof flags, "0x%llx", static_cast<unsigned long long>(rec.clearedFlags));
    ini.set("Pin", "ClearedFlags", flags);
    // Formatted and the hash lines are written only when set; a record without them reads back
    // with loadPin's defaults.
    if (rec.formatted)
        ini.set("Pin", "Formatted", "1");
    if (rec.hasHash)
    {
        ini.set("Pin", "Salt", SimText::toHex(rec.salt.data(), rec.salt.size()));
        ini.set("Pin", "Hash", SimText::toHex(rec.hash.data(), rec.hash.size()));
    }
    return SimIni::writeFileAtomic(m_state + "/pin/" + key.id + ".ini", ini.text());
}

bool SimSession::pinMatches(const SimKey& key, const PinRecord& rec, const std::string& pin)
{
    if (rec.hasHash)
    {
        const SimSha256::Digest d = saltedHash(rec.salt, pin);
        return constantTimeEqual(d.data(), rec.hash.data(), d.size());
    }
    // Still the PIN of key.ini: compare digests, so the time does not depend
    // on where the two texts differ.
    const SimSha256::Digest a = SimSha256::hash(pin.data(), pin.size());
    const SimSha256::Digest b = SimSha256::hash(key.userPin.data(), key.userPin.size());
    return constantTimeEqual(a.data(), b.data(), a.size());
}

PinStatus SimSession::pinStatus(const SimKey& key)
{
    PinRecord rec;
    loadPin(key, rec);
    PinStatus st;
    st.retries = rec.retries;
    st.maxRetries = rec.maxRetries;
    st.changed = rec.changed;
    st.initialized = rec.initialized;
    // Cleared flags are masked off: TokenFlags 0x80400 with 0x80000 cleared is reported as 0x400.
    st.tokenFlags = key.tokenFlags & ~rec.clearedFlags;
    return st;
}

PinOutcome SimSession::verifyPin(const SimKey& key, const std::string& pin, uint64_t& retriesLeft)
{
    PinRecord rec;
    retriesLeft = 0;
    // A damaged record gives Failed and leaves the retry count untouched.
    if (!loadPin(key, rec))
        return PinOutcome::Failed;
    if (rec.retries == 0)
        return PinOutcome::Locked;
    if (pinMatches(key, rec, pin))
    {
        // A correct PIN restores all tries, and the record is written only when the tries were not
        // already full.
        if (rec.retries != rec.maxRetries)
        {
            rec.retries = rec.maxRetries;
            if (!savePin(key, rec))
                return PinOutcome::Failed;
        }
        retriesLeft = rec.retries;
        return PinOutcome::Ok;
    }
    // retries is above zero here, so the decrement cannot wrap. With one try left, a wrong PIN
    // leaves 0 and gives Locked.
    rec.retries -= 1;
    if (!savePin(key, rec))
        return PinOutcome::Failed;
    retriesLeft = rec.retries;
    return rec.retries == 0 ? PinOutcome::Locked : PinOutcome::Incorrect;
}

namespace
{
bool acceptableNewPin(const std::string& pin)
{
    // The length must lie within kMinPinLen to kMaxPinLen, and the PIN must contain no embedded
    // NUL byte.
    return pin.size() >= kMinPinLen && pin.size() <= kMaxPinLen &&
           pin.find('\0') == std::string::npos;
}

bool newHash(const std::string& pin, std::vector<uint8_t>& salt, std::vector<uint8_t>& hash)
{
    salt.assign(16, 0);
    // A failed or short read of the 16-byte salt fails the operation instead of hashing with a
    // zero salt.
    if (getrandom(salt.data(), salt.size(), 0) != static_cast<ssize_t>(salt.size()))
        return false;
    const SimSha256::Digest d = saltedHash(salt, pin);
    hash.assign(d.begin(), d.end());
    return true;
}
} // namespace

PinOutcome SimSession::changePin(const SimKey& key, const std::string& oldPin,
                                 const std::string& newPin, uint64_t& retriesLeft)
{
    // verifyPin has already counted a wrong old PIN or, on success, saved full retries; the record
    // is reloaded below to pick up that state.
    PinOutcome verified = verifyPin(key, oldPin, retriesLeft);
    if (verified != PinOutcome::Ok)
        return verified;
    if (!acceptableNewPin(newPin))
        return PinOutcome::Invalid;
    PinRecord rec;
    if (!loadPin(key, rec) || !newHash(newPin, rec.salt, rec.hash))
        return PinOutcome::Failed;
    rec.hasHash = true;
    rec.changed = true;
    rec.retries = rec.maxRetries;
    rec.clearedFlags |= 0x80000; // CKF_USER_PIN_TO_BE_CHANGED: done
    retriesLeft = rec.retries;
    return savePin(key, rec) ? PinOutcome::Ok : PinOutcome::Failed;
}

PinOutcome SimSession::setPin(const SimKey& key, const std::string& newPin)
{
    PinRecord rec;
    if (!loadPin(key, rec))
        return PinOutcome::Failed;
    if (rec.retries == 0)
        return PinOutcome::Locked;
    // setPin works only while the PIN is still as delivered; after that, changing it needs
    // changePin with the old PIN.
    if (rec.changed)
        return PinOutcome::NotAllowed;
    if (!acceptableNewPin(newPin))
        return PinOutcome::Invalid;
    if (!newHash(newPin, rec.salt, rec.hash))
        return PinOutcome::Failed;
    rec.hasHash = true;
    rec.changed = true;
    rec.retries = rec.maxRetries;
    rec.clearedFlags |= 0x80000;
    return savePin(key, rec) ? PinOutcome::Ok : PinOutcome::Failed;
}

bool SimSession::formatKey(const AttachedKey& attached)
{
    const SimKey& key = attached.key;
    PinRecord rec;
    if (!loadPin(key, rec))
        rec = PinRecord(); // a damaged record is replaced by the format
    // The factory PIN of key.ini with all its tries, not yet changed by the
    // user, the key initialised; containers and certificates are erased,
    // and so is what the memory store keeps of them.
    rec.hasHash = false;
    rec.salt.clear();
    rec.hash.clear();
    rec.maxRetries = key.maxRetries;
    rec.retries = key.maxRetries;
    rec.changed = false;
    rec.initialized = true;
    rec.clearedFlags = 0;
    rec.formatted = true;
    // The record is saved before the store is cleared, so a failed save leaves the stored
    // certificates in place.
    if (!savePin(key, rec))
        return false;
    clearStore(attached.slot);
    // This session's view follows at once (pointers into it stay valid).
    for (AttachedKey& k : m_attached)
        if (k.key.id == key.id)
            k.key.containers.clear();
    return true;
}

uint64_t attachedKey(SimSession& s, const std::string& keyId, const AttachedKey*& key)
{
    // Returns TK_ERR_STATE when ok() is false and TK_ERR_DEVICE_REMOVED when the id is not among
    // the attached keys; key is set only after ok() passes.
    if (!s.ok())
        return TK_ERR_STATE;
    key = s.findById(keyId);
    return key ? TK_OK : TK_ERR_DEVICE_REMOVED;
}

} // namespace zvsim
