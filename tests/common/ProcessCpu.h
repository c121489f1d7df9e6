// CPU time a process has used so far, for tests that show a program idle.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// User and system time of process pid, all its threads, in clock ticks
// (sysconf(_SC_CLK_TCK) a second); -1 when it cannot be read.
inline qint64 processCpuTicks(qint64 pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name, which may hold blanks: the state is the
    // first, utime the 12th and stime the 13th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong();
}
