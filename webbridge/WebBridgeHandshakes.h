// The web bridge's connections from their accept until their upgrade to a
// WebSocket. Qt's server reads the handshake, but it closes a connection it
// refuses without a word (or with one only when its reason differs from the
// last one), and it keeps one that never sends a byte for good while its
// own handshake timeout is off. Here every such connection is followed: one
// that has sent nothing for kSilentMs after its accept is closed, and each one
// that ends before its upgrade leaves one log line with its peer and why.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <unordered_map>

class QTcpSocket;
class QWebSocketServer;

class HandshakeWatch : public QObject
{
    Q_OBJECT
public:
    // A page's browser sends its handshake at once; a connection that sends
    // nothing for this long after its accept holds a descriptor for nobody.
    // The handshake of one that has sent something is waited for however long
    // it takes: the bridge's own busy GUI thread can delay reading it.
    static constexpr int kSilentMs = 10000;

    // server: the WebSocket server that reads the handshakes of the sockets
    // handed to follow(); nothing is taken over.
    explicit HandshakeWatch(QWebSocketServer* server, QObject* parent = nullptr);
    ~HandshakeWatch() override;

    // Hands a newly accepted socket to the server and follows it until its
    // upgrade or its end.
    void follow(QTcpSocket* socket);

    // Connections accepted whose upgrade has not happened yet.
    int count() const { return int(m_pending.size()); }

private:
    struct Pending
    {
        QString peer;
        // Runs from the accept until the first byte.
        std::unique_ptr<QTimer> silence;
        bool logged = false;
    };

    void bytesArrived(QTcpSocket* socket);
    void checkSilence(QTcpSocket* socket);
    void socketEnded(QTcpSocket* socket);
    void afterHandshakeStep(QTcpSocket* socket);
    void forget(QTcpSocket* socket);
    void logEnd(Pending& pending, const QString& reason);

    QWebSocketServer* m_server;
    std::unordered_map<QTcpSocket*, Pending> m_pending;
    // What the server said and did during the handshake step that runs right
    // before the next afterHandshakeStep.
    QString m_stepError;
    bool m_stepUpgraded = false;
};
