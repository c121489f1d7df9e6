// Where the UI extension gets a PIN from: the test script when
// ZVSIM_UI_SCRIPT is set, else a Qt dialog when the caller runs a
// QApplication and calls from its GUI thread; else nowhere.
#pragma once

#include "SimText.h"

#include <cstdint>
#include <string>

class QWidget;

namespace zvsim
{

class PinPrompter
{
public:
    enum class Kind
    {
        Verify,
        Change,
        Set
    };
    enum class Result
    {
        Answered,
        Cancelled,
        Unavailable // neither a script nor a GUI to ask
    };

    static Result ask(Kind kind, const std::string& keyName, uint64_t triesLeft,
                      SecretString& current, SecretString& fresh, SecretString& confirm);
    // Tells a person what went wrong (wrong PIN, refused new PIN); nothing in
    // script mode, where the journal records it.
    static void notify(const std::string& text);

    static bool guiAvailable();
    static void setParent(void* parent);
    // The registered parent, if it is one of the application's widgets.
    static QWidget* parentWidget();
};

} // namespace zvsim
