// The options dialog: whether the bank's web page opens when keys appear
// (OpenWebPageAtStartup, written only by OK), and the way to the system check.
#pragma once

#include <QDialog>

#include <memory>

class Ui_Dialog_System_Options;

class Dialog_System_Options : public QDialog
{
    Q_OBJECT
public:
    explicit Dialog_System_Options(QWidget* parent = nullptr);
    ~Dialog_System_Options() override;

public slots:
    // Writes the check box's state and closes as accepted.
    void ok();
    // Closes as rejected; nothing is written.
    void cancel();
    // Runs the system check modally above this dialog.
    void slot_openSystemDetectionDialog();

private:
    std::unique_ptr<Ui_Dialog_System_Options> ui;
};
