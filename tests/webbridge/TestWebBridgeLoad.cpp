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
#include "SimTestSupport.h"

#include <QtTest>

#include <vector>

namespace
{
constexpr int kConnections = 200;
constexpr int kRequests = 100;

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
    // replies checked; false on any fault.
    bool round(quint16 port, QString& fault)
    {
        std::vector<std::unique_ptr<QWebSocket>> sockets;
        std::vector<int> answered(kConnections, 0);
        int connected = 0, done = 0;
        for (int c = 0; c < kConnections; ++c)
        {
            sockets.emplace_back(new QWebSocket);
            QWebSocket* s = sockets.back().get();
            connect(s, &QWebSocket::connected, this,
                    [s, c, &connected]()
                    {
                        ++connected;
                        s->sendTextMessage("Initialize");
                        for (int i = 0; i < kRequests; ++i)
                            s->sendTextMessage(kMix[(c + i) % kMixSize].request);
                    });
            connect(s, &QWebSocket::textMessageReceived, this,
                    [c, &answered, &done, &fault](const QString& reply)
                    {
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
        const bool finished =
            QTest::qWaitFor([&]() { return done == kConnections || !fault.isEmpty(); }, 600000);
        if (fault.isEmpty() && !finished)
            fault = QString("%1 of %2 connections answered in full (%3 connected)")
                        .arg(done)
                        .arg(kConnections)
                        .arg(connected);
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
        return fault.isEmpty();
    }

private slots:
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
            QVERIFY2(round(host.port(), fault), qPrintable(fault));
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
