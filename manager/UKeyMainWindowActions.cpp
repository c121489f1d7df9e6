// The main window's actions: the bank's web site, the certificate download
// page, refresh, the signature test, the options, the format and the
// certificate viewer, and the connections that reach them and the PIN
// operations.
#include "UKeyMainWindow.h"
#include "ui_UKeyMainWindow.h"

#include "CertManager.h"
#include "DialogAbout.h"
#include "DialogSystemOptions.h"
#include "KeyAccess.h"
#include "KeyNode.h"
#include "KeyTables.h"
#include "Language.h"
#include "ManagerCodes.h"
#include "ManagerConfig.h"
#include "ManagerLog.h"
#include "MessageFormat.h"
#include "UKeyManager.h"
#include "ZVUIExtend_fundef.h"
#include "ZVUKeyManagerToolsUtils.h"
#include "common_function.h"

#include <QDesktopServices>
#include <QTreeWidgetItem>
#include <QUrl>

namespace
{

using mgrcode::kPinNeverChanged;
// Stands in for the format result when the selected key does not open, so the log and the set-PIN
// step treat it as a failure.
constexpr uint64_t kOpenFailed = 0x10000004;
const QString kTitle = QStringLiteral("MessageBox_Title_Notice");

// Returns DisplayMsg's answer. The callers treat 1 as acceptance; for example, an answer of 1 to
// Cert_Download_Tips opens the download page.
uint64_t notice(const QString& text, uint32_t type)
{
    return DisplayMsg(text, kTitle, type, 0);
}

QString translated(const char* key)
{
    return Language_LoadString(QString::fromUtf8(key), g_szLanguageQmFileName);
}

void openUrl(const QByteArray& url)
{
    // TolerantMode accepts configured URLs with small mistakes; an empty configuration value gives
    // an empty URL.
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(url), QUrl::TolerantMode));
}

} // namespace

void UKeyMainWindow::connectKeyOperations()
{
    // Created before the connections, since signal_verifyPinForSign is connected to this object.
    m_pUKeyManager.reset(new CUKeyManager(ui, nullptr));
    QTreeWidget* tree = ui->treeWidget;
    connect(tree, &QTreeWidget::itemClicked, this, &UKeyMainWindow::slot_treeWidgetItemClicked);
    connect(tree, &QTreeWidget::itemDoubleClicked, this,
            &UKeyMainWindow::slot_treeItemDoubleClicked);
    connect(ui->pushButton_OpenLink, &QPushButton::clicked, this,
            &UKeyMainWindow::slot_openWebBank);
    connect(ui->pushButton_DownCert, &QPushButton::clicked, this,
            &UKeyMainWindow::slot_clickedDownloadCert);
    connect(ui->pushButton_Refresh, &QPushButton::clicked, this,
            &UKeyMainWindow::slot_clickedRefresh);
    connect(ui->pushButton_ViewCert, &QPushButton::clicked, this,
            &UKeyMainWindow::slot_clickedViewCert);
    connect(ui->pushButton_TestSign, &QPushButton::clicked, this,
            &UKeyMainWindow::slot_clickedSignTest);
    connect(ui->pushButton_SystemSetting, &QPushButton::clicked, this,
            &UKeyMainWindow::slot_systemOptions);
    connect(ui->pushButton_Format, &QPushButton::clicked, this,
            &UKeyMainWindow::slot_clickedInitToken);
    connect(this, &UKeyMainWindow::signal_openWebBank, this, &UKeyMainWindow::slot_openWebBank);
    connect(this, &UKeyMainWindow::signal_verifyPinForSign, m_pUKeyManager.get(),
            &CUKeyManager::slot_verifyPinForSign);
    connect(this, &UKeyMainWindow::signal_setPinBySlotID, this,
            &UKeyMainWindow::slot_setPinBySlotID);
    connect(this, &UKeyMainWindow::signal_showSetPinDialog, this,
            &UKeyMainWindow::slot_showSetPinDialog);
}

void UKeyMainWindow::slot_showAboutDialog()
{
    DLG_LOG(0x1000, "slot_showAboutDialog");
    Dialog_About about(this);
    about.exec();
}

void UKeyMainWindow::slot_openWebBank()
{
    // Read on every click, so a changed configuration applies at once.
    const QByteArray url = configString("UkeyManage", "OpenWebBankUrl", "");
    DLG_LOG(0x1000, "slot_openWebBank openUrl---- %s", url.constData());
    openUrl(url);
}

void UKeyMainWindow::slot_clickedDownloadCert()
{
    DLG_LOG(0x1000, "enter slot_downloadCert ---");
    if (!firstSelectedNode(ui->treeWidget))
    {
        notice(QStringLiteral("Please_Select_Device"), 0);
        return;
    }
    // Read before the question; the page opens only when the answer is 1.
    const QByteArray url = configString("UkeyManage", "DownCertUrl", "");
    if (notice(QStringLiteral("Cert_Download_Tips"), 0x31) == 1)
    {
        DLG_LOG(0x1000, "slot_downloadCert downCertUrl---- %s", url.constData());
        openUrl(url);
    }
    DLG_LOG(0x1000, "leave slot_downloadCert ---");
}

void UKeyMainWindow::slot_clickedRefresh()
{
    // The update runs on its own; the message tells only that it was started.
    if (runThreadUpdateUI(1) == 0)
        notice(QStringLiteral("Refresh_Success"), 0x40);
}

// Needs a selected node. A key node without certificate children only reports its serial.
// Otherwise the key's PIN state decides whether the signature test runs: a locked PIN stops it,
// and an initial PIN has to be replaced first. The verification itself runs in CUKeyManager
// through signal_verifyPinForSign.
void UKeyMainWindow::slot_clickedSignTest()
{
    DLG_LOG(0x1000, "enter sendSingal_verifyPin ---");
    QTreeWidgetItem* selected = firstSelectedNode(ui->treeWidget);
    if (!selected)
    {
        notice(QStringLiteral("Please_Select_Device"), 0);
        return;
    }
    if (!selected->parent() && selected->childCount() == 0)
    {
        const QByteArray serial = serialOfKeyNode(selected).toUtf8();
        notice(formatTranslated(translated("DEV_Not_Have_Cert"), serial.constData()), 0);
        return;
    }
    // Copied now: a message box below may see the tree rebuilt.
    const QByteArray name = deviceNameOf(keyNodeOf(selected)).toUtf8();
    uint64_t retries = 0;
    const uint64_t code = getCurrentRetryCount(name.constData(), &retries);
    // If the key does not open, the code is kFailure and retries stays 0, so that case is also
    // reported as Pin_Locked.
    if (code != kPinNeverChanged && retries == 0)
    {
        notice(QStringLiteral("Pin_Locked"), 0);
        return;
    }
    if (code == kPinNeverChanged)
    {
        // showSetPinDialog also returns 0 when the PIN had already been changed by then, and the
        // test then goes on.
        if (showSetPinDialog(name.constData(), "Device_Not_Set_Password") != 0)
            return;
        // The verification opens the selected key: an update during the
        // question may have selected another one, whose tries a wrong PIN
        // would count down.
        if (selectedDeviceName(ui->treeWidget).toUtf8() != name)
        {
            DLG_LOG(0x1000, "sendSingal_verifyPin: the selection changed, no verification");
            return;
        }
    }
    emit signal_verifyPinForSign();
    DLG_LOG(0x1000, "leave sendSingal_verifyPin ---");
}

void UKeyMainWindow::slot_systemOptions()
{
    // The snapshot is only used for the log line.
    const auto keys = snapshotKeyTables();
    DLG_LOG(0x1000, "slot_systemOptions g_szSNNew--- %s", keys[0].serial);
    Dialog_System_Options options(this);
    options.exec();
}

// Takes the key node of the selection, even when a certificate node is selected, and asks twice;
// the second question shows the serial. After a successful format it offers to set the PIN. In
// every case it closes the key and starts a refresh pass.
void UKeyMainWindow::slot_clickedInitToken()
{
    DLG_LOG(0xF000, "enter slot_clickedInitToken");
    QTreeWidgetItem* keyNode = keyNodeOf(firstSelectedNode(ui->treeWidget));
    if (!keyNode)
    {
        notice(QStringLiteral("Please_Select_Device"), 0);
        return;
    }
    // Copied before the confirmations, which may see the tree rebuilt.
    const QByteArray name = deviceNameOf(keyNode).toUtf8();
    const QByteArray serial = serialOfKeyNode(keyNode).toUtf8();
    const QByteArray second =
        formatTranslated(translated("Format_Prompt_Two"), serial.constData()).toUtf8();
    if (MessageBox(this, "Format_Prompt_One", "MessageBox_Title_Notice", 0x31,
                   "Continue_Formatting_Btn") != 1)
        return;
    if (MessageBox(this, second.constData(), "MessageBox_Title_Notice", 0x31,
                   "Confirm_Formatting_Btn") != 1)
        return;

    OpenedKey key;
    getDeviceHandleByName(key.out(), name.constData());
    // When the key does not open, no format is attempted and r reports kOpenFailed.
    const uint64_t r = key ? fn_ZVUIEx_InitTokenWithDefConfig(key.get(), 0) : kOpenFailed;
    DLG_LOG(0xF000, "call fn_ZVUIEx_InitToken dwRet=%lx", r);
    if (r == 0)
        showSetPinDialog(name.constData(), "Format_Success");
    key.close();
    runThreadUpdateUI(1);
    DLG_LOG(0xF000, "leave slot_clickedInitToken dwRet=%lx", r);
}

void UKeyMainWindow::slot_clickedViewCert()
{
    // The same action a double click on a certificate node starts.
    m_pCertManager->clickedViewCert();
}
