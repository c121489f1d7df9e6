// Window shims of the key manager's show and hide handling.
#pragma once

class QWidget;

// Hides the window; a null widget is left alone.
void platformapi_hideApp(QWidget* widget);
// Brings the window back: un-minimises it, shows it when hidden, raises it and
// activates it, in that order; a null widget is left alone.
void platformapi_showApp(QWidget* widget);
