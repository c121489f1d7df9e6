#include "PinDialog.h"

#include "SimCodes.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace zvsim
{

namespace
{
QLineEdit* pinField()
{
    auto* edit = new QLineEdit;
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(static_cast<int>(kMaxPinLen));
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
