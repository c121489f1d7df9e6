// Gives a test the brand's log directory for itself: a directory that already
// exists (a real installation's log) is set aside and given back afterwards.
// Tests using it take the CTest resource lock "logdir".
#pragma once

#include "ZVLog.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

class LogDirGuard
{
public:
    LogDirGuard() : m_dir(QString::fromLocal8Bit(ZVLog::directory()))
    {
        if (exists(m_dir))
        {
            m_saved = m_dir + QString(".saved-%1").arg(getpid());
            if (rename(QFile::encodeName(m_dir).constData(),
                       QFile::encodeName(m_saved).constData()) != 0)
                m_saved.clear();
        }
    }
    ~LogDirGuard()
    {
        remove(m_dir);
        if (!m_saved.isEmpty())
            rename(QFile::encodeName(m_saved).constData(), QFile::encodeName(m_dir).constData());
    }
    LogDirGuard(const LogDirGuard&) = delete;
    LogDirGuard& operator=(const LogDirGuard&) = delete;

    const QString& dir() const { return m_dir; }
    // Other tests' common code may log into the directory while it is being
    // removed (a file created between listing and rmdir keeps it alive), so a
    // directory that is still there is removed again before giving up.
    bool create() const
    {
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            if (mkdir(QFile::encodeName(m_dir).constData(), 0700) == 0)
                return true;
            if (errno != EEXIST)
                return false;
            remove(m_dir);
        }
        return false;
    }
    void clear() const { remove(m_dir); }

    static bool exists(const QString& path)
    {
        struct stat st;
        return lstat(QFile::encodeName(path).constData(), &st) == 0;
    }
    // Removes a directory tree, or only the link or file when path is one.
    static void remove(const QString& path)
    {
        struct stat st;
        const QByteArray p = QFile::encodeName(path);
        if (lstat(p.constData(), &st) != 0)
            return;
        if (S_ISDIR(st.st_mode))
            QDir(path).removeRecursively();
        else
            unlink(p.constData());
    }

    // The lines of the file that this process wrote: other programs of the
    // system running at the same time may log into the same directory. An
    // empty line right after one of ours (a message ending in a newline) is
    // ours too.
    static QByteArray ownLines(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        const QByteArray marker = "Process(" + QByteArray::number(getpid()) + ")_";
        QByteArray own;
        bool previousOurs = false;
        QList<QByteArray> lines = file.readAll().split('\n');
        lines.removeLast(); // what follows the final newline
        for (const QByteArray& line : lines)
        {
            const bool ours = line.contains(marker) || (line.isEmpty() && previousOurs);
            if (ours)
                own += line + '\n';
            previousOurs = ours && !line.isEmpty();
        }
        return own;
    }

private:
    QString m_dir;
    QString m_saved;
};
