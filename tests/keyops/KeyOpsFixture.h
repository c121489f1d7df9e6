// The fixture of the key operations' in-process tests (offscreen): a main
// window on simulated keys of the test's own, the UI-extension stand-in's
// script and journal, the shipped translation for the expected texts, and a
// URL handler that records what the desktop's URL service is handed. One
// window serves all rows of a test function's table.
#pragma once

#include "KeyOpsWindow.h"

#include "KeyListUpdate.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QTranslator>
#include <QUrl>
#include <QtTest>

namespace keyopstest
{

using namespace managertest;

constexpr const char* kRsaCon = "RSA-CON,1,rsa_sign.der,rsa_enc.der";
constexpr const char* kSerial = "0123456789ABCDEF";

// Records the URLs handed to the desktop's URL service.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void record(const QUrl& url) { urls << url; }
};

class KeyOpsFixture : public QObject
{
    Q_OBJECT

protected:
    QTemporaryDir m_dir;
    QString m_simDir;
    QTranslator m_qm; // the shipped translation the program uses
    UrlRecorder m_urls;
    KeyOpsWindow m_w;
    QString m_function; // the test function whose window m_w holds

    QString scriptPath() const { return m_dir.filePath("ui-script"); }
    QString journalPath() const { return m_dir.filePath("ui-journal"); }
    void script(const QByteArray& lines) { QVERIFY(writeWhole(scriptPath(), lines)); }
    QStringList journal() const
    {
        QFile f(journalPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // The journal lines of the UI extension's message boxes: "<type> <text>".
    QStringList boxes() const
    {
        QStringList out;
        const QString prefix = "MessageBox type=";
        for (const QString& line : journal())
        {
            if (!line.startsWith(prefix))
                continue;
            const int title = line.indexOf(" title=");
            const int text = line.indexOf(" text=");
            const int result = line.lastIndexOf(" result=");
            out << line.mid(prefix.size(), title - prefix.size()) + " " +
                       line.mid(text + 6, result - text - 6);
        }
        return out;
    }
    bool journalHas(const QString& start) const
    {
        for (const QString& line : journal())
            if (line.startsWith(start))
                return true;
        return false;
    }
    QString shown(const char* key, const char* context = "QObject") const
    {
        return m_qm.translate(context, key);
    }
    // A translation with its printf conversions replaced by the values, in
    // order, independent of the code under test.
    QString filled(const char* key, const QStringList& values) const
    {
        QString text = shown(key);
        for (const QString& v : values)
        {
            static const QRegularExpression conversion("%l?[sdu]");
            const QRegularExpressionMatch m = conversion.match(text);
            if (m.hasMatch())
                text.replace(m.capturedStart(), m.capturedLength(), v);
        }
        return text;
    }

    // One key "k0" in slot 0 with two certificates unless told otherwise.
    void oneKey(const QString& pinLines = QString(), bool withCerts = true,
                const QString& deviceName = "SIMKEY-0001")
    {
        QStringList containers;
        if (withCerts)
            containers << kRsaCon;
        QVERIFY(writeSimKey(m_simDir, "k0", deviceName, containers,
                            pinLines.isEmpty() ? QString() : "[Pin]\n" + pinLines));
        if (!m_w.window)
            QCOMPARE(putSlot(0, deviceName.toUtf8().constData(), kSerial, "Demo key"), 0u);
    }
    // The window of the current test function: started for its first row,
    // kept for the others (the key's description and PIN state are rewritten
    // per row, and an update pass shows the key anew). Each start and end of a
    // window costs the main window's one-second wait at its end.
    void startAndWait()
    {
        if (!m_w.window)
        {
            QVERIFY(m_w.start());
            QVERIFY(m_w.waitPasses(1));
        }
        else
        {
            const int passes = m_w.passes();
            QCOMPARE(m_w.window->runThreadUpdateUI(1), 0);
            QVERIFY(m_w.waitPasses(passes + 1));
        }
        QVERIFY(m_w.tree()->topLevelItemCount() > 0);
        QCOMPARE(openHandles(), uint64_t(0));
        QFile::remove(journalPath());
    }
    // One row of a results table: the key with its PIN lines, the script
    // and the injected failure.
    void prepareRow(const QString& pin, const QByteArray& lines, const QByteArray& fail)
    {
        oneKey(pin);
        startAndWait();
        script(lines);
        if (!fail.isEmpty())
            qputenv("ZVSIM_FAIL", fail);
    }
    // A table's "<type> <key>" as the journal shows it; the success message
    // carries the PIN record's count (the key's maximum of tries, 6).
    QStringList expectedBoxes(const QString& box) const
    {
        if (box == "0x40 ChangePin_Success")
            return {"0x40 " + filled("ChangePin_Success", {"6"})};
        return box.isEmpty() ? QStringList() : QStringList{box};
    }
    void endWindow()
    {
        m_w.window.reset();
        slottest::removeSlotTableObjects();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(LoadZVUtilLib());
        QCOMPARE(initSystemPath(g_szLanguageDirPath, g_szConfigFilePath), 0);
        QCOMPARE(getLanguageFileName(g_szLanguageQmFileName), 0);
        QVERIFY(m_qm.load(QString::fromUtf8(g_szLanguageQmFileName)));
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(scheme, &m_urls, "record");
    }

    void init()
    {
        QFile::remove(journalPath());
        script("");
        qputenv("ZVSIM_UI_SCRIPT", scriptPath().toLocal8Bit());
        qputenv("ZVSIM_UI_JOURNAL", journalPath().toLocal8Bit());
        m_urls.urls.clear();
        if (m_function == QTest::currentTestFunction() && m_w.window)
        {
            // The next row of the same table: the key as its row describes it.
            QDir(m_simDir + "/state/pin").removeRecursively();
            QDir(m_simDir + "/state/mem").removeRecursively();
            return;
        }
        endWindow();
        m_function = QTest::currentTestFunction();
        m_simDir = m_dir.filePath(QString("sim-%1").arg(m_function));
        // What a failed row of this function left behind.
        QDir(m_simDir + "/state").removeRecursively();
        QVERIFY(QDir().mkpath(m_simDir + "/keys"));
        qputenv("ZVSIM_DIR", m_simDir.toLocal8Bit());
        QVERIFY(usePrivateConfig(m_dir.path()));
        QVERIFY(setConfig("UkeyManage", "OpenWebBankUrl", "https://bank.example/login"));
        QVERIFY(setConfig("UkeyManage", "DownCertUrl", "https://bank.example/certs"));
        QCOMPARE(SlotManagerInitialize(), 0u);
        g_hasOpened = false;
        g_i_slotNeedSetPin = -1;
    }

    void cleanup()
    {
        qunsetenv("ZVSIM_FAIL");
        // A failed row leaves no window for the next row to trip over.
        if (QTest::currentTestFailed())
            m_function.clear();
    }

    void cleanupTestCase() { endWindow(); }
};

} // namespace keyopstest
