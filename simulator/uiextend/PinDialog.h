// The PIN entry dialog shown to a person: one to three masked fields.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;

namespace zvsim
{

class PinDialog : public QDialog
{
public:
    enum Fields
    {
        CurrentPin = 1,
        NewPin = 2 // with its confirmation
    };

    PinDialog(QWidget* parent, const QString& title, const QString& prompt, int fields);
    ~PinDialog() override;

    // The entered texts in UTF-8; the fields are cleared afterwards.
    void take(std::string& current, std::string& fresh, std::string& confirm);

private:
    QLineEdit* m_current = nullptr;
    QLineEdit* m_new = nullptr;
    QLineEdit* m_confirm = nullptr;
};

} // namespace zvsim
