/*
 * Each setter looks up the translation of a key through Language_LoadString and puts it into its
 * own widget. A null widget is skipped before any lookup is made.
 */
#include "LanguageWidgets.h"

#include "Language.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

void setStatusBarText(QStatusBar* statusBar, const QString& key, const char* qmPath)
{
    if (statusBar != nullptr)
        statusBar->showMessage(Language_LoadString(key, qmPath), 0);
}

void setPushButtonText(QPushButton* button, const QString& key, const char* qmPath)
{
    if (button != nullptr)
        button->setText(Language_LoadString(key, qmPath));
}

void setLabelText(QLabel* label, const QString& key, const char* qmPath)
{
    if (label != nullptr)
        label->setText(Language_LoadString(key, qmPath));
}
