#include "DaemonRun.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Long enough for a loaded machine or a sanitizer build; only a failure
// waits this long.
constexpr int kTimeoutMs = 30000;
} // namespace

DaemonRun::DaemonRun(const QString& daemonPath, const QString& workDir)
    : m_daemonPath(daemonPath), m_workDir(workDir), m_env(QProcessEnvironment::systemEnvironment())
{
}

DaemonRun::~DaemonRun()
{
    stop();
}

bool DaemonRun::start(const QStringList& devices)
{
    const QString pidFile = m_workDir + "/daemon.pid";
    QFile::remove(pidFile);
    QFile::remove(m_workDir + "/ack");
    QStringList args{QStringLiteral(ZV_USBTESTBED_PATH),
                     "--control",
                     m_workDir + "/control",
                     "--ack",
                     m_workDir + "/ack",
                     "--pidfile",
                     pidFile};
    for (const QString& d : devices)
        args << "--add" << d;
    args << "--" << m_daemonPath;
    m_bed.setProcessEnvironment(m_env);
    m_bed.setProcessChannelMode(QProcess::ForwardedChannels);
    m_bed.start(QStringLiteral(ZV_UMOCKDEV_WRAPPER_PATH), args);
    if (!m_bed.waitForStarted(kTimeoutMs))
        return false;
    QDeadlineTimer deadline(kTimeoutMs);
    while (!deadline.hasExpired() && m_bed.state() == QProcess::Running)
    {
        QFile f(pidFile);
        if (f.open(QIODevice::ReadOnly))
        {
            m_pid = f.readAll().trimmed().toLongLong();
            if (m_pid > 0)
                return true;
        }
        QThread::msleep(20);
    }
    return false;
}

bool DaemonRun::command(const QString& line)
{
    // The FIFO is the testbed's; a non-blocking open fails at once if it has
    // gone away rather than hanging the test.
    const QByteArray path = QFile::encodeName(m_workDir + "/control");
    const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const QByteArray text = line.toUtf8() + '\n';
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    if (!written)
        return false;
    ++m_commands;
    QDeadlineTimer deadline(kTimeoutMs);
    while (!deadline.hasExpired())
    {
        QFile ack(m_workDir + "/ack");
        if (ack.open(QIODevice::ReadOnly))
        {
            const QList<QByteArray> lines = ack.readAll().split('\n');
            if (lines.size() > m_commands) // the last piece is after the final newline
                return lines.at(m_commands - 1).startsWith("ok ");
        }
        QThread::msleep(10);
    }
    return false;
}

bool DaemonRun::addDevice(const QString& name, const QString& ids)
{
    return command(QStringLiteral("add %1 %2").arg(name, ids));
}

bool DaemonRun::removeDevice(const QString& name)
{
    return command(QStringLiteral("remove %1").arg(name));
}

void DaemonRun::stop()
{
    if (m_bed.state() == QProcess::NotRunning)
        return;
    // The testbed ends and reaps everything the daemon started (key managers
    // through the launch script included) before it exits itself, so that
    // nothing of this run outlives it.
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGKILL);
    else
        m_bed.terminate();
    if (!m_bed.waitForFinished(kTimeoutMs))
    {
        m_bed.kill();
        m_bed.waitForFinished(kTimeoutMs);
    }
    m_pid = 0;
}
