/*
 * Keeps an allow-list of web origins, each parsed into scheme, lower-case host, effective port and
 * a subdomain flag. add and addList fill it through parse, and fromConfig builds a fresh list from
 * three Config.ini keys. allows parses the candidate the same way and compares it field by field
 * with each entry.
 */
#include "WebBridgeOrigins.h"

#include "WebBridgeConfig.h"

#include <QStringList>
#include <QUrl>

bool WebBridgeOrigins::parse(const QString& text, Entry& out)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    // "scheme://*.host": QUrl takes no '*' in a host, so the wildcard is
    // noted and cut off before parsing.
    out.subdomains = false;
    const int sep = t.indexOf(QLatin1String("://"));
    if (sep > 0 && t.midRef(sep + 3).startsWith(QLatin1String("*.")))
    {
        out.subdomains = true;
        t.remove(sep + 3, 2);
    }
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    out.scheme = url.scheme().toLower();
    int defaultPort = -1;
    if (out.scheme == QLatin1String("http"))
        defaultPort = 80;
    else if (out.scheme == QLatin1String("https"))
        defaultPort = 443;
    else
        return false;
    out.host = url.host(QUrl::FullyEncoded).toLower();
    if (out.host.isEmpty() || !url.userInfo().isEmpty())
        return false;
    out.port = url.port(defaultPort);
    return true;
}

bool WebBridgeOrigins::add(const QString& entry)
{
    Entry e;
    if (!parse(entry, e))
        return false;
    m_entries.push_back(e);
    return true;
}

void WebBridgeOrigins::addList(const QString& list)
{
    const QStringList items = list.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& item : items)
        add(item);
}

bool WebBridgeOrigins::allows(const QString& origin) const
{
    // An origin is scheme://host[:port] and nothing more; "null" (sandboxed
    // frames, file pages) and the wildcard syntax never name a real page.
    if (origin.contains(QLatin1Char('*')))
        return false;
    Entry o;
    // parse refuses "null" and every scheme other than http(s).
    if (!parse(origin, o) || o.subdomains)
        return false;
    const QUrl url(origin.trimmed(), QUrl::StrictMode);
    if (!url.path().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    for (const Entry& e : m_entries)
    {
        if (e.scheme != o.scheme || e.port != o.port)
            continue;
        if (e.host == o.host)
            return true;
        // The size check needs a label before the dot: for the entry bank.example,
        // "a.bank.example" passes, "xbank.example" fails the suffix and ".bank.example" fails the
        // size.
        if (e.subdomains && o.host.size() > e.host.size() + 1 &&
            o.host.endsWith(QLatin1Char('.') + e.host))
            return true;
    }
    return false;
}

WebBridgeOrigins WebBridgeOrigins::fromConfig(const char* configFile)
{
    WebBridgeOrigins origins;
    // An unset key reads as "", which add refuses, so it adds nothing.
    origins.add(WebBridgeConfig::readString(configFile, "UkeyManage", "OpenWebBankUrl", ""));
    origins.add(WebBridgeConfig::readString(configFile, "UkeyManage", "DownCertUrl", ""));
    origins.addList(
        WebBridgeConfig::readString(configFile, "UkeyManage", "WebBridgeAllowedOrigins", ""));
    return origins;
}
