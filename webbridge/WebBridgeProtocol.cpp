/*
 * Parses request text for the web bridge by matching the command by prefix against kCommands in
 * table order and splitting parameters out at "#&". Request converts the message to UTF-8 and
 * matches it on construction. It splits only when partCount or part is first called, caches the
 * parts in m_parts, and wipes its text and parts when destroyed.
 */
#include "WebBridgeProtocol.h"

#include <cstring>
#include <strings.h>

namespace WebBridgeProtocol
{

namespace
{
struct Entry
{
    Command command;
    const char* name;
};

// Matching order: the first entry the message starts with wins.
const Entry kCommands[] = {
    {Command::Initialize, "Initialize"},         {Command::Finalize, "Finalize"},
    {Command::CheckToken, "CheckToken"},         {Command::GetSN, "GetSN"},
    {Command::GetCertDN, "GetCertDN"},           {Command::GetCertSN, "GetCertSN"},
    {Command::GetCertNA, "GetCertNA"},           {Command::GetCertType, "GetCertType"},
    {Command::VerifyUserPin, "VerifyUserPin"},   {Command::ChangeUserPin, "ChangeUserPin"},
    {Command::GetCntlVersion, "GetCntlVersion"},
};

const QByteArray kSeparator("#&");
const QByteArray kEndMarker("&#end");
} // namespace

const char* commandName(Command command)
{
    for (const Entry& e : kCommands)
        if (e.command == command)
            return e.name;
    return "";
}

Command matchCommand(const QByteArray& message)
{
    // Only the start is compared, so "GetSNxyz" still yields GetSN.
    for (const Entry& e : kCommands)
        if (message.startsWith(e.name))
            return e.command;
    return Command::None;
}

QByteArray cutAtEndMarker(const QByteArray& part)
{
    const int end = part.indexOf(kEndMarker);
    return end < 0 ? part : part.left(end);
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

Request::Request(const QString& message) : m_text(message.toUtf8()), m_command(matchCommand(m_text))
{
}

Request::~Request()
{
    wipe(m_text);
    for (QByteArray& p : m_parts)
        wipe(p);
}

int Request::partCount()
{
    split();
    return static_cast<int>(m_parts.size());
}

const QByteArray& Request::part(int i)
{
    split();
    // Out-of-range indexes get this static empty array, so the returned reference stays valid.
    static const QByteArray kNone;
    return i >= 0 && i < static_cast<int>(m_parts.size()) ? m_parts[static_cast<size_t>(i)] : kNone;
}

void Request::split()
{
    if (m_split)
        return;
    // Set first, so every later call reuses the cached parts.
    m_split = true;
    int from = 0;
    // With kSplitLimit 5, "A#&b#&c#&d#&e#&f&#end" gives A, b, c, d and then "e#&f".
    while (static_cast<int>(m_parts.size()) < kSplitLimit - 1)
    {
        const int at = m_text.indexOf(kSeparator, from);
        if (at < 0)
            break;
        m_parts.push_back(m_text.mid(from, at - from));
        from = at + kSeparator.size();
    }
    QByteArray last = m_text.mid(from);
    m_parts.push_back(cutAtEndMarker(last));
    // This copy of request text is wiped once its cut version is stored.
    wipe(last);
}

} // namespace WebBridgeProtocol
