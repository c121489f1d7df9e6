// Fuzz entry for the web bridge's message parser and command dispatch: each
// input is a short session of requests, one per line, handled by a fresh
// bridge against a fresh simulated key (a key locked by one input must not
// hide the PIN paths from the next).
//
// The first byte shapes the session: its low three bits pick an SKF call that
// fails (none, enumeration, connection, device information, applications,
// opening, containers, certificate export), bit 3 plugs a second key and
// bit 4 leaves the key without certificates. Every reply must be empty or
// begin with its command's name and "&&".
#include "WebBridgeProtocol.h"
#include "ZVUtil_fundef.h"
#include "ZVWebSocketServer.h"
#include "common_function.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

const char kKeyIni[] = "[Key]\nDeviceName=%s\nSerialNumber=%s\nPlugged=1\n"
                       "[Pin]\nUserPin=31415926\nMaxRetries=6\nRetries=6\nChanged=1\n"
                       "Initialized=1\n";
const char kContainers[] = "[Container1]\nName=RSA-CON\nType=1\nSignCert=sign.der\n"
                           "ExchangeCert=enc.der\n[Container2]\nName=SM2-CON\nType=2\n"
                           "SignCert=sm2.der\n";

const char* const kFailures[] = {
    "",
    "SKF_EnumDev=0x0A000001",
    "SKF_ConnectDev=0x0A000023",
    "SKF_GetDevInfo=0x0A000001",
    "SKF_EnumApplication=0x0A000001",
    "SKF_OpenApplication=0x0A00002E",
    "SKF_EnumContainer=0x0A000001",
    "SKF_ExportCertificate=0x0A00001C",
};

struct Setup
{
    fs::path dir;
    std::string config;
};

fs::path g_workDir;

void removeWorkDir()
{
    std::error_code ec;
    fs::remove_all(g_workDir, ec);
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void writeKey(const fs::path& keysDir, const char* id, const char* name, const char* serial,
              bool certificates)
{
    const fs::path dir = keysDir / id;
    fs::create_directories(dir);
    char ini[512];
    snprintf(ini, sizeof ini, kKeyIni, name, serial);
    writeFile(dir / "key.ini", std::string(ini) + (certificates ? kContainers : ""));
    const fs::path certs(ZV_FUZZ_CERTS_DIR);
    for (const char* f : {"rsa_sign.der", "rsa_enc.der", "sm2_sign.der"})
    {
        const std::string target = std::string(f) == "rsa_sign.der"  ? "sign.der"
                                   : std::string(f) == "rsa_enc.der" ? "enc.der"
                                                                     : "sm2.der";
        fs::copy_file(certs / f, dir / target, fs::copy_options::overwrite_existing);
    }
}

const Setup& setup()
{
    static Setup s = []()
    {
        static int argc = 1;
        static char name[] = "zvbridgefuzz";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv); // sockets need the thread's dispatcher
        Setup st;
        char tmpl[] = "/tmp/zvbridgefuzz-XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        st.dir = tmpl;
        g_workDir = st.dir;
        atexit(removeWorkDir);
        st.config = (st.dir / "Config.ini").string();
        writeFile(st.config, "[ZVTokenInfo]\nProductVersion=1.0\n[UkeyManage]\n");
        setenv("ZVSIM_DIR", st.dir.c_str(), 1);
        LoadZVUtilLib();
        snprintf(g_szConfigFilePath, sizeof g_szConfigFilePath, "%s", st.config.c_str());
        return st;
    }();
    return s;
}

void checkReply(const QString& reply, const QByteArray& message)
{
    if (reply.isEmpty())
        return;
    const char* name = WebBridgeProtocol::commandName(WebBridgeProtocol::matchCommand(message));
    if (!reply.startsWith(QString::fromLatin1(name) + QStringLiteral("&&")))
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Setup& st = setup();
    const uint8_t shape = size > 0 ? data[0] : 0;
    // A fresh key: no PIN state, no slot assignment left from the last input.
    std::error_code ec;
    fs::remove_all(st.dir / "keys", ec);
    fs::remove_all(st.dir / "state", ec);
    writeKey(st.dir / "keys", "a", "SIMKEY-A", "FUZZ0001", (shape & 0x10) == 0);
    if (shape & 0x08)
        writeKey(st.dir / "keys", "b", "SIMKEY-B", "FUZZ0002", true);
    setenv("ZVSIM_FAIL", kFailures[shape & 0x07], 1);

    {
        ZVWebSocketServer bridge(0);
        const QByteArray input = size > 1 ? QByteArray(reinterpret_cast<const char*>(data) + 1,
                                                       static_cast<int>(size - 1))
                                          : QByteArray();
        int handled = 0;
        for (const QByteArray& line : input.split('\n'))
        {
            if (++handled > 64)
                break;
            const QString message = QString::fromUtf8(line);
            checkReply(bridge.handleMessage(message, nullptr), message.toUtf8());
        }
    }
    unsetenv("ZVSIM_FAIL");
    return 0;
}
