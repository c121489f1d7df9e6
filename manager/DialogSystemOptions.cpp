/*
 * Reads OpenWebPageAtStartup into the check box at construction and writes it back only from ok.
 * cancel and the system check button leave the setting untouched.
 */
#include "DialogSystemOptions.h"
#include "ui_DialogSystemOptions.h"

#include "DialogSystemCheck.h"
#include "ManagerConfig.h"
#include "ZVLog.h"

Dialog_System_Options::Dialog_System_Options(QWidget* parent)
    : QDialog(parent), ui(new Ui_Dialog_System_Options)
{
    ui->setupUi(this);
    connect(ui->pushButton_cancel, &QPushButton::clicked, this, &Dialog_System_Options::cancel);
    connect(ui->pushButton_ok, &QPushButton::clicked, this, &Dialog_System_Options::ok);
    // Any nonzero value checks the box; the default passed is 1.
    ui->checkBox_openWebPageAtStartup->setChecked(
        configUInt("UkeyManage", "OpenWebPageAtStartup", 1) != 0);
    connect(ui->pushButton_systemCheck, &QPushButton::clicked, this,
            &Dialog_System_Options::slot_openSystemDetectionDialog);
}

Dialog_System_Options::~Dialog_System_Options() = default;

void Dialog_System_Options::ok()
{
    const uint32_t value = ui->checkBox_openWebPageAtStartup->isChecked() ? 1 : 0;
    const uint64_t r = configWriteUInt("UkeyManage", "OpenWebPageAtStartup", value);
    ZVLog::WriteLog(0x1000, "Dialog_System_Options", __LINE__,
                    " write OpenWebPageAtStartup %d dwRet:%d", int(value), int(r));
    // Accepts even when the write reports an error; the code is only logged.
    accept();
}

void Dialog_System_Options::cancel()
{
    reject();
}

void Dialog_System_Options::slot_openSystemDetectionDialog()
{
    // Has no parent and lives on the stack; exec blocks until the check closes.
    Dialog_System_Check check;
    check.exec();
}
