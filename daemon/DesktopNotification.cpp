/*
 * Posts a desktop notification through the session bus's org.freedesktop.Notifications Notify
 * method, with title and body looked up in the language file. The call blocks the calling thread
 * until the notification service replies.
 */
#include "DesktopNotification.h"

#include "DaemonLog.h"
#include "Language.h"
#include "ZVBrand.h"
#include "common_function.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

void sendSystemNotification(const QString& key)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
    {
        DAEMON_LOG(0x4000, "sendSystemNotification failed, DBus connection error: Session bus is "
                           "not connected.");
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("image-path"), QStringLiteral(ZV_RESOURCE_DIR "notifyIcon.png"));
    const QString title =
        Language_LoadString(QStringLiteral("MessageBox_Title_Notice"), g_szLanguageQmFileName);
    const QString body = Language_LoadString(key, g_szLanguageQmFileName);
    // Notify's arguments, in order: application name, replaces_id 0 for a new notification, no
    // icon name, summary, body, no actions, the hints and a 3000 ms expiry.
    message << QStringLiteral("ZVUkey Monitor") << 0u << QString() << title << body << QStringList()
            << hints << 3000;
    const QDBusMessage reply = bus.call(message, QDBus::Block);
    if (reply.type() == QDBusMessage::ErrorMessage)
    {
        DAEMON_LOG(0x4000, "sendSystemNotification failed, DBus error: %s",
                   reply.errorMessage().toUtf8().constData());
    }
}
