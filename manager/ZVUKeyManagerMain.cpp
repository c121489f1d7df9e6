/*
 * Starts the key manager. It loads the utility library and parses the options, and leaves early
 * when another manager of this installation is running. It then builds the main window, the tray,
 * the signal handler object and the web bridge, and runs the event loop. After the loop these
 * objects are torn down in reverse order, with g_pMainDlg cleared before the window goes.
 */
#include "ZVUKeyManagerMain.h"

#include "ManagerLog.h"
#include "ManagerSignals.h"
#include "ManagerTray.h"
#include "UKeyMainWindow.h"
#include "ZVBrand.h"
#include "ZVUtil_fundef.h"
#include "ZVWebSocketServer.h"
#include "common_function.h"

#include <QApplication>
#include <QMessageBox>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <memory>

UKeyMainWindow* g_pMainDlg = nullptr;

namespace
{

constexpr quint16 kWebBridgePort = 51913;

void startFailureBox(const char* text)
{
    MAIN_LOG(0xF000, "%s", text);
    QMessageBox::warning(nullptr, QStringLiteral("Warning"), QString::fromLatin1(text),
                         QMessageBox::Yes, QMessageBox::Yes);
}

bool optionSet(const char* option)
{
    // g_options ends at an entry whose option is null. The first matching entry decides, and an
    // option not in the table counts as unset.
    for (const CommandLineOption* o = g_options; o->option != nullptr; ++o)
    {
        if (strcmp(o->option, option) == 0)
            return o->set != 0;
    }
    return false;
}

} // namespace

TranslatedTray::TranslatedTray(UKeyMainWindow* window, const QString& qmFile)
    : m_translator(std::make_unique<QTranslator>())
{
    m_translator->load(qmFile);
    QApplication::installTranslator(m_translator.get());
    m_tray = std::make_unique<CManagerTray>(window, window->supportProgramId());
}

TranslatedTray::~TranslatedTray() = default; // members go in reverse order

int ZVUKeyManager_main(int argc, char** argv)
{
    // Before anything else: a second key manager may signal this one at any
    // moment of its start-up, and the default action of SIGUSR2 would end it.
    installManagerSignalHandlers();

    printf("+Welcome to ZVUKeyManagerTools.\n");
    fflush(stdout);
    // No QApplication exists yet, so failures up to here are only logged and no box is shown.
    if (!LoadZVUtilLib())
    {
        MAIN_LOG(0x1000, "LoadZVUtilLib() failed!");
        return 0;
    }
    parse_commandline(argc, argv);
    MAIN_LOG(0x1000, "Enter main");
    MAIN_LOG(0xF000, "argc = %d", argc);

    QApplication app(argc, argv);
    // Hiding or closing the window must not end the program; the loop runs until an explicit quit.
    QApplication::setQuitOnLastWindowClosed(false);

    // This installation's key manager, whichever brand or root it was built for.
    int otherPid = 0;
    if (findpid_selfProcess(&otherPid, ZV_MANAGER_PATH) && otherPid > 0)
    {
        // The running instance is asked to react through SIGUSR2, and this one leaves with status
        // 0.
        kill(pid_t(otherPid), SIGUSR2);
        MAIN_LOG(0x2000, "Found process, Send signal, exit...");
        return 0;
    }

    // With -sys the window starts hidden.
    const bool show = !optionSet("-sys");
    MAIN_LOG(0xF000, show ? "bShow = true" : "bShow = false");

    if (initSystemPath(g_szLanguageDirPath, g_szConfigFilePath) != 0)
    {
        startFailureBox("Can't Init SystemPath!");
        return 0;
    }
    if (getLanguageFileName(g_szLanguageQmFileName) != 0)
    {
        startFailureBox("Can't Init DefaultQmFileName!");
        return 0;
    }

    auto window = std::make_unique<UKeyMainWindow>();
    if (window->initDialog() != 0)
    {
        MAIN_LOG(0xF000, "MainWindow.initDialog Failed!");
        return 0;
    }
    if (show)
    {
        MAIN_LOG(0x2000, "w.show();");
        window->show();
    }
    else
    {
        MAIN_LOG(0x2000, "w.hide();");
        window->hide();
    }
    // Published only after initDialog has succeeded.
    g_pMainDlg = window.get();

    auto tray =
        std::make_unique<TranslatedTray>(window.get(), QString::fromUtf8(g_szLanguageQmFileName));
    auto signals_ = std::make_unique<CManagerSignals>(window.get());
    // The bank pages' bridge to the key, on the loopback interface.
    auto webBridge = std::make_unique<ZVWebSocketServer>(kWebBridgePort);

    const int result = app.exec();

    // Teardown runs in reverse order of creation: the objects built on the window go first, and
    // g_pMainDlg is cleared before the window it points to is destroyed.
    webBridge.reset();
    signals_.reset();
    tray.reset();
    g_pMainDlg = nullptr;
    window.reset();
    return result;
}
