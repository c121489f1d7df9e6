// Key selection and status: what a click on a node of the key tree shows in
// the status bar and the icons, a double click on a certificate, and the
// PIN-state query behind them.
#include "UKeyMainWindow.h"
#include "ui_UKeyMainWindow.h"

#include "CertManager.h"
#include "KeyTreeIcons.h"
#include "KeyAccess.h"
#include "KeyNode.h"
#include "Language.h"
#include "ManagerCodes.h"
#include "ManagerLog.h"
#include "MessageFormat.h"
#include "common_function.h"

#include <QTreeWidgetItem>

#include <ctime>

namespace
{

using namespace mgrcode;

// Room for one certificate read from memory; len carries this room in and the certificate's length
// out.
constexpr size_t kCertRoom = 4096;

QString translated(const char* key)
{
    return Language_LoadString(QString::fromUtf8(key), g_szLanguageQmFileName);
}

} // namespace

// A key node gets the highlighted icon and the others the plain one, and its status text is chosen
// in this order: no certificate children, initial PIN, no tries left, else found. The text is
// filled with the serial (a string) and the count (uint64_t). A translation using %s alone uses
// only the serial; one using %d for the count is shown unfilled.
void UKeyMainWindow::slot_treeWidgetItemClicked(QTreeWidgetItem* item, int)
{
    if (!item)
        return;
    DLG_LOG(0x1000, "enter slot_treeWidgetItemClicked ---");
    QTreeWidget* tree = ui->treeWidget;
    if (!item->parent())
    {
        ui->pushButton_ViewCert->setEnabled(false);
        item->setIcon(0, m_icons->key(true));
        const QByteArray serial = serialOfKeyNode(item).toUtf8();
        char name[ZV_MAX_PATH] = {0};
        // A bounded copy: a longer name is cut to ZV_MAX_PATH - 1 bytes.
        snprintf(name, sizeof name, "%s", deviceNameOf(item).toUtf8().constData());
        uint64_t retries = 0;
        const uint64_t code = getCurrentRetryCount(name, &retries);
        const char* key = item->childCount() == 0    ? "DEV_Not_Have_Cert"
                          : code == kPinNeverChanged ? "Pin_Not_Initialized"
                          : retries == 0             ? "Pin_Locked_Notice"
                                                     : "Enum_FoundDev";
        sendSignal_setStatusBarText(formatTranslated(translated(key), serial.constData(), retries),
                                    0);
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
        {
            if (tree->topLevelItem(i) != item)
                tree->topLevelItem(i)->setIcon(0, m_icons->key(false));
        }
    }
    else if (!item->parent()->parent())
    {
        // A second-level node is a certificate, and its UserRole data is its index among the
        // certificates in memory.
        ui->pushButton_ViewCert->setEnabled(true);
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            tree->topLevelItem(i)->setIcon(0, m_icons->key(false));
        const int index = item->data(0, Qt::UserRole).toInt();
        unsigned char cert[kCertRoom] = {0};
        unsigned long len = sizeof cert;
        const uint64_t r = CCertManager::readCertFromMemByIndex(cert, &len, index);
        DLG_LOG(0xF000, "slot_treeWidgetItemClicked iCertIndexInMem:%d", index);
        char subject[ZV_CERT_NAME_ROOM] = {0};
        char issuer[ZV_CERT_NAME_ROOM] = {0};
        // A read failure, or a GetCertName result of 0, leaves the status bar as it was.
        if (r != 0 || CCertManager::GetCertName(cert, len, subject, issuer, nullptr) == 0)
            return; // the status bar keeps its text
        // Zeroed, so dates the call does not fill show as 0. The six int fields are passed as they
        // are, and the translation decides their order.
        tm from{};
        tm to{};
        CCertManager::GetCertExpireDate(cert, len, &from, &to);
        sendSignal_setStatusBarText(formatTranslated(translated("Validate_Of_The_Certificate"),
                                                     from.tm_year, from.tm_mon, from.tm_mday,
                                                     to.tm_year, to.tm_mon, to.tm_mday),
                                    0);
    }
    DLG_LOG(0x1000, "leave slot_treeWidgetItemClicked ---");
}

void UKeyMainWindow::slot_treeItemDoubleClicked(QTreeWidgetItem* item, int)
{
    // Any node with a parent counts as a certificate node here.
    if (item && item->parent())
        m_pCertManager->clickedViewCert();
}

// Opens the key, reads its PIN record and closes the key before interpreting the record. The count
// is written only after a successful read.
uint64_t UKeyMainWindow::getCurrentRetryCount(const char* deviceName, uint64_t* retryCount)
{
    DLG_LOG(0x1000, "getCurrentRetryCount---");
    OpenedKey key;
    getDeviceHandleByName(key.out(), deviceName);
    if (!key)
        return kFailure;
    PinInfo info;
    const uint64_t r = key.readPinInfo(info);
    key.close();
    if (r != 0)
    {
        DLG_LOG(0x4000, "getCurrentRetryCount pfn_ZVToken_GetPinInfo failed ! dwRet=%d", int(r));
        return kFailure;
    }
    DLG_LOG(0x1000, "getCurrentRetryCount debug currentRetryCount %d, isChanged:%d ---",
            int(info.currentRetryCount), int(info.isChanged));
    if (retryCount)
    {
        if (info.isChanged == 0)
            *retryCount = info.currentRetryCount;
        else
            *retryCount = info.isInitialized ? info.currentRetryCount : 0;
    }
    return info.isChanged == 0 ? kPinNeverChanged : 0;
}
