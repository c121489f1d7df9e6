// Message boxes of the key manager and the table of supported languages.
//
// Type words follow the message-box convention: the high nibble picks the
// icon (0x10 error, 0x20 question, 0x40 information, else warning), a low
// nibble of 1 adds "Cancel" beside an accept button. Results: 1 accepted,
// 2 cancelled. GUI thread only.
#pragma once

#include <QString>

#include <cstdint>

class QWidget;

// Entries of g_qstrLanguageCodeArray.
#define ZV_LANGUAGE_CODE_COUNT 10
// The language codes named in Language.ini's SupportLanguages section.
extern QString g_qstrLanguageCodeArray[ZV_LANGUAGE_CODE_COUNT];

// Sets every entry of g_qstrLanguageCodeArray to an empty string.
void initLanguageCodeArray();

// The UI extension's message box. Text and title go as UTF-8, each cut to 259
// bytes (at a character boundary); the library translates keys itself.
// Returns the library's result (1 when OK was chosen).
uint64_t DisplayMsg(const QString& text, const QString& title, uint32_t type, int16_t flag);

// A Qt message box with the translations of the keys (a text that is no key
// shows as it is). With a low nibble of 1 the buttons are the accept key's
// text (default) and "Cancel", and only a click on the accept button counts
// as accepted: Escape, the window's close button and "Cancel" give 2. Any
// other type has the single "Ok" button and gives 1 however it is closed.
int MessageBox(QWidget* parent, const char* textKey, const char* titleKey, uint32_t type,
               const char* acceptKey);
