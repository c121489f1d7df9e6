// Text conversion helper.
#pragma once

#include <QString>

// out = the UTF-8 text as a QString (empty for a null text); returns 0.
int CharToQString(const char* text, QString& out);
