// The key manager's start-up: one instance per installation, paths and
// translation, the main window, the tray icon and the show and hide signals,
// then the event loop until Quit; the exit status is that loop's result, or 0
// when the start ends early.
#pragma once

#include <QString>

#include <memory>

class CManagerTray;
class QTranslator;
class UKeyMainWindow;

// The translation of the configured language installed in the application,
// then the tray icon built on the window: the tray's tooltip and menu texts
// are translated when the tray is built, so the translation comes first. The
// tray goes before the translation.
class TranslatedTray
{
public:
    // qmFile: the translation file (a file that cannot be loaded leaves the
    // texts as their keys).
    TranslatedTray(UKeyMainWindow* window, const QString& qmFile);
    ~TranslatedTray();
    TranslatedTray(const TranslatedTray&) = delete;
    TranslatedTray& operator=(const TranslatedTray&) = delete;

    CManagerTray* tray() const { return m_tray.get(); }

private:
    std::unique_ptr<QTranslator> m_translator;
    std::unique_ptr<CManagerTray> m_tray;
};

// The main window once it is initialised and shown or hidden.
extern UKeyMainWindow* g_pMainDlg;

int ZVUKeyManager_main(int argc, char** argv);
