// The main window in-process on the offscreen platform: its start-up with the
// maker's stand-ins and a slot table of the test's own, the key tree that the
// update passes build, the buttons, the selection, the bank-page and set-PIN
// requests, and the configuration rules of the form.
#include "ManagerFixture.h"

#include "CertManager.h"
#include "CertReading.h"
#include "KeyListUpdate.h"
#include "ListedKeys.h"
#include "UKeyMainWindow.h"
#include "ZVTokenExp_fundef.h"
#include "ZVUKeyManagerToolsUtils.h"

#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTranslator>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace managertest;

namespace
{

constexpr int kPassTimeout = 10000;

const char* const kRsaCon = "RSA-CON,1,rsa_sign.der,rsa_enc.der";
const char* const kSm2Con = "SM2-CON,2,sm2_sign.der,sm2_enc.der";

// The token kernel's slot of an opened key, which is then closed; -1 for no key.
int slotOfOpenKey(void* handle)
{
    if (handle == nullptr)
        return -1;
    uint64_t slot = 99;
    uint64_t len = sizeof slot;
    const bool ok = pfn_ZVToken_GetDeviceAttr(handle, 4, &slot, &len) == 0;
    ZVToken_CloseDevice(handle);
    return ok ? int(slot) : -1;
}

QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage();
}

} // namespace

class TestUKeyMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void oneKeyWithCertificates();
    void iconsMadeOnce();
    void containerWalk_data();
    void containerWalk();
    void twoKeysAndRemoval();
    void forcedPinChange_data();
    void forcedPinChange();
    void forcedPinAskedOncePerKey();
    void bankPageRule();
    void keyAnnouncedAgain_data();
    void keyAnnouncedAgain();
    void deviceNameWithoutPresentKey();
    void viewerOfSelectedCertificate();
    void formRules_data();
    void formRules();
    void supportedLanguages();
    void noSlotTable();

private:
    // A window started as the program starts it; false when initDialog failed.
    bool startWindow();
    // Waits until `passes` update passes have ended and their effects reached
    // the widgets.
    bool waitPasses(int passes);
    QTreeWidget* tree() const { return m_window->findChild<QTreeWidget*>("treeWidget"); }
    QPushButton* button(const char* name) const { return m_window->findChild<QPushButton*>(name); }
    void post(int kind, int slot) { QCOMPARE(SlotManagerSetSlotChanged(kind, slot), 0u); }
    // A key leaves slot 0 and comes back; the removal's notice is taken
    // before it is back. With `removalPass` the removal's pass has read the
    // empty slot before, otherwise it reads the key back in its place.
    void replug(bool removalPass);
    // True once the watcher has taken this process's pending notice.
    bool noticeTaken() const;

    QTemporaryDir m_dir;
    QString m_simDir;
    QTranslator m_translator;
    std::unique_ptr<UKeyMainWindow> m_window;
    std::unique_ptr<QSignalSpy> m_passes;
    std::unique_ptr<QSignalSpy> m_bankPage;
    std::unique_ptr<QSignalSpy> m_setPin;
};

void TestUKeyMainWindow::initTestCase()
{
    QVERIFY(LoadZVUtilLib());
    QCOMPARE(initSystemPath(g_szLanguageDirPath, g_szConfigFilePath), 0);
    QCOMPARE(getLanguageFileName(g_szLanguageQmFileName), 0);
    QVERIFY(m_translator.load(QString::fromUtf8(g_szLanguageQmFileName)));
    QVERIFY(m_dir.isValid());
}

void TestUKeyMainWindow::init()
{
    // Each test and row its own keys, configuration and table.
    m_simDir = m_dir.filePath(
        QString("sim-%1-%2").arg(QTest::currentTestFunction(), QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(m_simDir + "/keys"));
    qputenv("ZVSIM_DIR", m_simDir.toLocal8Bit());
    QVERIFY(usePrivateConfig(m_dir.path()));
    slottest::removeSlotTableObjects();
    QCOMPARE(SlotManagerInitialize(), 0u);
    g_hasOpened = false;
    g_i_slotNeedSetPin = -1;
    g_listedKeys.reset(); // as in a key manager that starts
}

void TestUKeyMainWindow::cleanup()
{
    m_passes.reset();
    m_bankPage.reset();
    m_setPin.reset();
    m_window.reset();
    slottest::removeSlotTableObjects();
}

bool TestUKeyMainWindow::startWindow()
{
    m_window = std::make_unique<UKeyMainWindow>();
    m_passes =
        std::make_unique<QSignalSpy>(m_window.get(), &UKeyMainWindow::signal_selectSpecifiedNode);
    m_bankPage = std::make_unique<QSignalSpy>(m_window.get(), &UKeyMainWindow::signal_openWebBank);
    m_setPin = std::make_unique<QSignalSpy>(m_window.get(), &UKeyMainWindow::signal_setPinBySlotID);
    return m_window->initDialog() == 0;
}

bool TestUKeyMainWindow::waitPasses(int passes)
{
    QDeadlineTimer deadline(kPassTimeout);
    while (m_passes->count() < passes && !deadline.hasExpired())
        QTest::qWait(10);
    // The spy records at emission; the queued slots of that pass were posted
    // before it and run now.
    QCoreApplication::processEvents();
    return m_passes->count() == passes;
}

void TestUKeyMainWindow::oneKeyWithCertificates()
{
    QVERIFY(writeSimKey(m_simDir, "k0", "SIMKEY-0001", {kRsaCon, kSm2Con}));
    QCOMPARE(putSlot(0, "SIMKEY-0001", "0123456789ABCDEF", "Demo key"), 0u);
    QVERIFY(startWindow());
    // Right after the start-up the key operations are greyed.
    QVERIFY(!button("pushButton_ChangePin")->isEnabled());
    QVERIFY(button("pushButton_OpenLink")->isEnabled());
    QVERIFY(waitPasses(1));

    QCOMPARE(tree()->topLevelItemCount(), 1);
    QTreeWidgetItem* key = tree()->topLevelItem(0);
    QCOMPARE(key->text(0), QStringLiteral("Demo key(0123456789ABCDEF)"));
    QCOMPARE(key->data(0, Qt::UserRole).toString(), QStringLiteral("SIMKEY-0001"));
    // Selected by the pass, as if clicked: the busy mark.
    QCOMPARE(iconImage(key->icon(0)), iconImage(QIcon(":/Image/Res/OnLineBusy.png")));

    // One child per certificate, in memory-index order; SM2 containers' with
    // the SM2 icon.
    const QStringList names{"Demo RSA User", "Demo RSA Exchange", "Demo SM2 User",
                            "Demo SM2 Exchange"};
    QCOMPARE(key->childCount(), names.size());
    for (int i = 0; i < key->childCount(); ++i)
    {
        QTreeWidgetItem* cert = key->child(i);
        QCOMPARE(cert->text(0), names[i]);
        QCOMPARE(cert->data(0, Qt::UserRole).toInt(), i + 1);
        const char* icon = i < 2 ? ":/Image/Res/cert.png" : ":/Image/Res/SM2Cert.png";
        QCOMPARE(iconImage(cert->icon(0)), iconImage(QIcon(icon)));
    }

    QCOMPARE(tree()->currentItem(), key);
    QVERIFY(key->isExpanded());
    for (const char* name : {"pushButton_ChangePin", "pushButton_TestSign", "pushButton_DownCert",
                             "pushButton_Format"})
        QVERIFY2(button(name)->isEnabled(), name);
    QVERIFY(!button("pushButton_ViewCert")->isEnabled());
    QCOMPARE(m_bankPage->count(), 1);
    QCOMPARE(m_setPin->count(), 0);

    // The key of the selected node opens, also through a certificate node.
    tree()->setCurrentItem(key->child(2));
    void* handle = nullptr;
    m_window->getDeviceHandleBySelectedNode(&handle);
    QCOMPARE(slotOfOpenKey(handle), 0);
}

// Every pass rebuilds the tree: its nodes share the window's icons instead of
// loading each image again, which grew the resident size with every plug.
void TestUKeyMainWindow::iconsMadeOnce()
{
    QVERIFY(writeSimKey(m_simDir, "k0", "SIMKEY-0001", {kRsaCon, kSm2Con}));
    QCOMPARE(putSlot(0, "SIMKEY-0001", "0123456789ABCDEF", "Demo key"), 0u);
    QVERIFY(startWindow());
    QVERIFY(waitPasses(1));
    // Key at rest, key busy, certificate, SM2 certificate.
    auto icons = [this]
    {
        QTreeWidgetItem* key = tree()->topLevelItem(0);
        const qint64 busy = key->icon(0).cacheKey();
        m_window->slot_treeWidgetItemClicked(key->child(0), 0);
        return QList<qint64>{key->icon(0).cacheKey(), busy, key->child(0)->icon(0).cacheKey(),
                             key->child(2)->icon(0).cacheKey()};
    };
    const QList<qint64> first = icons();
    QCOMPARE(m_window->runThreadUpdateUI(1), 0);
    QVERIFY(waitPasses(2));
    QCOMPARE(icons(), first);
    QCOMPARE(tree()->topLevelItem(0)->child(1)->icon(0).cacheKey(), first[2]);
}

// The containers a key's certificate reading walks, and the certificate
// nodes that follow: a container whose state is not 2 is passed over, a
// missing certificate of one kind (0x10000601) passes over that kind only,
// and any other failure ends the walk with what was read so far.
void TestUKeyMainWindow::containerWalk_data()
{
    QTest::addColumn<QString>("containers"); // [ContainerN] sections of key.ini
    QTest::addColumn<QStringList>("nodes");  // "<index> <common name>"
    const QString sm2 = "Name=SM2-CON\nType=2\nSignCert=sm2_sign.der\nExchangeCert=sm2_enc.der\n";
    const QStringList sm2Nodes{"3 Demo SM2 User", "4 Demo SM2 Exchange"};
    QTest::newRow("state 1 passed over")
        << "[Container1]\nName=RSA-CON\nState=1\nSignCert=rsa_sign.der\n"
           "ExchangeCert=rsa_enc.der\n[Container2]\n" +
               sm2
        << sm2Nodes;
    QTest::newRow("signature only, first")
        << "[Container1]\nName=RSA-CON\nSignCert=rsa_sign.der\n[Container2]\n" + sm2
        << QStringList{"1 Demo RSA User"} + sm2Nodes;
    QTest::newRow("exchange only, first")
        << "[Container1]\nName=RSA-CON\nExchangeCert=rsa_enc.der\n[Container2]\n" + sm2
        << QStringList{"2 Demo RSA Exchange"} + sm2Nodes;
    QTest::newRow("neither, first")
        << "[Container1]\nName=EMPTY-CON\n[Container2]\n" + sm2 << sm2Nodes;
    QTest::newRow("0x10000002 ends the walk")
        << "[Container1]\nName=RSA-CON\nSignCert=rsa_sign.der\nExchangeCert=rsa_enc.der\n"
           "[Container2]\n" +
               sm2 +
               "ExchangeIndexError=0x10000002\n[Container3]\nName=LATE-CON\n"
               "SignCert=sm2_sign.der\nSignIndex=5\n"
        << QStringList{"1 Demo RSA User", "2 Demo RSA Exchange"};
}

void TestUKeyMainWindow::containerWalk()
{
    QFETCH(QString, containers);
    QFETCH(QStringList, nodes);
    const QString dir = m_simDir + "/keys/k0";
    QVERIFY(QDir().mkpath(dir));
    for (const char* cert : {"rsa_sign.der", "rsa_enc.der", "sm2_sign.der", "sm2_enc.der"})
        QVERIFY(QFile::copy(fixtureCert(cert), dir + "/" + cert));
    QVERIFY(writeWhole(dir + "/key.ini",
                       ("[Key]\nDeviceName=SIMKEY-0001\nPlugged=1\n" + containers).toUtf8()));
    QCOMPARE(putSlot(0, "SIMKEY-0001", "0123456789ABCDEF", "Demo key"), 0u);
    QVERIFY(startWindow());
    QVERIFY(waitPasses(1));
    QCOMPARE(tree()->topLevelItemCount(), 1);
    QStringList shown;
    for (int i = 0; i < tree()->topLevelItem(0)->childCount(); ++i)
    {
        const QTreeWidgetItem* cert = tree()->topLevelItem(0)->child(i);
        shown << QString("%1 %2").arg(cert->data(0, Qt::UserRole).toInt()).arg(cert->text(0));
    }
    QCOMPARE(shown, nodes);
}

void TestUKeyMainWindow::twoKeysAndRemoval()
{
    QVERIFY(writeSimKey(m_simDir, "k1", "SIMKEY-A", {kRsaCon}));
    QVERIFY(writeSimKey(m_simDir, "k2", "SIMKEY-B", {kSm2Con}));
    QCOMPARE(putSlot(1, "SIMKEY-A", "AAAA000000000001", "Key A"), 0u);
    QVERIFY(startWindow());
    QVERIFY(waitPasses(1));
    QCOMPARE(tree()->topLevelItemCount(), 1);

    // An arrival in slot 3: two nodes in slot order, each with its own
    // certificates.
    QCOMPARE(putSlot(3, "SIMKEY-B", "BBBB000000000002", QString::fromUtf8("钥匙 B")), 0u);
    post(2, 3);
    QVERIFY(waitPasses(2));
    QCOMPARE(tree()->topLevelItemCount(), 2);
    QCOMPARE(tree()->topLevelItem(0)->text(0), QStringLiteral("Key A(AAAA000000000001)"));
    QCOMPARE(tree()->topLevelItem(1)->text(0), QString::fromUtf8("钥匙 B(BBBB000000000002)"));
    QCOMPARE(tree()->topLevelItem(0)->child(0)->text(0), QStringLiteral("Demo RSA User"));
    QCOMPARE(tree()->topLevelItem(1)->child(0)->text(0), QStringLiteral("Demo SM2 User"));
    QCOMPARE(tree()->currentItem(), tree()->topLevelItem(0));

    // Both leave: an empty tree, the notice in the status bar, greyed keys.
    QCOMPARE(dropSlot(1, "SIMKEY-A"), 0u);
    QCOMPARE(dropSlot(3, "SIMKEY-B"), 0u);
    post(3, 3);
    QVERIFY(waitPasses(3));
    QCOMPARE(tree()->topLevelItemCount(), 0);
    QCOMPARE(m_window->statusBar()->currentMessage(),
             m_translator.translate("QObject", "Enum_NotFoundDev"));
    QVERIFY(!m_window->statusBar()->currentMessage().isEmpty());
    QVERIFY(!button("pushButton_ChangePin")->isEnabled());
    QVERIFY(button("pushButton_Refresh")->isEnabled());
    QCOMPARE(m_setPin->count(), 0);
}

void TestUKeyMainWindow::forcedPinChange_data()
{
    QTest::addColumn<QString>("forced");
    QTest::addColumn<QList<int>>("keySlots");
    QTest::addColumn<QList<bool>>("flagged");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QList<int>>("requests");

    QTest::newRow("slots 1 and 3, 3 flagged")
        << "1" << QList<int>{1, 3} << QList<bool>{false, true} << 1 << QList<int>{3};
    QTest::newRow("slots 0 and 2, both flagged")
        << "1" << QList<int>{0, 2} << QList<bool>{true, true} << 1 << QList<int>{2};
    QTest::newRow("forced 0") << "0" << QList<int>{0} << QList<bool>{true} << 0 << QList<int>{};
    QTest::newRow("forced 2") << "2" << QList<int>{0} << QList<bool>{true} << 0 << QList<int>{};
}

void TestUKeyMainWindow::forcedPinChange()
{
    QFETCH(QString, forced);
    QFETCH(QList<int>, keySlots);
    QFETCH(QList<bool>, flagged);
    QFETCH(int, selected);
    QFETCH(QList<int>, requests);

    QVERIFY(setConfig("ZVTokenInfo", "ForcedModifyPIN", forced));
    for (int i = 0; i < keySlots.size(); ++i)
    {
        const QByteArray name = "SIMKEY-" + QByteArray::number(keySlots[i]);
        QVERIFY(writeSimKey(m_simDir, "k" + QString::number(i), name, {kRsaCon}));
        QCOMPARE(putSlot(keySlots[i], name.constData(), "1111222233334444", "Key",
                         flagged[i] ? 0x80000 : 0),
                 0u);
    }
    QVERIFY(startWindow());
    QVERIFY(waitPasses(1));
    QCOMPARE(m_passes->last().at(0).toInt(), selected);
    QCOMPARE(tree()->currentItem(), tree()->topLevelItem(selected));
    QList<int> asked;
    for (const QList<QVariant>& call : *m_setPin)
        asked << call.at(0).toInt();
    QCOMPARE(asked, requests);
}

void TestUKeyMainWindow::forcedPinAskedOncePerKey()
{
    QVERIFY(setConfig("ZVTokenInfo", "ForcedModifyPIN", "1"));
    QVERIFY(writeSimKey(m_simDir, "k0", "SIMKEY-F", {kRsaCon}));
    QVERIFY(writeSimKey(m_simDir, "k1", "SIMKEY-G", {kRsaCon}));
    QCOMPARE(putSlot(0, "SIMKEY-F", "FFFF000000000000", "Flagged", 0x80000), 0u);
    QCOMPARE(putSlot(1, "SIMKEY-G", "GGGG000000000000", "Other"), 0u);
    QVERIFY(startWindow());
    QVERIFY(waitPasses(1));
    QCOMPARE(m_setPin->count(), 1);

    // Refreshes do not ask again.
    QCOMPARE(m_window->runThreadUpdateUI(1), 0);
    QVERIFY(waitPasses(2));
    QCOMPARE(m_setPin->count(), 1);

    // The removal of the other key does not ask; the next pass does.
    QCOMPARE(dropSlot(1, "SIMKEY-G"), 0u);
    post(3, 1);
    QVERIFY(waitPasses(3));
    QCOMPARE(m_setPin->count(), 1);
    QCOMPARE(m_window->runThreadUpdateUI(1), 0);
    QVERIFY(waitPasses(4));
    QCOMPARE(m_setPin->count(), 2);
    QCOMPARE(m_setPin->last().at(0).toInt(), 0);
}

void TestUKeyMainWindow::bankPageRule()
{
    QVERIFY(writeSimKey(m_simDir, "k0", "SIMKEY-0001", {kRsaCon}));
    QCOMPARE(putSlot(0, "SIMKEY-0001", "0123456789ABCDEF", "Demo key"), 0u);
    QVERIFY(startWindow());
    QVERIFY(waitPasses(1));
    QCOMPARE(m_bankPage->count(), 1); // the first pass after start-up that finds a key

    QCOMPARE(m_window->runThreadUpdateUI(1), 0);
    QVERIFY(waitPasses(2));
    QCOMPARE(m_bankPage->count(), 1); // not on a refresh

    replug(true);
    QVERIFY(waitPasses(4));
    QCOMPARE(m_bankPage->count(), 2); // again after an arrival

    QCOMPARE(dropSlot(0, "SIMKEY-0001"), 0u);
    post(3, 0);
    QVERIFY(waitPasses(5));
    QCOMPARE(m_bankPage->count(), 2); // not on a removal

    // An arrival pass that finds no key (the key left again before the pass
    // read the table) leaves the page due: the next pass that finds one, a
    // refresh too, opens it.
    QCOMPARE(m_window->runThreadUpdateUI(2), 0);
    QVERIFY(waitPasses(6));
    QCOMPARE(m_bankPage->count(), 2);
    QCOMPARE(putSlot(0, "SIMKEY-0001", "0123456789ABCDEF", "Demo key"), 0u);
    QCOMPARE(m_window->runThreadUpdateUI(1), 0);
    QVERIFY(waitPasses(7));
    QCOMPARE(m_bankPage->count(), 3);

    // Switched off: never.
    QVERIFY(setConfig("UkeyManage", "OpenWebPageAtStartup", "0"));
    replug(true);
    QVERIFY(waitPasses(9));
    QCOMPARE(m_bankPage->count(), 3);
}

void TestUKeyMainWindow::replug(bool removalPass)
{
    const int passes = m_passes->count();
    QCOMPARE(dropSlot(0, "SIMKEY-0001"), 0u);
    post(3, 0);
    // The notice's kind is the slot's state when it is taken.
    QTRY_VERIFY_WITH_TIMEOUT(noticeTaken(), kPassTimeout);
    if (removalPass)
        QVERIFY(waitPasses(passes + 1));
    QCOMPARE(putSlot(0, "SIMKEY-0001", "0123456789ABCDEF", "Demo key"), 0u);
    post(2, 0);
}

bool TestUKeyMainWindow::noticeTaken() const
{
    const QByteArray bytes = slottest::readShmFile();
    if (bytes.size() != int(sizeof(SharedSlotTable)))
        return false;
    const auto* table = reinterpret_cast<const SharedSlotTable*>(bytes.constData());
    for (const ProcessRecord& r : table->processes)
    {
        if (r.inUse && r.processId == getpid())
            return r.slotmap == -1;
    }
    return false;
}

// The daemon announces every key again when it publishes its slot table anew
// (after it was wiped or written over): "added" notices for keys the key
// manager lists already. Those are no arrival: the list is read again, the
// bank page is not opened again. A key that left in between, another key, or
// another key under a listed name or serial number is one.
void TestUKeyMainWindow::keyAnnouncedAgain_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("pages");
    QTest::newRow("same key, same slot") << "again 0" << 1;
    QTest::newRow("same key, other slot") << "again 2" << 1;
    QTest::newRow("other serial number") << "serial" << 2;
    QTest::newRow("other device name") << "name" << 2;
    QTest::newRow("second key") << "second" << 2;
    // A refresh before the arrival pass lists the key first.
    QTest::newRow("second key, refresh between") << "second, refresh" << 2;
    QTest::newRow("replugged, removal pass read") << "replug" << 2;
    QTest::newRow("replugged, back before the removal pass read") << "quick replug" << 2;
    QTest::newRow("replugged, then announced again") << "replug, again" << 2;
}

void TestUKeyMainWindow::keyAnnouncedAgain()
{
    QFETCH(QString, change);
    QFETCH(int, pages);
    QVERIFY(writeSimKey(m_simDir, "k0", "SIMKEY-0001", {kRsaCon}));
    QVERIFY(writeSimKey(m_simDir, "k1", "SIMKEY-0002", {kRsaCon}));
    QCOMPARE(putSlot(0, "SIMKEY-0001", "0123456789ABCDEF", "Demo key"), 0u);
    QVERIFY(startWindow());
    QVERIFY(waitPasses(1));
    QCOMPARE(m_bankPage->count(), 1);

    int passes = 2;
    if (change == "again 0")
    {
        post(2, 0);
    }
    else if (change == "again 2")
    {
        // Republished in another order: the key's record moved.
        QCOMPARE(dropSlot(0, "SIMKEY-0001"), 0u);
        QCOMPARE(putSlot(2, "SIMKEY-0001", "0123456789ABCDEF", "Demo key"), 0u);
        post(2, 2);
    }
    else if (change == "serial" || change == "name")
    {
        const bool serial = change == "serial";
        QCOMPARE(putSlot(0, serial ? "SIMKEY-0001" : "SIMKEY-0002",
                         serial ? "0123456789ABCDEE" : "0123456789ABCDEF", "Demo key"),
                 0u);
        post(2, 0);
    }
    else if (change.startsWith("second"))
    {
        QCOMPARE(putSlot(1, "SIMKEY-0002", "FEDCBA9876543210", "Demo key"), 0u);
        post(2, 1);
        if (change == "second, refresh")
        {
            QCOMPARE(m_window->runThreadUpdateUI(1), 0);
            passes = 3;
        }
    }
    else
    {
        replug(change != "quick replug");
        passes = 3;
        if (change == "replug, again")
        {
            QVERIFY(waitPasses(passes));
            post(2, 0);
            passes = 4;
        }
    }
    QVERIFY(waitPasses(passes));
    QCOMPARE(m_bankPage->count(), pages);
    // The list is read again whatever the notice meant.
    QVERIFY(tree()->topLevelItemCount() >= 1);
}

void TestUKeyMainWindow::deviceNameWithoutPresentKey()
{
    // "SIMKEY-1" is a prefix of the present key's name; an exact name wins
    // over the prefix rule, and a name of no present key opens nothing (it
    // used to fall back to slot 0 and another key's certificates).
    QVERIFY(writeSimKey(m_simDir, "k0", "SIMKEY-10", {kRsaCon}));
    QVERIFY(writeSimKey(m_simDir, "k1", "SIMKEY-1", {kSm2Con}));
    QCOMPARE(putSlot(0, "SIMKEY-10", "0000000000000010", "Ten"), 0u);
    QCOMPARE(putSlot(2, "SIMKEY-1", "0000000000000001", "One"), 0u);
    QVERIFY(startWindow());
    QVERIFY(waitPasses(1));
    QCOMPARE(tree()->topLevelItem(1)->child(0)->text(0), QStringLiteral("Demo SM2 User"));

    void* handle = reinterpret_cast<void*>(1);
    m_window->getDeviceHandleByName(&handle, "SIMKEY-9");
    QVERIFY(handle == nullptr);
    m_window->getDeviceHandleByName(&handle, "SIMKEY-1");
    QCOMPARE(slotOfOpenKey(handle), 2);
}

void TestUKeyMainWindow::viewerOfSelectedCertificate()
{
    QVERIFY(writeSimKey(m_simDir, "k0", "SIMKEY-0001", {kRsaCon, kSm2Con}));
    QCOMPARE(putSlot(0, "SIMKEY-0001", "0123456789ABCDEF", "Demo key"), 0u);
    QVERIFY(startWindow());
    QVERIFY(waitPasses(1));
    CCertManager* certs = m_window->certManager();

    // The viewer shows the selected certificate node's certificate.
    tree()->setCurrentItem(tree()->topLevelItem(0)->child(2));
    QStringList seen;
    QTimer::singleShot(0, this,
                       [&]
                       {
                           QWidget* viewer = QApplication::activeModalWidget();
                           QVERIFY(viewer);
                           auto* table = viewer->findChild<QTableWidget*>("tableWidget");
                           QVERIFY(table);
                           for (int r = 0; r < table->rowCount(); ++r)
                               seen << table->item(r, 1)->text();
                           viewer->close();
                       });
    certs->clickedViewCert();
    QVERIFY2(seen.join('|').contains("CN=Demo SM2 User"), qPrintable(seen.join('|')));

    // Nothing selected: a warning, no viewer.
    tree()->clearSelection();
    QString warning;
    QTimer::singleShot(0, this,
                       [&]
                       {
                           auto* box =
                               qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                           QVERIFY(box);
                           warning = box->text();
                           box->close();
                       });
    certs->clickedViewCert();
    QCOMPARE(warning, QStringLiteral("Please select Certificate"));
}

void TestUKeyMainWindow::formRules_data()
{
    QTest::addColumn<QString>("supportProgramId");
    QTest::addColumn<QString>("supportFormat");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("formatShown");

    QTest::newRow("defaults") << ""
                              << "0" << QSize(354, 546) << false;
    QTest::newRow("03301, format") << "03301"
                                   << "1" << QSize(400, 450) << true;
    QTest::newRow("0330199") << "0330199"
                             << "0" << QSize(400, 450) << false;
    QTest::newRow("0330") << "0330"
                          << "0" << QSize(354, 546) << false;
    QTest::newRow("03302") << "03302"
                           << "0" << QSize(354, 546) << false;
}

void TestUKeyMainWindow::formRules()
{
    QFETCH(QString, supportProgramId);
    QFETCH(QString, supportFormat);
    QFETCH(QSize, size);
    QFETCH(bool, formatShown);

    QVERIFY(setConfig("ZVTokenInfo", "SupportProgramID", supportProgramId));
    QVERIFY(setConfig("ZVTokenInfo", "IsSupportFormat", supportFormat));
    QVERIFY(startWindow());
    QVERIFY(waitPasses(1));
    m_window->show();
    QCOMPARE(m_window->size(), size);
    QCOMPARE(m_window->minimumSize(), size);
    QCOMPARE(m_window->maximumSize(), size);
    QCOMPARE(button("pushButton_Format")->isVisible(), formatShown);
    QVERIFY(!button("pushButton_UpgradeOnline")->isVisible());
    // The banner of this installation, also after the form was translated.
    const QPixmap banner = m_window->findChild<QLabel*>("label_logoJPG")->pixmap(Qt::ReturnByValue);
    QVERIFY(!banner.isNull());
    if (size.width() == 400)
        QCOMPARE(banner.width(), 400);
    QCOMPARE(m_window->windowTitle(),
             m_translator.translate("UKeyMainWindow", "ZVUKeyManagerTools"));
}

void TestUKeyMainWindow::supportedLanguages()
{
    // Twelve names, ';'-separated: ten go into the table.
    const QString langDir = m_dir.filePath("lang/");
    QVERIFY(QDir().mkpath(langDir));
    QString ini = "[LanguageDefaultSetting]\nlanguage=2052\n[SupportLanguages]\n";
    for (int i = 0; i < 12; ++i)
        ini += QString("%1=name\n").arg(1000 + i);
    QVERIFY(writeWhole(langDir + "Language.ini", ini.toUtf8()));
    char saved[ZV_MAX_PATH];
    memcpy(saved, g_szLanguageDirPath, sizeof saved);
    snprintf(g_szLanguageDirPath, sizeof g_szLanguageDirPath, "%s", langDir.toUtf8().constData());
    g_qstrLanguageCodeArray[0] = "stale";
    UKeyMainWindow window;
    const uint64_t r = window.initLanguage();
    memcpy(g_szLanguageDirPath, saved, sizeof saved);
    QCOMPARE(r, 0u);
    for (int i = 0; i < ZV_LANGUAGE_CODE_COUNT; ++i)
        QCOMPARE(g_qstrLanguageCodeArray[i], QString::number(1000 + i));
}

void TestUKeyMainWindow::noSlotTable()
{
    slottest::removeSlotTableObjects();
    m_window = std::make_unique<UKeyMainWindow>();
    QCOMPARE(m_window->initDialog(), 1u);
    QVERIFY(!g_bMgrProcRegistered);
    m_window.reset(); // releases nothing it did not acquire
    QVERIFY(!QFile::exists(slottest::shmPath()));
}

QTEST_MAIN(TestUKeyMainWindow)
#include "TestUKeyMainWindow.moc"
