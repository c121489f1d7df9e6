#include "PinDialog.h"

#include "SimCodes.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QValidator>

namespace zvsim
{

namespace
{
// The key keeps a PIN in a 16-byte buffer, so the field's limit counts bytes
// of UTF-8, as the check of a new PIN does, not characters: five Chinese
// characters fit, a sixth does not.
class PinBytesValidator : public QValidator
{
public:
    explicit PinBytesValidator(QObject* parent) : QValidator(parent) {}
    State validate(QString& input, int&) const override
    {
        return static_cast<size_t>(input.toUtf8().size()) <= kMaxPinLen ? Acceptable : Invalid;
    }
};

QLineEdit* pinField()
{
    auto* edit = new QLineEdit;
    edit->setEchoMode(QLineEdit::Password);
    edit->setValidator(new PinBytesValidator(edit));
    return edit;
}

// Takes the text out of a field and overwrites the copies we control.
void takeText(QLineEdit* edit, std::string& out)
{
    if (!edit)
        return;
    QString text = edit->text();
    QByteArray utf8 = text.toUtf8();
    out.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
    utf8.fill('\0');
    text.fill(QChar(0));
    edit->clear();
}
} // namespace

PinDialog::PinDialog(QWidget* parent, const QString& title, const QString& prompt, int fields)
    : QDialog(parent)
{
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(prompt));
    auto* form = new QFormLayout;
    if (fields & CurrentPin)
        form->addRow(tr("PIN:"), m_current = pinField());
    if (fields & NewPin)
    {
        form->addRow(tr("New PIN:"), m_new = pinField());
        form->addRow(tr("Confirm new PIN:"), m_confirm = pinField());
    }
    layout->addLayout(form);
    // What the field refuses is said beforehand, so that a keystroke it drops
    // is no surprise.
    auto* limits = new QLabel(
        tr("%1 to %2 bytes; a Chinese character takes 3.").arg(kMinPinLen).arg(kMaxPinLen));
    limits->setObjectName("pinLimits");
    layout->addWidget(limits);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

PinDialog::~PinDialog()
{
    std::string discard;
    takeText(m_current, discard);
    takeText(m_new, discard);
    takeText(m_confirm, discard);
    std::fill(discard.begin(), discard.end(), '\0');
}

void PinDialog::take(std::string& current, std::string& fresh, std::string& confirm)
{
    takeText(m_current, current);
    takeText(m_new, fresh);
    takeText(m_confirm, confirm);
}

} // namespace zvsim
