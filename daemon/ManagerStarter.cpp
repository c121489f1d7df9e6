/*
 * Makes sure a key manager runs. A detached thread counts running copies with pgrep and, while
 * none runs, starts the launch script beside the manager's path. It then looks again a second
 * later, up to MANAGER_TOOL_MAX_CHECKS looks.
 */
#include "ManagerStarter.h"

#include "DaemonLog.h"
#include "DetachedThread.h"
#include "PlatformApi.h"
#include "ZVBrand.h"

#include <QChar>
#include <QProcess>
#include <QStringList>

namespace
{

constexpr int PGREP_TIMEOUT_MS = 30000;

// One check of the key manager's process: the number of running ones.
int countRunningManagerTools()
{
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral(ZV_MANAGER_NAME)});
    // Waits up to 30 s; the output is read even if pgrep is still running, and such a pgrep is
    // killed only afterwards.
    pgrep.waitForFinished(PGREP_TIMEOUT_MS);
    const int count = countRunningProcesses(pgrep.readAllStandardOutput());
    if (pgrep.state() != QProcess::NotRunning)
    {
        pgrep.kill();
        pgrep.waitForFinished(1000);
    }
    return count;
}

} // namespace

int countRunningProcesses(const QByteArray& pgrepOutput)
{
    const int nul = pgrepOutput.indexOf('\0');
    const QString text = QString::fromLocal8Bit(nul < 0 ? pgrepOutput : pgrepOutput.left(nul));
    int count = 0;
    QString piece;
    // The appended line feed ends the last piece, e.g. "12\n34" yields the pieces "12" and "34", a
    // count of 2; blank pieces are not counted.
    for (const QChar c : text + QLatin1Char('\n'))
    {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
        {
            if (!piece.trimmed().isEmpty())
                ++count;
            piece.clear();
        }
        else
            piece.append(c);
    }
    return count;
}

QString managerToolScriptPath()
{
    const QString managerPath = QStringLiteral(ZV_MANAGER_PATH);
    const int slash = managerPath.lastIndexOf(QLatin1Char('/'));
    // With no slash the whole path is taken as the directory: "tool" gives "tool/runukey.sh",
    // while "a/b/tool" gives "a/b/runukey.sh".
    const QString dir = slash < 0 ? managerPath : managerPath.left(slash);
    return QStringLiteral("%1/runukey.sh").arg(dir);
}

int runThreadManagerTool(const ManagerToolRequest& request)
{
    // The lambda holds its own copy of the request, so the pointer handed to the body stays valid
    // for the thread's life.
    return startDetached([request] { startOrStopUkeyManagerTool(&request); }) ? 0 : -1;
}

int startOrStopUkeyManagerTool(const ManagerToolRequest* request)
{
    int checks = 0;
    for (;;)
    {
        const int running = countRunningManagerTools();
        ++checks;
        // A request other than start looks once and stops. With start, launches happen on checks 1
        // to 9 and the tenth check gives up, so at most 9 scripts are started.
        if (request->operation != MANAGER_TOOL_START)
            break;
        if (running > 0)
        {
            DAEMON_LOG(0x1000, "UKeyManagerTool is already running. %d", running);
            break;
        }
        // Bounded: a missing script or pgrep must not keep this thread
        // starting processes for the rest of the daemon's life.
        if (checks >= MANAGER_TOOL_MAX_CHECKS)
        {
            DAEMON_LOG(0x1000, "UKeyManagerTool not running after %d checks, giving up.", checks);
            break;
        }
        const QString script = managerToolScriptPath();
        DAEMON_LOG(0x1000, "try running UKeyManagerTool %s", script.toUtf8().constData());
        const QStringList arguments =
            request->show ? QStringList() : QStringList{QStringLiteral("-sys")};
        QProcess::startDetached(script, arguments);
        Sleep(1000);
    }
    for (int i = 0; i < checks; ++i)
        DAEMON_LOG(0x1000, "leave startOrStopUkeyManagerTools.\n");
    return 0;
}
