#include "WebBridgeHandshakes.h"

#include "WebBridgeLog.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocketServer>

#include <utility>

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace
{
// The peer's address and port as the accept took them. Qt asks
// getpeername(), which fails once the peer has reset the connection; a peer
// that sends its request and resets at once has done so before the accept,
// and Qt then knows no peer at all. The kernel keeps the address it accepted
// from, and SO_PEERNAME reads that one (its room must not be larger than the
// address: IPv6's first, then IPv4's).
QString acceptedPeer(const QTcpSocket* socket)
{
    const int fd = int(socket->socketDescriptor());
    for (const socklen_t room : {socklen_t(sizeof(sockaddr_in6)), socklen_t(sizeof(sockaddr_in))})
    {
        sockaddr_storage address{};
        socklen_t length = room;
        if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERNAME, &address, &length) != 0)
            continue;
        const auto* any = reinterpret_cast<const sockaddr*>(&address);
        const quint16 port = any->sa_family == AF_INET6
                                 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
                                 : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
        return QHostAddress(any).toString() + ':' + QString::number(port);
    }
    return socket->peerAddress().toString() + ':' + QString::number(socket->peerPort());
}

// Bytes the kernel holds for the socket that nobody has read yet.
int unreadInKernel(const QTcpSocket* socket)
{
    int count = 0;
    if (socket->socketDescriptor() < 0 ||
        ioctl(int(socket->socketDescriptor()), FIONREAD, &count) != 0)
        return 0;
    return count;
}
} // namespace

HandshakeWatch::HandshakeWatch(QWebSocketServer* server, QObject* parent)
    : QObject(parent), m_server(server)
{
    // Qt says why it refused a handshake only when the reason differs from
    // the last one, and during the handshake step that refused it: keep it
    // for that step's connection.
    connect(m_server, &QWebSocketServer::serverError, this,
            [this](QWebSocketProtocol::CloseCode) { m_stepError = m_server->errorString(); });
    connect(m_server, &QWebSocketServer::newConnection, this, [this]() { m_stepUpgraded = true; });
}

HandshakeWatch::~HandshakeWatch() = default;

void HandshakeWatch::follow(QTcpSocket* socket)
{
    Pending& pending = m_pending[socket];
    // Taken now: a closed socket no longer knows its peer.
    pending.peer = acceptedPeer(socket);
    pending.silence = std::make_unique<QTimer>();
    pending.silence->setSingleShot(true);
    pending.silence->setTimerType(Qt::CoarseTimer);
    connect(pending.silence.get(), &QTimer::timeout, this,
            [this, socket]() { checkSilence(socket); });
    pending.silence->start(kSilentMs);

    connect(socket, &QIODevice::readyRead, this, [this, socket]() { bytesArrived(socket); });
    connect(socket, &QAbstractSocket::disconnected, this,
            [this, socket]() { socketEnded(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket]() { forget(socket); });
    m_server->handleConnection(socket);
    // The server reads the handshake in a call queued on each readyRead; one
    // queued behind it on the same signal runs right after it, before any
    // other connection's step.
    const QPointer<QTcpSocket> guard(socket);
    connect(
        socket, &QIODevice::readyRead, this,
        [this, guard]()
        {
            if (guard)
                afterHandshakeStep(guard.data());
        },
        Qt::QueuedConnection);
}

void HandshakeWatch::bytesArrived(QTcpSocket* socket)
{
    auto it = m_pending.find(socket);
    if (it != m_pending.end())
        it->second.silence.reset();
}

void HandshakeWatch::checkSilence(QTcpSocket* socket)
{
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    // Bytes that wait behind a busy GUI thread count as sent.
    if (socket->bytesAvailable() > 0 || unreadInKernel(socket) > 0)
        return;
    logEnd(it->second, QStringLiteral("no byte for %1 s").arg(kSilentMs / 1000));
    socket->abort();
}

void HandshakeWatch::socketEnded(QTcpSocket* socket)
{
    auto it = m_pending.find(socket);
    if (it == m_pending.end() || it->second.logged)
        return;
    // Without an error of its own the socket was closed on this side, by the
    // server's handshake step; afterHandshakeStep says why.
    if (socket->error() == QAbstractSocket::RemoteHostClosedError)
        logEnd(it->second, QStringLiteral("closed by the peer"));
    else if (socket->error() != QAbstractSocket::UnknownSocketError)
        logEnd(it->second, socket->errorString());
}

void HandshakeWatch::afterHandshakeStep(QTcpSocket* socket)
{
    const QString error = std::exchange(m_stepError, QString());
    const bool upgraded = std::exchange(m_stepUpgraded, false);
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    if (upgraded)
    {
        // A WebSocket now, with a life of its own.
        m_pending.erase(it);
        socket->disconnect(this);
        return;
    }
    // Closed (or closing once its refusal is sent) by the step. Without a
    // new reason Qt either refused for the same reason as last time or
    // refused a request that asks for no upgrade at all; say both.
    if (!it->second.logged && socket->state() != QAbstractSocket::ConnectedState)
        logEnd(it->second, !error.isEmpty() ? QStringLiteral("refused (%1)").arg(error)
                           : m_server->errorString().isEmpty()
                               ? QStringLiteral("refused")
                               : QStringLiteral("refused without a new reason (the last: %1)")
                                     .arg(m_server->errorString()));
}

void HandshakeWatch::forget(QTcpSocket* socket)
{
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    if (!it->second.logged)
        logEnd(it->second, QStringLiteral("closed"));
    m_pending.erase(it);
}

void HandshakeWatch::logEnd(Pending& pending, const QString& reason)
{
    pending.logged = true;
    // The reason is Qt's or ours, never a byte of the request.
    WEBBRIDGE_LOG("Connection from %s ended during its handshake: %s",
                  pending.peer.toUtf8().constData(), reason.toUtf8().constData());
}
