/*
 * Connects the key manager's certificate view to the token kernel and the certificate parser. The
 * name and date queries pass through their _linux twins to the CertInfo_ functions unchanged.
 * clickedViewCert takes the index stored on the selected tree node. It has readCertFromMemByIndex
 * open the selected key, read that certificate from the kernel's memory store and close the key.
 * It then fills one _common_cert_info record with the DER bytes and the subject common name and
 * hands it to a modal viewer.
 */
#include "CertManager.h"
#include "ui_UKeyMainWindow.h"

#include "CertDecoder.h"
#include "DialogCertificateViewer.h"
#include "UKeyMainWindow.h"
#include "ZVTokenExp_fundef.h"

#include <QMessageBox>

#include <algorithm>
#include <cstring>
#include <memory>

CCertManager::CCertManager(Ui::UKeyMainWindow* form, QWidget* parent) : QObject(parent), m_ui(form)
{
}

uint16_t CCertManager::GetCertName(const unsigned char* der, unsigned long derLen, char* subject,
                                   char* issuer, char* subject2)
{
    return GetCertName_linux(der, derLen, subject, issuer, subject2);
}

uint16_t CCertManager::GetCertName_linux(const unsigned char* der, unsigned long derLen,
                                         char* subject, char* issuer, char* subject2)
{
    return CertInfo_GetCertName(der, derLen, subject, issuer, subject2);
}

uint16_t CCertManager::GetCertExpireDate(const unsigned char* der, unsigned long derLen,
                                         struct tm* notBefore, struct tm* notAfter)
{
    return GetCertExpireDate_linux(der, derLen, notBefore, notAfter);
}

uint16_t CCertManager::GetCertExpireDate_linux(const unsigned char* der, unsigned long derLen,
                                               struct tm* notBefore, struct tm* notAfter)
{
    return CertInfo_GetCertExpireDate(der, derLen, notBefore, notAfter);
}

uint64_t CCertManager::readCertFromMemByIndex(unsigned char* buffer, unsigned long* length,
                                              int index)
{
    if (buffer == nullptr || length == nullptr)
        return ~uint64_t(0);
    void* handle = nullptr;
    uint64_t result;
    try
    {
        // g_hWndNew is used only when it is the main window; otherwise handle stays null and the
        // call returns 0x10000004.
        if (auto* window = qobject_cast<UKeyMainWindow*>(g_hWndNew))
            window->getDeviceHandleBySelectedNode(&handle);
        if (handle == nullptr)
            return 0x10000004;
        uint64_t slot = 0;
        uint64_t slotLen = sizeof slot;
        // Device attribute 4 of the open key is read into an 8-byte value and used as the slot of
        // the memory store; a nonzero result skips the read and is returned as it is.
        result = pfn_ZVToken_GetDeviceAttr(handle, 4, &slot, &slotLen);
        if (result == 0)
        {
            // The kernel takes a 64-bit in/out length, so *length is widened on the way in and
            // narrowed on the way out.
            uint64_t len = *length;
            result = ZVToken_ReadMemCertByIndex(slot, uint64_t(index), buffer, &len);
            *length = static_cast<unsigned long>(len);
        }
    }
    catch (...)
    {
        result = 0x10000002;
    }
    // Runs on every path that got a handle, including after an exception.
    if (handle != nullptr)
        ZVToken_CloseDevice(handle);
    return result;
}

void CCertManager::clickedViewCert()
{
    const QList<QTreeWidgetItem*> selected = m_ui->treeWidget->selectedItems();
    if (selected.isEmpty())
    {
        QMessageBox::warning(nullptr, QStringLiteral("Warning"),
                             QStringLiteral("Please select Certificate"), QMessageBox::Yes,
                             QMessageBox::Yes);
        return;
    }
    // A key node's user data is its device name, which gives index 0.
    const int index = selected.first()->data(0, Qt::UserRole).toInt();

    // 4.6 KB each: off the GUI thread's stack.
    auto cert = std::make_unique<unsigned char[]>(ZV_CERT_DER_ROOM);
    unsigned long len = ZV_CERT_DER_ROOM;
    memset(cert.get(), 0, ZV_CERT_DER_ROOM);
    // A failed read leaves the zeroed buffer: the viewer shows an empty
    // certificate, as it always has.
    readCertFromMemByIndex(cert.get(), &len, index);
    // A reported length above the buffer is cut back, so the copy below stays within the
    // ZV_CERT_DER_ROOM bytes that were read.
    len = std::min<unsigned long>(len, ZV_CERT_DER_ROOM);

    auto info = std::make_unique<_common_cert_info>();
    memset(info.get(), 0, sizeof *info);
    memcpy(info->pbCert, cert.get(), len);
    info->ulCertLen = len;
    GetCertName_linux(cert.get(), len, info->szSubjectName, nullptr, nullptr);
    ShowCert_linux(info.get());
}

uint16_t CCertManager::ShowCert_linux(const _common_cert_info* info)
{
    CDialogCertificateViewer viewer;
    viewer.showCertificate(info);
    viewer.exec();
    // Always 1, whatever the dialog's outcome.
    return 1;
}
