#include "ZVNotifyServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

ZVNotifyServer::ZVNotifyServer(const QString& recordPath, QObject* parent)
    : QObject(parent), m_record(recordPath)
{
    // Append: a test may restart the server and still read earlier calls.
    m_record.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

uint ZVNotifyServer::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                            const QString& summary, const QString& body, const QStringList& actions,
                            const QVariantMap& hints, int expire_timeout)
{
    const uint id = replaces_id != 0 ? replaces_id : ++m_lastId;
    QJsonObject hintObject;
    for (auto it = hints.cbegin(); it != hints.cend(); ++it)
        hintObject.insert(it.key(), QJsonValue::fromVariant(it.value()));
    QJsonObject call{{"method", "Notify"},   {"id", static_cast<qint64>(id)},
                     {"app_name", app_name}, {"replaces_id", static_cast<qint64>(replaces_id)},
                     {"app_icon", app_icon}, {"summary", summary},
                     {"body", body},         {"actions", QJsonArray::fromStringList(actions)},
                     {"hints", hintObject},  {"expire_timeout", expire_timeout}};
    // One line per call, flushed at once, so that a test polling the file sees
    // a call as soon as the caller has its reply.
    m_record.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
    m_record.flush();
    return id;
}

QStringList ZVNotifyServer::GetCapabilities()
{
    return {QStringLiteral("body")};
}

QString ZVNotifyServer::GetServerInformation(QString& vendor, QString& version,
                                             QString& protocolVersion)
{
    vendor = QStringLiteral("ZVUKey tests");
    version = QStringLiteral("1.0");
    protocolVersion = QStringLiteral("1.2");
    return QStringLiteral("zvnotifyserver");
}

void ZVNotifyServer::CloseNotification(uint id)
{
    Q_UNUSED(id);
}
