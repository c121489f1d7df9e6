/*
 * Builds a SimKey from a key folder's key.ini and maps certificate indexes back to containers.
 * load checks the folder name, resets the key to its defaults, fills the key and PIN settings with
 * fallbacks, and then reads the numbered container sections. Certificate file names are kept
 * inside the key's own folder. The destructor passes the PIN text to SimText::wipe.
 */
#include "SimKeyConfig.h"

#include "SimCodes.h"
#include "SimIni.h"
#include "SimText.h"

namespace zvsim
{

SimKey::~SimKey()
{
    // Every SimKey, including one made by the defaulted copy operations, wipes its own PIN string
    // when it is destroyed.
    SimText::wipe(userPin);
}

const SimContainer* SimKey::containerOfIndex(uint64_t index, bool* sign) const
{
    // Index 0 means "no certificate", so it never matches a container whose index field is 0.
    if (index == 0)
        return nullptr;
    // The first match in container order wins. Within each container the signature certificate is
    // checked before the exchange one, and an index counts only when its certificate file is set.
    for (const SimContainer& c : containers)
    {
        if (!c.signCertPath.empty() && c.signIndex == index)
        {
            if (sign)
                *sign = true;
            return &c;
        }
        if (!c.exchangeCertPath.empty() && c.exchangeIndex == index)
        {
            if (sign)
                *sign = false;
            return &c;
        }
    }
    return nullptr;
}

bool SimKeyConfig::validId(const std::string& id)
{
    // The 64-character limit and the leading-'.' rule reject '.', '..' and hidden names; readdir
    // returns such entries, and they are refused here.
    if (id.empty() || id.size() > 64 || id[0] == '.')
        return false;
    for (char c : id)
    {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

namespace
{
// A certificate file named in key.ini: a plain file name inside the key's
// folder, so that a key description cannot point the stand-ins elsewhere.
std::string certPath(const std::string& dir, const std::string& file)
{
    // An empty result means "no certificate", which also forces that certificate's index to 0 in
    // load.
    if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..")
        return std::string();
    return dir + "/" + file;
}
} // namespace

bool SimKeyConfig::load(const std::string& keysDir, const std::string& id, SimKey& key)
{
    if (!validId(id))
        return false;
    SimIni ini;
    const std::string dir = keysDir + "/" + id;
    if (!ini.load(dir + "/key.ini"))
        return false;
    // The reset keeps nothing from an earlier key held in the same object. A false return after
    // this point leaves key partly filled.
    key = SimKey();
    key.id = id;
    key.dir = dir;
    key.deviceName = ini.value("Key", "DeviceName");
    if (key.deviceName.empty())
        return false;
    // The fallbacks chain: the serial defaults to the id, the label to the device name, and the
    // application to the struct's default.
    key.serialNumber = ini.value("Key", "SerialNumber", id);
    key.label = ini.value("Key", "Label", key.deviceName);
    key.application = ini.value("Key", "Application", key.application);
    key.plugged = ini.number("Key", "Plugged", 1) != 0;
    key.tokenFlags = ini.number("Key", "TokenFlags", 0);
    if (ini.has("Key", "Slot"))
    {
        bool ok = false;
        // A Slot value that is not a number leaves hasSlotOverride false, so the key keeps the
        // slot it is assigned.
        key.slotOverride = ini.number("Key", "Slot", 0, &ok);
        key.hasSlotOverride = ok;
    }
    key.userPin = ini.value("Pin", "UserPin", key.userPin);
    key.maxRetries = ini.number("Pin", "MaxRetries", 6);
    // An out-of-range MaxRetries falls back to 6, and Retries is then capped at that value. For
    // example, MaxRetries=0 with Retries=9 gives 6 and 6.
    if (key.maxRetries == 0 || key.maxRetries > 255)
        key.maxRetries = 6;
    key.retries = ini.number("Pin", "Retries", key.maxRetries);
    if (key.retries > key.maxRetries)
        key.retries = key.maxRetries;
    key.changed = ini.number("Pin", "Changed", 1) != 0;
    key.initialized = ini.number("Pin", "Initialized", 1) != 0;

    // Container1, Container2, ... in enumeration order, up to the first gap.
    // Certificate indexes default to 2n-1 (signature) and 2n (exchange).
    for (uint64_t n = 1;; ++n)
    {
        const std::string section = "Container" + std::to_string(n);
        // A section without Name ends the list. With Container1 and Container3 but no Container2,
        // only Container1 is loaded.
        if (!ini.has(section, "Name"))
            break;
        SimContainer c;
        c.name = ini.value(section, "Name");
        c.type = ini.number(section, "Type", 1);
        c.state = ini.number(section, "State", 2);
        c.signCertPath = certPath(dir, ini.value(section, "SignCert"));
        c.exchangeCertPath = certPath(dir, ini.value(section, "ExchangeCert"));
        // For Container2 the default indexes are 3 for signature and 4 for exchange.
        c.signIndex = c.signCertPath.empty() ? 0 : ini.number(section, "SignIndex", 2 * n - 1);
        c.exchangeIndex =
            c.exchangeCertPath.empty() ? 0 : ini.number(section, "ExchangeIndex", 2 * n);
        c.signIndexError = ini.number(section, "SignIndexError", 0);
        c.exchangeIndexError = ini.number(section, "ExchangeIndexError", 0);
        key.containers.push_back(c);
    }
    return true;
}

} // namespace zvsim
