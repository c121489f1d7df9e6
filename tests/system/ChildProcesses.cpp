#include "ChildProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace ChildProcesses
{

namespace
{

// Every process id in /proc.
QList<qint64> allProcesses()
{
    QList<qint64> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs))
    {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok)
            pids << pid;
    }
    return pids;
}

// The parent's id, -1 when the process is gone.
qint64 parentOf(qint64 pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    bool ok = false;
    const qint64 parent = fields.value(1).toLongLong(&ok);
    return ok ? parent : -1;
}

} // namespace

QList<qint64> list()
{
    QList<qint64> children;
    const qint64 self = ::getpid();
    for (qint64 pid : allProcesses())
    {
        if (parentOf(pid) == self)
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
    QList<qint64> matches;
    const QString target = QFileInfo(program).canonicalFilePath();
    for (qint64 pid : allProcesses())
    {
        if (QFileInfo(QString("/proc/%1/exe").arg(pid)).canonicalFilePath() == target)
            matches << pid;
    }
    // A child that a match forked and that has not yet run another program
    // (the key manager's single-instance check runs a command) carries the
    // program too: it is part of its parent, not a start of its own.
    QList<qint64> pids;
    for (qint64 pid : matches)
    {
        if (!matches.contains(parentOf(pid)))
            pids << pid;
    }
    return pids;
}

} // namespace ChildProcesses
