// The pages allowed to use the bridge: an allow-list of web origins checked
// at every browser handshake.
//
// Without the check any site open in the user's browser could read the key's
// serial number and certificates and lock the key with wrong PINs. Browsers
// always send an Origin header; its absence marks a local program, which is
// served as before. The list holds the origins of the configured bank URLs
// (OpenWebBankUrl, DownCertUrl) and those of UkeyManage/WebBridgeAllowedOrigins,
// a ';'-separated list in which "https://*.bank.example" admits that host
// and its subdomains. Origins are compared by their parsed scheme, lower-case
// host and effective port, never as raw text.
#pragma once

#include <QString>

#include <vector>

class WebBridgeOrigins
{
public:
    // Adds one URL or origin; false (and nothing added) when it does not
    // parse as an http(s) URL with a host.
    bool add(const QString& entry);
    // Adds every ';'-separated entry of the list.
    void addList(const QString& list);

    // True when the Origin header's value names a listed origin. The opaque
    // origin "null" and anything that does not parse are refused.
    bool allows(const QString& origin) const;

    bool isEmpty() const { return m_entries.empty(); }

    // The list the configuration file gives (read at every handshake, so that
    // an added origin needs no restart).
    static WebBridgeOrigins fromConfig(const char* configFile);

private:
    struct Entry
    {
        QString scheme;
        QString host; // lower-case, IDNA-encoded
        int port = -1;
        bool subdomains = false;
    };
    static bool parse(const QString& text, Entry& out);

    std::vector<Entry> m_entries;
};
