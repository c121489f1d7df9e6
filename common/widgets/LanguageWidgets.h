// Display texts put straight into a widget: the translation of a language key
// (see Language_LoadString) shown by a status bar, a button or a label. For the
// key manager; the daemon links no widgets and uses Language_LoadString alone.
#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QStatusBar;

// The status bar shows the translation until its next message (no time-out).
void setStatusBarText(QStatusBar* statusBar, const QString& key, const char* qmPath);
void setPushButtonText(QPushButton* button, const QString& key, const char* qmPath);
void setLabelText(QLabel* label, const QString& key, const char* qmPath);
