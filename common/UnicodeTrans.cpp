/*
 * Wraps QString::fromUtf8, giving an empty QString for null text.
 */
#include "UnicodeTrans.h"

int CharToQString(const char* text, QString& out)
{
    out = text != nullptr ? QString::fromUtf8(text) : QString();
    return 0;
}
