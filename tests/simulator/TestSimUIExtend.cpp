// The UI-extension stand-in in script mode: scripted answers reach the
// simulated key (seen through the token kernel and the SKF library), and the
// journal records every call without any PIN.
#include "SimTestSupport.h"
#include "maker/SKFApi.h"
#include "maker/ZVTokenKernelApi.h"
#include "maker/ZVUIExtendApi.h"

#include <QtTest>

#include <cstring>
#include <thread>

// Each test starts from init with a fresh key directory, an empty script and no journal, and both
// files are named to the UI library through environment variables. Only key "a" is opened, so
// every journal line checked names key=a. cleanup closes whatever handle a test opened and clears
// the variables.
class TestSimUIExtend : public QObject
{
    Q_OBJECT

private:
    // The three libraries are loaded from paths the build supplies; initTestCase stops the run
    // unless all three loaded.
    StandIn m_tk{ZVSIM_TOKEN_KERNEL_PATH};
    StandIn m_ui{ZVSIM_UI_EXTEND_PATH};
    StandIn m_skf{ZVSIM_SKF_PATH};
    QTemporaryDir m_files;
    // Recreated in init and reset in cleanup, so no key state or plug state carries over from one
    // test to the next.
    std::unique_ptr<SimDir> m_dir;
    // Set by openKey or by the demo test's own open, closed in cleanup only when non-null, then
    // reset.
    ZVHANDLE m_handle = nullptr;

    QString scriptPath() const { return m_files.path() + "/script"; }
    QString journalPath() const { return m_files.path() + "/journal"; }

    void script(const QByteArray& lines)
    {
        QFile f(scriptPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines);
    }
    // Empty when the file does not exist yet, as after init removes it before the first call.
    QByteArray journal() const
    {
        QFile f(journalPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Creates key "a" and opens it through the token kernel, as the key
    // manager does before calling a dialog.
    void openKey(const SimKeySpec& spec)
    {
        // The key must be written before the open, because the token kernel finds the device by
        // the name in the spec.
        m_dir->writeKey("a", spec);
        auto open = m_tk.fn<ZVFN_ZVToken_OpenDeviceByNameAndSetSlotID>(
            "ZVToken_OpenDeviceByNameAndSetSlotID");
        QCOMPARE(open(spec.name.toUtf8().constData(), &m_handle, 0), ZV_OK);
    }

    // Returns the six bytes for PIN type 1, or an empty array on failure. The tests read byte 1 as
    // the tries left and byte 2 as nonzero once the PIN was changed. The format tests expect the
    // last byte to go from 0 to 1.
    QByteArray pinInfo()
    {
        uint8_t info[6] = {};
        uint64_t len = sizeof info;
        auto get = m_tk.fn<ZVFN_ZVToken_GetPinInfo>("ZVToken_GetPinInfo");
        if (get(m_handle, 1, info, &len) != 0)
            return QByteArray();
        return QByteArray(reinterpret_cast<char*>(info), 6);
    }

    // Copies eight bytes at offset 96 of the token info in host byte order. Returns all bits set
    // when the call fails, so flag checks cannot pass by accident.
    uint64_t tokenFlags()
    {
        uint8_t info[208];
        uint64_t len = sizeof info;
        if (m_tk.fn<ZVFN_ZVToken_GetTokenInfo>("ZVToken_GetTokenInfo")(m_handle, info, &len) != 0)
            return ~0ULL;
        uint64_t flags;
        memcpy(&flags, info + 96, 8);
        return flags;
    }

    // Verifies a PIN through the SKF library: 0 when it is the key's PIN.
    ULONG skfVerify(const char* pin)
    {
        // Each check connects, opens the application and closes both again, so no session stays
        // open between the token-kernel calls and this one.
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        char name[] = "SIMKEY-A", appName[] = "ZVAPP";
        if (m_skf.fn<ZVFN_SKF_ConnectDev>("SKF_ConnectDev")(name, &dev) ||
            m_skf.fn<ZVFN_SKF_OpenApplication>("SKF_OpenApplication")(dev, appName, &app))
            return SAR_FAIL;
        ULONG retries = 0;
        // The copy gives SKF_VerifyPIN the writable buffer its signature takes; the remaining
        // tries it reports are not used.
        QByteArray copy(pin);
        const ULONG rv =
            m_skf.fn<ZVFN_SKF_VerifyPIN>("SKF_VerifyPIN")(app, USER_TYPE, copy.data(), &retries);
        m_skf.fn<ZVFN_SKF_CloseApplication>("SKF_CloseApplication")(app);
        m_skf.fn<ZVFN_SKF_DisConnectDev>("SKF_DisConnectDev")(dev);
        return rv;
    }

    // Calls the format with flag 0; the journal line "flag=0" in changePinThenFormat comes from
    // this argument.
    ZV_RV format()
    {
        return m_ui.fn<ZVFN_ZVUIEx_InitTokenWithDefConfig>("ZVUIEx_InitTokenWithDefConfig")(
            m_handle, 0);
    }

    int containerCount()
    {
        // The call advances the cursor in start and succeeds once per container, so the count is
        // the number of successes. The cap of 100 ends the loop even if the call never fails.
        auto enumContainer = m_tk.fn<ZVFN_ZVToken_EnumContainer>("ZVToken_EnumContainer");
        uint64_t start = 0;
        ZVHANDLE con = nullptr;
        int n = 0;
        while (n < 100 && enumContainer(m_handle, 255, &start, &con) == ZV_OK)
            ++n;
        return n;
    }

    // Reads certificate index through the token kernel, which keeps a copy
    // in the memory store of the key's slot (0 here).
    bool readCertIntoStore(uint64_t index)
    {
        uint8_t buf[4096];
        uint64_t len = sizeof buf;
        return m_tk.fn<ZVFN_ZVToken_ReadCert>("ZVToken_ReadCert")(m_handle, index, buf, &len) ==
                   ZV_OK &&
               len > 0;
    }
    bool storedCert(uint64_t index)
    {
        uint8_t buf[4096];
        uint64_t len = sizeof buf;
        return m_tk.fn<ZVFN_ZVToken_ReadMemCertByIndex>("ZVToken_ReadMemCertByIndex")(
                   0, index, buf, &len) == ZV_OK &&
               len > 0;
    }

    // Returns -1 when connecting, opening or listing fails, so a count of 0 means an empty but
    // reachable application.
    int skfContainerCount()
    {
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        char name[] = "SIMKEY-A", appName[] = "ZVAPP";
        if (m_skf.fn<ZVFN_SKF_ConnectDev>("SKF_ConnectDev")(name, &dev) ||
            m_skf.fn<ZVFN_SKF_OpenApplication>("SKF_OpenApplication")(dev, appName, &app))
            return -1;
        ULONG size = 0;
        int n = -1;
        auto enumContainer = m_skf.fn<ZVFN_SKF_EnumContainer>("SKF_EnumContainer");
        // Two calls: the first with a null buffer only fills in the size, and the second fills the
        // names.
        if (enumContainer(app, nullptr, &size) == SAR_OK)
        {
            QByteArray names(int(size), '\0');
            if (enumContainer(app, names.data(), &size) == SAR_OK)
            {
                n = 0;
                // The names come as NUL-separated strings, so only non-empty parts are counted:
                // "CON1\0\0" with size 6 splits into "CON1", "" and "", giving 1.
                for (const QByteArray& part : names.left(int(size)).split('\0'))
                    n += part.isEmpty() ? 0 : 1;
            }
        }
        m_skf.fn<ZVFN_SKF_CloseApplication>("SKF_CloseApplication")(app);
        m_skf.fn<ZVFN_SKF_DisConnectDev>("SKF_DisConnectDev")(dev);
        return n;
    }

    QByteArray keyIni() const
    {
        // The file SimDir writes for key "a"; formatErasesAndRestoreBringsBack compares it byte
        // for byte before and after a format.
        QFile f(m_dir->path() + "/keys/a/key.ini");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The tests rely on this key's defaults: PIN 12345678 and six tries, as the checks after
    // openKey show.
    static SimKeySpec keyA()
    {
        SimKeySpec s;
        s.name = "SIMKEY-A";
        return s;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tk.isLoaded() && m_ui.isLoaded() && m_skf.isLoaded());
        QVERIFY(m_files.isValid());
// Expands once per entry of ZV_UI_EXTEND_EXPORTS, so every listed export must resolve by name, not
// only those the tests call.
#define ZVSIM_CHECK(exportName, pointerName, required, type) QVERIFY(m_ui.symbol(#exportName));
        ZV_UI_EXTEND_EXPORTS(ZVSIM_CHECK)
#undef ZVSIM_CHECK
    }

    void init()
    {
        // The new directory comes first, so the journal and script set up next start from a clean
        // key state.
        m_dir.reset(new SimDir);
        QFile::remove(journalPath());
        script("");
        // The variables are set before any test calls the UI library, which reads them to find its
        // answers and where to write its journal.
        qputenv("ZVSIM_UI_SCRIPT", scriptPath().toUtf8());
        qputenv("ZVSIM_UI_JOURNAL", journalPath().toUtf8());
    }

    void cleanup()
    {
        if (m_handle)
            m_tk.fn<ZVFN_ZVToken_CloseDevice>("ZVToken_CloseDevice")(m_handle);
        m_handle = nullptr;
        qunsetenv("ZVSIM_UI_SCRIPT");
        qunsetenv("ZVSIM_UI_JOURNAL");
        // Cleared here as well as in the test, so a test that fails between setting and clearing
        // ZVSIM_FAIL leaves no forced failure behind.
        qunsetenv("ZVSIM_FAIL");
        m_dir.reset();
    }

    void initCtxNeedsNoDisplay()
    {
        // A QCoreApplication only, as in the daemon.
        QVERIFY(m_ui.fn<ZVFN_ZVUIEx_InitCtx>("ZVUIEx_InitCtx")() != 0);
        // Any pointer is accepted as the parent, here the test object, with no window system
        // present.
        QCOMPARE(m_ui.fn<ZVFN_ZVUIEx_SetParentHwnd>("ZVUIEx_SetParentHwnd")(this), ZV_OK);
        // The function is called through ZVUnused, the alias for ZVFN_Unused declared at the end
        // of the class.
        QCOMPARE(m_ui.fn<ZVUnused>("ZVUIEx_SelectDevice")(), ZV_ERR_NOT_SUPPORTED);
    }

    void scriptedVerifyReachesKeyAndJournal()
    {
        openKey(keyA());
        script("VerifyPin 00000000\nVerifyPin 12345678\n");
        auto verify = m_ui.fn<ZVFN_ZVUIEx_VerifyPin>("ZVUIEx_VerifyPin");
        // A wrong entry counts a try down, the dialog asks again, the right
        // one is accepted and restores the tries.
        QCOMPARE(verify(m_handle, 1), ZV_OK);
        // Tries are back at six after the right PIN, although the wrong one had brought them down
        // to five.
        QCOMPARE(int(pinInfo().at(1)), 6);
        const QByteArray j = journal();
        QVERIFY2(j.contains("VerifyPin key=a pintype=1 wrong-pin retries=5\n"), j.constData());
        QVERIFY2(j.contains("VerifyPin key=a pintype=1 result=0x0\n"), j.constData());
        // Neither the right nor the wrong PIN appears anywhere in the journal.
        QVERIFY(!j.contains("12345678") && !j.contains("00000000"));
        QCOMPARE(QFileInfo(scriptPath()).size(), qint64(0)); // both lines consumed

        // Without an answer the dialog counts as cancelled; the try is gone.
        script("VerifyPin 00000000\n");
        // The single line is used up by the wrong entry; with no second line the dialog returns
        // this cancel code, and the try it cost stays lost.
        QCOMPARE(verify(m_handle, 1), ZV_RV(0x30002003));
        QCOMPARE(int(pinInfo().at(1)), 5);
    }

    // Each row gives the dialog to call, its single script line or none, the key's changed flag,
    // and the code expected back. The SetPin rows use a key whose PIN was never changed, because
    // setPinClearsTheChangeFlag shows SetPin is refused on a changed key.
    void cancelledDialogs_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("pinChanged");
        QTest::addColumn<quint64>("expected");
        QTest::newRow("verify") << "ZVUIEx_VerifyPin" << QByteArray("VerifyPin cancel\n") << true
                                << quint64(0x30002003);
        QTest::newRow("change") << "ZVUIEx_ChangePin" << QByteArray("ChangePin cancel\n") << true
                                << quint64(0x30003003);
        QTest::newRow("set") << "ZVUIEx_SetPin" << QByteArray("SetPin cancel\n") << false
                             << quint64(0x30004003);
        QTest::newRow("set, no answer")
            << "ZVUIEx_SetPin" << QByteArray() << false << quint64(0x30004003);
        // A line for VerifyPin is not an answer to ChangePin, so the dialog counts as cancelled.
        QTest::newRow("change, answer for another dialog")
            << "ZVUIEx_ChangePin" << QByteArray("VerifyPin 12345678\n") << true
            << quint64(0x30003003);
    }
    void cancelledDialogs()
    {
        QFETCH(QString, function);
        QFETCH(QByteArray, line);
        QFETCH(bool, pinChanged);
        QFETCH(quint64, expected);
        SimKeySpec spec = keyA();
        spec.changed = pinChanged;
        openKey(spec);
        script(line);
        // All three dialogs take a handle and a PIN type, so each is called through the VerifyPin
        // pointer type.
        auto dialog = m_ui.fn<ZVFN_ZVUIEx_VerifyPin>(function.toUtf8().constData());
        QCOMPARE(quint64(dialog(m_handle, 1)), expected);
        // In every row the cancel leaves all six tries and the changed flag as they were.
        QCOMPARE(int(pinInfo().at(1)), 6);
        QCOMPARE(pinInfo().at(2) != char(0), pinChanged);
    }

    void wrongPinsLockTheKey()
    {
        SimKeySpec spec = keyA();
        // Two tries, so the first two wrong lines lock the key and the third line is never read.
        spec.maxRetries = spec.retries = 2;
        openKey(spec);
        script("VerifyPin 11111111\nVerifyPin 22222222\nVerifyPin 12345678\n");
        auto verify = m_ui.fn<ZVFN_ZVUIEx_VerifyPin>("ZVUIEx_VerifyPin");
        QCOMPARE(verify(m_handle, 1), ZV_RV(0x10000412));
        QCOMPARE(int(pinInfo().at(1)), 0);
        QVERIFY(tokenFlags() & 0x40000); // CKF_USER_PIN_LOCKED
        // Locked: no dialog at all, even the right PIN is not asked for.
        QCOMPARE(verify(m_handle, 1), ZV_RV(0x10000412));
        QCOMPARE(m_ui.fn<ZVFN_ZVUIEx_ChangePin>("ZVUIEx_ChangePin")(m_handle, 1),
                 ZV_RV(0x10000412));
        // Only the right-PIN line is left, showing that neither call after the lock consumed a
        // line.
        QCOMPARE(QFileInfo(scriptPath()).size(), qint64(strlen("VerifyPin 12345678\n")));
        // The lock is also seen through the SKF library.
        QCOMPARE(skfVerify("12345678"), SAR_PIN_LOCKED);
    }

    void setPinClearsTheChangeFlag()
    {
        SimKeySpec spec = keyA();
        spec.changed = false;
        // The flags are given as text in the spec; the check below reads them back as 0x80400.
        spec.tokenFlags = "0x80400";
        openKey(spec);
        QCOMPARE(tokenFlags(), uint64_t(0x80400));
        // A refused confirmation, then a good entry.
        script("SetPin 24681357 24681350\nSetPin 123\nSetPin 24681357\n");
        auto setPin = m_ui.fn<ZVFN_ZVUIEx_SetPin>("ZVUIEx_SetPin");
        QCOMPARE(setPin(m_handle, 1), ZV_OK);
        // Setting the PIN clears only 0x80000; 0x400 stays.
        QCOMPARE(tokenFlags(), uint64_t(0x400));
        QCOMPARE(int(pinInfo().at(2)), 1);
        QCOMPARE(skfVerify("24681357"), SAR_OK);
        QCOMPARE(skfVerify("12345678"), SAR_PIN_INCORRECT);
        const QByteArray j = journal();
        QVERIFY(j.contains("SetPin key=a pintype=1 refused=confirmation-differs\n"));
        QVERIFY(j.contains("SetPin key=a pintype=1 refused=length\n"));
        QVERIFY(!j.contains("24681357"));
        // A PIN already changed is not set this way.
        script("SetPin 13572468\n");
        // The key's PIN now counts as changed, so SetPin refuses it.
        QCOMPARE(setPin(m_handle, 1), ZV_RV(0x10000414));
    }

    void changePinThenFormat()
    {
        SimKeySpec spec = keyA();
        spec.tokenFlags = "0x80000";
        openKey(spec);
        // The wrong old PIN costs one try, so the journal shows five left; the second line gives
        // the right old PIN.
        script("ChangePin 99999999 11112222\nChangePin 12345678 11112222\n");
        QCOMPARE(m_ui.fn<ZVFN_ZVUIEx_ChangePin>("ZVUIEx_ChangePin")(m_handle, 1), ZV_OK);
        QCOMPARE(tokenFlags(), uint64_t(0));
        QCOMPARE(skfVerify("11112222"), SAR_OK);
        QVERIFY(journal().contains("ChangePin key=a pintype=1 wrong-pin retries=5\n"));

        // The format brings back the factory PIN of key.ini with all its
        // tries, not yet changed by the user.
        QCOMPARE(skfVerify("00000000"), SAR_PIN_INCORRECT);
        QCOMPARE(format(), ZV_OK);
        // The factory PIN info: six tries out of six, not changed, last byte 1.
        QCOMPARE(pinInfo(), QByteArray("\x06\x06\x00\x00\x00\x01", 6));
        // The format sets 0x80000 again, the flag setPinClearsTheChangeFlag saw SetPin clear.
        QCOMPARE(tokenFlags(), uint64_t(0x80000));
        QCOMPARE(skfVerify("12345678"), SAR_OK);
        QVERIFY(journal().contains("InitTokenWithDefConfig key=a pintype=1 flag=0 result=0x0\n"));
    }

    // A key as a real one after its format: initialised, containers and
    // certificates gone (the memory store's copies too), and key.ini kept as
    // the factory state that zvsim restore goes back to.
    void formatErasesAndRestoreBringsBack()
    {
        SimKeySpec spec = keyA();
        spec.initialized = false;
        spec.changed = true;
        spec.retries = 2;
        // One container whose certificate at index 1 is read below; fakeDer comes from
        // SimTestSupport.h.
        spec.containers.push_back({"CON1", 1, fakeDer('s', 40), fakeDer('e', 50)});
        openKey(spec);
        // Kept to show the format leaves key.ini unchanged.
        const QByteArray iniBefore = keyIni();
        // Two tries left, PIN changed, last byte 0 for a key not yet initialised.
        QCOMPARE(pinInfo(), QByteArray("\x06\x02\x01\x00\x00\x00", 6));
        QCOMPARE(containerCount(), 1);
        // Reading through the kernel is what puts the copy into the memory store that storedCert
        // looks at.
        QVERIFY(readCertIntoStore(1));
        QVERIFY(storedCert(1));

        QCOMPARE(format(), ZV_OK);
        QCOMPARE(pinInfo(), QByteArray("\x06\x06\x00\x00\x00\x01", 6));
        QCOMPARE(containerCount(), 0);
        // The format also drops the memory store's copy, not only the certificate on the key.
        QVERIFY(!storedCert(1));
        QVERIFY(!readCertIntoStore(1));
        QCOMPARE(skfContainerCount(), 0);
        // The format changes the key's state but not its key.ini, which restore uses.
        QCOMPARE(keyIni(), iniBefore);

        // Another process sees the formatted key alike.
        QCOMPARE(runProbe({"readcerts", "SIMKEY-A", "0", "memcert", "0", "1"}),
                 QString("read 0\nmem 0"));

        // A PIN set on the formatted key keeps it formatted.
        script("SetPin 24681357\n");
        // Setting a PIN on the formatted key does not bring its containers back.
        QCOMPARE(m_ui.fn<ZVFN_ZVUIEx_SetPin>("ZVUIEx_SetPin")(m_handle, 1), ZV_OK);
        QCOMPARE(containerCount(), 0);

        // Restore brings back the spec written at openKey: two tries, changed, one container, seen
        // both through the kernel and through SKF.
        QVERIFY(runZvsim({"restore", m_dir->path(), "a"}));
        QCOMPARE(pinInfo(), QByteArray("\x06\x02\x01\x00\x00\x00", 6));
        QCOMPARE(containerCount(), 1);
        QVERIFY(readCertIntoStore(1));
        QCOMPARE(skfContainerCount(), 1);
        // Restoring a key that does not exist fails.
        QVERIFY(!runZvsim({"restore", m_dir->path(), "nosuchkey"}));
    }

    // Someone formats the demo key by hand; zvsim restore gives it back.
    void demoKeyRestoresAfterFormat()
    {
        // The demo key has two containers, as the first count shows.
        QVERIFY(runZvsim({"demo", m_dir->path()}));
        auto open = m_tk.fn<ZVFN_ZVToken_OpenDeviceByNameAndSetSlotID>(
            "ZVToken_OpenDeviceByNameAndSetSlotID");
        QCOMPARE(open("SIMKEY-DEMO-0001", &m_handle, 0), ZV_OK);
        QCOMPARE(containerCount(), 2);
        QCOMPARE(format(), ZV_OK);
        QCOMPARE(containerCount(), 0);
        QVERIFY(runZvsim({"restore", m_dir->path(), "demo"}));
        QCOMPARE(containerCount(), 2);
        // After the restore the demo key's PIN counts as changed again.
        QCOMPARE(int(pinInfo().at(2)), 1);
    }

    void messageBoxAnswers()
    {
        auto box = m_ui.fn<ZVFN_ZVUIEx_MessageBox>("ZVUIEx_MessageBox");
        script("MessageBox 2\n");
        // The first box uses the single scripted answer; the second finds no line and returns 1.
        QCOMPARE(box("Cert_Download_Tips", "MessageBox_Title_Notice", 0x31, 0), ZV_RV(2));
        QCOMPARE(box("Refresh_Success", "MessageBox_Title_Notice", 0x40, 0), ZV_RV(1));
        const QByteArray j = journal();
        QVERIFY(j.contains("MessageBox type=0x31 title=MessageBox_Title_Notice "
                           "text=Cert_Download_Tips result=0x2\n"));
        QVERIFY(j.contains("text=Refresh_Success result=0x1\n"));
    }

    // A key pulled out while its dialog is open (and perhaps put back before
    // it closes) answers what a removed device does, and the entry reaches
    // nothing: no try is counted, no PIN changed or set.
    void keyRemovedDuringDialog_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("pinChanged");
        QTest::addColumn<bool>("plugBackBeforeClose");
        QTest::newRow("verify, wrong PIN")
            << "ZVUIEx_VerifyPin" << QByteArray("VerifyPin 00000000") << true << false;
        QTest::newRow("change") << "ZVUIEx_ChangePin" << QByteArray("ChangePin 12345678 11112222")
                                << true << false;
        QTest::newRow("set") << "ZVUIEx_SetPin" << QByteArray("SetPin 11112222") << false << false;
        QTest::newRow("set, put back before the dialog closes")
            << "ZVUIEx_SetPin" << QByteArray("SetPin 11112222") << false << true;
        QTest::newRow("verify, put back before the dialog closes")
            << "ZVUIEx_VerifyPin" << QByteArray("VerifyPin 00000000") << true << true;
    }
    void keyRemovedDuringDialog()
    {
        QFETCH(QString, function);
        QFETCH(QByteArray, answer);
        QFETCH(bool, pinChanged);
        QFETCH(bool, plugBackBeforeClose);
        SimKeySpec spec = keyA();
        spec.changed = pinChanged;
        openKey(spec);
        // The "Hold" line keeps the dialog open until this file exists, so a file left over from
        // an earlier row is removed first.
        const QString release = m_files.path() + "/release";
        QFile::remove(release);
        script("Hold " + release.toUtf8() + "\n" + answer + "\n");
        // The dialog name, the first word of the answer line, e.g. "VerifyPin"; the journal lines
        // checked start with it.
        const QString op = answer.left(answer.indexOf(' '));
        // The person pulls the key out while the dialog is held open.
        std::thread person(
            [&]
            {
                // The thread waits up to 30 s for the journal to show the dialog held, then
                // unplugs regardless, so a dialog that never holds does not leave it waiting
                // forever.
                QDeadlineTimer deadline(30000);
                while (!journal().contains(op.toUtf8() + " held\n") && !deadline.hasExpired())
                    QThread::msleep(10);
                m_dir->setPlugged("a", false);
                // The key is seen gone (as the daemon's next listing sees it)
                // before it comes back as a new attachment.
                pinInfo();
                // Only the put-back rows plug the key in again before the dialog is released; the
                // result must be the removed-device code in both cases.
                if (plugBackBeforeClose)
                    m_dir->setPlugged("a", true);
                // Creating the release file lets the held dialog go on with its answer.
                QFile f(release);
                f.open(QIODevice::WriteOnly);
            });
        auto dialog = m_ui.fn<ZVFN_ZVUIEx_VerifyPin>(function.toUtf8().constData());
        const ZV_RV rv = dialog(m_handle, 1);
        // Joined before any check, so the thread no longer reads the journal or changes the key's
        // plug state.
        person.join();
        QCOMPARE(rv, ZV_RV(0x1000000C));
        const QByteArray j = journal();
        QVERIFY2(j.contains(op.toUtf8() + " key=a pintype=1 key-removed\n"), j.constData());
        // Plugged back for the checks below that show the entry reached nothing.
        m_dir->setPlugged("a", true);
        QCOMPARE(int(pinInfo().at(1)), 6);
        QCOMPARE(pinInfo().at(2) != char(0), pinChanged);
        QCOMPARE(skfVerify("12345678"), SAR_OK);
    }

    // New PINs are measured in bytes of UTF-8, as the key's 16-byte PIN
    // buffer holds them: a Chinese character takes 3.
    void newPinLengthInBytes_data()
    {
        // Bounds are 6 to 16 bytes of UTF-8: "密码12" is 3 + 3 + 1 + 1 = 8 bytes and accepted,
        // "一二三四五六" is 18 and refused.
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("5 bytes") << "12345" << false;
        QTest::newRow("6 bytes") << "123456" << true;
        QTest::newRow("16 bytes") << "1234567890123456" << true;
        QTest::newRow("17 bytes") << "12345678901234567" << false;
        QTest::newRow("2 CJK + 2 digits, 8 bytes") << QString::fromUtf8("密码12") << true;
        QTest::newRow("2 CJK, 6 bytes") << QString::fromUtf8("密码") << true;
        QTest::newRow("5 CJK, 15 bytes") << QString::fromUtf8("一二三四五") << true;
        QTest::newRow("6 CJK, 18 bytes") << QString::fromUtf8("一二三四五六") << false;
        QTest::newRow("5 CJK + 2 digits, 17 bytes") << QString::fromUtf8("一二三四五12") << false;
    }
    void newPinLengthInBytes()
    {
        QFETCH(QString, pin);
        QFETCH(bool, accepted);
        SimKeySpec spec = keyA();
        spec.changed = false;
        openKey(spec);
        // A refused entry asks again; the second line is always acceptable.
        script("SetPin " + pin.toUtf8() + "\nSetPin 24681357\n");
        QCOMPARE(m_ui.fn<ZVFN_ZVUIEx_SetPin>("ZVUIEx_SetPin")(m_handle, 1), ZV_OK);
        QCOMPARE(journal().contains("SetPin key=a pintype=1 refused=length\n"), !accepted);
        // An accepted PIN becomes the key's PIN; a refused one leaves the second line's PIN in
        // place.
        QCOMPARE(skfVerify(accepted ? pin.toUtf8().constData() : "24681357"), SAR_OK);
    }

    void failuresAndMissingPrompt()
    {
        openKey(keyA());
        // The value has the form "function=code"; the named function returns that code.
        qputenv("ZVSIM_FAIL", "ZVUIEx_VerifyPin=0x10000001");
        QCOMPARE(m_ui.fn<ZVFN_ZVUIEx_VerifyPin>("ZVUIEx_VerifyPin")(m_handle, 1),
                 ZV_RV(0x10000001));
        qunsetenv("ZVSIM_FAIL");
        // Neither a script nor a QApplication: nobody to ask.
        qunsetenv("ZVSIM_UI_SCRIPT");
        // With neither a script nor a QApplication, the call returns the same code as the forced
        // failure above.
        QCOMPARE(m_ui.fn<ZVFN_ZVUIEx_VerifyPin>("ZVUIEx_VerifyPin")(m_handle, 1),
                 ZV_RV(0x10000001));
        // A handle the token kernel does not know.
        QVERIFY(m_ui.fn<ZVFN_ZVUIEx_VerifyPin>("ZVUIEx_VerifyPin")(reinterpret_cast<ZVHANDLE>(0x42),
                                                                   1) != ZV_OK);
    }

private:
    using ZVUnused = ZVFN_Unused;
};

// Runs with a QCoreApplication only, which initCtxNeedsNoDisplay and failuresAndMissingPrompt
// depend on.
QTEST_GUILESS_MAIN(TestSimUIExtend)
#include "TestSimUIExtend.moc"
