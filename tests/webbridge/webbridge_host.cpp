// A small program that runs the web bridge the way the key manager does
// (util library, installation paths, the bridge on port 51913 for the life of
// the event loop, destroyed first when the loop ends), for whole-program tests
// of the bridge: load, leak checks and the benchmark.
//
//   webbridge_host [port]      ends on SIGTERM or SIGINT, or when standard
//                              input closes
#include "ZVUtil_fundef.h"
#include "ZVWebSocketServer.h"
#include "common_function.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace
{
int g_quitPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 'q';
    const ssize_t ignored = write(g_quitPipe[1], &c, 1);
    (void)ignored;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const quint16 port = argc > 1 ? static_cast<quint16>(atoi(argv[1])) : 51913;
    if (!LoadZVUtilLib())
        return 2;
    initSystemPath(g_szLanguageDirPath, g_szConfigFilePath);

    if (pipe(g_quitPipe) != 0)
        return 2;
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    QSocketNotifier quitNotifier(g_quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, &app,
                     [&]()
                     {
                         char buf[64];
                         if (read(STDIN_FILENO, buf, sizeof buf) <= 0)
                             app.quit();
                     });

    auto bridge = std::make_unique<ZVWebSocketServer>(port);
    const int rc = app.exec();
    bridge.reset();
    FreeZVUtilLib();
    return rc;
}
