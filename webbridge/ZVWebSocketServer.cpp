#include "ZVWebSocketServer.h"

#include "FreeDescriptors.h"
#include "WebBridgeHandshakes.h"
#include "WebBridgeLog.h"
#include "WebBridgeOrigins.h"
#include "WebBridgeProtocol.h"
#include "common_function.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/socket.h>

using WebBridgeProtocol::Command;

namespace
{
// An origin as it may go into the log: it comes from the peer, so only
// printable ASCII, and not too much of it.
QByteArray printableOrigin(const QString& origin)
{
    QByteArray out = origin.left(200).toUtf8();
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '?';
    return out;
}

// The key reads a PIN up to its first NUL: one that holds a NUL would be
// checked or set as the part in front of it, a PIN the user never typed.
bool pinReadWhole(const QByteArray& pin)
{
    return !pin.contains('\0');
}
} // namespace

ZVWebSocketServer::ZVWebSocketServer(quint16 port, QObject* parent) : QObject(parent)
{
    m_pServer = new QWebSocketServer(QStringLiteral("QtWebSocketServer"),
                                     QWebSocketServer::NonSecureMode, this);
    memset(m_szDevList, 0, sizeof m_szDevList);
    connect(m_pServer, &QWebSocketServer::newConnection, this, &ZVWebSocketServer::onNewConnection);
    // Our own TCP server takes the connections and hands each to Qt's for its
    // handshake: that way the listening socket and every connection before
    // its upgrade are ours to look at.
    m_pTcpServer = new QTcpServer(this);
    connect(m_pTcpServer, &QTcpServer::newConnection, this, &ZVWebSocketServer::onTcpConnection);
    connect(m_pTcpServer, &QTcpServer::acceptError, this, &ZVWebSocketServer::onAcceptError);
    m_pHandshakes = std::make_unique<HandshakeWatch>(m_pServer);
    // Qt closes a connection whose handshake it has not read within ten
    // seconds. That time runs on while the GUI thread is busy with other
    // pages' requests, so a busy bridge would drop pages that did nothing
    // wrong. A connection costs a descriptor whether its handshake is done
    // or not, and the pause at the descriptor limit bounds both alike; one
    // that never sends a byte is closed by the handshake watch.
    m_pServer->setHandshakeTimeout(-1);
    m_pAcceptRetry = new QTimer(this);
    m_pAcceptRetry->setSingleShot(true);
    m_pAcceptRetry->setInterval(1000);
    connect(m_pAcceptRetry, &QTimer::timeout, this, &ZVWebSocketServer::retryAccepting);
    // Emitted during the handshake, before the connection is accepted.
    connect(m_pServer, &QWebSocketServer::originAuthenticationRequired, this,
            &ZVWebSocketServer::checkOrigin, Qt::DirectConnection);

    for (unsigned p = port; p <= unsigned(port) + 4 && p <= 65535; ++p)
    {
        if (m_pTcpServer->listen(QHostAddress::LocalHost, static_cast<quint16>(p)))
        {
            // Qt listens with a backlog of 50. A burst of pages fills that
            // while the GUI thread is busy between accepts, and the kernel
            // then drops connections; let the queue be as long as the
            // system allows.
            if (::listen(int(m_pTcpServer->socketDescriptor()), SOMAXCONN) != 0)
                WEBBRIDGE_LOG("Could not lengthen the queue of waiting connections: %s",
                              strerror(errno));
            // The port bound (the one asked for, or the system's pick for 0).
            const int bound = m_pTcpServer->serverPort();
            qDebug() << "WebSocket server started on port" << bound;
            WEBBRIDGE_LOG("WebSocket server started on port:%d", bound);
            return;
        }
    }
    WEBBRIDGE_LOG("Failed to start WebSocket server on any port in range");
}

ZVWebSocketServer::~ZVWebSocketServer()
{
    m_pTcpServer->close();
    m_pServer->close();
    WEBBRIDGE_LOG("WebSocket server close!");
    // Deleting a socket emits disconnected: take the list first so that
    // socketDisconnected finds nothing to change.
    const QList<QWebSocket*> clients = std::exchange(m_clients, {});
    for (QWebSocket* socket : clients)
    {
        socket->disconnect(this);
        delete socket;
    }
    // Sockets that a Finalize let go and that still wait for their deferred
    // deletion are children of the bridge and go with it.
    closeHeldHandles();
    unloadSKFLib();
}

void ZVWebSocketServer::checkOrigin(QWebSocketCorsAuthenticator* authenticator)
{
    const QString origin = authenticator->origin();
    // Browsers always send an Origin; a local program may not, and is served.
    if (origin.isEmpty())
    {
        authenticator->setAllowed(true);
        return;
    }
    const bool allowed = WebBridgeOrigins::fromConfig(g_szConfigFilePath).allows(origin);
    authenticator->setAllowed(allowed);
    if (!allowed)
        WEBBRIDGE_LOG("Refused WebSocket connection from origin: %s",
                      printableOrigin(origin).constData());
}

void ZVWebSocketServer::onTcpConnection()
{
    while (QTcpSocket* socket = m_pTcpServer->nextPendingConnection())
    {
        // Queued: the socket's descriptor is closed once its deletion is done.
        connect(socket, &QObject::destroyed, this, &ZVWebSocketServer::connectionGone,
                Qt::QueuedConnection);
        m_pHandshakes->follow(socket);
    }
    // The connections that wait keep the listening socket readable: once
    // the descriptors are used up, Qt's server tries to accept again on every
    // pass of the event loop and the GUI thread spins. Stop before that.
    if (freeDescriptors() >= kSpareDescriptors)
    {
        m_bAcceptPauseLogged = false;
        return;
    }
    pauseAccepting();
}

void ZVWebSocketServer::onAcceptError(QAbstractSocket::SocketError error)
{
    // A server that stops itself on a failed accept is started again the
    // same way as ours.
    if (error == QAbstractSocket::SocketResourceError)
        pauseAccepting();
}

void ZVWebSocketServer::pauseAccepting()
{
    m_pTcpServer->pauseAccepting();
    // The TCP server accepts in a loop until nothing waits any more, paused
    // or not; with no room for pending connections it leaves the loop at once.
    if (!m_bAcceptPaused)
    {
        m_tcpPendingRoom = m_pTcpServer->maxPendingConnections();
        m_pTcpServer->setMaxPendingConnections(0);
    }
    m_bAcceptPaused = true;
    // Descriptors given back by anything else than a connection are looked
    // for a second later.
    m_pAcceptRetry->start();
    if (!m_bAcceptPauseLogged)
    {
        m_bAcceptPauseLogged = true;
        WEBBRIDGE_LOG("Stopped accepting connections: %d descriptors left, %d kept for the "
                      "rest of the program (%d connections open)",
                      freeDescriptors(), kSpareDescriptors, int(m_clients.size()));
    }
}

void ZVWebSocketServer::connectionGone()
{
    // The connection that has left makes room for one that waits, even
    // below the spare count: the next accept pauses again, so at the limit
    // connections take turns and never grow in number. Without room for one
    // and the log line after it, accepting would only fail.
    if (freeDescriptors() >= 3)
        resumeAccepting();
}

void ZVWebSocketServer::retryAccepting()
{
    if (freeDescriptors() >= kSpareDescriptors)
        resumeAccepting();
    else if (m_bAcceptPaused)
        m_pAcceptRetry->start();
}

void ZVWebSocketServer::resumeAccepting()
{
    if (!m_bAcceptPaused)
        return;
    m_bAcceptPaused = false;
    m_pAcceptRetry->stop();
    m_pTcpServer->setMaxPendingConnections(m_tcpPendingRoom);
    m_pTcpServer->resumeAccepting();
}

void ZVWebSocketServer::onNewConnection()
{
    QWebSocket* socket = m_pServer->nextPendingConnection();
    if (!socket)
        return;
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageSize);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageSize);
    connect(socket, &QWebSocket::textMessageReceived, this, &ZVWebSocketServer::processMessage);
    connect(socket, &QWebSocket::disconnected, this, &ZVWebSocketServer::socketDisconnected);
    // Queued: the socket's descriptor is closed once its deletion is done.
    connect(socket, &QObject::destroyed, this, &ZVWebSocketServer::connectionGone,
            Qt::QueuedConnection);
    m_clients.append(socket);
    WEBBRIDGE_LOG("find a new connection...");
}

void ZVWebSocketServer::socketDisconnected()
{
    QWebSocket* socket = qobject_cast<QWebSocket*>(sender());
    if (!socket)
        return;
    // Qt closes a connection whose frame or message passes the bound with
    // this code; its data was dropped unread.
    if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        WEBBRIDGE_LOG("Closed a connection whose message passed %u bytes",
                      unsigned(kMaxMessageSize));
    m_clients.removeAll(socket);
    socket->deleteLater();
}

void ZVWebSocketServer::processMessage(QString message)
{
    QWebSocket* socket = qobject_cast<QWebSocket*>(sender());
    QMutexLocker lock(&m_mutex);
    const QString reply = handleMessage(message, socket);
    if (socket)
    {
        socket->sendTextMessage(reply);
        // Now, not once the event loop comes round to it: a socket hands on
        // what it has read all at once, and while other pages' requests keep
        // the GUI thread busy a page would wait for every reply. (A socket
        // that Finalize let go closes once deleted; it needs its reply on
        // the connection before that as well.)
        socket->flush();
    }
}

QString ZVWebSocketServer::handleMessage(const QString& message, QWebSocket* sender)
{
    WebBridgeProtocol::Request request(message);
    const Command command = request.command();
    if (command == Command::None)
        return QString();
    const QString head =
        QString::fromLatin1(WebBridgeProtocol::commandName(command)) + QStringLiteral("&&");
    const QString badFormat = head + QStringLiteral("参数格式不正确");

    switch (command)
    {
    case Command::None:
        break;
    case Command::Initialize:
        return initialize(request);
    case Command::Finalize:
        return finalize(sender);
    case Command::CheckToken:
        return checkToken();
    case Command::GetSN:
        return head + getSN();
    case Command::GetCertDN:
    case Command::GetCertSN:
    case Command::GetCertNA:
    {
        if (request.partCount() != 2)
            return badFormat;
        const QString status = findCertificate();
        if (status != QLatin1String("success"))
            return head + status;
        if (command == Command::GetCertDN)
            return head + m_strCertDN;
        if (command == Command::GetCertSN)
            return head + m_strCertSN;
        return head + m_strCertDate;
    }
    case Command::GetCertType:
        return request.partCount() == 2 ? head + QStringLiteral("1") : badFormat;
    case Command::VerifyUserPin:
        if (request.partCount() != 3 || !pinReadWhole(request.part(2)))
            return badFormat;
        return head + verifyPIN(m_hApplication, request.part(2));
    case Command::ChangeUserPin:
        if (request.partCount() != 4)
            return badFormat;
        if (!pinReadWhole(request.part(2)) || !pinReadWhole(request.part(3)))
            return badFormat;
        // Cutting a longer new PIN would set a PIN the user never typed.
        if (request.part(3).size() > int(kPinSize))
            return badFormat;
        return head + changePIN(m_hApplication, request.part(2), request.part(3));
    case Command::GetCntlVersion:
        return head + getCntlVersion();
    }
    return QString();
}
