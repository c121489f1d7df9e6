// The web bridge's text protocol: which command a message names and its
// parameter parts. Pure text work, kept apart from the server so that the
// parser can be tested and fuzzed without a socket or a key.
//
// A request is the command name, then "#&" and a parameter for each
// parameter, then "&#end". Commands are matched by prefix, case-sensitive, in
// table order; the parts are the whole message split at every "#&" (empty
// parts kept), the last one cut at its first "&#end".
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace WebBridgeProtocol
{

enum class Command
{
    None,
    Initialize,
    Finalize,
    CheckToken,
    GetSN,
    GetCertDN,
    GetCertSN,
    GetCertNA,
    GetCertType,
    VerifyUserPin,
    ChangeUserPin,
    GetCntlVersion
};

// The most parts a command takes (ChangeUserPin: the command word, an unused
// parameter, the old and the new PIN), and the most a message is split into.
constexpr int kMostParts = 4;
constexpr int kSplitLimit = kMostParts + 1;

// The name as it opens a reply ("" for None).
const char* commandName(Command command);

// The first command of the table that the message starts with.
Command matchCommand(const QByteArray& message);

// A part with everything from its first "&#end" on dropped.
QByteArray cutAtEndMarker(const QByteArray& part);

// Wipes a buffer that held request text (PINs travel in requests).
void wipe(QByteArray& bytes);

// One request: its UTF-8 text and, once asked for, its parts. Every copy of
// the text that it makes is wiped when it goes.
class Request
{
public:
    explicit Request(const QString& message);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    Command command() const { return m_command; }
    // Number of parts after splitting at "#&" (part 0 is the command word),
    // at most kSplitLimit: the last part then holds the rest of the message.
    int partCount();
    // Part i; the last part comes cut at its end marker.
    const QByteArray& part(int i);

private:
    void split();

    QByteArray m_text;
    Command m_command = Command::None;
    bool m_split = false;
    std::vector<QByteArray> m_parts;
};

} // namespace WebBridgeProtocol
