// The key manager's start-up: one instance per installation, paths and
// translation, the main window, the tray icon and the show and hide signals,
// then the event loop until Quit; the exit status is that loop's result, or 0
// when the start ends early.
#pragma once

class UKeyMainWindow;

// The main window once it is initialised and shown or hidden.
extern UKeyMainWindow* g_pMainDlg;

int ZVUKeyManager_main(int argc, char** argv);
