/*
 * Finds the programs' log files in the directory that ZVLog reports, picks one process's lines out
 * of them by the "Process(pid)_" tag the lines carry, and manages that directory for a test run.
 * Call claimDirectory first: it refuses a directory that already exists, so the later removals act
 * on one this run made.
 */
#include "ProcessLogs.h"

#include "ZVLog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ProcessLogs
{

QString path(const char* file)
{
    return QString::fromLocal8Bit(ZVLog::directory()) + "/" + file;
}

QString linesOf(const char* file, qint64 pid)
{
    QFile f(path(file));
    // A missing or unreadable file gives an empty string, the same as a file with no lines from
    // this process.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // For pid 42 the marker is "Process(42)_"; the closing parenthesis keeps pid 4 from matching
    // the lines of pid 42.
    const QByteArray marker = "Process(" + QByteArray::number(pid) + ")_";
    QString own;
    for (const QByteArray& line : f.readAll().split('\n'))
    {
        if (line.contains(marker))
            own += QString::fromUtf8(line) + '\n';
    }
    return own;
}

bool claimDirectory(QString* why)
{
    const QString dir = QString::fromLocal8Bit(ZVLog::directory());
    if (QFileInfo::exists(dir))
    {
        *why = dir + " exists: a system of this brand logs there. Run the tests through "
                     "scripts/isolate.sh.";
        return false;
    }
    if (!QDir().mkpath(dir))
    {
        *why = dir + " cannot be created";
        return false;
    }
    return true;
}

void removeDirectory()
{
    QDir(QString::fromLocal8Bit(ZVLog::directory())).removeRecursively();
}

void showIfFailedAndRemove(bool failed)
{
    for (const char* file : {"zvdaemon_log.log", "zv_log.log"})
    {
        QFile log(path(file));
        if (failed && log.open(QIODevice::ReadOnly))
            qWarning().noquote() << file << ":\n" << log.readAll();
        // The file is removed whether or not the case failed or the file could be opened.
        log.remove();
    }
}

} // namespace ProcessLogs
