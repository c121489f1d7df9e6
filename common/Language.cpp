#include "Language.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QTranslator>

QString Language_LoadString(const QString& key, const char* qmPath)
{
    // The file is asked through a translator of our own rather than one
    // installed into the application: installing and removing an
    // application-wide translator from the daemon's overlapping enumeration
    // threads would race with each other and with the GUI thread's lookups.
    // One load at a time keeps the cost of parsing the file bounded when
    // several passes announce events together.
    static QMutex s_mutex;
    QMutexLocker locker(&s_mutex);

    const QByteArray source = key.toUtf8();
    QTranslator translator;
    if (qmPath != nullptr && translator.load(QString::fromUtf8(qmPath)))
    {
        const QString text = translator.translate("QObject", source.constData());
        if (!text.isEmpty())
            return text;
    }
    // Not in the file: the program's own translators (the key manager installs
    // one for its windows), and finally the key itself.
    return QCoreApplication::translate("QObject", source.constData());
}
