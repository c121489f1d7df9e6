/*
 * Builds the tray icon, its parentless menu and its actions, and wires them to the main window's
 * slots; the destructor frees what no widget owns.
 */
#include "ManagerTray.h"

#include "UKeyMainWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

CManagerTray::CManagerTray(UKeyMainWindow* window, const QString& supportProgramId)
    : m_window(window),
      m_icon(new QSystemTrayIcon(QIcon(QStringLiteral(":/Image/Res/logo.ico")), window)),
      m_menu(new QMenu), m_mainWindowAction(new QAction(QObject::tr("Main_Window_Action"), m_menu)),
      m_aboutAction(new QAction(QObject::tr("About_Action"), m_menu)),
      m_quitAction(new QAction(QObject::tr("Quit_Action"), m_menu))
{
    m_icon->setToolTip(QObject::tr("Product_Name"));

    connect(m_mainWindowAction, &QAction::triggered, window, &UKeyMainWindow::show_MainWindow);
    connect(m_aboutAction, &QAction::triggered, window, &UKeyMainWindow::slot_showAboutDialog);
    // With this as the context, the connection is dropped once the tray object is destroyed.
    connect(m_quitAction, &QAction::triggered, this, [] { QCoreApplication::exit(0); });

    m_menu->addAction(m_aboutAction);
    if (!hidesQuit(supportProgramId))
        m_menu->addAction(m_quitAction);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, window, &UKeyMainWindow::show_MainWindow);
    m_icon->setVisible(true);
}

CManagerTray::~CManagerTray()
{
    // The icon's parent is the window; deleting it here takes it off the tray together with this
    // object.
    delete m_icon;
    // The menu and its actions belong to no widget.
    delete m_menu;
}

bool CManagerTray::hidesQuit(const QString& supportProgramId)
{
    // Compares UTF-8 bytes, so only an ID starting with exactly those four characters matches.
    return supportProgramId.toUtf8().startsWith("0300");
}
