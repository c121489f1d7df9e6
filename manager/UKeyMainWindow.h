// The key manager's main window: the tree of present keys with their
// certificates, the column of operation buttons, the banner and the status
// bar. It maps the slot table, registers this process for change notices and
// runs the watcher and update threads (KeyListUpdate.h), which reach the
// widgets only through the queued signals declared here.
#pragma once

#include <QCoreApplication>
#include <QMainWindow>
#include <QString>
#include <QTranslator>

#include <cstdint>
#include <memory>
#include <thread>

class CCertManager;
class KeyTreeIcons;
class CUKeyManager;
// Deletes the PIN operations where their type is complete (UKeyManager.cpp).
struct CUKeyManagerDeleter
{
    void operator()(CUKeyManager* manager) const;
};
class QTreeWidgetItem;
namespace Ui
{
class UKeyMainWindow;
}

class UKeyMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit UKeyMainWindow(QWidget* parent = nullptr);
    ~UKeyMainWindow() override;

    // Translation, maker libraries, slot table, process registration, the
    // watcher and a first update. 0, or the failing step's code (1 when there
    // is no slot table: no daemon has run).
    uint64_t initDialog();
    // Reads the supported languages and translates the form; 0, or the util
    // library's code, or 0x10000001 when the translation file does not load.
    uint64_t initLanguage();

    // Restores, shows, raises and activates the window; hides it.
    void show_MainWindow();
    void hide_MainWindow();

    // The window's certificate operations.
    CCertManager* certManager() const { return m_pCertManager; }

    // SupportProgramID as read at construction.
    const QString& supportProgramId() const { return m_supportProgramId; }

    // Starts one update pass: type 2 an arrival, 3 a removal, any other a
    // start-up or refresh. 0, or the thread could not be started.
    int runThreadUpdateUI(int type);

    // The key opened by device name (null on failure); the caller closes it.
    void getDeviceHandleByName(void** handle, const char* deviceName);
    // The key of the selected node (a certificate node stands for its key);
    // null when it does not open, unchanged when nothing is selected.
    void getDeviceHandleBySelectedNode(void** handle);

    // The PIN state of the key with this device name: 0 when its PIN was
    // changed, 0x30001036 while it has its initial value (the count is
    // written in both cases), 0x10000001 when the key does not open or its
    // PIN record cannot be read (the count is left as it was).
    uint64_t getCurrentRetryCount(const char* deviceName, uint64_t* retryCount);
    // The set-PIN request: asks with messageKey whether to replace the key's
    // initial PIN and runs the set-PIN dialog. 0 when nothing needed doing or
    // the PIN was set, 0x30004003 when declined, 0x10000001 when the key does
    // not open or its PIN record cannot be read, else the dialog's code.
    uint64_t showSetPinDialog(const char* deviceName, const char* messageKey);
    // The modal about box (the tray's About entry).
    void slot_showAboutDialog();

    // The emitting wrappers the update thread uses; they pass copies.
    void sendSignal_addDeviceToUI(int role, QString stringDeviceLabel, const char* szDeviceName);
    void sendSignal_setStatusBarText(QString str, ulong lParam);

    // Offered beside the above for callers that expect them; no other part
    // of the system calls them, initDialog alone uses the configuration read
    // and the watcher's starter (UKeyMainWindowUncalled.cpp). Each wrapper
    // emits its signal with its arguments, a device name as a copy that
    // outlives the queued delivery.
    void sendSignal_addCertNodeToUI(int role, const char* szDeviceName);
    void sendSignal_displayButton(bool bShow, ulong dwButtonFlag);
    void sendSignal_openWebBank();
    void sendSignal_verifyPinForSign();
    void sendSignal_setPinBySlotID(int slotID);
    void sendSignal_showSetPinDialog(const char* szDeviceName);
    void sendSignal_selectSpecifiedNode(int index);
    // The update and certificate-reading mutexes live for the process; these
    // have nothing to set up or tear down and return 0.
    int initThreadMutex();
    int destroyThreadMutex();
    // Reads ForcedModifyPIN into g_dwIniForceModifyPin; 0.
    uint64_t initConfigFileParameter();
    // Starts the slot-change watcher of this window, unless it runs already;
    // 0, or the error of the thread creation.
    int runThreadWaitForSlotChanged();

signals:
    void signal_addDeviceToUI(int role, QString stringDeviceLabel, const char* szDeviceName);
    void signal_addCertNodeToUI(int role, const char* szDeviceName);
    void signal_displayButton(bool bShow, ulong dwButtonFlag);
    void signal_openWebBank();
    void signal_setStatusBarText(QString str, ulong lParam);
    void signal_verifyPinForSign();
    void signal_setPinBySlotID(int slotID);
    void signal_showSetPinDialog(const char* szDeviceName);
    void signal_selectSpecifiedNode(int index);

public slots:
    // Role 1 appends a key node, role 0 clears the tree.
    void slot_addTreeTopLevelNode(int role, QString stringDeviceLabel, const char* szDeviceName);
    // Role 1 adds the certificate nodes of every key node, role 0 clears.
    void slot_addTreeSecondaryNode(int role, const char* szDeviceName);
    void slot_setStatusBarText(QString str, ulong lParam);
    // Enables or disables the key operations; view-certificate stays greyed
    // until a certificate node is chosen.
    void slot_displayButton(bool bShow, ulong dwButtonFlag);
    // Expands the tree and makes the key node at `index` current.
    void slot_selectSpecifiedNode(int index);

    // Key selection and status (UKeyMainWindowStatus.cpp).
    void slot_treeWidgetItemClicked(QTreeWidgetItem* item, int column);
    // A double click on a certificate node opens the viewer.
    void slot_treeItemDoubleClicked(QTreeWidgetItem* item, int column);
    // Actions (UKeyMainWindowActions.cpp).
    void slot_clickedViewCert();
    void slot_clickedRefresh();
    void slot_openWebBank();
    void slot_clickedDownloadCert();
    void slot_clickedSignTest();
    // Online upgrade is not offered: logs that and does nothing else. Its
    // button stays hidden and nothing is connected to it.
    void slot_upgradeOnline();
    void slot_systemOptions();
    void slot_clickedInitToken();
    // Set-PIN requests (UKeyMainWindowSetPin.cpp).
    void slot_setPinBySlotID(int slotID);
    void slot_showSetPinDialog(const char* szDeviceName);

private:
    void addCertificatesToUI(const QString& deviceName, QTreeWidgetItem* keyNode);
    void applyBanner(bool narrow);
    // Creates the PIN operations and connects the tree, the buttons and the
    // window's signals to the key operations.
    void connectKeyOperations();

    Ui::UKeyMainWindow* ui;
    CCertManager* m_pCertManager = nullptr;
    std::unique_ptr<CUKeyManager, CUKeyManagerDeleter> m_pUKeyManager;
    QString m_supportProgramId;
    // Made once the window's images are registered.
    std::unique_ptr<const KeyTreeIcons> m_icons;
    std::thread m_watcher;
    // What initDialog acquired, so that the destructor releases only that.
    bool m_sharedMemoryAttached = false;
    bool m_lockCreated = false;
    bool m_registered = false;
};

// The main window, set by its constructor; the tray icon's parent and the
// parent of the UI extension's dialogs.
extern QObject* g_hWndNew;

// The translation file loaded by a temporary translator while the form's
// texts are set again; 0, or 0x10000001 when the file does not load.
template <typename Form, typename Retranslate>
uint64_t Language_SetMainWindowStr(Form* form, Retranslate retranslate, QMainWindow* window,
                                   const char* qmPath)
{
    QTranslator translator;
    if (!translator.load(QString::fromUtf8(qmPath)))
        return 0x10000001;
    QCoreApplication::installTranslator(&translator);
    (form->*retranslate)(window);
    // The texts stay on the widgets when the translator goes.
    QCoreApplication::removeTranslator(&translator);
    return 0;
}
