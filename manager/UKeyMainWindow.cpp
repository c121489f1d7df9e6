/*
 * Builds the key manager's main window and brings it up in two stages: the constructor sets up the
 * form, the icons, the certificate manager and the connections, then initDialog acquires the
 * translation, the maker libraries, the shared slot table, the process lock and the process
 * registration, and starts the watcher and a first update pass. The window connects its own
 * signals to its own slots, so a signal emitted on an update thread is queued and its slot runs on
 * the GUI thread. The three flags record what initDialog acquired, and the destructor releases
 * only those, after the threads have stopped.
 */
#include "UKeyMainWindow.h"
#include "ui_UKeyMainWindow.h"

#include "CertManager.h"
#include "DeviceNames.h"
#include "KeyListUpdate.h"
#include "KeyTreeIcons.h"
#include "LanguageWidgets.h"
#include "ManagerConfig.h"
#include "ManagerLog.h"
#include "PlatformApi_Adapter.h"
#include "Pkcs11Mutex.h"
#include "Pkcs11SharedMemory.h"
#include "Pkcs11SlotManager.h"
#include "ZVBrand.h"
#include "ZVTokenExp_fundef.h"
#include "ZVUIExtend_fundef.h"
#include "ZVUKeyManagerToolsUtils.h"
#include "ZVUtil_fundef.h"
#include "common_function.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>

#include <cstring>

// Set by the constructor, passed to the UI extension in initDialog and cleared by the destructor
// only while it still points at that window.
QObject* g_hWndNew = nullptr;

// Q_INIT_RESOURCE may not be used inside a namespace, so it gets its own global function.
static void initManagerResources()
{
    // The images live in the manager's static library.
    Q_INIT_RESOURCE(ZVUKeyManager);
}

namespace
{

// The window size of the narrow layout; the banner is scaled to the same width.
constexpr int kNarrowWidth = 400;
constexpr int kNarrowHeight = 450;

} // namespace

UKeyMainWindow::UKeyMainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::UKeyMainWindow)
{
    // Registered before KeyTreeIcons is made, because the icons load images from these resources.
    initManagerResources();
    m_icons = std::make_unique<const KeyTreeIcons>();
    // The update threads hand device names to the GUI thread through queued
    // signals; an unregistered type would drop them with only a warning.
    qRegisterMetaType<const char*>("const char*");

    ui->setupUi(this);
    ui->pushButton_UpgradeOnline->hide();
    // The format button shows only when IsSupportFormat is non-zero; a missing entry reads as 0
    // and hides it.
    if (configUInt("ZVTokenInfo", "IsSupportFormat", 0) == 0)
        ui->pushButton_Format->hide();

    // Shares the form with the window and is deleted first in the destructor.
    m_pCertManager = new CCertManager(ui, nullptr);

    // The threads emit these signals; because sender and receiver are this window, a cross-thread
    // emission is queued to the GUI thread.
    connect(this, &UKeyMainWindow::signal_addDeviceToUI, this,
            &UKeyMainWindow::slot_addTreeTopLevelNode);
    connect(this, &UKeyMainWindow::signal_addCertNodeToUI, this,
            &UKeyMainWindow::slot_addTreeSecondaryNode);
    connect(this, &UKeyMainWindow::signal_displayButton, this, &UKeyMainWindow::slot_displayButton);
    connect(this, &UKeyMainWindow::signal_setStatusBarText, this,
            &UKeyMainWindow::slot_setStatusBarText);
    connect(this, &UKeyMainWindow::signal_selectSpecifiedNode, this,
            &UKeyMainWindow::slot_selectSpecifiedNode);
    // Must come after setupUi, since it connects widgets of the form and creates the PIN
    // operations on it.
    connectKeyOperations();

    DLG_LOG(0x1000, "MainWindow");
    g_hWndNew = this;

    m_supportProgramId = QString::fromUtf8(configString("ZVTokenInfo", "SupportProgramID", ""));
    // A SupportProgramID beginning with "03301" selects the narrow layout.
    applyBanner(m_supportProgramId.startsWith(QLatin1String("03301")));

    ui->treeWidget->setColumnCount(1);
    ui->treeWidget->setHeaderHidden(true);
    setWindowIcon(QIcon(QStringLiteral(":/Image/Res/logo.ico")));
}

// Wide: the banner is shown at its own size, and a null pixmap just clears the label. Narrow: the
// window becomes 400 by 450 and the banner is scaled to 400 pixels wide, keeping its aspect ratio,
// so an 800 by 200 image becomes 400 by 100.
void UKeyMainWindow::applyBanner(bool narrow)
{
    // This installation's banner; a missing file leaves the label empty.
    const QPixmap banner(QStringLiteral(ZV_RESOURCE_DIR "dialog.jpg"));
    if (!narrow)
    {
        ui->label_logoJPG->setPixmap(banner);
        return;
    }
    resize(kNarrowWidth, kNarrowHeight);
    if (!banner.isNull())
        ui->label_logoJPG->setPixmap(banner.scaledToWidth(kNarrowWidth, Qt::SmoothTransformation));
}

// Setting g_nThreadExit before joining tells the watcher and update threads to stop. The process
// registration, shared memory and lock are then released in the reverse order of initDialog, each
// only if its flag says it was acquired. The form is deleted last, after everything that might
// still reach it.
UKeyMainWindow::~UKeyMainWindow()
{
    delete m_pCertManager;
    g_nThreadExit = 1;
    // The watcher leaves its wait within its polling period; passes that are
    // running finish, and later ones use nothing.
    if (m_watcher.joinable())
        m_watcher.join();
    Sleep(1000);
    waitForUpdateThreads();
    if (m_registered)
        SlotManagerUnRegisterProcess();
    if (m_sharedMemoryAttached)
        DetachFromSharedMemory();
    if (m_lockCreated)
        DestroyWinProcLock();
    if (g_hWndNew == this)
        g_hWndNew = nullptr;
    delete ui;
}

// Each step returns its failure at once. The flags are set right after each success so that the
// destructor undoes a partial start. The UI extension library has to be loaded before its parent
// window can be set.
uint64_t UKeyMainWindow::initDialog()
{
    DLG_LOG(0x1000, "initDialog");
    // With no primary screen, the fallback rectangle equals the window, which puts it at 0,0. On a
    // 1920 by 1080 desktop a 400 by 450 window moves to 760,315.
    const QRect desktop = QGuiApplication::primaryScreen()
                              ? QGuiApplication::primaryScreen()->virtualGeometry()
                              : QRect(0, 0, width(), height());
    move((desktop.width() - width()) / 2, (desktop.height() - height()) / 2);
    // Fixed after centring, so the user cannot resize the window.
    setFixedSize(size());

    if (uint64_t r = initLanguage())
        return r;
    initConfigFileParameter();

    if (!LoadZVUtilLib())
    {
        DLG_LOG(0xF000, "LoadZVUtilLib() failed!");
        return 0x10000006;
    }
    if (!LoadZVTokenLib(2))
    {
        DLG_LOG(0x4000, "LoadZVTokenLib() Failed!");
        return 0x10000006;
    }
    if (!LoadZVUIExtendLib())
    {
        DLG_LOG(0x4000, "LoadZVUIExtendLib() Failed!");
        return 0x10000006;
    }
    fn_ZVUIEx_SetParentHwnd(g_hWndNew);
    DLG_LOG(0xF000, "fn_ZVUIEx_SetParentHwnd-------");

    // Nothing has been acquired yet at this point, so an early return leaves nothing for the
    // destructor to release.
    if (unsigned int r = OpenSharedMemory())
        return r;
    if (unsigned int r = AttachToSharedMemeory())
        return r;
    m_sharedMemoryAttached = true;
    if (unsigned int r = CreateWinProcLock())
        return r;
    m_lockCreated = true;
    if (!SlotManagerRegisterProcess())
        return 0x10000002;
    m_registered = true;

    emit signal_displayButton(false, 0);
    // Cleared before any thread starts, because the threads stop when it is 1.
    g_nThreadExit = 0;
    // Without a watcher the window still shows what the first pass finds.
    runThreadWaitForSlotChanged();
    DLG_LOG(0xF000, "runThreadUpdateUI(INIT)");
    runThreadUpdateUI(1);
    return 0;
}

// Builds the path of Language.ini, reads the default code, collects the supported language names
// into g_qstrLanguageCodeArray and retranslates the form from g_szLanguageQmFileName.
uint64_t UKeyMainWindow::initLanguage()
{
    char iniPath[ZV_MAX_PATH] = {0};
    // The precision keeps the directory at most ZV_MAX_PATH - 13 characters, since sizeof
    // "Language.ini" is 13. The 12 letters of the file name plus the terminator then fill at most
    // ZV_MAX_PATH bytes.
    const int n = snprintf(iniPath, sizeof iniPath, "%.*sLanguage.ini",
                           int(ZV_MAX_PATH - sizeof "Language.ini"), g_szLanguageDirPath);
    if (n < 0 || size_t(n) >= sizeof iniPath)
        return 0x10000001;

    char defaultCode[ZV_MAX_PATH] = {0};
    // In: the room of defaultCode; out: whatever the library reports.
    uint64_t len = sizeof defaultCode;
    if (ZVUtil_GetIniStringA == nullptr)
        return 0x10000006;
    if (uint64_t r = ZVUtil_GetIniStringA("LanguageDefaultSetting", "language", "2052", defaultCode,
                                          &len, iniPath))
        return r;
    // Terminated whatever the library wrote; the code read here is only logged.
    defaultCode[sizeof defaultCode - 1] = '\0';

    initLanguageCodeArray();
    // One byte more than the library may fill, so that the walk below always
    // meets a terminator inside the buffer.
    char names[ZV_MAX_PATH + 1] = {0};
    // The library gets ZV_MAX_PATH bytes, so names[ZV_MAX_PATH] stays 0.
    ZVUtil_GetIniKeyNamesA("SupportLanguages", names, ZV_MAX_PATH, iniPath);
    // Every ';' becomes a terminator, so "A;B" turns into two strings, "A" and "B".
    for (char& c : names)
    {
        if (c == ';')
            c = '\0';
    }
    const char* end = names + ZV_MAX_PATH;
    const char* p = names;
    // The walk ends at the first empty string: after the last entry, or at ";;" in the middle.
    // Entries past ZV_LANGUAGE_CODE_COUNT are skipped while the walk goes on.
    for (int i = 0; p < end && *p != '\0'; ++i)
    {
        const size_t n = strnlen(p, size_t(end - p));
        if (i < ZV_LANGUAGE_CODE_COUNT)
        {
            g_qstrLanguageCodeArray[i] = QString::fromUtf8(p, int(n));
            DLG_LOG(0x1000, "initLanguage strDefaultLanguageCode %s p %s i %d", defaultCode,
                    g_qstrLanguageCodeArray[i].toUtf8().constData(), i);
        }
        // Steps over the entry and its terminator.
        p += n + 1;
    }
    DLG_LOG(0x1000, "initLanguage g_szLanguageQmFileName %s", g_szLanguageQmFileName);
    return Language_SetMainWindowStr(ui, &Ui::UKeyMainWindow::retranslateUi, this,
                                     g_szLanguageQmFileName);
}

void UKeyMainWindow::show_MainWindow()
{
    platformapi_showApp(this);
}

void UKeyMainWindow::hide_MainWindow()
{
    platformapi_hideApp(this);
}

// Each kind of pass hands its own global position counter to the thread: type 2 the add counter,
// type 3 the delete counter, and any other type, for example 1, the init counter.
int UKeyMainWindow::runThreadUpdateUI(int type)
{
    uint64_t* position = type == 2   ? &g_nPostions_add
                         : type == 3 ? &g_nPostions_del
                                     : &g_nPostions_init;
    return startUpdateThread(position) ? 0 : -1;
}

void UKeyMainWindow::sendSignal_addDeviceToUI(int role, QString stringDeviceLabel,
                                              const char* szDeviceName)
{
    // The name is interned so that the queued signal carries a pointer that is still valid when
    // the slot runs.
    emit signal_addDeviceToUI(role, stringDeviceLabel, internDeviceName(szDeviceName));
}

void UKeyMainWindow::sendSignal_setStatusBarText(QString str, ulong lParam)
{
    emit signal_setStatusBarText(str, lParam);
}

// The font is set again on every update, and lParam is ignored.
void UKeyMainWindow::slot_setStatusBarText(QString str, ulong)
{
    QFont font;
    font.setPointSize(10);
    ui->statusbar->setFont(font);
    setStatusBarText(ui->statusbar, str, g_szLanguageQmFileName);
}

void UKeyMainWindow::slot_displayButton(bool bShow, ulong)
{
    const char* text = bShow ? "true" : "false";
    DLG_LOG(0x1000, "enter slot_displayButton  bShow=%s", text);
    ui->pushButton_ChangePin->setEnabled(bShow);
    ui->pushButton_TestSign->setEnabled(bShow);
    ui->pushButton_DownCert->setEnabled(bShow);
    ui->pushButton_Format->setEnabled(bShow);
    // Disabled whatever bShow is; choosing a certificate node enables it.
    ui->pushButton_ViewCert->setEnabled(false);
    DLG_LOG(0x1000, "leave slot_displayButton  bShow=%s", text);
}
