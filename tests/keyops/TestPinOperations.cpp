// PIN operations of the main window in-process (offscreen): the change-PIN
// button, the signature test's verification and the set-PIN request with the
// message for each result, keys that must be formatted first or are locked,
// and the forced change of an initial PIN. The UI-extension stand-in answers
// from a script and journals every call; Qt boxes are answered by a
// ModalDriver. Every operation closes each key it opens.
#include "KeyOpsFixture.h"
#include "ModalDriver.h"

#include <QMessageBox>

using namespace keyopstest;

class TestPinOperations : public KeyOpsFixture
{
    Q_OBJECT

private slots:
    void changePinResults_data();
    void changePinResults();
    void verifyResults_data();
    void verifyResults();
    void setPinRequestResults_data();
    void setPinRequestResults();
    void notInitialisedOrLocked_data();
    void notInitialisedOrLocked();
    void forcedPinChangeRoad();
    void signatureTestPaths();
    void signatureTestSelectionChangedDuringQuestion();
};

// The change-PIN button: change dialog for a changed PIN, set dialog for an
// initial one, and the message for each result.
void TestPinOperations::changePinResults_data()
{
    QTest::addColumn<QString>("pin");      // [Pin] lines of the key
    QTest::addColumn<QByteArray>("lines"); // UI script
    QTest::addColumn<QByteArray>("fail");  // ZVSIM_FAIL
    QTest::addColumn<QString>("dialog");   // journal start of the dialog call
    QTest::addColumn<QString>("box");      // "<type> <key>" or empty
    QTest::newRow("change, 0") << "" << QByteArray("ChangePin 12345678 11112222\n") << QByteArray()
                               << "ChangePin key=k0"
                               << "0x40 ChangePin_Success";
    QTest::newRow("change, cancelled")
        << "" << QByteArray("ChangePin cancel\n") << QByteArray() << "ChangePin key=k0"
        << "";
    QTest::newRow("change, 0x10000001")
        << "" << QByteArray() << QByteArray("ZVUIEx_ChangePin=0x10000001") << "ChangePin key=k0"
        << "";
    QTest::newRow("change, locked by wrong PINs")
        << "MaxRetries=2\nRetries=2"
        << QByteArray("ChangePin 00000000 11112222\nChangePin 00000000 11112222\n") << QByteArray()
        << "ChangePin key=k0"
        << "0x10 Pin_Locked";
    // The count shown is the PIN record's own (the maximum, 6), not the
    // remaining tries.
    QTest::newRow("change, 0, 4 of 6 tries left")
        << "Retries=4" << QByteArray("ChangePin 12345678 11112222\n") << QByteArray()
        << "ChangePin key=k0"
        << "0x40 ChangePin_Success";
    // Only the change and set dialogs' own cancel codes are silent.
    QTest::newRow("change, 0x30002003")
        << "" << QByteArray() << QByteArray("ZVUIEx_ChangePin=0x30002003") << "ChangePin key=k0"
        << "0x10 ChangePin_Failed";
    QTest::newRow("change, other code")
        << "" << QByteArray() << QByteArray("ZVUIEx_ChangePin=0x10000005") << "ChangePin key=k0"
        << "0x10 ChangePin_Failed";
    QTest::newRow("set, 0") << "Changed=0" << QByteArray("SetPin 11112222\n") << QByteArray()
                            << "SetPin key=k0"
                            << "0x40 ChangePin_Success";
    QTest::newRow("set, cancelled")
        << "Changed=0" << QByteArray("SetPin cancel\n") << QByteArray() << "SetPin key=k0"
        << "";
    QTest::newRow("set, 0x10000412")
        << "Changed=0" << QByteArray() << QByteArray("ZVUIEx_SetPin=0x10000412") << "SetPin key=k0"
        << "0x10 Pin_Locked";
    QTest::newRow("set, other code")
        << "Changed=0" << QByteArray() << QByteArray("ZVUIEx_SetPin=0x30000001") << "SetPin key=k0"
        << "0x10 ChangePin_Failed";
}

void TestPinOperations::changePinResults()
{
    QFETCH(QString, pin);
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, fail);
    QFETCH(QString, dialog);
    QFETCH(QString, box);
    prepareRow(pin, lines, fail);
    m_w.button("pushButton_ChangePin")->click();
    QVERIFY2(journalHas(dialog), qPrintable(journal().join('\n')));
    QCOMPARE(boxes(), expectedBoxes(box));
    QCOMPARE(openHandles(), uint64_t(0));
}

// The signature test on a key with certificates and a changed PIN: the
// verification dialog and its message.
void TestPinOperations::verifyResults_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QByteArray>("fail");
    QTest::addColumn<QString>("box");
    QTest::newRow("0") << "" << QByteArray("VerifyPin 12345678\n") << QByteArray()
                       << "0x40 SignatureTest_Success";
    QTest::newRow("cancelled") << "" << QByteArray("VerifyPin cancel\n") << QByteArray() << "";
    QTest::newRow("0x10000001") << "" << QByteArray() << QByteArray("ZVUIEx_VerifyPin=0x10000001")
                                << "";
    QTest::newRow("locked by a wrong PIN")
        << "MaxRetries=1\nRetries=1" << QByteArray("VerifyPin 00000000\n") << QByteArray()
        << "0x10 Pin_Locked";
    QTest::newRow("other code") << "" << QByteArray() << QByteArray("ZVUIEx_VerifyPin=0x10000005")
                                << "0x10 VerifyPin_Failed";
    QTest::newRow("0x30003003") << "" << QByteArray() << QByteArray("ZVUIEx_VerifyPin=0x30003003")
                                << "0x10 VerifyPin_Failed";
}

void TestPinOperations::verifyResults()
{
    QFETCH(QString, pin);
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, fail);
    QFETCH(QString, box);
    prepareRow(pin, lines, fail);
    // A certificate node stands for its key.
    m_w.click(m_w.key(0)->child(0));
    m_w.button("pushButton_TestSign")->click();
    QVERIFY2(journalHas("VerifyPin "), qPrintable(journal().join('\n')));
    QCOMPARE(boxes(), expectedBoxes(box));
    QCOMPARE(openHandles(), uint64_t(0));
}

// The set-PIN request with its question box.
void TestPinOperations::setPinRequestResults_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QByteArray>("fail");
    QTest::addColumn<quint64>("result");
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QString>("box");
    QTest::newRow("0") << "Changed=0" << true << QByteArray("SetPin 11112222\n") << QByteArray()
                       << quint64(0) << true << "0x40 ChangePin_Success";
    QTest::newRow("0, 4 of 6 tries left")
        << "Changed=0\nRetries=4" << true << QByteArray("SetPin 11112222\n") << QByteArray()
        << quint64(0) << true << "0x40 ChangePin_Success";
    QTest::newRow("declined") << "Changed=0" << false << QByteArray() << QByteArray()
                              << quint64(0x30004003) << false << "";
    QTest::newRow("dialog cancelled") << "Changed=0" << true << QByteArray("SetPin cancel\n")
                                      << QByteArray() << quint64(0x30004003) << true << "";
    QTest::newRow("0x10000412") << "Changed=0" << true << QByteArray()
                                << QByteArray("ZVUIEx_SetPin=0x10000412") << quint64(0x10000412)
                                << true << "0x10 SetPin_Failed";
    QTest::newRow("0x10000001") << "Changed=0" << true << QByteArray()
                                << QByteArray("ZVUIEx_SetPin=0x10000001") << quint64(0x10000001)
                                << true << "0x10 SetPin_Failed";
    QTest::newRow("PIN already changed: nothing asked")
        << "Changed=1" << true << QByteArray() << QByteArray() << quint64(0) << false << "";
    QTest::newRow("PIN record unreadable")
        << "Changed=0" << true << QByteArray() << QByteArray("ZVToken_GetPinInfo=0x10000005")
        << quint64(0x10000001) << false << "";
}

void TestPinOperations::setPinRequestResults()
{
    QFETCH(QString, pin);
    QFETCH(bool, accept);
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, fail);
    QFETCH(quint64, result);
    QFETCH(bool, dialog);
    QFETCH(QString, box);
    prepareRow(pin, lines, fail);
    ModalDriver driver;
    driver.thenBox(accept);
    QCOMPARE(quint64(m_w.window->showSetPinDialog("SIMKEY-0001", "Device_Not_Set_Password")),
             result);
    qunsetenv("ZVSIM_FAIL");
    const bool asked = pin.startsWith("Changed=0") && !fail.startsWith("ZVToken_GetPinInfo");
    QCOMPARE(driver.boxes().size(), asked ? 1 : 0);
    if (asked)
    {
        QCOMPARE(driver.boxes()[0].text, shown("Device_Not_Set_Password"));
        QCOMPARE(driver.boxes()[0].icon, QMessageBox::Warning);
        QCOMPARE(driver.boxes()[0].buttons, (QStringList{shown("Set_Pin_Btn"), shown("Cancel")}));
    }
    QCOMPARE(journalHas("SetPin "), dialog);
    QCOMPARE(boxes(), expectedBoxes(box));
    QCOMPARE(openHandles(), uint64_t(0));
    QCOMPARE(driver.unexpected(), 0);
}

// A key that must be formatted first, or whose PIN is locked, gets its
// message and no dialog.
void TestPinOperations::notInitialisedOrLocked_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("changeBox");
    QTest::addColumn<QString>("signBox");
    QTest::addColumn<QString>("verifyBox");
    // Not initialised with no tries: initialisation is asked for first. The
    // signature test itself sees a count of 0 and stops with its own box.
    QTest::newRow("not initialised") << "Initialized=0\nRetries=0"
                                     << "0x10 InitToken_Needed"
                                     << "0x0 Pin_Locked"
                                     << "0x10 InitToken_Needed";
    QTest::newRow("locked") << "Retries=0"
                            << "0x10 Pin_Locked"
                            << "0x0 Pin_Locked"
                            << "0x10 Pin_Locked";
}

void TestPinOperations::notInitialisedOrLocked()
{
    QFETCH(QString, pin);
    QFETCH(QString, changeBox);
    QFETCH(QString, signBox);
    QFETCH(QString, verifyBox);
    oneKey(pin);
    startAndWait();
    QFile::remove(journalPath());
    m_w.button("pushButton_ChangePin")->click();
    QCOMPARE(boxes(), QStringList{changeBox});
    QFile::remove(journalPath());
    m_w.button("pushButton_TestSign")->click();
    QCOMPARE(boxes(), QStringList{signBox});
    // The verification on its own makes the same checks as the change.
    QFile::remove(journalPath());
    emit m_w.window->signal_verifyPinForSign();
    QCOMPARE(boxes(), QStringList{verifyBox});
    QVERIFY(!journalHas("ChangePin") && !journalHas("SetPin") && !journalHas("VerifyPin"));
    QCOMPARE(openHandles(), uint64_t(0));
}

// ForcedModifyPIN 1 and a key whose token flags ask for a PIN change: the
// key is selected, asked once, and the set-PIN dialog runs; a refresh does
// not ask again.
void TestPinOperations::forcedPinChangeRoad()
{
    QVERIFY(setConfig("ZVTokenInfo", "ForcedModifyPIN", "1"));
    QVERIFY(writeSimKey(m_simDir, "k0", "SIMKEY-A", {kRsaCon}));
    QVERIFY(
        writeSimKey(m_simDir, "k1", "SIMKEY-B", {kRsaCon}, "TokenFlags=0x80000\n[Pin]\nChanged=0"));
    QCOMPARE(putSlot(0, "SIMKEY-A", "AAAA000000000001", "Key A"), 0u);
    QCOMPARE(putSlot(2, "SIMKEY-B", "BBBB000000000002", "Key B", 0x80000), 0u);
    script("SetPin 24681357\n");
    ModalDriver driver;
    driver.thenBox(true);
    QVERIFY(m_w.start());
    QVERIFY(m_w.waitPasses(1));
    QTRY_VERIFY(journalHas("SetPin key=k1 pintype=1 result=0x0"));
    QCOMPARE(m_w.tree()->currentItem(), m_w.key(1));
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes()[0].text, shown("Device_Not_Set_Password"));
    QCOMPARE(boxes(), QStringList{"0x40 " + filled("ChangePin_Success", {"6"})});

    // The slot table still flags the key (the daemon wrote it at arrival);
    // the same slot is not asked again.
    m_w.button("pushButton_Refresh")->click();
    QVERIFY(m_w.waitPasses(2));
    QCOMPARE(m_w.tree()->currentItem(), m_w.key(1));
    QTest::qWait(50);
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.unexpected(), 0);
    QCOMPARE(openHandles(), uint64_t(0));
}

void TestPinOperations::signatureTestPaths()
{
    QVERIFY(writeSimKey(m_simDir, "k0", "SIMKEY-A", {}));
    QVERIFY(writeSimKey(m_simDir, "k1", "SIMKEY-B", {kRsaCon}, "[Pin]\nChanged=0"));
    QCOMPARE(putSlot(0, "SIMKEY-A", "AAAA000000000001", "Key A"), 0u);
    QCOMPARE(putSlot(1, "SIMKEY-B", "BBBB000000000002", "Key B"), 0u);
    startAndWait();

    // Nothing selected.
    m_w.tree()->clearSelection();
    QFile::remove(journalPath());
    m_w.button("pushButton_TestSign")->click();
    QCOMPARE(boxes(), QStringList{"0x0 Please_Select_Device"});

    // A key without certificates: its serial alone, the PIN not looked at.
    m_w.click(m_w.key(0));
    QFile::remove(journalPath());
    m_w.button("pushButton_TestSign")->click();
    QCOMPARE(boxes(), QStringList{"0x0 " + filled("DEV_Not_Have_Cert", {"AAAA000000000001"})});

    // A PIN never changed: the set-PIN question; declined, no verification.
    m_w.click(m_w.key(1));
    ModalDriver driver;
    driver.thenBox(false);
    QFile::remove(journalPath());
    m_w.button("pushButton_TestSign")->click();
    QCOMPARE(driver.boxes().size(), 1);
    QVERIFY(!journalHas("SetPin") && !journalHas("VerifyPin"));

    // Accepted and set: the verification follows at once.
    driver.thenBox(true);
    script("SetPin 24681357\nVerifyPin 24681357\n");
    m_w.button("pushButton_TestSign")->click();
    QVERIFY(journalHas("SetPin key=k1 pintype=1 result=0x0"));
    QVERIFY(journalHas("VerifyPin key=k1 pintype=1 result=0x0"));
    QCOMPARE(boxes(), (QStringList{"0x40 " + filled("ChangePin_Success", {"6"}),
                                   "0x40 SignatureTest_Success"}));
    QCOMPARE(driver.unexpected(), 0);
    QCOMPARE(openHandles(), uint64_t(0));
}

// The selection changes while the set-PIN question is open (as when a queued
// update selects another key): the PIN is set for the asked key, and no
// verification runs on the other one.
void TestPinOperations::signatureTestSelectionChangedDuringQuestion()
{
    QVERIFY(writeSimKey(m_simDir, "k0", "SIMKEY-A", {kRsaCon}));
    QVERIFY(writeSimKey(m_simDir, "k1", "SIMKEY-B", {kRsaCon}, "[Pin]\nChanged=0"));
    QCOMPARE(putSlot(0, "SIMKEY-A", "AAAA000000000001", "Key A"), 0u);
    QCOMPARE(putSlot(1, "SIMKEY-B", "BBBB000000000002", "Key B"), 0u);
    startAndWait();
    m_w.click(m_w.key(1));
    script("SetPin 24681357\nVerifyPin 00000000\n");
    ModalDriver driver;
    driver.then(
        [this](QWidget* w)
        {
            m_w.tree()->setCurrentItem(m_w.key(0));
            qobject_cast<QMessageBox*>(w)->buttons().first()->click();
        });
    QFile::remove(journalPath());
    m_w.button("pushButton_TestSign")->click();
    QVERIFY(journalHas("SetPin key=k1 pintype=1 result=0x0"));
    QVERIFY(!journalHas("VerifyPin"));
    QCOMPARE(openHandles(), uint64_t(0));
}

QTEST_MAIN(TestPinOperations)
#include "TestPinOperations.moc"
