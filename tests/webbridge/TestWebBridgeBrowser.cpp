// The whole road of a bank page: Debian's chromium, driven by playwright-core
// under Debian's node, loads a test page served on loopback by the test and
// talks to the bridge running as in the key manager (the staged installation,
// its Config.ini listing the page's origin). The same page from an origin that
// is not listed cannot connect, the bridge logs the refusal, and the SKF
// library sees no call from it.
#include "BridgeTestSupport.h"
#include "LogDirGuard.h"
#include "SimTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace
{
const char kPin[] = "31415926";
const char kNode[] = "/usr/bin/node"; // Debian's, whatever else is on PATH
} // namespace

class TestWebBridgeBrowser : public QObject
{
    Q_OBJECT

private:
    LogDirGuard m_logDir;
    QTemporaryDir m_work;

private slots:
    void pageFromAllowedAndRefusedOrigins()
    {
        QVERIFY2(QFile::exists("/usr/bin/chromium"), "chromium missing: run scripts/deps.sh");
        QVERIFY2(QFile::exists(kNode), "nodejs missing: run scripts/deps.sh");
        QVERIFY(m_work.isValid());
        // Put there by the test WebBridgeBrowserDriver (tests/webbridge/browser/npm_ci.sh).
        const QString driver = QStringLiteral(WEBBRIDGE_BROWSER_DRIVER_DIR);
        QVERIFY2(QFile::exists(driver + "/node_modules/playwright-core/package.json"),
                 "playwright-core missing: run the test WebBridgeBrowserDriver");

        SimDir sim;
        SimKeySpec key = keySpec("SIMKEY-WEB");
        key.serial = "WEB0000000001";
        key.pin = kPin;
        key.containers = {
            {"RSA-CON", 1, fixtureCert("rsa_sign.der"), fixtureCert("rsa_enc.der"), 2}};
        QVERIFY(!key.containers[0].signDer.isEmpty());
        sim.writeKey("web", key);
        const QString journal = m_work.path() + "/skf-journal";

        QVERIFY(m_logDir.create());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZVSIM_DIR", sim.path());
        env.insert("ZVSIM_SKF_JOURNAL", journal);
        BridgeHost host(env);
        QVERIFY(host.start());

        QProcess node;
        node.setWorkingDirectory(driver);
        node.start(kNode, {driver + "/drive_chromium.js", QString::number(host.port()), kPin,
                           journal, m_work.path() + "/chromium-profile"});
        QVERIFY(node.waitForFinished(240000));
        const QByteArray out = node.readAllStandardOutput(), err = node.readAllStandardError();
        QVERIFY2(node.exitCode() == 0, err.constData());
        QCOMPARE(host.stop(), 0);

        const QJsonObject result = QJsonDocument::fromJson(out).object();
        QStringList replies;
        for (const QJsonValue& v : result["allowed"].toObject()["replies"].toArray())
            replies << v.toString();
        const QStringList expected{"Initialize&&",
                                   "CheckToken&&1",
                                   "GetSN&&WEB0000000001",
                                   "GetCertDN&&C=CN, O=Demo Bank, CN=Demo RSA User",
                                   "GetCertSN&&56567A13B688349AB317204B83991F8DD425A62A",
                                   "GetCertNA&&2026-12-17 8:31:9\n",
                                   "VerifyUserPin&&0",
                                   "GetCntlVersion&&1.0",
                                   "Finalize&&0"};
        QCOMPARE(replies, expected);
        QCOMPARE(result["allowed"].toObject()["title"].toString(), QString("done"));

        QCOMPARE(result["refused"].toObject()["title"].toString(), QString("refused"));
        QCOMPARE(result["refused"].toObject()["replies"].toArray().size(), 0);
        QCOMPARE(result["journalAfter"].toInt(), result["journalBefore"].toInt());
        QVERIFY(result["journalBefore"].toInt() > 0);
        const QByteArray log = bridgeLogLines(host.pid());
        QVERIFY(log.contains("Refused WebSocket connection from origin: http://127.0.0.1:51981\n"));
        QVERIFY(!log.contains("origin: http://127.0.0.1:51980"));

        // No PIN anywhere the programs wrote.
        for (const QByteArray& text : {out, err, host.output(), log})
            QVERIFY(!text.contains(kPin));
        QVERIFY(!QFile::exists(journal) || !LogDirGuard::ownLines(journal).contains(kPin));
    }
};

QTEST_GUILESS_MAIN(TestWebBridgeBrowser)
#include "TestWebBridgeBrowser.moc"
