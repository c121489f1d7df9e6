// The key tree of the main window: key nodes from the update passes,
// certificate nodes from the token kernel's memory store, the selection, and
// the opening of a key by name or by the selected node.
#include "UKeyMainWindow.h"
#include "ui_UKeyMainWindow.h"

#include "CertManager.h"
#include "KeyTreeIcons.h"
#include "CertReading.h"
#include "DeviceNames.h"
#include "ManagerLog.h"
#include "ZVTokenExp_fundef.h"
#include "common_function.h"

#include <QTreeWidgetItem>

#include <cstring>

namespace
{

constexpr int kFirstMemoryIndex = 1;
constexpr int kLastMemoryIndex = 16;
constexpr size_t kCertRoom = 4096;

// The slot and handle of the key with this device name; null handle when no
// present key has the name or it does not open.
void openKeyByName(const QString& deviceName, void** handle, const char* logName)
{
    char name[ZV_MAX_PATH] = {0};
    snprintf(name, sizeof name, "%s", deviceName.toUtf8().constData());
    const int slot = slotOfDeviceName(name);
    DLG_LOG(0x1000, "%s szDevName_Ansi=%s, slot = %d", logName, name, slot);
    *handle = nullptr;
    if (slot < 0)
        return;
    ZVHANDLE opened = nullptr;
    if (ZVToken_OpenDeviceByNameAndSetSlotID(name, &opened, uint64_t(slot)) != 0)
    {
        DLG_LOG(0x1000, "leave %s failed. szDevName_Ansi=%s \n", logName, name);
        if (opened != nullptr)
            ZVToken_CloseDevice(opened);
        return;
    }
    *handle = opened;
}

} // namespace

void UKeyMainWindow::slot_addTreeTopLevelNode(int role, QString stringDeviceLabel,
                                              const char* szDeviceName)
{
    DLG_LOG(0x1000, "enter slot_addTreeTopLevelNode stringDeviceLabel = %s role = %d",
            stringDeviceLabel.toUtf8().constData(), role);
    if (role == 1)
    {
        DLG_LOG(0x1000, "ADD Device szDeviceName = %s", szDeviceName ? szDeviceName : "");
        auto* node = new QTreeWidgetItem(QStringList(stringDeviceLabel));
        node->setIcon(0, m_icons->key(false));
        node->setData(0, Qt::UserRole, QString::fromUtf8(szDeviceName ? szDeviceName : ""));
        ui->treeWidget->addTopLevelItem(node);
    }
    else if (role == 0)
    {
        ui->treeWidget->clear();
    }
    DLG_LOG(0x1000, "leave slot_addTreeTopLevelNode.");
}

void UKeyMainWindow::slot_addTreeSecondaryNode(int role, const char*)
{
    DLG_LOG(0x1000, "enter slot_addTreeSecondaryNode ---");
    if (role == 1)
    {
        const int keys = ui->treeWidget->topLevelItemCount();
        for (int i = 0; i < keys; ++i)
        {
            QTreeWidgetItem* keyNode = ui->treeWidget->topLevelItem(i);
            addCertificatesToUI(keyNode->data(0, Qt::UserRole).toString(), keyNode);
        }
    }
    else if (role == 0)
    {
        ui->treeWidget->clear();
    }
    DLG_LOG(0x1000, "leave slot_addTreeSecondaryNode ---");
}

void UKeyMainWindow::addCertificatesToUI(const QString& deviceName, QTreeWidgetItem* keyNode)
{
    // A key that left meanwhile has no slot, and shows no other key's
    // certificates.
    const int slot = slotOfDeviceName(deviceName.toUtf8().constData());
    if (slot < 0)
        return;
    for (int index = kFirstMemoryIndex; index <= kLastMemoryIndex; ++index)
    {
        uint8_t cert[kCertRoom] = {0};
        uint64_t len = sizeof cert;
        if (ZVToken_ReadMemCertByIndex(uint64_t(slot), uint64_t(index), cert, &len) != 0 ||
            len == 0)
            continue;
        char name[ZV_CERT_NAME_ROOM] = {0};
        CCertManager::GetCertName(cert, static_cast<unsigned long>(len), nullptr, nullptr, name);
        DLG_LOG(0x1000, "addCertificatesToUI(), dwSlotID = %d, i = %d, GetCertName = %s.", slot,
                index, name);
        const QString commonName = QString::fromUtf8(name);
        auto* node = new QTreeWidgetItem(keyNode, QStringList(commonName));
        const bool sm2 = certTypeOf(commonName, uint64_t(index)) == 2;
        node->setIcon(0, m_icons->certificate(sm2));
        node->setData(0, Qt::UserRole, index);
    }
}

void UKeyMainWindow::slot_selectSpecifiedNode(int index)
{
    ui->treeWidget->setItemsExpandable(false);
    ui->treeWidget->expandAll();
    if (index < 0 || index >= ui->treeWidget->topLevelItemCount())
        return;
    QTreeWidgetItem* node = ui->treeWidget->topLevelItem(index);
    ui->treeWidget->setCurrentItem(node);
    // The status bar and icons follow as if the node had been clicked.
    slot_treeWidgetItemClicked(node, 0);
}

void UKeyMainWindow::getDeviceHandleByName(void** handle, const char* deviceName)
{
    if (handle == nullptr)
        return;
    openKeyByName(QString::fromUtf8(deviceName ? deviceName : ""), handle, "getDeviceHandleByName");
}

void UKeyMainWindow::getDeviceHandleBySelectedNode(void** handle)
{
    DLG_LOG(0x1000, "enter getDeviceHandleBySelectedNode ---");
    const QList<QTreeWidgetItem*> selected = ui->treeWidget->selectedItems();
    if (handle == nullptr || selected.isEmpty())
    {
        DLG_LOG(0x1000, "leave getDeviceHandleBySelectedNode not selected!");
        return;
    }
    QTreeWidgetItem* node = selected.first();
    if (node->parent() != nullptr)
        node = node->parent(); // a certificate node stands for its key
    openKeyByName(node->data(0, Qt::UserRole).toString(), handle, "getDeviceHandleBySelectedNode");
    if (*handle != nullptr)
        DLG_LOG(0x1000, "leave getDeviceHandleBySelectedNode successed.");
}
