// Helpers of the key manager's in-process tests: a slot table of the test's
// own (created as the daemon does) filled by hand, simulated keys in a folder
// of the test's own for the token kernel stand-in, and a private copy of
// Config.ini that a test may change.
#pragma once

#include "../slottable/SlotTableFixture.h"

#include "Pkcs11Types.h"
#include "ZVUtil_fundef.h"
#include "common_function.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstring>

namespace managertest
{

inline QString fixtureCert(const QString& file)
{
    return qEnvironmentVariable("ZV_SOURCE_DIR") + "/tests/fixtures/certs/" + file;
}

inline bool writeWhole(const QString& path, const QByteArray& data)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.commit();
}

// A simulated key: containers "name,type,sign.der[,enc.der]" with certificate
// files from tests/fixtures/certs.
inline bool writeSimKey(const QString& simDir, const QString& id, const QString& deviceName,
                        const QStringList& containers, const QString& extraKeyLines = QString())
{
    const QString dir = simDir + "/keys/" + id;
    if (!QDir().mkpath(dir))
        return false;
    QString ini = QString("[Key]\nDeviceName=%1\nSerialNumber=%2\nLabel=%2\nPlugged=1\n%3\n")
                      .arg(deviceName, id, extraKeyLines);
    int n = 0;
    for (const QString& c : containers)
    {
        const QStringList f = c.split(',');
        ++n;
        ini +=
            QString("[Container%1]\nName=%2\nType=%3\nSignCert=%4\n").arg(n).arg(f[0], f[1], f[2]);
        if (!QFile::copy(fixtureCert(f[2]), dir + "/" + f[2]) && !QFile::exists(dir + "/" + f[2]))
            return false;
        if (f.size() > 3)
        {
            ini += QString("ExchangeCert=%1\n").arg(f[3]);
            if (!QFile::copy(fixtureCert(f[3]), dir + "/" + f[3]) &&
                !QFile::exists(dir + "/" + f[3]))
                return false;
        }
    }
    return writeWhole(dir + "/key.ini", ini.toUtf8());
}

// Writes a slot record as the daemon does: serial number and flags in
// CK_TOKEN_INFO, the label as blank-padded UTF-16LE.
inline unsigned int putSlot(int slot, const char* deviceName, const char* serial,
                            const QString& label, uint64_t flags = 0)
{
    CK_TOKEN_INFO info;
    memset(&info, ' ', sizeof info);
    memcpy(info.serialNumber, serial, std::min(strlen(serial), sizeof info.serialNumber));
    info.flags = flags;
    uint8_t utf16[64];
    memset(utf16, 0x20, sizeof utf16);
    const QString cut = label.left(32);
    memcpy(utf16, cut.utf16(), size_t(cut.size()) * 2);
    return SlotManagerAddSlotInfo(slot, deviceName, &info, nullptr, utf16);
}

// Marks the slot empty as the daemon does on a removal.
inline unsigned int dropSlot(int slot, const char* deviceName)
{
    CK_TOKEN_INFO info;
    memset(&info, ' ', sizeof info);
    return SlotManagerRemoveSlotInfo(slot, deviceName, &info, nullptr);
}

// Config.ini copied from the staged tree into dir; g_szConfigFilePath names it.
inline bool usePrivateConfig(const QString& dir)
{
    const QString path = dir + "/Config.ini";
    QFile::remove(path);
    if (!QFile::copy(qEnvironmentVariable("ZV_STAGE_DIR") + "/ConfigFile/Config.ini", path))
        return false;
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    snprintf(g_szConfigFilePath, sizeof g_szConfigFilePath, "%s", path.toUtf8().constData());
    return true;
}

inline bool setConfig(const char* section, const char* key, const QString& value)
{
    return ZVUtil_WriteIniStringA(section, key, value.toUtf8().constData(), g_szConfigFilePath) ==
           0;
}

} // namespace managertest
