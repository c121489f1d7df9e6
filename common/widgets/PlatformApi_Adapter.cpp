/*
 * Hiding only hides the window. Showing restores it from minimised, shows it if hidden, then
 * raises and activates it. Null widgets are ignored.
 */
#include "PlatformApi_Adapter.h"

#include <QWidget>

void platformapi_hideApp(QWidget* widget)
{
    if (widget == nullptr)
        return;
    widget->hide();
}

void platformapi_showApp(QWidget* widget)
{
    if (widget == nullptr)
        return;
    // Masks out just the minimised bit, so a maximised or full-screen state survives the restore.
    widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
    if (widget->isHidden())
        widget->show();
    widget->raise();
    widget->activateWindow();
}
