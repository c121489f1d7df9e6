// Shared pieces of the web bridge's tests: a WebSocket client that waits for
// each reply, the bridge's port read from its "started on port" log line, and
// the bridge host program started as a separate process.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QWebSocket>

#include <memory>

// Log lines of the bridge: zvdaemon_log.log in the brand's log directory.
QString bridgeLogPath();
// The lines of that file written by process pid.
QByteArray bridgeLogLines(qint64 pid);
// Waits until process pid has logged the port it listens on; 0 on timeout, or
// at once when it has logged that it could bind none.
quint16 waitForBridgePort(qint64 pid, int timeoutMs = 20000);

class BridgeClient
{
public:
    explicit BridgeClient(const QString& origin = QString());
    // Connects to the loopback port; false when the handshake fails.
    bool open(quint16 port, int timeoutMs = 10000);
    // Sends one text message and waits for the one reply; "<no reply>" when
    // none comes.
    QString request(const QString& message, int timeoutMs = 20000);
    // Waits until the bridge has closed the connection.
    bool waitClosed(int timeoutMs = 10000);
    QWebSocket& socket() { return m_socket; }

private:
    QWebSocket m_socket;
};

// The bridge host program (tests/webbridge/webbridge_host) in a process of its
// own, with ZVSIM_DIR and the other environment given; ended and reaped when
// the owner goes.
class BridgeHost
{
public:
    explicit BridgeHost(const QProcessEnvironment& env, const QStringList& prefix = {});
    ~BridgeHost();
    // Starts it and waits for its port; false when it does not come up.
    bool start(quint16 port = 51913);
    // SIGTERM, then waits for the end; the exit code (-1 when it crashed).
    int stop(int timeoutMs = 120000);
    quint16 port() const { return m_port; }
    // Still known after the end, for reading its log lines.
    qint64 pid() const { return m_pid; }
    QByteArray output() const { return m_output; }

private:
    QProcess m_process;
    QStringList m_prefix;
    quint16 m_port = 0;
    qint64 m_pid = 0;
    QByteArray m_output;
};
