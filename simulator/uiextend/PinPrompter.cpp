/*
 * Gets PINs for the verify, change and set dialogs, either from the test script or from a modal Qt
 * dialog. With a script, an optional Hold line first keeps the call waiting for a release file.
 * Then the line named after the operation fills the secret strings, and its parsed words are
 * wiped. Without a script, a dialog is shown only on the QApplication's GUI thread; otherwise the
 * answer is Unavailable. The parent stored by setParent is kept as a bare pointer and is used only
 * once it matches a live top-level widget.
 */
#include "PinPrompter.h"

#include "PinDialog.h"
#include "UIScript.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>

#include <atomic>
#include <vector>

namespace zvsim
{

namespace
{
// Atomic because setParent and parentWidget may run on different threads with no lock between
// them.
std::atomic<void*> g_parent{nullptr};

const char* operationName(PinPrompter::Kind kind)
{
    switch (kind)
    {
    case PinPrompter::Kind::Verify:
        return "VerifyPin";
    case PinPrompter::Kind::Change:
        return "ChangePin";
    case PinPrompter::Kind::Set:
        return "SetPin";
    }
    return "";
}

// A scripted dialog that stays open, as while a person reads it, until the
// named file exists (bounded, so that a test that never releases it still
// ends). On the caller's GUI thread its events are processed meanwhile, as a
// modal dialog's own loop does, so its windows follow what happens to the key.
void holdOpen(const char* operation, const std::string& releaseFile)
{
    UIScript::journal(std::string(operation) + " held");
    const QString path = QString::fromStdString(releaseFile);
    const bool gui = PinPrompter::guiAvailable();
    // Waits at most 60 s in 10 ms steps; the journal line says whether the file appeared or time
    // ran out.
    QDeadlineTimer deadline(60000);
    while (!QFileInfo::exists(path) && !deadline.hasExpired())
    {
        if (gui)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    UIScript::journal(std::string(operation) +
                      (deadline.hasExpired() ? " hold-expired" : " released"));
}
} // namespace

bool PinPrompter::guiAvailable()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // A QCoreApplication without widgets, or a call from a thread other than the application's
    // own, counts as no GUI.
    return app && QThread::currentThread() == app->thread();
}

void PinPrompter::setParent(void* parent)
{
    g_parent.store(parent);
}

QWidget* PinPrompter::parentWidget()
{
    // The registered value is only trusted when it is one of our widgets: a
    // stale or foreign pointer must never be used as a QWidget.
    void* wanted = g_parent.load();
    if (!wanted || !guiAvailable())
        return nullptr;
    // Addresses are only compared; a registered child widget never matches, so its dialog opens
    // without a parent.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (static_cast<void*>(w) == wanted)
            return w;
    return nullptr;
}

PinPrompter::Result PinPrompter::ask(Kind kind, const std::string& keyName, uint64_t triesLeft,
                                     SecretString& current, SecretString& fresh,
                                     SecretString& confirm)
{
    if (UIScript::active())
    {
        std::vector<std::string> fields;
        // A Hold line with any other field count is still consumed but holds nothing; a different
        // next line stays for the call below.
        if (UIScript::next("Hold", fields) == UIScript::Answer::Given && fields.size() == 1)
            holdOpen(operationName(kind), fields[0]);
        const UIScript::Answer a = UIScript::next(operationName(kind), fields);
        Result result = Result::Cancelled;
        if (a == UIScript::Answer::Given)
        {
            // Missing fields read as empty strings rather than failing the call.
            auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
            result = Result::Answered;
            if (kind == Kind::Verify)
                current.str() = field(0);
            else if (kind == Kind::Change)
            {
                current.str() = field(0);
                fresh.str() = field(1);
                // With two fields the confirmation repeats the new PIN: "ChangePin 1111 2222"
                // gives current 1111, and new and confirm 2222.
                confirm.str() = fields.size() > 2 ? field(2) : field(1);
            }
            else
            {
                fresh.str() = field(0);
                confirm.str() = fields.size() > 1 ? field(1) : field(0);
            }
        }
        else if (a == UIScript::Answer::Mismatch)
            UIScript::journal(std::string(operationName(kind)) +
                              " script-mismatch (next line is for another call)");
        for (std::string& f : fields)
            SimText::wipe(f);
        return result;
    }
    if (!guiAvailable())
        return Result::Unavailable;

    QString title;
    int fields = 0;
    switch (kind)
    {
    case Kind::Verify:
        title = QObject::tr("Verify PIN");
        fields = PinDialog::CurrentPin;
        break;
    case Kind::Change:
        title = QObject::tr("Change PIN");
        fields = PinDialog::CurrentPin | PinDialog::NewPin;
        break;
    case Kind::Set:
        title = QObject::tr("Set PIN");
        fields = PinDialog::NewPin;
        break;
    }
    const QString prompt = QObject::tr("Key %1: %2 tries left")
                               .arg(QString::fromStdString(keyName))
                               .arg(static_cast<qulonglong>(triesLeft));
    PinDialog dialog(parentWidget(), title, prompt, fields);
    if (dialog.exec() != QDialog::Accepted)
        return Result::Cancelled;
    dialog.take(current.str(), fresh.str(), confirm.str());
    return Result::Answered;
}

void PinPrompter::notify(const std::string& text)
{
    // Quiet in script mode and off the GUI thread, where no box could be shown.
    if (UIScript::active() || !guiAvailable())
        return;
    QMessageBox::warning(parentWidget(), QObject::tr("PIN"), QString::fromStdString(text));
}

} // namespace zvsim
