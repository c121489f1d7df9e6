#include "DialogAbout.h"
#include "ui_DialogAbout.h"

#include "ManagerConfig.h"

#include <QPixmap>

Dialog_About::Dialog_About(QWidget* parent) : QDialog(parent), ui(new Ui_Dialog_About)
{
    ui->setupUi(this);
    ui->label_LogoJPG->setPixmap(QPixmap(QStringLiteral(":/Image/Res/logo.ico")));
    ui->label_LogoJPG->setScaledContents(true);
    ui->label_LogoJPG->setFixedSize(32, 32);
    ui->label_ProductName->setText(QObject::tr("Product_Name"));
    // Both configuration reads pass "1.0" as the value to use when the entry is missing.
    ui->label_ProductVersion->setText(
        QStringLiteral("Version ") +
        QString::fromUtf8(configString("ZVTokenInfo", "ProductVersion", "1.0")));
    // The copyright text has always been read as Latin-1.
    ui->label_Copyrights->setText(
        QString::fromLatin1(configString("ZVTokenInfo", "Copyright", "1.0")));
}

Dialog_About::~Dialog_About() = default;
