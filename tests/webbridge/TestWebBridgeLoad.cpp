// The bridge under load on loopback, in its own process as in the key
// manager: 200 connections at once, each sending 100 requests without waiting,
// every reply in the order of its requests, for ten rounds; the bridge's
// resident memory must not grow from round to round and it must end cleanly.
//
// ZV_LOAD_ROUNDS changes the number of rounds; ZV_LOAD_HOST_PREFIX runs the
// bridge under a checker, e.g. "valgrind --leak-check=full --error-exitcode=9"
// (the bridge's exit code then carries the checker's verdict).
#include "BridgeTestSupport.h"
#include "LogDirGuard.h"
#include "ProcessCpu.h"
#include "SimTestSupport.h"

#include <QDir>
#include <QTcpSocket>
#include <QtTest>

#include <vector>

#include <signal.h>
#include <unistd.h>

namespace
{
constexpr int kConnections = 200;
constexpr int kRequests = 100;
// A round in which no connection is made and no reply comes for this long
// has stalled (a busy machine under AddressSanitizer still answers several
// requests a second).
constexpr int kStallMs = 30000;

// Requests of the load and the beginning of each one's reply: every reply
// starts with its command's name, so the order shows.
struct Exchange
{
    const char* request;
    const char* reply;
};
const Exchange kMix[] = {
    {"GetCertType#&1", "GetCertType&&1"},
    {"GetCntlVersion", "GetCntlVersion&&1.0"},
    {"GetCertSN#&1&#end", "GetCertSN&&56567A13B688349AB317204B83991F8DD425A62A"},
    {"Hello", ""},
    {"GetSN", "GetSN&&"},
    {"VerifyUserPin#&1", "VerifyUserPin&&参数格式不正确"},
};
constexpr int kMixSize = sizeof kMix / sizeof kMix[0];

// CPU time of the bridge's process (its GUI thread does the work), in
// milliseconds.
qint64 processCpuMs(qint64 pid)
{
    return processCpuTicks(pid) * 1000 / sysconf(_SC_CLK_TCK);
}

// Sockets the process holds open (the listening one and every connection).
int openSockets(qint64 pid)
{
    const QString dir = QString("/proc/%1/fd").arg(pid);
    int count = 0;
    for (const QString& fd : QDir(dir).entryList(QDir::System | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(dir + "/" + fd).contains("socket:"))
            ++count;
    return count;
}

// Stops a process for the life of the guard.
class Stopped
{
public:
    explicit Stopped(qint64 pid) : m_pid(pid_t(pid)) { kill(m_pid, SIGSTOP); }
    ~Stopped() { kill(m_pid, SIGCONT); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;

private:
    pid_t m_pid;
};

qint64 residentKiB(qint64 pid)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}
} // namespace

class TestWebBridgeLoad : public QObject
{
    Q_OBJECT

private:
    LogDirGuard m_logDir;

    // One round: all connections open, all requests sent at once, all
    // replies checked; false on any fault. A connection that ends before its
    // last reply, or a round in which nothing moves for kStallMs, is a fault
    // that names the connections still waiting and what each one waits for.
    bool round(quint16 port, QString& fault)
    {
        std::vector<std::unique_ptr<QWebSocket>> sockets;
        std::vector<int> answered(kConnections, 0);
        std::vector<bool> opened(kConnections, false);
        int connected = 0, done = 0;
        // Bumped by every connection made and every reply: the round's
        // progress, which the wait below watches.
        int events = 0;
        bool closing = false;
        const auto waitingFor = [&](int c)
        {
            const QWebSocket* s = sockets[size_t(c)].get();
            QString what = !opened[size_t(c)] ? QString("its handshake")
                           : answered[size_t(c)] == 0
                               ? QString("the reply to Initialize")
                               : QString("the reply to request %1 (%2)")
                                     .arg(answered[size_t(c)])
                                     .arg(kMix[(c + answered[size_t(c)] - 1) % kMixSize].request);
            what += QString(", socket state %1").arg(int(s->state()));
            if (s->error() != QAbstractSocket::UnknownSocketError)
                what += ", " + s->errorString();
            return QString("connection %1 waits for %2").arg(c).arg(what);
        };
        for (int c = 0; c < kConnections; ++c)
        {
            sockets.emplace_back(new QWebSocket);
            QWebSocket* s = sockets.back().get();
            connect(s, &QWebSocket::connected, this,
                    [s, c, &connected, &opened, &events]()
                    {
                        ++connected;
                        ++events;
                        opened[size_t(c)] = true;
                        s->sendTextMessage("Initialize");
                        for (int i = 0; i < kRequests; ++i)
                            s->sendTextMessage(kMix[(c + i) % kMixSize].request);
                    });
            connect(s, &QWebSocket::disconnected, this,
                    [c, &answered, &closing, &fault, &waitingFor]()
                    {
                        if (!closing && answered[size_t(c)] <= kRequests && fault.isEmpty())
                            fault = "closed before its last reply: " + waitingFor(c);
                    });
            connect(s, &QWebSocket::textMessageReceived, this,
                    [c, &answered, &done, &events, &fault](const QString& reply)
                    {
                        ++events;
                        const int i = answered[size_t(c)]++;
                        if (i == 0)
                        {
                            if (reply != "Initialize&&" && fault.isEmpty())
                                fault = "connection " + QString::number(c) + ": " + reply;
                            return;
                        }
                        const QString expected =
                            QString::fromUtf8(kMix[(c + i - 1) % kMixSize].reply);
                        const bool ok = expected.isEmpty() || expected == "GetSN&&"
                                            ? reply.startsWith(expected) &&
                                                  (expected.isEmpty() == reply.isEmpty())
                                            : reply == expected;
                        if (!ok && fault.isEmpty())
                            fault = QString("connection %1 reply %2: %3 (expected %4)")
                                        .arg(c)
                                        .arg(i)
                                        .arg(reply, expected);
                        if (i == kRequests)
                            ++done;
                    });
            s->open(QUrl(QString("ws://127.0.0.1:%1").arg(port)));
        }
        const auto finished = [&]() { return done == kConnections || !fault.isEmpty(); };
        while (!finished())
        {
            const int seen = events;
            if (QTest::qWaitFor([&]() { return finished() || events != seen; }, kStallMs))
                continue;
            fault = QString("nothing moved for %1 s: %2 of %3 connections answered in full "
                            "(%4 connected)")
                        .arg(kStallMs / 1000)
                        .arg(done)
                        .arg(kConnections)
                        .arg(connected);
            int listed = 0;
            for (int c = 0; c < kConnections && listed < 5; ++c)
                if (answered[size_t(c)] <= kRequests)
                {
                    fault += "; " + waitingFor(c);
                    ++listed;
                }
        }
        closing = true;
        for (auto& s : sockets)
            s->close();
        (void)QTest::qWaitFor(
            [&]()
            {
                for (auto& s : sockets)
                    if (s->state() != QAbstractSocket::UnconnectedState)
                        return false;
                return true;
            },
            30000);
        // The handlers refer to this frame's variables, which go before the
        // sockets do.
        for (auto& s : sockets)
            s->disconnect(this);
        return fault.isEmpty();
    }

    // Sends message in frames of frameSize bytes and waits until the
    // connection is closed. (The close code the client sees says little: the
    // bridge drops what it has not read, so the close frame may be lost in
    // the reset. The bridge's log line says why it closed.)
    static bool sendUntilClosed(quint16 port, const QString& message, quint64 frameSize)
    {
        QWebSocket socket;
        socket.setOutgoingFrameSize(frameSize);
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
        socket.open(QUrl(QString("ws://127.0.0.1:%1").arg(port)));
        if (!connected.wait(30000))
            return false;
        socket.sendTextMessage(message);
        return !disconnected.isEmpty() || disconnected.wait(30000);
    }

    // Starts count TCP connections that send nothing; connected counts those
    // made.
    std::vector<std::unique_ptr<QTcpSocket>> connectSilent(quint16 port, int count, int& connected)
    {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int c = 0; c < count; ++c)
        {
            sockets.emplace_back(new QTcpSocket);
            connect(sockets.back().get(), &QTcpSocket::connected, this,
                    [&connected]() { ++connected; });
            sockets.back()->connectToHost(QHostAddress::LocalHost, port);
        }
        return sockets;
    }

    // Waits until the bridge has logged count connections closed at the
    // message bound.
    static bool waitForTooBigLines(qint64 pid, int count)
    {
        const auto lines = [pid]() { return bridgeLogLines(pid).count("passed 65536 bytes"); };
        (void)QTest::qWaitFor([&]() { return lines() >= count; }, 30000);
        return lines() == count;
    }

private slots:
    // A message far beyond any request costs the bridge neither memory nor
    // the GUI thread's time: its connection is closed at the bound ("message
    // too big", logged once), whether it comes as one frame or in many, and
    // the bridge serves on.
    void oversizedMessageClosedAtTheBound_data()
    {
        QTest::addColumn<int>("megabytes");
        QTest::addColumn<quint64>("frameSize");
        // Qt's default outgoing frames are 512 KiB, so these pass the message
        // bound only after many frames; one frame of the whole message passes
        // the frame bound at once.
        QTest::newRow("64 MiB in one frame") << 64 << quint64(64) * 1024 * 1024 + 16;
        QTest::newRow("64 MiB in frames of 16 KiB") << 64 << quint64(16) * 1024;
        QTest::newRow("just over the bound in frames of 1 KiB") << 0 << quint64(1024);
    }
    void oversizedMessageClosedAtTheBound()
    {
        QFETCH(int, megabytes);
        QFETCH(quint64, frameSize);
        QVERIFY(m_logDir.create());
        BridgeHost host(QProcessEnvironment::systemEnvironment());
        QVERIFY(host.start());

        // What a page sends is untouched by the bound: the largest message
        // still allowed gets its answer.
        const int bound = 64 * 1024;
        QString largest = "GetCertType#&";
        largest += QString(bound - largest.size(), QChar('9'));
        {
            BridgeClient client;
            QVERIFY(client.open(host.port()));
            QCOMPARE(client.request(largest), QString("GetCertType&&1"));
            QCOMPARE(client.request("GetCertType#&1"), QString("GetCertType&&1"));
        }
        // A first close at the bound, so that what the path allocates once
        // is not counted.
        QVERIFY(sendUntilClosed(host.port(), largest + "9", 1024));
        QVERIFY(waitForTooBigLines(host.pid(), 1));

        // GetCertType#&9#&9#&... : a split into every part would cost the most.
        QString message = "GetCertType#&";
        const int total = megabytes > 0 ? megabytes * 1024 * 1024 : bound + 1;
        message.reserve(total);
        while (message.size() < total)
            message += QStringLiteral("9#&");
        message.truncate(total);
        const qint64 rssBefore = residentKiB(host.pid());
        const qint64 cpuBefore = processCpuMs(host.pid());
        QVERIFY(sendUntilClosed(host.port(), message, frameSize));
        QVERIFY(waitForTooBigLines(host.pid(), 2));
        const qint64 rssGrowth = residentKiB(host.pid()) - rssBefore;
        const qint64 cpuMs = processCpuMs(host.pid()) - cpuBefore;
        message.clear();
        qInfo("%d MiB message: bridge resident size %+lld KiB, CPU %lld ms", megabytes,
              static_cast<long long>(rssGrowth), static_cast<long long>(cpuMs));
#ifndef __SANITIZE_ADDRESS__
        // (AddressSanitizer's shadow and quarantine make both figures its own.)
        QVERIFY2(rssGrowth < 1024, qPrintable(QString("%1 KiB").arg(rssGrowth)));
        QVERIFY2(cpuMs < 50, qPrintable(QString("%1 ms").arg(cpuMs)));
#endif

        BridgeClient after;
        QVERIFY(after.open(host.port()));
        QCOMPARE(after.request("GetCertType#&1"), QString("GetCertType&&1"));
        QCOMPARE(host.stop(), 0);
        // One line for each connection closed at the bound, none for others.
        QCOMPARE(bridgeLogLines(host.pid()).count("passed 65536 bytes"), 2);
    }

    // With the process's descriptors used up by connections, the bridge stops
    // accepting instead of trying again and again (an idle bridge then costs
    // no CPU), says so once, and serves a new page as soon as one leaves.
    void descriptorLimitPausesAccepting()
    {
        constexpr int kClients = 250;
        QVERIFY(m_logDir.create());
        BridgeHost host(QProcessEnvironment::systemEnvironment(),
                        {"prlimit", "--nofile=256", "--"});
        QVERIFY(host.start());
        const int listening = openSockets(host.pid());

        std::vector<std::unique_ptr<QWebSocket>> clients;
        int connected = 0;
        QWebSocket* latest = nullptr;
        for (int c = 0; c < kClients; ++c)
        {
            clients.emplace_back(new QWebSocket);
            QWebSocket* s = clients.back().get();
            connect(s, &QWebSocket::connected, this,
                    [s, &connected, &latest]()
                    {
                        ++connected;
                        latest = s;
                    });
            s->open(QUrl(QString("ws://127.0.0.1:%1").arg(host.port())));
        }
        // Connections the bridge has taken, whether their handshake is done
        // or not.
        const auto accepted = [&]() { return openSockets(host.pid()) - listening; };
        const auto pausedLines = [&host]()
        { return int(bridgeLogLines(host.pid()).count("Stopped accepting connections")); };
        // Every connection the bridge took has its handshake done, and it has
        // run out of descriptors for the rest.
        QVERIFY(QTest::qWaitFor([&]() { return pausedLines() == 1 && connected == accepted(); },
                                30000));
        QVERIFY2(connected < kClients, qPrintable(QString::number(connected)));
        const int before = connected;

        const qint64 cpuBefore = processCpuMs(host.pid());
        QElapsedTimer idle;
        idle.start();
        // The clients that wait keep the listening socket readable the whole
        // time; a bridge that keeps trying uses a whole core meanwhile.
        (void)QTest::qWaitFor([]() { return false; }, 2000);
        const qint64 cpuMs = processCpuMs(host.pid()) - cpuBefore;
        qInfo("%d of %d clients connected; idle bridge: %lld ms of CPU in %lld ms", before,
              kClients, static_cast<long long>(cpuMs), static_cast<long long>(idle.elapsed()));
        QVERIFY2(cpuMs <= 50, qPrintable(QString("%1 ms").arg(cpuMs)));

        const auto request = [](QWebSocket* socket, const QString& message)
        {
            QSignalSpy reply(socket, &QWebSocket::textMessageReceived);
            socket->sendTextMessage(message);
            return reply.wait(30000) ? reply.first().first().toString() : QString("<no reply>");
        };
        // The descriptors kept back serve the pages that are in: loading the
        // SKF library takes some.
        QCOMPARE(request(latest, "Initialize"), QString("Initialize&&"));

        // One page leaves: a waiting one is taken and served.
        QWebSocket* leaving = latest;
        leaving->close();
        QVERIFY(QTest::qWaitFor([&]() { return connected == before + 1; }, 30000));
        QVERIFY(latest != leaving);
        QCOMPARE(request(latest, "GetCertType#&1"), QString("GetCertType&&1"));

        for (auto& s : clients)
            s->abort();
        QCOMPARE(host.stop(), 0);
    }

    // A burst of pages that arrives while the bridge's thread is busy waits
    // in the listening socket's queue until the bridge accepts again; what
    // does not fit there the kernel drops, and a page sees its connection
    // end before its handshake.
    void burstWaitsWhileTheBridgeIsBusy()
    {
        constexpr int kBurst = 300;
        QVERIFY(m_logDir.create());
        BridgeHost host(QProcessEnvironment::systemEnvironment());
        QVERIFY(host.start());
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        int connected = 0;
        {
            // Stopped, the bridge accepts nothing, as when its GUI thread is
            // busy with a slow request.
            const Stopped busy(host.pid());
            sockets = connectSilent(host.port(), kBurst, connected);
            // On loopback a connection the queue holds is made at once; one
            // that finds the queue full waits for the next try of its SYN.
            (void)QTest::qWaitFor([&]() { return connected == kBurst; }, 5000);
        }
        qInfo("%d of %d connections made while the bridge was stopped", connected, kBurst);
        QCOMPARE(connected, kBurst);
        BridgeClient page;
        QVERIFY(page.open(host.port()));
        QCOMPARE(page.request("GetCertType#&1"), QString("GetCertType&&1"));
        for (auto& s : sockets)
            s->abort();
        QCOMPARE(host.stop(), 0);
    }

    // Connections that never send a byte, as many as the descriptors allow,
    // keep no page out: each is closed some seconds after its accept, and a
    // page that waits behind them is served.
    void silentConnectionsLetPagesIn()
    {
        constexpr int kSilent = 240;
        QVERIFY(m_logDir.create());
        BridgeHost host(QProcessEnvironment::systemEnvironment(),
                        {"prlimit", "--nofile=256", "--"});
        QVERIFY(host.start());
        int connected = 0;
        const std::vector<std::unique_ptr<QTcpSocket>> silent =
            connectSilent(host.port(), kSilent, connected);
        QVERIFY(QTest::qWaitFor([&]() { return connected == kSilent; }, 30000));
        // The bridge holds all the silent ones it can and accepts no more.
        QVERIFY(QTest::qWaitFor(
            [&]() { return bridgeLogLines(host.pid()).contains("Stopped accepting connections"); },
            30000));

        QElapsedTimer waited;
        waited.start();
        BridgeClient page;
        QVERIFY(page.open(host.port(), 15000));
        QCOMPARE(page.request("GetCertType#&1", 5000), QString("GetCertType&&1"));
        qInfo("a page behind %d silent connections served in %lld ms", kSilent,
              static_cast<long long>(waited.elapsed()));
        QVERIFY(waited.elapsed() < 15000);
        QVERIFY(
            bridgeLogLines(host.pid()).contains("ended during its handshake: no byte for 10 s"));
        for (auto& s : silent)
            s->abort();
        QCOMPARE(host.stop(), 0);
    }

    void manyConnectionsInOrderWithoutGrowth()
    {
        const int rounds = qEnvironmentVariableIsSet("ZV_LOAD_ROUNDS")
                               ? qEnvironmentVariableIntValue("ZV_LOAD_ROUNDS")
                               : 10;
        SimDir sim;
        SimKeySpec key = keySpec("SIMKEY-LOAD");
        key.containers = {
            {"RSA-CON", 1, fixtureCert("rsa_sign.der"), fixtureCert("rsa_enc.der"), 2}};
        QVERIFY(!key.containers[0].signDer.isEmpty());
        sim.writeKey("load", key);
        QVERIFY(m_logDir.create());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZVSIM_DIR", sim.path());
        const QStringList prefix =
            qEnvironmentVariable("ZV_LOAD_HOST_PREFIX").split(' ', Qt::SkipEmptyParts);
        BridgeHost host(env, prefix);
        QVERIFY(host.start());

        std::vector<qint64> rss;
        for (int r = 0; r < rounds; ++r)
        {
            QElapsedTimer t;
            t.start();
            QString fault;
            if (!round(host.port(), fault))
            {
                // A connection the bridge closed during its handshake: its
                // log says why.
                for (const QByteArray& line : bridgeLogLines(host.pid()).split('\n'))
                    if (line.contains("during its handshake"))
                        fault += "; bridge: " + QString::fromUtf8(line);
                QFAIL(qPrintable(fault));
            }
            rss.push_back(residentKiB(host.pid()));
            qInfo("round %d: %lld ms, bridge resident %lld KiB", r + 1,
                  static_cast<long long>(t.elapsed()), static_cast<long long>(rss.back()));
        }
        // The first rounds fill the allocator's pools (their growth shrinks
        // from round to round); after them the bridge keeps nothing per
        // connection or request: 4 MiB over five rounds would be 40 bytes
        // for each of their 100000 requests. (A 2 MiB bound was met by the
        // pools' last growth once in some twenty runs on a busy machine.)
#ifndef __SANITIZE_ADDRESS__
        // (Under AddressSanitizer freed memory waits in its quarantine and the
        // resident size says nothing; LeakSanitizer judges the bridge's end.)
        if (rounds >= 10)
            QVERIFY2(rss.back() <= rss[4] + 4096,
                     qPrintable(QString("resident %1 KiB after round 5, %2 KiB at the end")
                                    .arg(rss[4])
                                    .arg(rss.back())));
#endif
        QCOMPARE(host.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWebBridgeLoad)
#include "TestWebBridgeLoad.moc"
