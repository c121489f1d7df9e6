/*
 * Turns asynchronous signals into GUI-thread work through a self-pipe. The handler only writes the
 * signal number as one byte. A socket notifier on the read end makes the event loop drain the pipe
 * and act on each byte in arrival order. The handlers can be installed before any window exists,
 * because the bytes wait in the pipe.
 */
#include "ManagerSignals.h"

#include "UKeyMainWindow.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// The self-pipe: [0] read by the GUI thread, [1] written by the handlers.
int g_signalPipe[2] = {-1, -1};

extern "C" void onManagerSignal(int signum)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signum);
    // Non-blocking: a full pipe drops the request rather than blocking the
    // thread the kernel chose.
    const ssize_t written = write(g_signalPipe[1], &byte, 1);
    (void)written;
    errno = saved;
}

} // namespace

bool installManagerSignalHandlers()
{
    if (g_signalPipe[0] < 0)
    {
        // Non-blocking also lets readRequests stop when the pipe is empty instead of hanging the
        // GUI thread; close-on-exec keeps the ends out of child programs.
        if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
    }
    struct sigaction action = {};
    action.sa_handler = onManagerSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int signum : {SIGUSR1, SIGUSR2, SIGXFSZ, SIGWINCH})
        ok = sigaction(signum, &action, nullptr) == 0 && ok;
    return ok;
}

CManagerSignals::CManagerSignals(UKeyMainWindow* window, QObject* parent)
    : QObject(parent), m_window(window)
{
    if (g_signalPipe[0] < 0)
        return;
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CManagerSignals::readRequests);
    // Requests that came during start-up are served now.
    readRequests();
}

CManagerSignals::~CManagerSignals() = default;

void CManagerSignals::readRequests()
{
    unsigned char bytes[64];
    ssize_t n;
    while ((n = read(g_signalPipe[0], bytes, sizeof bytes)) > 0)
    {
        for (ssize_t i = 0; i < n; ++i)
            handle(bytes[i]);
    }
}

void CManagerSignals::handle(int signum)
{
    switch (signum)
    {
    case SIGUSR2:
        printf("+DEBUG: main receSignal() signum == SIGUSR2\n");
        fflush(stdout);
        if (m_window)
            m_window->show_MainWindow();
        break;
    case SIGUSR1:
        printf("+DEBUG: main receSignal() signum == SIGUSR1\n");
        fflush(stdout);
        if (m_window)
            m_window->hide_MainWindow();
        break;
    case SIGXFSZ:
        printf("+DEBUG: main receSignal() SIGXFSZ == signum\n");
        fflush(stdout);
        break;
    default: // SIGWINCH
        break;
    }
}
