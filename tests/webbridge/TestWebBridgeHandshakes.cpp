// Connections to the web bridge that end before their upgrade to a WebSocket:
// each leaves one log line that names its peer and why it ended, and none
// carries a byte of what the peer sent. The bridge runs in process; the peers
// are plain TCP sockets that send what a page, a port scan or a broken client
// would.
#include "BridgeTestSupport.h"
#include "LogDirGuard.h"
#include "WebBridgeHandshakes.h"
#include "ZVWebSocketServer.h"
#include "common_function.h"

#include <QDir>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
QByteArray upgradeRequest(quint16 port, const QByteArray& origin = QByteArray())
{
    QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n";
    if (!origin.isEmpty())
        request += "Origin: " + origin + "\r\n";
    return request + "\r\n";
}

// A header that never ends, far longer than any browser sends.
QByteArray endlessHeader()
{
    QByteArray header = "GET / HTTP/1.1\r\n";
    while (header.size() < 2 * 1024 * 1024)
        header += "X-Padding: secret-" + QByteArray(100, 'p') + "\r\n";
    return header;
}

// A plain socket with no event loop behind it: what it sends reaches the
// bridge at once, whatever the GUI thread is doing.
struct RawSocket
{
    int fd = -1;
    explicit RawSocket(int descriptor) : fd(descriptor) {}
    explicit RawSocket(quint16 port) : fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
};

// Sockets this process holds open.
int openSockets()
{
    int count = 0;
    const QString dir = "/proc/self/fd";
    for (const QString& fd : QDir(dir).entryList(QDir::System | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(dir + "/" + fd).contains("socket:"))
            ++count;
    return count;
}

// What a peer does before it stops.
enum class Peer
{
    ClosesSilent,       // connects and closes without a byte
    ClosesMidHeader,    // sends part of a header, then closes
    PlainGet,           // a whole HTTP request that asks for no upgrade
    EndlessHeader,      // a header that passes Qt's bound
    RefusedOrigin,      // an upgrade from a page that is not listed
    UpgradesThenCloses, // a page: upgrades, later closes (no line)
    // Send and reset the connection at once, before the bridge has accepted
    // it: a port scan, or a browser tab closed while it connects.
    ResetsMidHeader,     // part of a header
    ResetsAfterPlainGet, // a whole request that asks for no upgrade
    ResetsRefusedOrigin, // an upgrade from a page that is not listed
};
} // namespace
Q_DECLARE_METATYPE(Peer)

class TestWebBridgeHandshakes : public QObject
{
    Q_OBJECT

private:
    LogDirGuard m_logDir;
    QTemporaryDir m_configDir;
    std::unique_ptr<ZVWebSocketServer> m_bridge;
    quint16 m_port = 0;

    static QByteArray ownLog() { return bridgeLogLines(QCoreApplication::applicationPid()); }

    // The "ended during its handshake" lines of the peer at localPort.
    static QStringList endLines(quint16 localPort)
    {
        const QRegularExpression line(
            QString("Connection from 127\\.0\\.0\\.1:%1 ended during its handshake: (.*)$")
                .arg(localPort));
        QStringList reasons;
        for (const QByteArray& l : ownLog().split('\n'))
        {
            const QRegularExpressionMatch m = line.match(QString::fromUtf8(l));
            if (m.hasMatch())
                reasons << m.captured(1);
        }
        return reasons;
    }

    // Sends the bytes and resets the connection (no FIN): the bridge learns
    // of both in the same pass, when it accepts. The local port it used.
    quint16 sendAndReset(const QByteArray& bytes)
    {
        RawSocket raw(m_port);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        const linger reset{1, 0};
        if (raw.fd < 0 || getsockname(raw.fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            ::send(raw.fd, bytes.constData(), size_t(bytes.size()), 0) != ssize_t(bytes.size()) ||
            setsockopt(raw.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0)
            return 0;
        return ntohs(local.sin_port);
    }

    // Acts as the peer; the local port it used.
    quint16 act(Peer peer)
    {
        switch (peer)
        {
        case Peer::ResetsMidHeader:
            return sendAndReset("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        case Peer::ResetsAfterPlainGet:
            return sendAndReset("GET /secret HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        case Peer::ResetsRefusedOrigin:
            return sendAndReset(upgradeRequest(m_port, "https://evil.example"));
        default:
            break;
        }
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket->waitForConnected(10000))
            return 0;
        const quint16 local = socket->localPort();
        switch (peer)
        {
        case Peer::ClosesSilent:
            break;
        case Peer::ClosesMidHeader:
            socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            break;
        case Peer::PlainGet:
            socket->write("GET /secret HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            break;
        case Peer::EndlessHeader:
            socket->write(endlessHeader());
            break;
        case Peer::RefusedOrigin:
            socket->write(upgradeRequest(m_port, "https://evil.example"));
            break;
        case Peer::ResetsMidHeader:
        case Peer::ResetsAfterPlainGet:
        case Peer::ResetsRefusedOrigin:
            break;
        case Peer::UpgradesThenCloses:
        {
            BridgeClient page;
            if (!page.open(m_port) ||
                page.request("GetCertType#&1") != QStringLiteral("GetCertType&&1"))
                return 0;
            const quint16 pageLocal = page.socket().localPort();
            page.socket().close();
            return page.waitClosed() ? pageLocal : 0;
        }
        }
        // The bridge closes a refused connection; a peer that waits for that
        // leaves the close to it.
        if (peer == Peer::ClosesSilent || peer == Peer::ClosesMidHeader)
        {
            socket->flush();
            socket->close();
        }
        else
        {
            (void)QTest::qWaitFor(
                [&]()
                {
                    socket->readAll();
                    return socket->state() == QAbstractSocket::UnconnectedState;
                },
                20000);
        }
        m_sockets.push_back(std::move(socket));
        return local;
    }
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;

private slots:
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        QFile f(m_configDir.path() + "/Config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[UkeyManage]\nWebBridgeAllowedOrigins=http://127.0.0.1:51980\n");
        f.close();
        snprintf(g_szConfigFilePath, sizeof g_szConfigFilePath, "%s",
                 QFile::encodeName(f.fileName()).constData());
    }
    void init()
    {
        QVERIFY(m_logDir.create());
        m_bridge.reset(new ZVWebSocketServer(51913));
        m_port = waitForBridgePort(QCoreApplication::applicationPid());
        QVERIFY(m_port != 0);
    }
    void cleanup()
    {
        m_bridge.reset();
        m_sockets.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_logDir.clear();
    }

    // Each connection that ends before its upgrade is logged once, with its
    // peer and its reason, also when several end the same way one after
    // another (Qt itself reports a reason only when it changes); a connection
    // that upgraded is not.
    void endBeforeUpgradeLoggedOnce_data()
    {
        QTest::addColumn<QList<Peer>>("peers");
        // The reason each peer's line gives, in the order of the peers; empty
        // for no line.
        QTest::addColumn<QStringList>("reasons");
        QTest::newRow("closed silent")
            << QList<Peer>{Peer::ClosesSilent} << QStringList{"closed by the peer"};
        QTest::newRow("closed in the middle of its header")
            << QList<Peer>{Peer::ClosesMidHeader} << QStringList{"closed by the peer"};
        QTest::newRow("plain GETs")
            << QList<Peer>{Peer::PlainGet, Peer::PlainGet} << QStringList{"refused", "refused"};
        QTest::newRow("endless headers, then plain GETs")
            << QList<Peer>{Peer::EndlessHeader, Peer::EndlessHeader, Peer::PlainGet, Peer::PlainGet}
            << QStringList{"refused (Header is too large.)",
                           "refused without a new reason (the last: Header is too large.)",
                           "refused without a new reason (the last: Header is too large.)",
                           "refused without a new reason (the last: Header is too large.)"};
        QTest::newRow("refused origin, then closed silent")
            << QList<Peer>{Peer::RefusedOrigin, Peer::ClosesSilent}
            << QStringList{"refused (Access forbidden.)", "closed by the peer"};
        QTest::newRow("upgraded page") << QList<Peer>{Peer::UpgradesThenCloses} << QStringList{""};
        // Reset before the accept: the peer is named all the same, and a
        // refusal followed by the reset is one line.
        QTest::newRow("reset in the middle of its header")
            << QList<Peer>{Peer::ResetsMidHeader} << QStringList{"closed by the peer"};
        QTest::newRow("plain GET, then reset")
            << QList<Peer>{Peer::ResetsAfterPlainGet} << QStringList{"refused"};
        QTest::newRow("refused origin, then reset")
            << QList<Peer>{Peer::ResetsRefusedOrigin} << QStringList{"refused (Access forbidden.)"};
        QTest::newRow("refused origins, reset and not")
            << QList<Peer>{Peer::ResetsRefusedOrigin, Peer::RefusedOrigin,
                           Peer::ResetsRefusedOrigin}
            << QStringList{"refused (Access forbidden.)",
                           "refused without a new reason (the last: Access forbidden.)",
                           "refused without a new reason (the last: Access forbidden.)"};
    }
    void endBeforeUpgradeLoggedOnce()
    {
        QFETCH(QList<Peer>, peers);
        QFETCH(QStringList, reasons);
        std::vector<quint16> ports;
        for (Peer peer : peers)
        {
            ports.push_back(act(peer));
            QVERIFY(ports.back() != 0);
        }
        const auto logged = [&]()
        {
            for (size_t i = 0; i < ports.size(); ++i)
                if (!reasons[int(i)].isEmpty() && endLines(ports[i]).isEmpty())
                    return false;
            return true;
        };
        QVERIFY2(QTest::qWaitFor(logged, 20000), ownLog().constData());
        // A page served after them: the bridge's event loop has gone on past
        // every one of their ends, so a second line would be there by now.
        BridgeClient after;
        QVERIFY(after.open(m_port));
        QCOMPARE(after.request("GetCertType#&1"), QString("GetCertType&&1"));
        for (size_t i = 0; i < ports.size(); ++i)
        {
            const QStringList lines = endLines(ports[i]);
            QCOMPARE(lines,
                     reasons[int(i)].isEmpty() ? QStringList() : QStringList{reasons[int(i)]});
        }
        // None of what the peers sent.
        QVERIFY(!ownLog().contains("secret"));
    }
    // The bridge goes (the key manager quits) while connections are in every
    // state: before their upgrade, upgraded, and let go by Finalize but not
    // deleted yet. Each socket goes once, with nothing of it used after.
    void destroyedWithConnectionsInEveryState()
    {
        const RawSocket waiting(m_port);
        QVERIFY(waiting.fd >= 0);
        BridgeClient open, finalized;
        QVERIFY(open.open(m_port));
        QVERIFY(finalized.open(m_port));
        QCOMPARE(open.request("GetCertType#&1"), QString("GetCertType&&1"));
        QCOMPARE(finalized.request("Finalize"), QString("Finalize&&0"));
        m_bridge.reset();
        QVERIFY(open.waitClosed());
        QVERIFY(finalized.waitClosed());
        const timeval bound{10, 0};
        QVERIFY(setsockopt(waiting.fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) == 0);
        char byte;
        QCOMPARE(::recv(waiting.fd, &byte, 1, 0), ssize_t(0));
    }

    // A page's handshake that reaches the kernel while the GUI thread is busy
    // with something else, in the very pass of the event loop in which the
    // page's time for a first byte runs out: the bytes are there, unread, and
    // the page is served.
    void handshakeUnreadWhenItsTimeRunsOutServed()
    {
        const int before = openSockets();
        const RawSocket page(m_port);
        QVERIFY(page.fd >= 0);
        // Accepted: the bridge holds the other end.
        QVERIFY(QTest::qWaitFor([&]() { return openSockets() == before + 2; }, 10000));

        // Something else that is ready in the same pass: the page's handshake
        // comes while it is handled, after the pass has looked for ready
        // sockets and before it runs the timers that are due.
        int pair[2];
        QVERIFY(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
        const RawSocket other(pair[0]), otherEnd(pair[1]);
        QSocketNotifier ready(other.fd, QSocketNotifier::Read);
        const QByteArray request = upgradeRequest(m_port);
        connect(&ready, &QSocketNotifier::activated, this,
                [&]()
                {
                    ready.setEnabled(false);
                    (void)::send(page.fd, request.constData(), size_t(request.size()), 0);
                });
        QVERIFY(::write(otherEnd.fd, "x", 1) == 1);
        // The GUI thread busy past the page's time.
        QTest::qSleep(HandshakeWatch::kSilentMs * 11 / 10);

        QByteArray answer;
        const auto answered = [&]()
        {
            char buf[256];
            const ssize_t n = ::recv(page.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                answer.append(buf, int(n));
            return answer.contains("\r\n") || n == 0;
        };
        (void)QTest::qWaitFor(answered, 10000);
        QCOMPARE(answer.left(answer.indexOf("\r\n")),
                 QByteArray("HTTP/1.1 101 Switching Protocols"));
    }
};

QTEST_GUILESS_MAIN(TestWebBridgeHandshakes)
#include "TestWebBridgeHandshakes.moc"
