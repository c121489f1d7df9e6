// SKF library binding, device enumeration, key opening and the commands that
// work on the library or the key directly (Initialize, Finalize, CheckToken,
// GetSN, the PIN commands, GetCntlVersion).
#include "ZVWebSocketServer.h"

#include "SkfFunctions.h"
#include "WebBridgeLog.h"
#include "WebBridgeProtocol.h"
#include "ZVBrand.h"
#include "ZVUtil_fundef.h"
#include "common_function.h"

#include <QWebSocket>

#include <cstdio>
#include <cstring>
#include <memory>

#include <strings.h>

namespace
{
// The application list is sized by the library; anything beyond this is a
// broken answer rather than an allocation.
constexpr ULONG kMaxApplicationList = 64 * 1024;

// DEVINFO is 294 bytes packed and 296 with the standard's natural alignment;
// libraries ship either. Read it into room for both, zeroed, and take the
// serial number at its packed offset.
constexpr size_t kDevInfoRoom = 512;
constexpr size_t kSerialOffset = 162;
constexpr size_t kSerialSize = 32;
static_assert(offsetof(DEVINFO, SerialNumber) == kSerialOffset, "serial number offset");
static_assert(sizeof(DEVINFO) + 2 < kDevInfoRoom, "room for either DEVINFO layout");

struct DevInfoBuffer
{
    alignas(8) unsigned char bytes[kDevInfoRoom];
    DevInfoBuffer() { memset(bytes, 0, sizeof bytes); }
    DEVINFO* record() { return reinterpret_cast<DEVINFO*>(bytes); }
    QString serialNumber() const
    {
        const char* field = reinterpret_cast<const char*>(bytes) + kSerialOffset;
        return QString::fromUtf8(field, static_cast<int>(strnlen(field, kSerialSize)));
    }
};

// A PIN as the library takes it: at most 16 bytes, NUL-terminated, wiped
// when it goes.
class PinBuffer
{
public:
    explicit PinBuffer(const QByteArray& pin)
    {
        memset(m_text, 0, sizeof m_text);
        const size_t n = std::min(static_cast<size_t>(pin.size()), size_t(16));
        memcpy(m_text, pin.constData(), n);
    }
    ~PinBuffer() { explicit_bzero(m_text, sizeof m_text); }
    PinBuffer(const PinBuffer&) = delete;
    PinBuffer& operator=(const PinBuffer&) = delete;
    char* text() { return m_text; }

private:
    char m_text[ZVWebSocketServer::kPinSize + 1];
};

// Names in a list the library wrote: from the start, up to the first empty
// name, never beyond the size it reported or the buffer's room.
unsigned countNames(const unsigned char* list, ULONG size, size_t room)
{
    const size_t limit = std::min(static_cast<size_t>(size), room);
    unsigned count = 0;
    size_t pos = 0;
    while (pos < limit && list[pos] != '\0')
    {
        const size_t len = strnlen(reinterpret_cast<const char*>(list) + pos, limit - pos);
        ++count;
        pos += len + 1;
    }
    return count;
}

// The retry text of a failed PIN command.
QString retryText(ULONG retries)
{
    return retries != 0 ? QString::number(retries) : QStringLiteral("-1");
}
} // namespace

bool ZVWebSocketServer::loadSKFLib(const char* path)
{
    if (path == nullptr)
        path = ZV_SKF_LIBRARY;
    // The new library is opened and bound before the old handle is let go,
    // so that a second Initialize never leaves pointers into a closed library.
    HMODULE library = LoadLibrary(path);
    const bool sameLibrary = library != nullptr && library == m_hSkfLib;
    if (!sameLibrary)
        closeHeldHandles(); // they belong to the library about to go
    bool bound = false;
    if (library == nullptr)
    {
        printf("Load SKF Lib error\n");
        fflush(stdout);
    }
    else
    {
        const char* missing = nullptr;
        bound = bindSkfFunctions(library, &missing);
        if (!bound)
        {
            printf("Failed load %s\n", missing);
            fflush(stdout);
        }
    }
    if (m_hSkfLib)
        FreeLibrary(m_hSkfLib); // dlopen counts: the same library stays loaded
    m_hSkfLib = library;
    m_bSkfUsable = bound;
    return bound;
}

void ZVWebSocketServer::unloadSKFLib()
{
    if (m_hSkfLib == nullptr)
        return;
    closeHeldHandles();
    FreeLibrary(m_hSkfLib);
    m_hSkfLib = nullptr;
    m_bSkfUsable = false;
    clearSkfFunctions();
}

void ZVWebSocketServer::closeHandles(HAPPLICATION application, DEVHANDLE device)
{
    if (application && SKF_CloseApplication)
        SKF_CloseApplication(application);
    if (device && SKF_DisConnectDev)
        SKF_DisConnectDev(device);
}

void ZVWebSocketServer::closeHeldHandles()
{
    if (m_bSkfUsable)
        closeHandles(m_hApplication, m_hDevice);
    m_hApplication = nullptr;
    m_hDevice = nullptr;
}

bool ZVWebSocketServer::enumDev(unsigned char* nameList, ULONG* size)
{
    m_dwDevCount = 0;
    m_bOneDevice = false;
    if (!m_bSkfUsable)
        return false;
    ULONG rv = SKF_EnumDev(TRUE, nullptr, size);
    WEBBRIDGE_LOG("SKF_EnumDev1 return: %d", int(*size));
    if (rv != SAR_OK)
    {
        WEBBRIDGE_LOG("SKF_EnumDev failed: 0x%08X\n", rv);
        return false;
    }
    if (*size > kNameListSize)
        return false;
    memset(nameList, 0, kNameListSize + 1);
    rv = SKF_EnumDev(TRUE, reinterpret_cast<LPSTR>(nameList), size);
    WEBBRIDGE_LOG("SKF_EnumDev2 return: %d", int(*size));
    if (rv != SAR_OK)
    {
        WEBBRIDGE_LOG("SKF_EnumDev failed: 0x%08X\n", rv);
        return false;
    }
    m_dwDevCount = countNames(nameList, *size, kNameListSize);
    m_bOneDevice = m_dwDevCount == 1;
    return true;
}

bool ZVWebSocketServer::openApplication(const char* deviceName, unsigned char* containerList,
                                        ULONG* containerListSize, HAPPLICATION* phApplication,
                                        DEVHANDLE* phDevice)
{
    ULONG rv = SKF_ConnectDev(const_cast<LPSTR>(deviceName), phDevice);
    if (rv != SAR_OK)
    {
        WEBBRIDGE_LOG("SKF_ConnectDev failed: 0x%08X\n", rv);
        return false;
    }
    DevInfoBuffer info;
    rv = SKF_GetDevInfo(*phDevice, info.record());
    if (rv != SAR_OK)
    {
        printf("SKF_GetDevInfo failed: 0x%08X\n", rv);
        fflush(stdout);
        WEBBRIDGE_LOG("SKF_GetDevInfo failed: 0x%08X\n", rv);
        return false;
    }

    ULONG appSize = 0;
    rv = SKF_EnumApplication(*phDevice, nullptr, &appSize);
    if (rv != SAR_OK || appSize > kMaxApplicationList)
    {
        WEBBRIDGE_LOG("SKF_EnumApplication failed: 0x%08X\n", rv);
        return false;
    }
    // One byte more than the library asked for, zeroed: the first name ends
    // inside the buffer whatever the library writes.
    const size_t appRoom = static_cast<size_t>(appSize) + 1;
    std::unique_ptr<char[]> appNames(new char[appRoom]());
    rv = SKF_EnumApplication(*phDevice, appNames.get(), &appSize);
    if (rv != SAR_OK)
    {
        WEBBRIDGE_LOG("SKF_EnumApplication failed: 0x%08X\n", rv);
        return false;
    }
    appNames[appRoom - 1] = '\0';
    WEBBRIDGE_LOG("SKF_EnumApplication: %s AppNameLen %d", appNames.get(), int(appSize));

    rv = SKF_OpenApplication(*phDevice, appNames.get(), phApplication);
    if (rv != SAR_OK)
    {
        WEBBRIDGE_LOG("SKF_OpenApplication failed: 0x%08X\n", rv);
        return false;
    }
    WEBBRIDGE_LOG("SKF_OpenApplication success\n");

    rv = SKF_EnumContainer(*phApplication, nullptr, containerListSize);
    if (rv != SAR_OK)
    {
        WEBBRIDGE_LOG("SKF_EnumContainer failed: 0x%08X\n", rv);
        return false;
    }
    if (*containerListSize > kNameListSize)
        return false;
    memset(containerList, 0, kNameListSize + 1);
    rv = SKF_EnumContainer(*phApplication, reinterpret_cast<LPSTR>(containerList),
                           containerListSize);
    if (rv != SAR_OK)
    {
        WEBBRIDGE_LOG("SKF_EnumContainer failed: 0x%08X\n", rv);
        return false;
    }
    WEBBRIDGE_LOG("SKF_EnumContainer success\n");
    return true;
}

QString ZVWebSocketServer::checkToken()
{
    QString reply = QStringLiteral("CheckToken&&");
    ULONG size = 0;
    if (!enumDev(reinterpret_cast<unsigned char*>(m_szDevList), &size))
    {
        reply += QStringLiteral("枚举设备失败");
        WEBBRIDGE_LOG("%s", reply.toUtf8().constData());
        return reply;
    }
    unsigned char containers[kNameListSize + 1];
    memset(containers, 0, sizeof containers);
    ULONG containerSize = 0;
    HAPPLICATION application = nullptr;
    DEVHANDLE device = nullptr;
    const bool opened =
        openApplication(m_szDevList, containers, &containerSize, &application, &device);
    // A new device connection replaces the held one, and with it the
    // application opened on the old connection: close both rather than keep
    // adding connections until the key or the library runs out.
    if (device)
    {
        closeHeldHandles();
        m_hDevice = device;
        m_hApplication = application;
    }
    if (opened)
        reply += QString::number(m_dwDevCount);
    else
    {
        reply += QStringLiteral("打开应用失败");
        m_bOneDevice = false;
    }
    WEBBRIDGE_LOG("CheckToken %d", int(m_dwDevCount));
    return reply;
}

QString ZVWebSocketServer::initialize(WebBridgeProtocol::Request& request)
{
    bool ok = false;
    if (request.partCount() == 2)
    {
        // Only the brand's own library is ever loaded: a page cannot make the
        // key manager load code from a path of its choosing.
        ok = request.part(1) == QByteArray(ZV_SKF_LIBRARY) && loadSKFLib(nullptr);
    }
    else
        ok = loadSKFLib(nullptr);
    if (ok)
        return QStringLiteral("Initialize&&");
    WEBBRIDGE_LOG("loadSKFLib failed!");
    return QStringLiteral("Initialize&&-1");
}

QString ZVWebSocketServer::finalize(QWebSocket* sender)
{
    if (sender)
    {
        m_clients.removeAll(sender);
        sender->deleteLater();
    }
    unloadSKFLib();
    return QStringLiteral("Finalize&&0");
}

QString ZVWebSocketServer::getSN()
{
    if (!m_bOneDevice)
        return QStringLiteral("请只保留一个设备再重试一次");
    if (!m_bSkfUsable)
        return QStringLiteral("连接设备失败");
    // A connection of its own, closed when done: the held one is the
    // application's, which the PIN commands use. Each connection is a handle
    // of its own, and disconnecting one releases that handle only; it leaves
    // the device's security state alone, so a PIN verified through the held
    // application stays verified.
    DEVHANDLE device = nullptr;
    ULONG rv = SKF_ConnectDev(m_szDevList, &device);
    if (rv != SAR_OK)
    {
        WEBBRIDGE_LOG("SKF_ConnectDev failed: 0x%08X\n", rv);
        return QStringLiteral("连接设备失败");
    }
    DevInfoBuffer info;
    rv = SKF_GetDevInfo(device, info.record());
    if (rv != SAR_OK)
    {
        WEBBRIDGE_LOG("SKF_GetDevInfo failed: 0x%08X\n", rv);
        closeHandles(nullptr, device);
        return QStringLiteral("获取设备信息失败");
    }
    const QString serial = info.serialNumber();
    WEBBRIDGE_LOG("GetSN %s", serial.toUtf8().constData());
    closeHandles(nullptr, device);
    return serial;
}

QString ZVWebSocketServer::verifyPIN(HAPPLICATION hApplication, const QByteArray& pin)
{
    PinBuffer text(pin);
    if (!m_bSkfUsable || hApplication == nullptr)
        return QStringLiteral("-1");
    ULONG retries = 0;
    const ULONG rv = SKF_VerifyPIN(hApplication, USER_TYPE, text.text(), &retries);
    if (rv == SAR_OK)
        return QStringLiteral("0");
    WEBBRIDGE_LOG("SKF_VerifyPIN failed: 0x%08X, retry count: %d\n", rv, int(retries));
    return retryText(retries);
}

QString ZVWebSocketServer::changePIN(HAPPLICATION hApplication, const QByteArray& oldPin,
                                     const QByteArray& newPin)
{
    PinBuffer oldText(oldPin), newText(newPin);
    if (!m_bSkfUsable || hApplication == nullptr)
        return QStringLiteral("-1");
    ULONG retries = 0;
    const ULONG rv =
        SKF_ChangePIN(hApplication, USER_TYPE, oldText.text(), newText.text(), &retries);
    if (rv == SAR_OK)
        return QStringLiteral("0");
    WEBBRIDGE_LOG("SKF_ChangePIN failed: 0x%08X, retry count: %d\n", rv, int(retries));
    return retryText(retries);
}

QString ZVWebSocketServer::getCntlVersion()
{
    char version[260];
    memset(version, 0, sizeof version);
    uint64_t len = sizeof version;
    if (ZVUtil_GetIniStringA)
        ZVUtil_GetIniStringA("ZVTokenInfo", "ProductVersion", "1.0", version, &len,
                             g_szConfigFilePath);
    else
        snprintf(version, sizeof version, "%s", "1.0");
    version[sizeof version - 1] = '\0';
    return QString::fromUtf8(version);
}
