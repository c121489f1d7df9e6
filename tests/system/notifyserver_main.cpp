// zvnotifyserver RECORD-FILE: serves org.freedesktop.Notifications on the
// session bus until killed. Exits 1 when the name is already taken or no
// session bus is there, so that it can never answer on a bus it does not own.
#include "ZVNotifyServer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: zvnotifyserver RECORD-FILE\n");
        return 2;
    }
    ZVNotifyServer server(QString::fromLocal8Bit(argv[1]));
    if (!server.isOpen())
        return 2;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
    {
        std::fprintf(stderr, "zvnotifyserver: cannot own org.freedesktop.Notifications\n");
        return 1;
    }
    return app.exec();
}
