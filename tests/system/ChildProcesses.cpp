#include "ChildProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace ChildProcesses
{

QList<qint64> list()
{
    QList<qint64> children;
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs))
    {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile f(QString("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        const QByteArray stat = f.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1) == self)
            children << pid;
    }
    return children;
}

QList<qint64> endAllBut(const QList<qint64>& keep)
{
    QList<qint64> ended;
    for (;;)
    {
        QList<qint64> found;
        for (qint64 pid : list())
        {
            if (!keep.contains(pid))
                found << pid;
        }
        if (found.isEmpty())
            return ended;
        for (qint64 pid : found)
        {
            ::kill(pid_t(pid), SIGKILL);
            ::waitpid(pid_t(pid), nullptr, 0);
            if (!ended.contains(pid))
                ended << pid;
        }
    }
}

QList<qint64> running(const QString& program)
{
    QList<qint64> pids;
    const QString target = QFileInfo(program).canonicalFilePath();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs))
    {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && QFileInfo(QString("/proc/%1/exe").arg(pid)).canonicalFilePath() == target)
            pids << pid;
    }
    return pids;
}

} // namespace ChildProcesses
