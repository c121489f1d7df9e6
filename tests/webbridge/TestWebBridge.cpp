// The web bridge in process, talked to by an in-process QWebSocket client on
// loopback: the protocol table of every command with its exact replies, the
// port choice, the Origin check, the PIN road on a simulated key, unplug and
// replug, two keys, a Chinese subject DN, and the handles the bridge leaves
// open.
#include "BridgeTestSupport.h"
#include "LogDirGuard.h"
#include "SimTestSupport.h"
#include "ZVBrand.h"
#include "ZVUtil_fundef.h"
#include "ZVWebSocketServer.h"
#include "common_function.h"
#include "maker/ZVTokenKernelApi.h"

#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace
{
// PINs of the simulated key: distinctive, so that the check of the test's
// output (ctest FAIL_REGULAR_EXPRESSION) finds any that leaks.
const char kPin[] = "31415926";
const char kNewPin[] = "27182818";
const char kWrongPin[] = "11223344";
// As long as a PIN may be: no byte of it may be lost on the way to the key.
const char kLongPin[] = "1618033988749894";

// Texts the bridge answers for the fixture certificates rsa_sign.der and rsa_enc.der; the NA texts
// end with a newline, and replies are compared byte for byte, newline included.
const char kRsaSN[] = "56567A13B688349AB317204B83991F8DD425A62A";
const char kRsaDN[] = "C=CN, O=Demo Bank, CN=Demo RSA User";
const char kRsaNA[] = "2026-12-17 8:31:9\n";
const char kEncDN[] = "C=CN, O=Demo Bank, CN=Demo RSA Exchange";
const char kEncSN[] = "7C05B2FC1E44F3ADB65183BD9348084A604A7941";
const char kEncNA[] = "2026-12-17 8:31:10\n";

// Key layouts of the table.
enum Keys
{
    NoKey,
    OneKey,       // RSA-CON: rsa_sign + rsa_enc
    TwoKeys,      // the same twice
    NoContainers, // one key, no container
    SecondEmpty,  // RSA-CON with certificates, then EMPTY-CON without
    EncOnly,      // one container with the encryption certificate only
    Unparseable,  // a signature "certificate" that does not parse, then rsa_enc
    TooLarge,     // a signature certificate of 5000 bytes, then rsa_enc
    // Unlike the other layouts, writeKeys gives this key no containers.
    LongSerial    // serial number of 32 bytes, filling the field
};
} // namespace
// Needed so that Keys can be a QTest column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Keys)

class TestWebBridge : public QObject
{
    Q_OBJECT

private:
    // Created by startBridge, cleared in cleanup, so each case reads only the lines written during
    // that case.
    LogDirGuard m_logDir;
    // Passed to kernelRetries to read how many PIN tries a simulated key has left.
    StandIn m_tokenKernel{ZVSIM_TOKEN_KERNEL_PATH};
    QTemporaryDir m_configDir;
    // A new simulated-key directory for each case (init), dropped in cleanup.
    std::unique_ptr<SimDir> m_sim;
    // The bridge runs in this process, so its log lines carry this process's pid.
    std::unique_ptr<ZVWebSocketServer> m_bridge;
    // The port the bridge reported, which may differ from the one asked for (see
    // portTakenMovesUp).
    quint16 m_port = 0;

    // Rewrites Config.ini whole and points the global config path at it; ukeyManage must end with
    // its own newline. The version becomes the GetCntlVersion reply, and originCheck's call puts
    // "1.0" in place of the one written by init.
    void writeConfig(const QByteArray& ukeyManage, const QByteArray& version = "1.0")
    {
        QFile f(m_configDir.path() + "/Config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[ZVTokenInfo]\nProductVersion=" + version + "\n[UkeyManage]\n" + ukeyManage);
        f.close();
        snprintf(g_szConfigFilePath, sizeof g_szConfigFilePath, "%s",
                 QFile::encodeName(f.fileName()).constData());
    }

    // Every key starts with the PIN kPin and, unless told otherwise, the serial that GetSN
    // answers.
    SimKeySpec key(const QString& name, const QString& serial = "WB0123456789")
    {
        SimKeySpec k = keySpec(name);
        k.serial = serial;
        k.pin = kPin;
        return k;
    }

    // The fixtures are checked first, so even NoKey needs them. NoKey writes no key at all,
    // NoContainers writes one without containers, and TwoKeys adds a second key with the same
    // containers and its own name and serial.
    void writeKeys(Keys keys)
    {
        const QByteArray sign = fixtureCert("rsa_sign.der"), enc = fixtureCert("rsa_enc.der");
        QVERIFY2(!sign.isEmpty() && !enc.isEmpty(), "fixture certificates missing");
        SimKeySpec a = key("SIMKEY-A");
        switch (keys)
        {
        case NoKey:
            return;
        case OneKey:
        case TwoKeys:
            a.containers = {{"RSA-CON", 1, sign, enc, 2}};
            break;
        case NoContainers:
            break;
        case SecondEmpty:
            a.containers = {{"RSA-CON", 1, sign, enc, 2}, {"EMPTY-CON", 1, {}, {}, 2}};
            break;
        case EncOnly:
            a.containers = {{"ENC-CON", 1, {}, enc, 2}};
            break;
        case Unparseable:
            // A 700-byte blob from fakeDer as the signature certificate; the encryption
            // certificate is the real one, so the lookup can fall back to it.
            a.containers = {{"BAD-CON", 1, fakeDer('X', 700), enc, 2}};
            break;
        case TooLarge:
            a.containers = {{"BIG-CON", 1, fakeDer('L', 5000), enc, 2}};
            break;
        case LongSerial:
            a = key("SIMKEY-A", "0123456789ABCDEF0123456789ABCDEF");
            break;
        }
        m_sim->writeKey("a", a);
        if (keys == TwoKeys)
        {
            SimKeySpec b = key("SIMKEY-B", "WB-SECOND");
            b.containers = a.containers;
            m_sim->writeKey("b", b);
        }
    }

    // The log directory must exist before the bridge starts, or its "started" line would not be in
    // the file that waitForBridgePort reads.
    void startBridge(quint16 port = 51913)
    {
        QVERIFY(m_logDir.create());
        m_bridge.reset(new ZVWebSocketServer(port));
        m_port = waitForBridgePort(QCoreApplication::applicationPid());
        QVERIFY(m_port != 0);
    }

    // The SKF calls the bridge made since the journal was last cleared.
    QByteArray journal() const
    {
        QFile f(m_sim->path() + "/skf-journal");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Removed rather than truncated, so journal() gives an empty result until a later call is
    // recorded.
    void clearJournal() { QFile::remove(m_sim->path() + "/skf-journal"); }

    uint64_t skfOpenHandles()
    {
        // RTLD_NOLOAD finds the library only if it is already loaded and never loads it; the
        // dlclose gives back the reference this dlopen took. ~0 when it is not loaded or the
        // counter is missing, so no comparison can pass by chance.
        void* lib = dlopen(ZV_SKF_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        if (!lib)
            return ~0ULL;
        auto count = reinterpret_cast<uint64_t (*)()>(dlsym(lib, "ZVSim_SkfOpenHandleCount"));
        const uint64_t n = count ? count() : ~0ULL;
        dlclose(lib);
        return n;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        // LoadZVUtilLib answers 1 when the utility library loaded.
        QCOMPARE(LoadZVUtilLib(), static_cast<unsigned short>(1));
        // The simulated key's SKF library is the brand's compiled-in one.
        QVERIFY2(QFile::exists(ZV_SKF_LIBRARY), ZV_SKF_LIBRARY);
    }
    void init()
    {
        // The journal path is exported before any bridge starts, so the SKF library records into
        // this case's directory.
        m_sim.reset(new SimDir);
        qputenv("ZVSIM_SKF_JOURNAL", (m_sim->path() + "/skf-journal").toUtf8());
        // The default config allows one loopback origin and gives the version that the
        // GetCntlVersion row expects.
        writeConfig("WebBridgeAllowedOrigins=http://127.0.0.1:51980\n", "3.2.1-测试");
    }
    void cleanup()
    {
        // The bridge goes first, so the lines it writes while shutting down are checked for PINs
        // as well.
        m_bridge.reset();
        // Whatever a case did, no PIN reached the log.
        const QByteArray log = bridgeLogLines(QCoreApplication::applicationPid());
        // Worked out here but checked last, so the environment and directories are reset even when
        // a PIN leaked.
        bool pinLogged = false;
        for (const char* p : {kPin, kNewPin, kWrongPin, kLongPin})
            pinLogged = pinLogged || log.contains(p);
        // Sockets let go by Finalize or a disconnect are deleted later.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A failure injected by one case must not reach the next.
        qunsetenv("ZVSIM_FAIL");
        qunsetenv("ZVSIM_SKF_JOURNAL");
        m_sim.reset();
        m_logDir.clear();
        QVERIFY2(!pinLogged, "a PIN in the log");
    }
    void cleanupTestCase() { FreeZVUtilLib(); }

    void protocolTable_data()
    {
        QTest::addColumn<Keys>("keys");
        // Sent first, replies not looked at; "fail:<spec>" sets ZVSIM_FAIL for
        // the requests after it.
        QTest::addColumn<QStringList>("prelude");
        // A spec such as "SKF_EnumDev=0x0A000001" makes the simulated library answer that function
        // with that code.
        QTest::addColumn<QByteArray>("fail"); // ZVSIM_FAIL for the request
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("reply");

        // Initialize with the built-in library's path behaves like a plain Initialize; any other
        // single path answers "-1".
        const QString skf = QString::fromUtf8(ZV_SKF_LIBRARY);
        const QStringList init{"Initialize"};
        // ready: library loaded and a key opened by CheckToken; init: library loaded only.
        const QStringList ready{"Initialize", "CheckToken"};
        const QString pin = QString::fromLatin1(kPin);

        // An unknown or wrongly cased command gets an empty reply, and protocolTable then checks
        // that it made no SKF call.
        QTest::newRow("unknown command") << OneKey << ready << QByteArray() << "Hello"
                                         << "";
        QTest::newRow("wrong case") << OneKey << ready << QByteArray() << "getsn"
                                    << "";
        QTest::newRow("wrong case initialize")
            << OneKey << QStringList() << QByteArray() << "initialize"
            << "";

        // A successful Initialize answers with nothing after "&&".
        QTest::newRow("Initialize") << OneKey << QStringList() << QByteArray() << "Initialize"
                                    << "Initialize&&";
        QTest::newRow("Initialize built-in path")
            << OneKey << QStringList() << QByteArray() << "Initialize#&" + skf + "&#end"
            << "Initialize&&";
        QTest::newRow("Initialize other path")
            << OneKey << QStringList() << QByteArray() << "Initialize#&/tmp/other.so&#end"
            << "Initialize&&-1";
        // With more than one part the path is not used: "Initialize#&a#&b" answers like a plain
        // Initialize, not like the other-path row's "-1".
        QTest::newRow("Initialize three parts")
            << OneKey << QStringList() << QByteArray() << "Initialize#&a#&b"
            << "Initialize&&";
        QTest::newRow("Initialize other path and one more part")
            << OneKey << QStringList() << QByteArray() << "Initialize#&/tmp/other.so#&x&#end"
            << "Initialize&&";
        // A second Initialize succeeds again.
        QTest::newRow("Initialize twice") << OneKey << init << QByteArray() << "Initialize"
                                          << "Initialize&&";

        // Finalize answers 0 even with no library loaded.
        QTest::newRow("Finalize without library")
            << OneKey << QStringList() << QByteArray() << "Finalize"
            << "Finalize&&0";

        // Without a library CheckToken answers the same text as a failing SKF_EnumDev (next rows).
        QTest::newRow("CheckToken without library")
            << OneKey << QStringList() << QByteArray() << "CheckToken"
            << "CheckToken&&枚举设备失败";
        // The reply is the number of keys found: 1 here, 2 with TwoKeys; no key at all answers the
        // same text as a failing SKF_OpenApplication.
        QTest::newRow("CheckToken") << OneKey << init << QByteArray() << "CheckToken"
                                    << "CheckToken&&1";
        QTest::newRow("CheckToken no key") << NoKey << init << QByteArray() << "CheckToken"
                                           << "CheckToken&&打开应用失败";
        QTest::newRow("CheckToken two keys") << TwoKeys << init << QByteArray() << "CheckToken"
                                             << "CheckToken&&2";
        QTest::newRow("CheckToken enumeration fails")
            << OneKey << init << QByteArray("SKF_EnumDev=0x0A000001") << "CheckToken"
            << "CheckToken&&枚举设备失败";
        QTest::newRow("CheckToken application fails")
            << OneKey << init << QByteArray("SKF_OpenApplication=0x0A00002E") << "CheckToken"
            << "CheckToken&&打开应用失败";
        // That CheckToken leaves no device that GetSN may read.
        QTest::newRow("GetSN after CheckToken application fails")
            << OneKey
            << QStringList{"Initialize", "fail:SKF_OpenApplication=0x0A00002E", "CheckToken",
                           "fail:"}
            << QByteArray() << "GetSN"
            << "GetSN&&请只保留一个设备再重试一次";

        // The serial set by key(); with a 32-byte serial the whole field comes back, no byte cut.
        QTest::newRow("GetSN") << OneKey << ready << QByteArray() << "GetSN"
                               << "GetSN&&WB0123456789";
        QTest::newRow("GetSN 32-byte serial") << LongSerial << ready << QByteArray() << "GetSN"
                                              << "GetSN&&0123456789ABCDEF0123456789ABCDEF";
        // Without a key opened by CheckToken, GetSN answers the same text as with two keys.
        QTest::newRow("GetSN before CheckToken") << OneKey << init << QByteArray() << "GetSN"
                                                 << "GetSN&&请只保留一个设备再重试一次";
        QTest::newRow("GetSN two keys") << TwoKeys << ready << QByteArray() << "GetSN"
                                        << "GetSN&&请只保留一个设备再重试一次";
        // The forced SKF_ConnectDev failure gives the same text as GetSN after Finalize below.
        QTest::newRow("GetSN connect fails")
            << OneKey << ready << QByteArray("SKF_ConnectDev=0x0A000023") << "GetSN"
            << "GetSN&&连接设备失败";
        QTest::newRow("GetSN device information fails")
            << OneKey << ready << QByteArray("SKF_GetDevInfo=0x0A000001") << "GetSN"
            << "GetSN&&获取设备信息失败";
        // Finalize closes the connection, so protocolTable goes on with a new one; the key opened
        // by CheckToken is gone with the library.
        QTest::newRow("GetSN after Finalize")
            << OneKey << QStringList{"Initialize", "CheckToken", "Finalize"} << QByteArray()
            << "GetSN"
            << "GetSN&&连接设备失败";

        // One certificate lookup behind the three commands: each case once
        // for each, every command answering its own text of the certificate
        // that the lookup ended on ("sign" or "exchange"), or the status.
        const struct
        {
            // Each command with its text for the signature and the encryption certificate.
            const char* name;
            const char* sign;
            const char* exchange;
        } certCommands[] = {{"GetCertDN", kRsaDN, kEncDN},
                            {"GetCertSN", kRsaSN, kEncSN},
                            {"GetCertNA", kRsaNA, kEncNA}};
        // answer "sign" or "exchange" picks the command's text, anything else is the reply itself.
        // Example: GetCertSN with " encryption certificate only" gives the row "GetCertSN
        // encryption certificate only", request "GetCertSN#&1&#end", reply "GetCertSN&&" + kEncSN.
        // Three commands times nine lookups make 27 rows.
        const struct
        {
            const char* what;
            Keys keys;
            bool initialized;
            const char* fail;
            const char* answer;
        } lookups[] = {
            {"", OneKey, true, "", "sign"},
            {" without library", OneKey, false, "", "枚举设备失败"},
            {" no key", NoKey, true, "", "打开应用失败"},
            {" no container", NoContainers, true, "", "没有可用容器"},
            {" last container empty", SecondEmpty, true, "", "没有可用证书"},
            {" encryption certificate only", EncOnly, true, "", "exchange"},
            {" unparseable signature certificate", Unparseable, true, "", "exchange"},
            {" signature certificate too large", TooLarge, true, "", "exchange"},
            // The signature certificate was decoded, but its container did
            // not close: the encryption certificate's texts replace it.
            {" container does not close", OneKey, true, "SKF_CloseContainer=0x0A000001*1",
             "exchange"},
        };
        for (const auto& command : certCommands)
            for (const auto& lookup : lookups)
            {
                const QByteArray answer(lookup.answer);
                const QString text = answer == "sign"       ? QString(command.sign)
                                     : answer == "exchange" ? QString(command.exchange)
                                                            : QString::fromUtf8(answer);
                QTest::newRow(QByteArray(command.name).append(lookup.what).constData())
                    << lookup.keys << (lookup.initialized ? init : QStringList())
                    << QByteArray(lookup.fail) << QString(command.name) + "#&1&#end"
                    << QString(command.name) + "&&" + text;
            }
        // An empty parameter without the end marker is still answered.
        QTest::newRow("GetCertSN empty parameter")
            << OneKey << init << QByteArray() << "GetCertSN#&" << QString("GetCertSN&&") + kRsaSN;
        // A longer command word is answered under the name GetCertSN.
        QTest::newRow("GetCertSN longer command word")
            << OneKey << init << QByteArray() << "GetCertSNx#&1&#end"
            << QString("GetCertSN&&") + kRsaSN;
        QTest::newRow("GetCertSN no parameter") << OneKey << init << QByteArray() << "GetCertSN"
                                                << "GetCertSN&&参数格式不正确";
        QTest::newRow("GetCertDN two parameters")
            << OneKey << init << QByteArray() << "GetCertDN#&1#&2&#end"
            << "GetCertDN&&参数格式不正确";

        // GetCertType needs no library and answers 1 for any single parameter, end marker or not;
        // no parameter and four parameters are format errors.
        QTest::newRow("GetCertType")
            << OneKey << QStringList() << QByteArray() << "GetCertType#&anything"
            << "GetCertType&&1";
        QTest::newRow("GetCertType four parameters")
            << OneKey << QStringList() << QByteArray() << "GetCertType#&1#&2#&3#&4&#end"
            << "GetCertType&&参数格式不正确";
        QTest::newRow("GetCertType no parameter")
            << OneKey << QStringList() << QByteArray() << "GetCertType"
            << "GetCertType&&参数格式不正确";

        // 0 when the PIN is right; otherwise the tries left: 5 after one wrong PIN, from 6 (see
        // pinRoad).
        QTest::newRow("VerifyUserPin")
            << OneKey << ready << QByteArray() << "VerifyUserPin#&1#&" + pin + "&#end"
            << "VerifyUserPin&&0";
        QTest::newRow("VerifyUserPin without end marker")
            << OneKey << ready << QByteArray() << "VerifyUserPin#&1#&" + pin << "VerifyUserPin&&0";
        QTest::newRow("VerifyUserPin wrong") << OneKey << ready << QByteArray()
                                             << QString("VerifyUserPin#&1#&") + kWrongPin + "&#end"
                                             << "VerifyUserPin&&5";
        // pin + pin + "9999" is 20 bytes; its first 16, "3141592631415926", are not the PIN, so
        // the key counts a wrong try.
        QTest::newRow("VerifyUserPin 20 digits, the first 16 count")
            << OneKey << ready << QByteArray() << "VerifyUserPin#&1#&" + pin + pin + "9999&#end"
            << "VerifyUserPin&&5";
        // No key opened by CheckToken: -1, not a count of tries.
        QTest::newRow("VerifyUserPin before CheckToken")
            << OneKey << init << QByteArray() << "VerifyUserPin#&1#&" + pin + "&#end"
            << "VerifyUserPin&&-1";
        QTest::newRow("VerifyUserPin missing PIN")
            << OneKey << ready << QByteArray() << "VerifyUserPin#&1&#end"
            << "VerifyUserPin&&参数格式不正确";
        // A "#&" inside the PIN makes a fourth part, which is a format error.
        QTest::newRow("VerifyUserPin separator inside the PIN")
            << OneKey << ready << QByteArray() << "VerifyUserPin#&1#&31#&415926&#end"
            << "VerifyUserPin&&参数格式不正确";
        // The forced error code gives -1 whatever the PIN ("x" here).
        QTest::newRow("VerifyUserPin library reports no retries")
            << OneKey << ready << QByteArray("SKF_VerifyPIN=0x0A000025") << "VerifyUserPin#&1#&x"
            << "VerifyUserPin&&-1";

        QTest::newRow("ChangeUserPin") << OneKey << ready << QByteArray()
                                       << "ChangeUserPin#&1#&" + pin + "#&" + kNewPin + "&#end"
                                       << "ChangeUserPin&&0";
        QTest::newRow("ChangeUserPin wrong old PIN")
            << OneKey << ready << QByteArray()
            << QString("ChangeUserPin#&1#&") + kWrongPin + "#&" + kNewPin + "&#end"
            << "ChangeUserPin&&5";
        // Answered -1, not as a format error, so protocolTable does not check the journal for this
        // row.
        QTest::newRow("ChangeUserPin new PIN too short")
            << OneKey << ready << QByteArray() << "ChangeUserPin#&1#&" + pin + "#&12&#end"
            << "ChangeUserPin&&-1";
        // 17 bytes is one over the limit; a 16-byte new PIN is accepted (see longPinSet).
        QTest::newRow("ChangeUserPin new PIN of 17 bytes")
            << OneKey << ready << QByteArray()
            << "ChangeUserPin#&1#&" + pin + "#&12345678901234567&#end"
            << "ChangeUserPin&&参数格式不正确";
        QTest::newRow("ChangeUserPin four parameters")
            << OneKey << ready << QByteArray()
            << "ChangeUserPin#&1#&" + pin + "#&" + kNewPin + "#&x&#end"
            << "ChangeUserPin&&参数格式不正确";
        // Only the last part ends at the marker: the old PIN is taken whole.
        QTest::newRow("ChangeUserPin old PIN with the end marker")
            << OneKey << ready << QByteArray()
            << "ChangeUserPin#&1#&" + pin + "&#end#&" + kNewPin + "&#end"
            << "ChangeUserPin&&5";
        // The prelude sets the 16-byte kLongPin; verifying it gives 0, and with its last byte "4"
        // turned into "0" gives 5, so all 16 bytes were stored.
        const QStringList longPinSet{"Initialize", "CheckToken",
                                     "ChangeUserPin#&1#&" + pin + "#&" + QString(kLongPin) +
                                         "&#end"};
        QTest::newRow("VerifyUserPin of 16 bytes set by ChangeUserPin")
            << OneKey << longPinSet << QByteArray()
            << QString("VerifyUserPin#&1#&") + kLongPin + "&#end"
            << "VerifyUserPin&&0";
        QTest::newRow("VerifyUserPin of 16 bytes, the last one wrong")
            << OneKey << longPinSet << QByteArray()
            << "VerifyUserPin#&1#&" + QString(kLongPin).chopped(1) + "0&#end"
            << "VerifyUserPin&&5";
        // The key reads a PIN up to its first NUL: a PIN that holds one would
        // be checked or set as its start alone, which the user never typed.
        const QString nul(QChar(0));
        QTest::newRow("VerifyUserPin with a NUL behind the PIN")
            << OneKey << ready << QByteArray() << "VerifyUserPin#&1#&" + pin + nul + "abc&#end"
            << "VerifyUserPin&&参数格式不正确";
        QTest::newRow("VerifyUserPin starting with a NUL")
            << OneKey << ready << QByteArray() << "VerifyUserPin#&1#&" + nul + pin + "&#end"
            << "VerifyUserPin&&参数格式不正确";
        // The NUL sits at byte 19, past the 16 bytes that count, and still makes a format error:
        // the whole text is checked.
        QTest::newRow("VerifyUserPin with a NUL past its 16th byte")
            << OneKey << ready << QByteArray()
            << "VerifyUserPin#&1#&" + pin + pin + "99" + nul + "&#end"
            << "VerifyUserPin&&参数格式不正确";
        // "135790", NUL and "abcdefghi" make 16 bytes, within the limit, yet the NUL alone refuses
        // it.
        QTest::newRow("ChangeUserPin new PIN of 16 bytes with a NUL")
            << OneKey << ready << QByteArray()
            << "ChangeUserPin#&1#&" + pin + "#&135790" + nul + "abcdefghi&#end"
            << "ChangeUserPin&&参数格式不正确";
        QTest::newRow("ChangeUserPin old PIN with a NUL")
            << OneKey << ready << QByteArray()
            << "ChangeUserPin#&1#&" + pin + nul + "x#&" + kNewPin + "&#end"
            << "ChangeUserPin&&参数格式不正确";
        QTest::newRow("ChangeUserPin three parts")
            << OneKey << ready << QByteArray() << "ChangeUserPin#&1#&" + pin + "&#end"
            << "ChangeUserPin&&参数格式不正确";
        // No key opened by CheckToken: -1.
        QTest::newRow("ChangeUserPin before CheckToken")
            << OneKey << init << QByteArray()
            << "ChangeUserPin#&1#&" + pin + "#&" + kNewPin + "&#end"
            << "ChangeUserPin&&-1";

        // Read from the Config.ini written in init, with no library loaded; its non-ASCII part
        // must come back intact.
        QTest::newRow("GetCntlVersion")
            << OneKey << QStringList() << QByteArray() << "GetCntlVersion"
            << "GetCntlVersion&&3.2.1-测试";
    }
    void protocolTable()
    {
        QFETCH(Keys, keys);
        QFETCH(QStringList, prelude);
        QFETCH(QByteArray, fail);
        QFETCH(QString, request);
        QFETCH(QString, reply);
        writeKeys(keys);
        startBridge();
        BridgeClient client;
        QVERIFY(client.open(m_port));
        // The prelude's replies are only checked to exist; "fail:" entries change ZVSIM_FAIL for
        // the prelude requests after them, and "fail:" alone clears it.
        for (const QString& r : prelude)
        {
            if (r.startsWith("fail:"))
                qputenv("ZVSIM_FAIL", r.mid(5).toUtf8());
            else if (r == "Finalize")
            {
                // Finalize lets the connection go: go on with a new one.
                QCOMPARE(client.request(r), QString("Finalize&&0"));
                QVERIFY(client.waitClosed());
                QVERIFY(client.open(m_port));
            }
            else
                QVERIFY(client.request(r) != "<no reply>");
        }
        // Set after the prelude, so only the request under test meets the failure; cleanup unsets
        // it.
        if (!fail.isEmpty())
            qputenv("ZVSIM_FAIL", fail);
        // Cleared right before the request, so the journal holds only the calls this request made.
        clearJournal();
        QCOMPARE(client.request(request), reply);
        // A format error and a refused new PIN never reach the key.
        if (reply.endsWith("参数格式不正确") || reply.isEmpty())
            QCOMPARE(journal(), QByteArray());
    }

    void finalizeClosesTheConnectionAndUnloadsForEveryone()
    {
        writeKeys(OneKey);
        startBridge();
        // Two clients: Finalize sent on one must unload the library for both but close only the
        // sender's connection.
        BridgeClient a, b;
        QVERIFY(a.open(m_port) && b.open(m_port));
        QCOMPARE(a.request("Initialize"), QString("Initialize&&"));
        QCOMPARE(b.request("CheckToken"), QString("CheckToken&&1"));
        QCOMPARE(a.request("Finalize"), QString("Finalize&&0"));
        QVERIFY(a.waitClosed());
        QCOMPARE(b.socket().state(), QAbstractSocket::ConnectedState);
        // After the unload, b gets the same answers as without a library, while GetCertType, which
        // needs none, still answers 1.
        QCOMPARE(b.request("GetCertSN#&1&#end"), QString("GetCertSN&&枚举设备失败"));
        QCOMPARE(b.request(QString("VerifyUserPin#&1#&") + kPin), QString("VerifyUserPin&&-1"));
        // Only the sender gets a reply.
        QSignalSpy other(&a.socket(), &QWebSocket::textMessageReceived);
        QCOMPARE(b.request("GetCertType#&1"), QString("GetCertType&&1"));
        QCOMPARE(other.count(), 0);
    }

    void portTakenMovesUp()
    {
        // A listener on 51913 makes the bridge take the next port, 51914.
        QTcpServer taken;
        QVERIFY2(taken.listen(QHostAddress::LocalHost, 51913), qPrintable(taken.errorString()));
        startBridge(51913);
        QCOMPARE(m_port, quint16(51914));
        BridgeClient c;
        QVERIFY(c.open(m_port));
        QCOMPARE(c.request("GetCertType#&1"), QString("GetCertType&&1"));
    }

    void allFivePortsTaken()
    {
        // All five ports, 51913 to 51917, are held; startBridge is not used, since it would wait
        // for a port that never comes.
        QTcpServer taken[5];
        for (int i = 0; i < 5; ++i)
            QVERIFY2(taken[i].listen(QHostAddress::LocalHost, quint16(51913 + i)),
                     qPrintable(QString("port %1: %2").arg(51913 + i).arg(taken[i].errorString())));
        QVERIFY(m_logDir.create());
        m_bridge.reset(new ZVWebSocketServer(51913));
        const QByteArray log = bridgeLogLines(QCoreApplication::applicationPid());
        QVERIFY(log.contains("Failed to start WebSocket server on any port in range"));
        QVERIFY(!log.contains("started on port"));
    }

    // A page that is slow to send its handshake (the machine or its browser
    // busy) is served when the handshake comes, not dropped: the bridge's own
    // busy GUI thread delays reading a handshake the same way, so a timeout
    // there would drop pages whenever others keep the bridge busy.
    void slowHandshakeServed()
    {
        writeKeys(OneKey);
        startBridge();
        // A raw TCP socket, so the test decides when each part of the handshake is sent.
        QTcpSocket page;
        page.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(page.waitForConnected(30000));
        // Its first line at once, the rest after longer than Qt's own wait
        // for a handshake.
        page.write("GET / HTTP/1.1\r\n");
        // Longer than Qt's own handshake wait (see above); the connection must still be open
        // afterwards.
        QTest::qWait(11000);
        QCOMPARE(page.state(), QAbstractSocket::ConnectedState);
        page.write(QString("Host: 127.0.0.1:%1\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: "
                           "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
                       .arg(m_port)
                       .toLatin1());
        // Only the status line of the answer is read: 101 means the late handshake was accepted.
        QVERIFY(QTest::qWaitFor([&]() { return page.canReadLine(); }, 30000));
        QCOMPARE(page.readLine().trimmed(), QByteArray("HTTP/1.1 101 Switching Protocols"));
    }

    void originCheck_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("served");

        // Allowed origins come from the two URLs (scheme, host and any port) and from
        // WebBridgeAllowedOrigins, a ";"-separated list whose entries may have blanks around them.
        const QByteArray listed = "OpenWebBankUrl=https://ebank.example.com/login?x=1\n"
                                  "DownCertUrl=https://certs.example.org:8443/download\n"
                                  "WebBridgeAllowedOrigins= http://127.0.0.1:51980 ;"
                                  "https://*.bank.example\n";
        QTest::newRow("no Origin: a local program") << listed << QString() << true;
        QTest::newRow("bank URL's origin") << listed << "https://ebank.example.com" << true;
        // The host is compared without regard to case, and ":443" on https counts as no port.
        QTest::newRow("bank URL's origin, upper case host")
            << listed << "https://EBANK.Example.COM" << true;
        QTest::newRow("bank URL's origin, default port written")
            << listed << "https://ebank.example.com:443" << true;
        // The download URL names port 8443, so only that port matches its host.
        QTest::newRow("download page's origin")
            << listed << "https://certs.example.org:8443" << true;
        QTest::newRow("download page's host on another port")
            << listed << "https://certs.example.org" << false;
        QTest::newRow("listed loopback origin") << listed << "http://127.0.0.1:51980" << true;
        QTest::newRow("loopback origin on another port")
            << listed << "http://127.0.0.1:51981" << false;
        QTest::newRow("http for an https origin") << listed << "http://ebank.example.com" << false;
        // "*.bank.example" allows subdomains at any depth and the host itself, but not a host that
        // merely ends in "bank.example".
        QTest::newRow("wildcard: a subdomain") << listed << "https://www.bank.example" << true;
        QTest::newRow("wildcard: a deeper subdomain")
            << listed << "https://a.b.bank.example" << true;
        QTest::newRow("wildcard: the host itself") << listed << "https://bank.example" << true;
        QTest::newRow("wildcard: a look-alike") << listed << "https://evilbank.example" << false;
        QTest::newRow("suffix of a listed host")
            << listed << "https://ebank.example.com.evil.example" << false;
        // An entry without "*." names its host alone.
        QTest::newRow("listed host with something glued in front")
            << listed << "https://xebank.example.com" << false;
        QTest::newRow("subdomain of a listed host")
            << listed << "https://www.ebank.example.com" << false;
        // The literal "null" is refused, unlike a request that sends no Origin at all.
        QTest::newRow("opaque origin") << listed << "null" << false;
        QTest::newRow("unlisted site") << listed << "https://evil.example" << false;
        // An empty UkeyManage section allows no origin, not even the loopback one init's config
        // listed.
        QTest::newRow("nothing configured") << QByteArray() << "http://127.0.0.1:51980" << false;
    }
    void originCheck()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, origin);
        QFETCH(bool, served);
        writeConfig(config);
        writeKeys(OneKey);
        startBridge();
        BridgeClient client(origin);
        // The result of the handshake must match the row: served or refused.
        QCOMPARE(client.open(m_port, 30000), served);
        const QByteArray log = bridgeLogLines(QCoreApplication::applicationPid());
        if (served)
            QCOMPARE(client.request("GetCertType#&1"), QString("GetCertType&&1"));
        else
        {
            // The trailing newline makes the logged origin the whole rest of the line, so a longer
            // origin cannot match by prefix.
            QVERIFY(log.contains("Refused WebSocket connection from origin: " + origin.toUtf8() +
                                 "\n"));
            // Refused by the bridge, not given up on by the client: the
            // handshake was answered with a 403 and the connection is over.
            QCOMPARE(client.socket().state(), QAbstractSocket::UnconnectedState);
            QVERIFY2(client.socket().errorString().contains("403"),
                     qPrintable(client.socket().errorString()));
        }
        // Neither a served nor a refused connection led to an SKF call: GetCertType needs no
        // library.
        QCOMPARE(journal(), QByteArray());
    }

    void pinRoad()
    {
        writeKeys(OneKey);
        startBridge();
        BridgeClient c;
        QVERIFY(c.open(m_port));
        QCOMPARE(c.request("Initialize"), QString("Initialize&&"));
        QCOMPARE(c.request("CheckToken"), QString("CheckToken&&1"));
        const QString verify = "VerifyUserPin#&1#&%1&#end";
        // Tries go from 6 to 5 on a wrong PIN and back to 6 on the right one.
        QCOMPARE(c.request(verify.arg(kWrongPin)), QString("VerifyUserPin&&5"));
        QCOMPARE(kernelRetries(m_tokenKernel, "SIMKEY-A"), 5);
        QCOMPARE(c.request(verify.arg(kPin)), QString("VerifyUserPin&&0"));
        QCOMPARE(kernelRetries(m_tokenKernel, "SIMKEY-A"), 6);
        QCOMPARE(c.request(QString("ChangeUserPin#&1#&%1#&%2&#end").arg(kPin, kNewPin)),
                 QString("ChangeUserPin&&0"));
        // After ChangeUserPin the old PIN is a wrong one.
        QCOMPARE(c.request(verify.arg(kPin)), QString("VerifyUserPin&&5"));
        QCOMPARE(c.request(verify.arg(kNewPin)), QString("VerifyUserPin&&0"));
        // Five wrong PINs after the reset: replies 5, 4, 3, 2, 1.
        for (int left = 5; left >= 1; --left)
            QCOMPARE(c.request(verify.arg(kWrongPin)), "VerifyUserPin&&" + QString::number(left));
        QCOMPARE(kernelRetries(m_tokenKernel, "SIMKEY-A"), 1);
        // The sixth wrong PIN locks the key: no tries left is "-1".
        QCOMPARE(c.request(verify.arg(kWrongPin)), QString("VerifyUserPin&&-1"));
        QCOMPARE(kernelRetries(m_tokenKernel, "SIMKEY-A"), 0);
        // Once locked, even the right PIN answers -1.
        QCOMPARE(c.request(verify.arg(kNewPin)), QString("VerifyUserPin&&-1"));
    }

    void unplugAndReplug()
    {
        writeKeys(OneKey);
        startBridge();
        BridgeClient c;
        QVERIFY(c.open(m_port));
        QCOMPARE(c.request("Initialize"), QString("Initialize&&"));
        QCOMPARE(c.request("CheckToken"), QString("CheckToken&&1"));
        const QString verify = QString("VerifyUserPin#&1#&%1&#end").arg(kPin);
        QCOMPARE(c.request(verify), QString("VerifyUserPin&&0"));
        // Unplugged while the bridge still holds the opened key; the lookup then answers like the
        // no-key rows.
        m_sim->setPlugged("a", false);
        // A page asking while the key is out: the key is gone for the library.
        QCOMPARE(c.request("GetCertSN#&1&#end"), QString("GetCertSN&&打开应用失败"));
        // After the replug the old handle fails (-1) until CheckToken opens the key again.
        m_sim->setPlugged("a", true);
        // The application handle of the old attachment is gone.
        QCOMPARE(c.request(verify), QString("VerifyUserPin&&-1"));
        QCOMPARE(c.request("CheckToken"), QString("CheckToken&&1"));
        QCOMPARE(c.request(verify), QString("VerifyUserPin&&0"));
        QCOMPARE(c.request("GetSN"), QString("GetSN&&WB0123456789"));
    }

    // Two keys on the bus. CheckToken opens the first key listed, the one
    // whose certificate the lookup reads, so that a PIN goes to that key and
    // to no other; a key plugged in after CheckToken is counted by the next
    // certificate lookup, and GetSN then refuses to choose.
    void twoKeys_data()
    {
        QTest::addColumn<QString>("outAtStart"); // a key written unplugged, or none
        // "plug <id>", or "<request> => <reply>".
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("triesA"); // when the steps are done
        QTest::addColumn<int>("triesB");

        const QString wrong =
            QString("VerifyUserPin#&1#&%1&#end => VerifyUserPin&&5").arg(kWrongPin);
        // a is out at the start, so CheckToken finds and opens b alone: the wrong PIN costs b a
        // try, GetSN answers b's serial, and plugging a at the end touches no count.
        QTest::newRow("CheckToken opens the one key present")
            << "a"
            << QStringList{"Initialize => Initialize&&", "CheckToken => CheckToken&&1", wrong,
                           "GetSN => GetSN&&WB-SECOND", "plug a"}
            << 6 << 5;
        // Both present: the DN answered is a's signature DN, b having none, so the first listed
        // key is a and the wrong PIN lands there.
        QTest::newRow("a wrong PIN goes to the first key")
            << QString()
            << QStringList{"Initialize => Initialize&&", "CheckToken => CheckToken&&2",
                           QString("GetCertDN#&1&#end => GetCertDN&&") + kRsaDN, wrong}
            << 5 << 6;
        // b arrives after CheckToken: the lookup still answers a's text but counts two keys, so
        // GetSN refuses, while the wrong PIN still goes to a.
        QTest::newRow("a second key plugged in after CheckToken")
            << "b"
            << QStringList{"Initialize => Initialize&&",
                           "CheckToken => CheckToken&&1",
                           "plug b",
                           QString("GetCertSN#&1&#end => GetCertSN&&") + kRsaSN,
                           "GetSN => GetSN&&请只保留一个设备再重试一次",
                           wrong}
            << 5 << 6;
    }
    void twoKeys()
    {
        QFETCH(QString, outAtStart);
        QFETCH(QStringList, steps);
        QFETCH(int, triesA);
        QFETCH(int, triesB);
        // The second key holds the encryption certificate alone, so that
        // its certificate texts differ from the first key's.
        SimKeySpec a = key("SIMKEY-A"), b = key("SIMKEY-B", "WB-SECOND");
        a.containers = {{"RSA-CON", 1, fixtureCert("rsa_sign.der"), fixtureCert("rsa_enc.der"), 2}};
        b.containers = {{"ENC-CON", 1, {}, fixtureCert("rsa_enc.der"), 2}};
        // outAtStart names the key written unplugged; an empty one leaves both plugged.
        a.plugged = outAtStart != "a";
        b.plugged = outAtStart != "b";
        m_sim->writeKey("a", a);
        m_sim->writeKey("b", b);
        startBridge();
        BridgeClient c;
        QVERIFY(c.open(m_port));
        for (const QString& step : steps)
        {
            if (step.startsWith("plug "))
            {
                // The id after "plug ", such as "a", is the name given to writeKey.
                m_sim->setPlugged(step.mid(5), true);
                continue;
            }
            // The request before " => " and the exact reply after it.
            const QStringList exchange = step.split(" => ");
            QCOMPARE(c.request(exchange.at(0)), exchange.at(1));
        }
        QCOMPARE(kernelRetries(m_tokenKernel, "SIMKEY-A"), triesA);
        QCOMPARE(kernelRetries(m_tokenKernel, "SIMKEY-B"), triesB);
    }

    void chineseSubjectIsUtf8()
    {
        const QByteArray der = fixtureCert("sm2_chinese.der");
        QVERIFY2(!der.isEmpty(), "fixture sm2_chinese.der missing");
        SimKeySpec a = key("SIMKEY-A");
        // One SM2-type container with the signature certificate alone; the lookup needs only
        // Initialize, as in the certificate rows.
        a.containers = {{"SM2-CON", 2, der, {}, 2}};
        m_sim->writeKey("a", a);
        startBridge();
        BridgeClient c;
        QVERIFY(c.open(m_port));
        QCOMPARE(c.request("Initialize"), QString("Initialize&&"));
        const QString dn = c.request("GetCertDN#&1&#end");
        // Only the start and the end of the DN are compared, each holding non-ASCII text that must
        // come back as UTF-8.
        QVERIFY2(dn.startsWith("GetCertDN&&C=CN, O=演示银行") && dn.endsWith("CN=张三"),
                 qPrintable(dn));
    }

    void handlesAreClosed()
    {
        // Keep the stand-in loaded through Finalize, so that its count stays.
        void* keep = dlopen(ZV_SKF_LIBRARY, RTLD_NOW);
        QVERIFY(keep);
        // Gives the reference back on every way out, early returns from failed checks included.
        auto release = qScopeGuard([keep]() { dlclose(keep); });
        // Taken before the bridge starts, so only the bridge's handles are counted against it.
        const uint64_t before = skfOpenHandles();
        writeKeys(OneKey);
        startBridge();
        BridgeClient c;
        QVERIFY(c.open(m_port));
        QCOMPARE(c.request("Initialize"), QString("Initialize&&"));
        // Five rounds: if a CheckToken left the previous round's handles open, the count would
        // grow with each round.
        for (int i = 0; i < 5; ++i)
        {
            QCOMPARE(c.request("CheckToken"), QString("CheckToken&&1"));
            QCOMPARE(c.request("GetSN"), QString("GetSN&&WB0123456789"));
            QCOMPARE(c.request("GetCertSN#&1&#end"), QString("GetCertSN&&") + kRsaSN);
        }
        // The last CheckToken's device and application, nothing else.
        QCOMPARE(skfOpenHandles(), before + 2);
        // A second Initialize, then a PIN check, must still leave nothing open once Finalize has
        // run.
        QCOMPARE(c.request("Initialize"), QString("Initialize&&"));
        QCOMPARE(c.request(QString("VerifyUserPin#&1#&%1&#end").arg(kPin)),
                 QString("VerifyUserPin&&0"));
        QCOMPARE(c.request("Finalize"), QString("Finalize&&0"));
        QCOMPARE(skfOpenHandles(), before);
    }

    void noPinInTheLog()
    {
        writeKeys(OneKey);
        startBridge();
        BridgeClient c;
        QVERIFY(c.open(m_port));
        c.request("Initialize");
        c.request("CheckToken");
        c.request(QString("VerifyUserPin#&1#&%1&#end").arg(kWrongPin));
        c.request(QString("ChangeUserPin#&1#&%1#&%2&#end").arg(kPin, kNewPin));
        c.request(QString("ChangeUserPin#&1#&%1#&%2&#end").arg(kWrongPin, kNewPin));
        const QByteArray log = bridgeLogLines(QCoreApplication::applicationPid());
        // The failure is logged with its code and the tries left, but no PIN, right or wrong, old
        // or new.
        QVERIFY(log.contains("SKF_VerifyPIN failed: 0x0A000024, retry count: 5"));
        for (const char* p : {kPin, kNewPin, kWrongPin})
            QVERIFY(!log.contains(p));
    }
};

// Runs with a QCoreApplication and no GUI; the moc file is included because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestWebBridge)
#include "TestWebBridge.moc"
