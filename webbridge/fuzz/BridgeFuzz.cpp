// Fuzz entry for the web bridge's message parser and command dispatch: each
// input is a short session of requests, one per line, handled by a fresh
// bridge against a fresh simulated key (a key locked by one input must not
// hide the PIN paths from the next).
//
// The first byte shapes the session: its low three bits pick an SKF call that
// fails (none, enumeration, connection, device information, applications,
// opening, containers, certificate export), bit 3 plugs a second key and
// bit 4 leaves the key without certificates.
//
// The oracle: every reply is one of the protocol's forms for its command (an
// empty reply only for a message that names no command, a format error
// exactly when the part count is wrong or a PIN is refused), and no PIN of
// the session reaches the bridge's log.
#include "ZVBrand.h"
#include "ZVLog.h"
#include "ZVUtil_fundef.h"
#include "ZVWebSocketServer.h"
#include "common_function.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>

namespace
{
namespace fs = std::filesystem;

const char kKeyPin[] = "31415926";
const char kKeyIni[] = "[Key]\nDeviceName=%s\nSerialNumber=%s\nPlugged=1\n"
                       "[Pin]\nUserPin=%s\nMaxRetries=6\nRetries=6\nChanged=1\n"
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
    // The bridge's log file, when this run made the log directory itself
    // (a directory that was there belongs to someone else and is left alone).
    fs::path log;
};

fs::path g_workDir;
fs::path g_logDir;

void removeWorkDirs()
{
    std::error_code ec;
    fs::remove_all(g_workDir, ec);
    if (!g_logDir.empty())
        fs::remove_all(g_logDir, ec);
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeKey(const fs::path& keysDir, const char* id, const char* name, const char* serial,
              bool certificates)
{
    const fs::path dir = keysDir / id;
    fs::create_directories(dir);
    char ini[512];
    snprintf(ini, sizeof ini, kKeyIni, name, serial, kKeyPin);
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
        // The stand-in is built with coverage counters like everything else
        // here; unloaded by a Finalize or the end of a bridge, it would take
        // them along while the fuzzer still reads them. One reference held
        // for the whole run keeps it mapped.
        if (!dlopen(ZV_SKF_LIBRARY, RTLD_NOW | RTLD_NODELETE))
        {
            fprintf(stderr, "cannot load %s: %s\n", ZV_SKF_LIBRARY, dlerror());
            abort();
        }
        Setup st;
        char tmpl[] = "/tmp/zvbridgefuzz-XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        st.dir = tmpl;
        g_workDir = st.dir;
        if (mkdir(ZVLog::directory(), 0700) == 0)
        {
            g_logDir = ZVLog::directory();
            st.log = g_logDir / "zvdaemon_log.log";
        }
        atexit(removeWorkDirs);
        st.config = (st.dir / "Config.ini").string();
        writeFile(st.config, "[ZVTokenInfo]\nProductVersion=1.0\n[UkeyManage]\n");
        setenv("ZVSIM_DIR", st.dir.c_str(), 1);
        LoadZVUtilLib();
        snprintf(g_szConfigFilePath, sizeof g_szConfigFilePath, "%s", st.config.c_str());
        return st;
    }();
    return s;
}

// The protocol's commands as a page knows them, in matching order, with the
// part count each needs (0: any).
struct CommandForm
{
    const char* name;
    int parts;
};
const CommandForm kForms[] = {
    {"Initialize", 0},    {"Finalize", 0},      {"CheckToken", 0},     {"GetSN", 0},
    {"GetCertDN", 2},     {"GetCertSN", 2},     {"GetCertNA", 2},      {"GetCertType", 2},
    {"VerifyUserPin", 3}, {"ChangeUserPin", 4}, {"GetCntlVersion", 0},
};

bool oneOf(const QString& text, const QStringList& allowed)
{
    return allowed.contains(text);
}

bool matches(const QString& text, const char* pattern)
{
    return QRegularExpression(QString::fromLatin1(pattern)).match(text).hasMatch();
}

// Whether the reply to message is one of the forms its command can answer.
bool replyHasProtocolForm(const QByteArray& message, const QString& reply, int keys)
{
    const CommandForm* form = nullptr;
    for (const CommandForm& f : kForms)
        if (message.startsWith(f.name))
        {
            form = &f;
            break;
        }
    if (form == nullptr)
        return reply.isEmpty();
    const QString head = QString::fromLatin1(form->name) + QStringLiteral("&&");
    if (!reply.startsWith(head))
        return false;
    const QString result = reply.mid(head.size());
    const QString badFormat = QStringLiteral("参数格式不正确");

    // Counted here from the separators, not by the bridge's own splitter.
    int partCount = 1;
    for (int i = 0; i + 1 < message.size(); ++i)
        if (message[i] == '#' && message[i + 1] == '&')
            ++partCount;
    bool wrongFormat = form->parts != 0 && partCount != form->parts;
    if ((form->parts == 3 || form->parts == 4) && !wrongFormat)
    {
        // The PINs: from part 2 on; only the last is cut at its end marker.
        const int second = message.indexOf("#&", message.indexOf("#&") + 2) + 2;
        QByteArray lastPin = message.mid(message.lastIndexOf("#&") + 2);
        const int end = lastPin.indexOf("&#end");
        if (end >= 0)
            lastPin.truncate(end);
        const QByteArray pins =
            message.mid(second, message.lastIndexOf("#&") + 2 - second) + lastPin;
        // A PIN holding a NUL, which the key would read only up to it, and a
        // new PIN longer than the key takes are refused rather than cut.
        wrongFormat = pins.contains('\0') ||
                      (form->parts == 4 && lastPin.size() > int(ZVWebSocketServer::kPinSize));
    }
    if (wrongFormat)
        return result == badFormat;

    const QStringList certStatus{QStringLiteral("枚举设备失败"), QStringLiteral("打开应用失败"),
                                 QStringLiteral("没有可用容器"), QStringLiteral("没有可用证书")};
    const QString name = QString::fromLatin1(form->name);
    if (name == "Initialize")
        return oneOf(result, {"", "-1"});
    if (name == "Finalize")
        return result == "0";
    if (name == "CheckToken")
        return oneOf(result, {QString::number(keys), QStringLiteral("枚举设备失败"),
                              QStringLiteral("打开应用失败")});
    if (name == "GetSN")
        return oneOf(result, {"FUZZ0001", QStringLiteral("请只保留一个设备再重试一次"),
                              QStringLiteral("连接设备失败"), QStringLiteral("获取设备信息失败")});
    if (name == "GetCertDN")
        return certStatus.contains(result) || matches(result, "^C=CN, .*CN=[^,]+$");
    if (name == "GetCertSN")
        return certStatus.contains(result) || matches(result, "^([0-9A-F]{2})+$");
    if (name == "GetCertNA")
        return certStatus.contains(result) ||
               matches(result, "^\\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{1,2}:\\d{1,2}\\n$");
    if (name == "GetCertType")
        return result == "1";
    if (name == "VerifyUserPin" || name == "ChangeUserPin")
        return oneOf(result, {"0", "-1"}) || matches(result, "^[1-6]$");
    return result == "1.0"; // GetCntlVersion
}

// The PINs a request carries, as they would reach the key.
void collectPins(const QByteArray& message, std::vector<QByteArray>& pins)
{
    if (!message.startsWith("VerifyUserPin") && !message.startsWith("ChangeUserPin"))
        return;
    // Part 1 is not used; the PINs come from part 2 on.
    std::vector<QByteArray> split;
    int from = 0;
    for (int at; (at = message.indexOf("#&", from)) >= 0; from = at + 2)
        split.push_back(message.mid(from, at - from));
    split.push_back(message.mid(from));
    for (size_t i = 2; i < split.size(); ++i)
    {
        QByteArray pin = split[i];
        const int end = pin.indexOf("&#end");
        if (end >= 0)
            pin.truncate(end);
        pins.push_back(pin.left(int(ZVWebSocketServer::kPinSize)));
    }
}

// A PIN that could not stand in a log line by chance: eight digits or more
// (log lines carry hexadecimal codes, small sizes and counts).
bool distinctive(const QByteArray& pin)
{
    if (pin.size() < 8)
        return false;
    for (char c : pin)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The log's message texts, without the heads (time, process and thread
// numbers) that could hold any digits.
QByteArray logMessages(const fs::path& log)
{
    QByteArray out;
    for (const QByteArray& line : QByteArray::fromStdString(readFile(log)).split('\n'))
    {
        const int at = line.indexOf("-->");
        out += (at >= 0 ? line.mid(at + 3) : line) + '\n';
    }
    return out;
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
    const int keys = (shape & 0x08) ? 2 : 1;
    if (keys == 2)
        writeKey(st.dir / "keys", "b", "SIMKEY-B", "FUZZ0002", true);
    setenv("ZVSIM_FAIL", kFailures[shape & 0x07], 1);
    if (!st.log.empty())
        fs::remove(st.log, ec);

    std::vector<QByteArray> pins{QByteArray(kKeyPin)};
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
            // With its length: fromUtf8(QByteArray) stops at a NUL, which
            // a page's message carries through to the bridge.
            const QString message = QString::fromUtf8(line.constData(), line.size());
            const QByteArray text = message.toUtf8();
            const QString reply = bridge.handleMessage(message, nullptr);
            if (!replyHasProtocolForm(text, reply, keys))
            {
                fprintf(stderr, "reply out of the protocol: %s\n", reply.toUtf8().constData());
                abort();
            }
            collectPins(text, pins);
        }
    }
    unsetenv("ZVSIM_FAIL");

    if (!st.log.empty())
    {
        const QByteArray log = logMessages(st.log);
        for (const QByteArray& pin : pins)
            if (distinctive(pin) && log.contains(pin))
            {
                fprintf(stderr, "a PIN in the bridge's log\n");
                abort();
            }
    }
    return 0;
}
