// PIN operations on the key of the selected tree node: the change-PIN button
// (change the user PIN, or set it while it still has its initial value) and
// the PIN verification that completes the signature test. The PIN dialogs
// belong to the UI extension; this class decides from the key's PIN record
// whether one runs, which one, and which message follows. GUI thread only.
#pragma once

#include <QObject>

#include <cstdint>

namespace Ui
{
class UKeyMainWindow;
}

class CUKeyManager : public QObject
{
    Q_OBJECT
public:
    // Connects the form's change-PIN button to slot_changePin.
    explicit CUKeyManager(Ui::UKeyMainWindow* form, QObject* parent = nullptr);

public slots:
    void slot_changePin();
    void slot_verifyPinForSign();
};

// The message that follows a PIN dialog: the language key (null: none) and
// the message-box type. Set-PIN requests and PIN changes report success with
// "ChangePin_Success" filled with the record's count, which the caller does.
struct PinResultMessage
{
    const char* key;
    uint32_t type;
};
enum class PinDialogKind
{
    Change,    // change-PIN button, change or set dialog
    Verify,    // signature test
    SetRequest // set-PIN request
};
PinResultMessage pinResultMessage(PinDialogKind kind, uint64_t result);

// Shows the result message of a PIN dialog through the UI extension's box;
// "ChangePin_Success" is translated and filled with reportedCount.
void showPinResult(PinDialogKind kind, uint64_t result, uint8_t reportedCount);
