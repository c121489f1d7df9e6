// Display texts: a language key translated through a Qt translation file of
// the current language (g_szLanguageQmFileName).
#pragma once

#include <QString>

// The translation of `key` in the context "QObject" from the translation file
// at `qmPath` (UTF-8). A key the file lacks is looked up in the translators the
// program installed itself; when none has it, the key comes back unchanged.
// A missing or unreadable file is not reported. Safe to call from any thread.
QString Language_LoadString(const QString& key, const char* qmPath);
