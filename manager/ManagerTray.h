// The key manager's tray icon and its menu. Activating the icon in any way
// shows the main window; the menu holds About and, unless SupportProgramID
// begins with "0300", Quit, which ends the event loop with 0.
#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;
class UKeyMainWindow;

class CManagerTray : public QObject
{
    Q_OBJECT
public:
    // supportProgramId: the configured SupportProgramID.
    CManagerTray(UKeyMainWindow* window, const QString& supportProgramId);
    ~CManagerTray() override;

    QSystemTrayIcon* icon() const { return m_icon; }
    QMenu* menu() const { return m_menu; }
    QAction* mainWindowAction() const { return m_mainWindowAction; }
    QAction* aboutAction() const { return m_aboutAction; }
    QAction* quitAction() const { return m_quitAction; }

    // SupportProgramID values that take Quit out of the menu.
    static bool hidesQuit(const QString& supportProgramId);

private:
    UKeyMainWindow* m_window;
    QSystemTrayIcon* m_icon;
    QMenu* m_menu;
    QAction* m_mainWindowAction;
    QAction* m_aboutAction;
    QAction* m_quitAction;
};
