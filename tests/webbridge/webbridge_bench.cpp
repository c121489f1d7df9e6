// Round trips of one page's requests to the bridge on loopback: requests per
// second and the 50th and 99th percentile of the latency, for GetCntlVersion
// (configuration only) and GetCertSN (a whole certificate lookup on the
// simulated key). A measurement, not a test: run it by hand, e.g.
//   scripts/isolate.sh build/tests/webbridge/webbridge_bench [count]
// It starts the bridge host on a key of its own, with the log directory
// present (as on a machine where logging is switched on) and then absent.
#include "BridgeTestSupport.h"
#include "LogDirGuard.h"
#include "SimTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
struct Result
{
    double perSecond = 0;
    double p50Us = 0;
    double p99Us = 0;
};

Result measure(QWebSocket& socket, const QString& request, int count)
{
    std::vector<qint64> latencies;
    latencies.reserve(size_t(count));
    QElapsedTimer total, one;
    QEventLoop loop;
    auto conn = QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop,
                                 [&](const QString&)
                                 {
                                     latencies.push_back(one.nsecsElapsed());
                                     if (int(latencies.size()) == count)
                                     {
                                         loop.quit();
                                         return;
                                     }
                                     one.start();
                                     socket.sendTextMessage(request);
                                 });
    total.start();
    one.start();
    socket.sendTextMessage(request);
    loop.exec();
    QObject::disconnect(conn);
    Result r;
    r.perSecond = count / (total.nsecsElapsed() / 1e9);
    std::sort(latencies.begin(), latencies.end());
    r.p50Us = latencies[latencies.size() / 2] / 1e3;
    r.p99Us = latencies[latencies.size() * 99 / 100] / 1e3;
    return r;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? atoi(argv[1]) : 20000;
    LogDirGuard logDir;
    SimDir sim;
    SimKeySpec key = keySpec("SIMKEY-BENCH");
    key.containers = {{"RSA-CON", 1, fixtureCert("rsa_sign.der"), fixtureCert("rsa_enc.der"), 2}};
    sim.writeKey("bench", key);
    if (!logDir.create())
        return 1;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZVSIM_DIR", sim.path());
    BridgeHost host(env);
    if (!host.start())
    {
        fprintf(stderr, "bridge host did not start\n");
        return 1;
    }
    BridgeClient client;
    if (!client.open(host.port()) || client.request("Initialize") != "Initialize&&")
        return 1;
    for (bool logging : {true, false})
    {
        if (!logging)
            logDir.clear();
        for (const char* request : {"GetCntlVersion", "GetCertSN#&1&#end"})
        {
            measure(client.socket(), request, count / 10); // warm up
            const Result r = measure(client.socket(), request, count);
            printf("%-18s log %-3s %6d round trips: %8.0f req/s  p50 %7.1f us  p99 %7.1f us\n",
                   request, logging ? "on" : "off", count, r.perSecond, r.p50Us, r.p99Us);
        }
    }
    client.socket().close();
    return host.stop() == 0 ? 0 : 1;
}
