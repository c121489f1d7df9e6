// Shared fixture of the simulated-key tests: a temporary ZVSIM_DIR with keys
// written into it, the stand-ins loaded with dlopen, and the probe process.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SimContainerSpec
{
    QString name;
    int type = 1;
    QByteArray signDer;     // empty: none
    QByteArray exchangeDer; // empty: none
    int state = 2;
};

struct SimKeySpec
{
    QString name;
    QString serial;
    QString label;
    bool plugged = true;
    QString tokenFlags = "0x0";
    QString slot; // empty: no Slot=
    QString pin = "12345678";
    int maxRetries = 6;
    int retries = 6;
    bool changed = true;
    bool initialized = true;
    std::vector<SimContainerSpec> containers;
};

// A key of that device name with the defaults above.
SimKeySpec keySpec(const QString& name);

// A temporary ZVSIM_DIR, set in the environment for its lifetime.
class SimDir
{
public:
    SimDir();
    ~SimDir();
    QString path() const { return m_dir.path(); }
    bool isValid() const { return m_dir.isValid(); }

    void writeKey(const QString& id, const SimKeySpec& spec);
    void setPlugged(const QString& id, bool plugged);
    void writeFile(const QString& relative, const QByteArray& data);

private:
    QTemporaryDir m_dir;
};

// A stand-in opened with dlopen from the build's stage.
class StandIn
{
public:
    explicit StandIn(const char* path);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    bool isLoaded() const { return m_handle != nullptr; }
    void* symbol(const char* name) const { return m_handle ? dlsym(m_handle, name) : nullptr; }
    template <typename T> T fn(const char* name) const { return reinterpret_cast<T>(symbol(name)); }

private:
    void* m_handle = nullptr;
};

// The token kernel's remaining user-PIN tries of the key of that device name
// (what the key manager reads), or -1.
int kernelRetries(const StandIn& tokenKernel, const char* device);

// Runs the probe (a second process using the token kernel) with the given
// commands; its standard output, trimmed. Fails the test on a bad exit.
QString runProbe(const QStringList& commands);
// Runs tests/fixtures/zvsim with the arguments; true on exit status 0.
bool runZvsim(const QStringList& args, QString* output = nullptr);

// Bytes that stand in for a DER certificate where the content does not matter.
QByteArray fakeDer(char tag, int size);
// A committed fixture certificate (tests/fixtures/certs/<name>), or empty.
QByteArray fixtureCert(const QString& name);
