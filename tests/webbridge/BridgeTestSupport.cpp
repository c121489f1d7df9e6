/*
 * Helpers that drive the web bridge from outside and read back what it did. The log helpers pick
 * one process's lines out of the shared daemon log and poll them for the "started on port" line.
 * BridgeClient puts a signal spy on its QWebSocket for each call, so that each call waits for its
 * own event or reply. BridgeHost runs the host program through QProcess, keeps its pid, and finds
 * its port through the same log scan. stop sends SIGTERM to the pid and falls back to a kill when
 * the wait runs out.
 */
#include "BridgeTestSupport.h"

#include "ZVLog.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <signal.h>

QString bridgeLogPath()
{
    // Built again on each call, so it follows whatever directory ZVLog reports at that moment.
    return QString::fromLocal8Bit(ZVLog::directory()) + "/zvdaemon_log.log";
}

QByteArray bridgeLogLines(qint64 pid)
{
    QFile file(bridgeLogPath());
    // A missing or unreadable log gives no lines, which waitForBridgePort treats as not started
    // yet.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // For pid 42 the marker is "Process(42)_", which a line of pid 4242 ("Process(4242)_") does
    // not contain, so another process's lines never count.
    const QByteArray marker = "Process(" + QByteArray::number(pid) + ")_";
    QByteArray own;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.contains(marker))
            own += line + '\n';
    return own;
}

quint16 waitForBridgePort(qint64 pid, int timeoutMs)
{
    // Static, so the pattern is compiled once for every call; match() takes the first such line
    // among the process's lines.
    static const QRegularExpression started("WebSocket server started on port:(\\d+)");
    quint16 port = 0;
    bool noPort = false;
    (void)QTest::qWaitFor(
        [&]()
        {
            const QByteArray lines = bridgeLogLines(pid);
            const QRegularExpressionMatch m = started.match(QString::fromUtf8(lines));
            if (m.hasMatch())
                port = static_cast<quint16>(m.captured(1).toUInt());
            // Checked on each pass, so a failure to bind ends the wait at once instead of after
            // timeoutMs.
            noPort = lines.contains("Failed to start WebSocket server on any port in range");
            return port != 0 || noPort;
        },
        timeoutMs);
    // Said at once, not as a wait that ran out: a test that runs beside
    // another user of the bridge's ports fails here.
    if (noPort)
        qWarning("The bridge could bind none of its ports: another program holds all five");
    return port;
}

BridgeClient::BridgeClient(const QString& origin) : m_socket(origin) {}

bool BridgeClient::open(quint16 port, int timeoutMs)
{
    // The spies exist before open(), so a signal sent during the call is still counted; the wait
    // ends on either signal, and a refused handshake returns false without waiting out the
    // timeout.
    QSignalSpy connected(&m_socket, &QWebSocket::connected);
    QSignalSpy disconnected(&m_socket, &QWebSocket::disconnected);
    m_socket.open(QUrl(QString("ws://127.0.0.1:%1").arg(port)));
    (void)QTest::qWaitFor([&]() { return !connected.isEmpty() || !disconnected.isEmpty(); },
                          timeoutMs);
    return !connected.isEmpty();
}

QString BridgeClient::request(const QString& message, int timeoutMs)
{
    // Made before sending, so a fast reply is not missed; only the first reply is returned.
    QSignalSpy received(&m_socket, &QWebSocket::textMessageReceived);
    m_socket.sendTextMessage(message);
    if (!received.wait(timeoutMs))
        return QStringLiteral("<no reply>");
    return received.first().first().toString();
}

bool BridgeClient::waitClosed(int timeoutMs)
{
    // A disconnect that happened earlier would never reach a new spy, so an already closed socket
    // counts as closed.
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return true;
    QSignalSpy disconnected(&m_socket, &QWebSocket::disconnected);
    return disconnected.wait(timeoutMs) || m_socket.state() == QAbstractSocket::UnconnectedState;
}

BridgeHost::BridgeHost(const QProcessEnvironment& env, const QStringList& prefix) : m_prefix(prefix)
{
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

BridgeHost::~BridgeHost()
{
    // A test that returns early on a failed check still gets its host ended and reaped.
    if (m_process.state() != QProcess::NotRunning)
        stop();
}

bool BridgeHost::start(quint16 port)
{
    // The prefix comes first: prefix {"env", "X=1"} runs "env" with "X=1", the host path and
    // "51913"; with no prefix the host path is the program.
    QStringList args = m_prefix;
    args << WEBBRIDGE_HOST_PATH << QString::number(port);
    const QString program = args.takeFirst();
    m_process.start(program, args);
    if (!m_process.waitForStarted(10000))
        return false;
    // Kept after the process ends, so its log lines can still be read.
    m_pid = m_process.processId();
    m_port = waitForBridgePort(m_pid, 60000);
    return m_port != 0;
}

int BridgeHost::stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    // Already ended: the recorded result is given back and no signal is sent.
    kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(timeoutMs))
    {
        // The wait ran out: SIGKILL, then the process is reaped; -1 whatever it would have
        // returned.
        m_process.kill();
        m_process.waitForFinished(10000);
        m_output += m_process.readAll();
        return -1;
    }
    // Output is collected only here, so output() is empty until stop has run.
    m_output += m_process.readAll();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}
