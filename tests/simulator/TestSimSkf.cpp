// The SKF stand-in: the calls the web bridge makes, on the same keys and the
// same PIN state as the token kernel.
#include "SimTestSupport.h"
#include "maker/SKFApi.h"
#include "maker/ZVTokenKernelApi.h"

#include <QDirIterator>
#include <QtTest>

#include <cstring>

namespace
{
// Holds one function pointer per entry of ZV_SKF_EXPORTS, each null until initTestCase binds it by
// name. The macro expands once per export.
struct Skf
{
#define ZVSIM_MEMBER(name, type) type name = nullptr;
    ZV_SKF_EXPORTS(ZVSIM_MEMBER)
#undef ZVSIM_MEMBER
};

// Splits a buffer of NUL-terminated names that ends at an empty name or at the buffer's end.
// "A\0BC\0\0" gives {"A", "BC"}, and a buffer starting with NUL gives an empty list.
QList<QByteArray> splitList(const QByteArray& list)
{
    QList<QByteArray> names;
    int pos = 0;
    while (pos < list.size() && list[pos] != '\0')
    {
        const QByteArray name(list.constData() + pos);
        names.append(name);
        pos += name.size() + 1;
    }
    return names;
}
} // namespace

// Loads the SKF library and the token kernel through separate handles, so a test can change state
// through one and read it back through the other. Both stay loaded for the whole run, while the
// key directory is rebuilt for each test.
class TestSimSkf : public QObject
{
    Q_OBJECT

private:
    StandIn m_lib{ZVSIM_SKF_PATH};
    StandIn m_tk{ZVSIM_TOKEN_KERNEL_PATH};
    Skf s;
    std::unique_ptr<SimDir> m_dir;

    // Size query, then the list.
    QByteArray enumDev()
    {
        // A null buffer asks only for the size. The 0xEE filler shows any byte the second call
        // leaves unwritten, and the result is cut to the size that call reports.
        ULONG size = 0;
        if (s.SKF_EnumDev(TRUE, nullptr, &size) != SAR_OK)
            return "<failed>";
        QByteArray list(int(size), '\xEE');
        if (s.SKF_EnumDev(TRUE, list.data(), &size) != SAR_OK)
            return "<failed>";
        list.truncate(int(size));
        return list;
    }

    HAPPLICATION openApp(const char* device)
    {
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        // ZVAPP is the one application the key lists. A failure at either step returns null, which
        // callers check with QVERIFY.
        QByteArray name(device), appName("ZVAPP");
        if (s.SKF_ConnectDev(name.data(), &dev) != SAR_OK ||
            s.SKF_OpenApplication(dev, appName.data(), &app) != SAR_OK)
            return nullptr;
        return app;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_lib.isLoaded() && m_tk.isLoaded());
        int bound = 0;
// Each export is looked up by its own name, and a missing one fails with that name as the message.
// The final count of 49 checks that the export list has exactly that many entries.
#define ZVSIM_BIND(name, type)                                                                     \
    s.name = m_lib.fn<type>(#name);                                                                \
    QVERIFY2(s.name, #name);                                                                       \
    ++bound;
        ZV_SKF_EXPORTS(ZVSIM_BIND)
#undef ZVSIM_BIND
        QCOMPARE(bound, 49);
    }

    void init()
    {
        // Each test starts with a new, empty directory, so keys written by one test never reach
        // the next.
        m_dir.reset(new SimDir);
    }
    void cleanup()
    {
        // The variables some tests set are cleared before the directory is destroyed, and its
        // destructor also unsets ZVSIM_DIR.
        qunsetenv("ZVSIM_FAIL");
        qunsetenv("ZVSIM_SKF_JOURNAL");
        m_dir.reset();
    }

    void unservedExportsAnswerNotSupportedYet()
    {
        // Each of these exports is called with no arguments through the ZVFN_SKF_Unused type.
        QCOMPARE(reinterpret_cast<ZVFN_SKF_Unused>(s.SKF_GenRandom)(), SAR_NOTSUPPORTYETERR);
        QCOMPARE(reinterpret_cast<ZVFN_SKF_Unused>(s.SKF_ImportSessionKey)(), SAR_NOTSUPPORTYETERR);
        QCOMPARE(reinterpret_cast<ZVFN_SKF_Unused>(s.SKF_GetDevState)(), SAR_NOTSUPPORTYETERR);
    }

    void enumerateAndConnect()
    {
        // No key: an empty list, and an empty or unknown name is refused.
        QCOMPARE(enumDev(), QByteArray(1, '\0'));
        DEVHANDLE dev = nullptr;
        char empty[] = "", unknown[] = "NO-SUCH-KEY";
        // An empty name must give exactly a parameter error, while an unknown or null name only
        // has to be refused with some non-OK code.
        QCOMPARE(s.SKF_ConnectDev(empty, &dev), SAR_INVALIDPARAMERR);
        QVERIFY(s.SKF_ConnectDev(unknown, &dev) != SAR_OK);
        QVERIFY(s.SKF_ConnectDev(nullptr, &dev) != SAR_OK);

        m_dir->writeKey("a", keySpec("SIMKEY-A"));
        m_dir->writeKey("b", keySpec("SIMKEY-B"));
        QCOMPARE(splitList(enumDev()), (QList<QByteArray>{"SIMKEY-A", "SIMKEY-B"}));
        // Four bytes cannot hold the list, and size then reports the full need: 9 + 9 for the two
        // names with their NULs, plus 1 for the closing empty name, 19 in all.
        ULONG size = 4;
        char small[4];
        QCOMPARE(s.SKF_EnumDev(TRUE, small, &size), SAR_BUFFER_TOO_SMALL);
        QCOMPARE(size, ULONG(sizeof("SIMKEY-A") + sizeof("SIMKEY-B") + 1));

        char nameB[] = "SIMKEY-B";
        QCOMPARE(s.SKF_ConnectDev(nameB, &dev), SAR_OK);
        QCOMPARE(s.SKF_DisConnectDev(dev), SAR_OK);
        // A disconnected handle is no longer valid, so the second disconnect is refused.
        QCOMPARE(s.SKF_DisConnectDev(dev), SAR_INVALIDHANDLEERR);
    }

    void deviceInformation_data()
    {
        QTest::addColumn<QString>("serial");
        // The 32-character row fills the field with no room for a NUL, which is why the check
        // below caps qstrnlen at 32.
        QTest::newRow("short") << "0123456789ABCDEF";
        QTest::newRow("fills the field") << "0123456789ABCDEF0123456789ABCDEF";
    }
    void deviceInformation()
    {
        QFETCH(QString, serial);
        SimKeySpec a = keySpec("SIMKEY-A");
        a.serial = serial;
        a.label = "Demo key";
        m_dir->writeKey("a", a);
        DEVHANDLE dev = nullptr;
        char name[] = "SIMKEY-A";
        QCOMPARE(s.SKF_ConnectDev(name, &dev), SAR_OK);
        // Eight spare bytes of 0xEE past the record catch any write beyond it. The label is read
        // as a NUL-terminated string at byte 130.
        uint8_t raw[sizeof(DEVINFO) + 8];
        memset(raw, 0xEE, sizeof raw);
        QCOMPARE(s.SKF_GetDevInfo(dev, reinterpret_cast<DEVINFO*>(raw)), SAR_OK);
        // The packed layout: the serial number at byte 162, 32 bytes, and
        // nothing written beyond the record's 294 bytes.
        const QByteArray field(reinterpret_cast<char*>(raw) + 162, 32);
        QCOMPARE(QByteArray(field.constData(), qMin(32, int(qstrnlen(field.constData(), 32)))),
                 serial.toUtf8());
        QCOMPARE(QByteArray(reinterpret_cast<char*>(raw) + 130), QByteArray("Demo key"));
        QCOMPARE(raw[294], uint8_t(0xEE));
        QCOMPARE(s.SKF_DisConnectDev(dev), SAR_OK);
    }

    void applicationContainersAndCertificates()
    {
        const QByteArray rsa = fixtureCert("rsa_sign.der"), sm2 = fixtureCert("sm2_sign.der"),
                         enc = fixtureCert("rsa_enc.der");
        QVERIFY2(!rsa.isEmpty() && !sm2.isEmpty() && !enc.isEmpty(),
                 "fixture certificates missing in tests/fixtures/certs");
        SimKeySpec a = keySpec("SIMKEY-A");
        // In the cases below, container type 1 reports SKF_CONTAINER_RSA and type 2 reports
        // SKF_CONTAINER_ECC. SM2-CON is given no exchange certificate.
        a.containers = {{"RSA-CON", 1, rsa, enc, 2}, {"SM2-CON", 2, sm2, QByteArray(), 2}};
        m_dir->writeKey("a", a);

        DEVHANDLE dev = nullptr;
        char name[] = "SIMKEY-A";
        QCOMPARE(s.SKF_ConnectDev(name, &dev), SAR_OK);
        ULONG size = 0;
        QCOMPARE(s.SKF_EnumApplication(dev, nullptr, &size), SAR_OK);
        // One extra zero byte past the reported size gives splitList a terminator, even if the
        // list's own final NUL is not counted.
        QByteArray apps(int(size) + 1, '\0');
        QCOMPARE(s.SKF_EnumApplication(dev, apps.data(), &size), SAR_OK);
        QCOMPARE(splitList(apps), QList<QByteArray>{"ZVAPP"});
        HAPPLICATION app = nullptr;
        char wrong[] = "OTHER";
        QCOMPARE(s.SKF_OpenApplication(dev, wrong, &app), SAR_APPLICATION_NOT_EXISTS);
        QCOMPARE(s.SKF_OpenApplication(dev, apps.data(), &app), SAR_OK);

        size = 0;
        QCOMPARE(s.SKF_EnumContainer(app, nullptr, &size), SAR_OK);
        QByteArray cons(1024, '\0');
        QCOMPARE(s.SKF_EnumContainer(app, cons.data(), &size), SAR_OK);
        QCOMPARE(splitList(cons), (QList<QByteArray>{"RSA-CON", "SM2-CON"}));

        struct Case
        {
            const char* container;
            BOOL sign;
            QByteArray der;
            ULONG type;
        };
        // sign TRUE asks for the signature certificate and FALSE for the exchange one. An empty
        // der means none is stored, and the export must then answer SAR_CERTNOTFOUNTERR.
        const Case cases[] = {{"RSA-CON", TRUE, rsa, SKF_CONTAINER_RSA},
                              {"RSA-CON", FALSE, enc, SKF_CONTAINER_RSA},
                              {"SM2-CON", TRUE, sm2, SKF_CONTAINER_ECC},
                              {"SM2-CON", FALSE, QByteArray(), SKF_CONTAINER_ECC}};
        for (const Case& c : cases)
        {
            HCONTAINER con = nullptr;
            QByteArray cname(c.container);
            QCOMPARE(s.SKF_OpenContainer(app, cname.data(), &con), SAR_OK);
            // Starting at 99 shows whether the call wrote the type.
            ULONG type = 99;
            QCOMPARE(s.SKF_GetContainerType(con, &type), SAR_OK);
            QCOMPARE(type, c.type);
            ULONG len = 0;
            // A null buffer asks for the length only, which must equal the stored file's size
            // exactly.
            const ULONG rv = s.SKF_ExportCertificate(con, c.sign, nullptr, &len);
            if (c.der.isEmpty())
                QCOMPARE(rv, SAR_CERTNOTFOUNTERR);
            else
            {
                QCOMPARE(rv, SAR_OK);
                QCOMPARE(len, ULONG(c.der.size()));
                QByteArray buf(4096, '\0');
                len = 4096;
                QCOMPARE(
                    s.SKF_ExportCertificate(con, c.sign, reinterpret_cast<BYTE*>(buf.data()), &len),
                    SAR_OK);
                QCOMPARE(buf.left(int(len)), c.der);
            }
            QCOMPARE(s.SKF_CloseContainer(con), SAR_OK);
            // Closing consumes the handle, so the second close is refused.
            QCOMPARE(s.SKF_CloseContainer(con), SAR_INVALIDHANDLEERR);
        }
        HCONTAINER con = nullptr;
        char missing[] = "NOPE";
        // A container name the key does not list fails to open.
        QVERIFY(s.SKF_OpenContainer(app, missing, &con) != SAR_OK);

        // The key leaves: its handles answer so.
        m_dir->setPlugged("a", false);
        DEVINFO info;
        QCOMPARE(s.SKF_GetDevInfo(dev, &info), SAR_DEVICE_REMOVED);
        QCOMPARE(s.SKF_CloseApplication(app), SAR_OK);
        QCOMPARE(s.SKF_DisConnectDev(dev), SAR_OK);
        QCOMPARE(m_lib.fn<uint64_t (*)(void)>("ZVSim_SkfOpenHandleCount")(), uint64_t(0));
    }

    void wrongPinLowersTheTokenKernelsRetries()
    {
        SimKeySpec a = keySpec("SIMKEY-A");
        // With three tries, one wrong PIN leaves 2 on both the SKF side and the token kernel, and
        // the right PIN restores 3.
        a.maxRetries = a.retries = 3;
        m_dir->writeKey("a", a);
        HAPPLICATION app = openApp("SIMKEY-A");
        QVERIFY(app);
        char wrong[] = "00000000", right[] = "12345678";
        ULONG retries = 99;
        QCOMPARE(s.SKF_VerifyPIN(app, USER_TYPE, wrong, &retries), SAR_PIN_INCORRECT);
        QCOMPARE(retries, ULONG(2));
        QCOMPARE(kernelRetries(m_tk, "SIMKEY-A"), 2);
        QCOMPARE(s.SKF_VerifyPIN(app, USER_TYPE, right, &retries), SAR_OK);
        QCOMPARE(kernelRetries(m_tk, "SIMKEY-A"), 3);

        // Starting from 3 again, two wrong PINs leave 1 and the third locks the PIN at 0.
        QCOMPARE(s.SKF_VerifyPIN(app, USER_TYPE, wrong, &retries), SAR_PIN_INCORRECT);
        QCOMPARE(s.SKF_VerifyPIN(app, USER_TYPE, wrong, &retries), SAR_PIN_INCORRECT);
        QCOMPARE(retries, ULONG(1));
        QCOMPARE(s.SKF_VerifyPIN(app, USER_TYPE, wrong, &retries), SAR_PIN_LOCKED);
        QCOMPARE(retries, ULONG(0));
        QCOMPARE(kernelRetries(m_tk, "SIMKEY-A"), 0);
        // Locked: the right PIN no longer helps.
        QCOMPARE(s.SKF_VerifyPIN(app, USER_TYPE, right, &retries), SAR_PIN_LOCKED);
        QCOMPARE(retries, ULONG(0));
        ULONG maxR = 0, remain = 9;
        BOOL def = TRUE;
        QCOMPARE(s.SKF_GetPINInfo(app, USER_TYPE, &maxR, &remain, &def), SAR_OK);
        QCOMPARE(maxR, ULONG(3));
        QCOMPARE(remain, ULONG(0));
        // An administrator-PIN request is refused as an invalid user type.
        QCOMPARE(s.SKF_VerifyPIN(app, ADMIN_TYPE, right, &retries), SAR_USER_TYPE_INVALID);
    }

    void changePinIsTheKeysPin()
    {
        SimKeySpec a = keySpec("SIMKEY-A");
        // The key starts with flag 0x80000 and Changed=0. After the change, the token kernel must
        // report flags 0 and byte 2 of the PIN info as 1.
        a.tokenFlags = "0x80000";
        a.changed = false;
        m_dir->writeKey("a", a);
        HAPPLICATION app = openApp("SIMKEY-A");
        QVERIFY(app);
        char oldPin[] = "12345678", newPin[] = "56781234", wrong[] = "99999999", shortPin[] = "123";
        ULONG retries = 0;
        QCOMPARE(s.SKF_ChangePIN(app, USER_TYPE, wrong, newPin, &retries), SAR_PIN_INCORRECT);
        // The default 6 tries, less one wrong old PIN, gives 5.
        QCOMPARE(retries, ULONG(5));
        // A refused new PIN is no wrong PIN: no tries are reported.
        retries = 77;
        QCOMPARE(s.SKF_ChangePIN(app, USER_TYPE, oldPin, shortPin, &retries), SAR_PIN_LEN_RANGE);
        QCOMPARE(retries, ULONG(77));
        QCOMPARE(s.SKF_ChangePIN(app, USER_TYPE, oldPin, newPin, &retries), SAR_OK);
        QCOMPARE(s.SKF_VerifyPIN(app, USER_TYPE, newPin, &retries), SAR_OK);
        QCOMPARE(s.SKF_VerifyPIN(app, USER_TYPE, oldPin, &retries), SAR_PIN_INCORRECT);

        // The token kernel sees the change: PIN changed, flag 0x80000 gone.
        ZVHANDLE h = nullptr;
        QCOMPARE(m_tk.fn<ZVFN_ZVToken_OpenDeviceByNameAndSetSlotID>(
                     "ZVToken_OpenDeviceByNameAndSetSlotID")("SIMKEY-A", &h, 0),
                 ZV_OK);
        uint8_t info[208];
        uint64_t len = sizeof info;
        QCOMPARE(m_tk.fn<ZVFN_ZVToken_GetTokenInfo>("ZVToken_GetTokenInfo")(h, info, &len), ZV_OK);
        uint64_t flags = 0;
        // The flags are copied from bytes 96 to 103 of the token info as one 64-bit value in host
        // byte order.
        memcpy(&flags, info + 96, 8);
        QCOMPARE(flags, uint64_t(0));
        uint8_t pin[6];
        len = 6;
        QCOMPARE(m_tk.fn<ZVFN_ZVToken_GetPinInfo>("ZVToken_GetPinInfo")(h, 1, pin, &len), ZV_OK);
        QCOMPARE(int(pin[2]), 1);
        QCOMPARE(m_tk.fn<ZVFN_ZVToken_CloseDevice>("ZVToken_CloseDevice")(h), ZV_OK);

        // The new PIN is kept only as a salted hash in the state folder.
        QDirIterator it(m_dir->path() + "/state", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
        {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(newPin), qPrintable(f.fileName()));
        }
    }

    void handlesDieWithTheAttachment()
    {
        m_dir->writeKey("a", keySpec("SIMKEY-A"));
        DEVHANDLE dev = nullptr;
        char name[] = "SIMKEY-A", pin[] = "12345678";
        QCOMPARE(s.SKF_ConnectDev(name, &dev), SAR_OK);
        HAPPLICATION app = openApp("SIMKEY-A");
        QVERIFY(app);
        ULONG retries = 0;
        QCOMPARE(s.SKF_VerifyPIN(app, USER_TYPE, pin, &retries), SAR_OK);

        // Out and in again: the same key, a new attachment.
        m_dir->setPlugged("a", false);
        QCOMPARE(enumDev(), QByteArray(1, '\0'));
        m_dir->setPlugged("a", true);
        QCOMPARE(splitList(enumDev()), QList<QByteArray>{"SIMKEY-A"});
        DEVINFO info;
        // Handles from before the unplug report removal even though the same key is back. Only a
        // newly opened application verifies.
        QCOMPARE(s.SKF_GetDevInfo(dev, &info), SAR_DEVICE_REMOVED);
        QCOMPARE(s.SKF_VerifyPIN(app, USER_TYPE, pin, &retries), SAR_DEVICE_REMOVED);
        HAPPLICATION fresh = openApp("SIMKEY-A");
        QVERIFY(fresh);
        QCOMPARE(s.SKF_VerifyPIN(fresh, USER_TYPE, pin, &retries), SAR_OK);
        // Stale handles still close.
        QCOMPARE(s.SKF_CloseApplication(app), SAR_OK);
        QCOMPARE(s.SKF_DisConnectDev(dev), SAR_OK);
    }

    void journalNamesEveryCallWithoutPins()
    {
        m_dir->writeKey("a", keySpec("SIMKEY-A"));
        const QString path = m_dir->path() + "/skf-journal";
        // ZVSIM_SKF_JOURNAL names the journal file, and ZVSIM_FAIL injects a result as name=code.
        // The injected code comes back even for a null device handle.
        qputenv("ZVSIM_SKF_JOURNAL", path.toUtf8());
        qputenv("ZVSIM_FAIL", "SKF_GetDevInfo=0x0A000001");
        HAPPLICATION app = openApp("SIMKEY-A");
        char pin[] = "12345678", wrong[] = "87654321";
        ULONG retries = 0;
        QCOMPARE(s.SKF_VerifyPIN(app, USER_TYPE, wrong, &retries), SAR_PIN_INCORRECT);
        // The change succeeds because pin is the current PIN, and it leaves the value in wrong as
        // the key's new PIN.
        QCOMPARE(s.SKF_ChangePIN(app, USER_TYPE, pin, wrong, &retries), SAR_OK);
        DEVINFO info;
        QCOMPARE(s.SKF_GetDevInfo(nullptr, &info), ULONG(0x0A000001));
        // The journal variable is cleared before reading, so no later call appends to the file.
        qunsetenv("ZVSIM_SKF_JOURNAL");
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray j = f.readAll();
        // Each call gives one line: its name, then the return code in eight hex digits, with
        // injected results marked. The VerifyPIN line carries the code that call returned as
        // SAR_PIN_INCORRECT.
        QCOMPARE(j, QByteArray("SKF_ConnectDev rv=0x00000000\n"
                               "SKF_OpenApplication rv=0x00000000\n"
                               "SKF_VerifyPIN rv=0x0A000024\n"
                               "SKF_ChangePIN rv=0x00000000\n"
                               "SKF_GetDevInfo rv=0x0A000001 injected\n"));
        // Neither PIN's text may appear anywhere in the journal.
        QVERIFY(!j.contains(pin) && !j.contains(wrong));
    }

    void injectedFailure()
    {
        m_dir->writeKey("a", keySpec("SIMKEY-A"));
        // The injected code replaces the real result even for a key that exists.
        qputenv("ZVSIM_FAIL", "SKF_ConnectDev=0x0A000005");
        DEVHANDLE dev = nullptr;
        char name[] = "SIMKEY-A";
        QCOMPARE(s.SKF_ConnectDev(name, &dev), ULONG(0x0A000005));
    }
};

// Runs the test object without a GUI application object.
QTEST_GUILESS_MAIN(TestSimSkf)
#include "TestSimSkf.moc"
