// A minimal desktop notification service for whole-program tests: it owns
// org.freedesktop.Notifications on the (private) session bus, answers every
// Notify with a fresh id and records each call, with all its arguments, as one
// JSON line in a file.
#pragma once

#include <QFile>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class ZVNotifyServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit ZVNotifyServer(const QString& recordPath, QObject* parent = nullptr);
    bool isOpen() const { return m_record.isOpen(); }

public slots:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion);
    void CloseNotification(uint id);

private:
    QFile m_record;
    uint m_lastId = 0;
};
