// The key manager's show and hide signals. The handlers are installed first
// thing in main, so that a second key manager's SIGUSR2 during this one's
// start-up cannot end it; they only write the signal number into a pipe. The
// GUI thread reads that pipe once the main window exists and acts there:
// SIGUSR2 shows and raises the window, SIGUSR1 hides it, SIGXFSZ is reported,
// SIGWINCH changes nothing.
#pragma once

#include <QObject>

class QSocketNotifier;
class UKeyMainWindow;

// Installs the handlers of SIGUSR1, SIGUSR2, SIGXFSZ and SIGWINCH; requests
// wait in the pipe until a CManagerSignals serves them. True when installed.
bool installManagerSignalHandlers();

class CManagerSignals : public QObject
{
    Q_OBJECT
public:
    // Serves the pending and later requests for this window.
    explicit CManagerSignals(UKeyMainWindow* window, QObject* parent = nullptr);
    ~CManagerSignals() override;

private:
    void readRequests();
    void handle(int signum);

    UKeyMainWindow* m_window;
    QSocketNotifier* m_notifier = nullptr;
};
