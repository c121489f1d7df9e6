// One daemon run for a whole-program test: the daemon started by the USB
// testbed (under umockdev-wrapper) with a simulated-key folder of its own, and
// USB devices plugged in and out through the testbed's control FIFO.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class DaemonRun
{
public:
    // daemonPath: the program to run; workDir: the test's scratch folder.
    DaemonRun(const QString& daemonPath, const QString& workDir);
    ~DaemonRun();
    DaemonRun(const DaemonRun&) = delete;
    DaemonRun& operator=(const DaemonRun&) = delete;

    // Environment of the daemon beside the test's own.
    void setEnv(const QString& name, const QString& value) { m_env.insert(name, value); }

    // Starts the testbed and the daemon; devices: "NAME=VID:PID" plugged in
    // before the daemon starts. False when the daemon did not come up.
    bool start(const QStringList& devices = {});
    // Plugs or unplugs a device; true once the testbed has sent the uevent.
    bool addDevice(const QString& name, const QString& ids);
    bool removeDevice(const QString& name);

    qint64 pid() const { return m_pid; }
    // Ends the daemon (SIGKILL: it handles the usual signals by staying up)
    // and, through the testbed, every process it started, key managers
    // included; returns once the testbed has reaped them all.
    void stop();

private:
    bool command(const QString& line);

    QString m_daemonPath;
    QString m_workDir;
    QProcessEnvironment m_env;
    QProcess m_bed;
    qint64 m_pid = 0;
    int m_commands = 0;
};
