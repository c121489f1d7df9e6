/*
 * Builds the on-disk state that the simulated keys are read from, and runs the child processes and
 * libraries the tests use. SimDir owns a temporary directory and publishes its path in ZVSIM_DIR
 * while it lives. writeKey turns a SimKeySpec into keys/<id>/key.ini plus one DER file per
 * certificate, all through writeFile, and setPlugged changes a key's state through the zvsim
 * script. runProbe and runZvsim each wait up to 30 seconds for their child, and kernelRetries
 * reads PIN tries through a library loaded by StandIn.
 */
#include "SimTestSupport.h"
#include "maker/ZVTokenKernelApi.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

// Only the name is set, so every other field keeps its struct default, for example PIN 12345678
// with 6 of 6 tries.
SimKeySpec keySpec(const QString& name)
{
    SimKeySpec k;
    k.name = name;
    return k;
}

SimDir::SimDir()
{
    // A library reading ZVSIM_DIR sees this directory only while the object lives. The destructor
    // body unsets the variable before the member m_dir is destroyed.
    qputenv("ZVSIM_DIR", m_dir.path().toUtf8());
}

SimDir::~SimDir()
{
    qunsetenv("ZVSIM_DIR");
}

void SimDir::writeFile(const QString& relative, const QByteArray& data)
{
    // For a path such as keys/a/key.ini, the missing parent folders are created first.
    const QString full = m_dir.path() + "/" + relative;
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full + ".tmp");
    // QVERIFY and QCOMPARE return from this function only, so a failed write records a test
    // failure while the caller carries on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
    f.close();
    // Replace by rename, as the helper script does.
    QFile::remove(full);
    QVERIFY(QFile::rename(full + ".tmp", full));
}

// Certificate files are written before key.ini, so key.ini names only files that already exist.
// Containers are numbered from 1: the first becomes section [Container1], with files
// Container1_sign.der and Container1_enc.der.
void SimDir::writeKey(const QString& id, const SimKeySpec& spec)
{
    QByteArray ini;
    ini += "[Key]\nDeviceName=" + spec.name.toUtf8() + "\n";
    if (!spec.serial.isEmpty())
        ini += "SerialNumber=" + spec.serial.toUtf8() + "\n";
    if (!spec.label.isEmpty())
        ini += "Label=" + spec.label.toUtf8() + "\n";
    // Booleans are written as 0 or 1. TokenFlags and Slot are copied as text, so a value such as
    // 0x0 reaches the file unchanged.
    ini += "Plugged=" + QByteArray(spec.plugged ? "1" : "0") + "\n";
    ini += "TokenFlags=" + spec.tokenFlags.toUtf8() + "\n";
    if (!spec.slot.isEmpty())
        ini += "Slot=" + spec.slot.toUtf8() + "\n";
    ini += "[Pin]\nUserPin=" + spec.pin.toUtf8() + "\n";
    ini += "MaxRetries=" + QByteArray::number(spec.maxRetries) + "\n";
    ini += "Retries=" + QByteArray::number(spec.retries) + "\n";
    ini += "Changed=" + QByteArray(spec.changed ? "1" : "0") + "\n";
    ini += "Initialized=" + QByteArray(spec.initialized ? "1" : "0") + "\n";
    int n = 0;
    for (const SimContainerSpec& c : spec.containers)
    {
        ++n;
        const QByteArray sec = "Container" + QByteArray::number(n);
        ini += "[" + sec + "]\nName=" + c.name.toUtf8() + "\nType=" + QByteArray::number(c.type) +
               "\nState=" + QByteArray::number(c.state) + "\n";
        if (!c.signDer.isEmpty())
        {
            writeFile("keys/" + id + "/" + sec + "_sign.der", c.signDer);
            ini += "SignCert=" + sec + "_sign.der\n";
        }
        if (!c.exchangeDer.isEmpty())
        {
            writeFile("keys/" + id + "/" + sec + "_enc.der", c.exchangeDer);
            ini += "ExchangeCert=" + sec + "_enc.der\n";
        }
    }
    writeFile("keys/" + id + "/key.ini", ini);
}

void SimDir::setPlugged(const QString& id, bool plugged)
{
    // Runs "zvsim plug <dir> <id>" or "zvsim unplug <dir> <id>", passing this directory's path to
    // the script.
    QVERIFY(runZvsim({plugged ? "plug" : "unplug", path(), id}));
}

StandIn::StandIn(const char* path)
{
    // RTLD_LOCAL keeps this library's symbols out of the global namespace, so StandIn::symbol
    // reaches them only through this handle. A failure only warns and leaves isLoaded false.
    m_handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        qWarning("dlopen %s: %s", path, dlerror());
}

StandIn::~StandIn()
{
    // Stand-ins stay loaded: a Qt-linked library must not be unloaded while
    // Qt may still reference it, and reloading would lose no state we test.
}

QString runProbe(const QStringList& commands)
{
    QProcess p;
    p.start(ZVSIM_PROBE_PATH, commands);
    // A timeout, crash or non-zero exit returns the marker text instead of output. Any comparison
    // with it then fails, and the warning shows the probe's stderr.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    {
        qWarning("probe failed: %s", p.readAllStandardError().constData());
        return "<probe failed>";
    }
    // trimmed drops the final newline, so a single command yields exactly its one line.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool runZvsim(const QStringList& args, QString* output)
{
    QProcess p;
    p.start("bash", QStringList{ZVSIM_SCRIPT_PATH} + args);
    if (!p.waitForFinished(30000))
        return false;
    // Standard output is captured even when the script fails. A timeout returns false before
    // output is touched.
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput());
    if (p.exitCode() != 0)
        qWarning("zvsim: %s", p.readAllStandardError().constData());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray fakeDer(char tag, int size)
{
    // Every byte is the tag except the first, which is 0x30, the DER SEQUENCE tag: fakeDer('A', 4)
    // gives 30 41 41 41. size must be at least 1.
    QByteArray der(size, tag);
    der[0] = 0x30;
    return der;
}

QByteArray fixtureCert(const QString& name)
{
    QFile f(QString(ZVSIM_CERTS_DIR) + "/" + name);
    // A file that cannot be opened gives an empty array, which callers check for.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int kernelRetries(const StandIn& tk, const char* device)
{
    ZVHANDLE h = nullptr;
    // Opens at slot 0. -1 covers both a failed open and a failed PIN query.
    if (tk.fn<ZVFN_ZVToken_OpenDeviceByNameAndSetSlotID>("ZVToken_OpenDeviceByNameAndSetSlotID")(
            device, &h, 0) != 0)
        return -1;
    uint8_t info[6] = {};
    uint64_t len = sizeof info;
    const ZV_RV rv = tk.fn<ZVFN_ZVToken_GetPinInfo>("ZVToken_GetPinInfo")(h, 1, info, &len);
    // The device is closed before rv is checked, so it is closed on both paths. Byte 1 of the
    // six-byte record is returned as the remaining tries.
    tk.fn<ZVFN_ZVToken_CloseDevice>("ZVToken_CloseDevice")(h);
    return rv == 0 ? info[1] : -1;
}
