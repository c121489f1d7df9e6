// Display texts: translated from the given file without touching the
// application's translators, also from many threads at once.
#include "Language.h"
#include "UnicodeTrans.h"

#include <QtTest>

#include <QTranslator>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Counts the LanguageChange events the application receives: one is sent for
// every translator installed into or removed from it.
class LanguageChangeCounter : public QObject
{
public:
    // Raised only for LanguageChange events whose target is the application object itself.
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == QEvent::LanguageChange)
            ++count;
        // Returning false lets every event go on to its receiver, so the filter only watches.
        return false;
    }
};

QByteArray stagedQm(const char* code)
{
    // Language_LoadString takes a char path, so the path is built as a QString and handed over as
    // UTF-8 bytes. The path is built from ZV_STAGE_DIR, for example "<stage>/Languages/2052.qm".
    return (qEnvironmentVariable("ZV_STAGE_DIR") + "/Languages/" + code + ".qm").toUtf8();
}
} // namespace

class TestLanguage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Stops the whole case early when the staged tree is absent, so that later rows failing
        // cannot simply mean the files were never built.
        QVERIFY2(QFile::exists(QString::fromUtf8(stagedQm("1033"))), "build the staged tree");
    }

    void loadString_data()
    {
        QTest::addColumn<QByteArray>("qm");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("translated");
        QTest::newRow("known key") << stagedQm("2052") << "Device_Insert" << true;
        QTest::newRow("title key") << stagedQm("1033") << "MessageBox_Title_Notice" << true;
        // The lookup falls back to the key itself, so "No_Such_Key" comes back unchanged and text
        // != key is false.
        QTest::newRow("unknown key") << stagedQm("2052") << "No_Such_Key" << false;
        QTest::newRow("missing file")
            << QByteArray("/nonexistent/2052.qm") << "Device_Insert" << false;
        // A missing file and a null path are both tolerated and also fall back to the key.
        QTest::newRow("empty path") << QByteArray() << "Device_Remove" << false;
    }
    void loadString()
    {
        QFETCH(QByteArray, qm);
        QFETCH(QString, key);
        QFETCH(bool, translated);
        const QString text = Language_LoadString(key, qm.constData());
        QVERIFY(!text.isEmpty());
        // The result is never empty; it differs from the key exactly when a translation was found.
        QCOMPARE(text != key, translated);
    }

    void installsNoTranslator()
    {
        LanguageChangeCounter counter;
        qApp->installEventFilter(&counter);
        Language_LoadString(QStringLiteral("Device_Insert"), stagedQm("2052").constData());
        // Posted LanguageChange events are delivered here, while the filter is still installed;
        // otherwise a late event would go uncounted and the test would pass wrongly.
        QCoreApplication::processEvents();
        qApp->removeEventFilter(&counter);
        QCOMPARE(counter.count, 0);
    }

    void programTranslatorStillAsked()
    {
        // A key the file lacks is answered by the program's own translator.
        QTranslator own;
        QVERIFY(own.load(QString::fromUtf8(stagedQm("1033"))));
        QCoreApplication::installTranslator(&own);
        const QString viaProgram =
            Language_LoadString(QStringLiteral("Device_Insert"), "/nonexistent/2052.qm");
        // Removed before comparing so the stack translator is not left installed for later tests.
        QCoreApplication::removeTranslator(&own);
        QCOMPARE(viaProgram, own.translate("QObject", "Device_Insert"));
    }

    void concurrentCallsAgree()
    {
        const QByteArray qm = stagedQm("2052");
        const QString expected =
            Language_LoadString(QStringLiteral("Device_Remove"), qm.constData());
        // Guards against a trivial pass: if the lookup fell back to the key, every thread would
        // agree on the fallback too.
        QVERIFY(expected != QLatin1String("Device_Remove"));
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        // Eight threads each make 25 lookups, 200 in all, and every one must match the main
        // thread's result.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back(
                [&]
                {
                    for (int i = 0; i < 25; ++i)
                        if (Language_LoadString(QStringLiteral("Device_Remove"), qm.constData()) !=
                            expected)
                            ++wrong;
                });
        // The joins must come before the check, and they keep qm and expected, captured by
        // reference, alive while the threads run.
        for (auto& t : threads)
            t.join();
        QCOMPARE(wrong.load(), 0);
    }

    void charToQString()
    {
        QString out = QStringLiteral("old");
        // A multi-byte UTF-8 sequence must survive intact, and the old contents of out are
        // replaced.
        QCOMPARE(CharToQString("Schl\xc3\xbcssel", out), 0);
        QCOMPARE(out, QString::fromUtf8("Schl\xc3\xbcssel"));
        // A null input still returns 0 and leaves out empty rather than keeping "old".
        QCOMPARE(CharToQString(nullptr, out), 0);
        QVERIFY(out.isEmpty());
    }
};

// Creates the QCoreApplication that qApp, the event filter and translator installation rely on.
QTEST_GUILESS_MAIN(TestLanguage)
#include "TestLanguage.moc"
