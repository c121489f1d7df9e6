// The util library stand-in as the programs use it through the loader: ini
// reading with defaults, writing that keeps the rest of the file, key lists,
// UTC time conversion; and the staged configuration and translation files.
#include "ZVBrand.h"
#include "ZVUtil_fundef.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <thread>
#include <vector>

#include <sys/stat.h>

namespace
{

// QVERIFY and QCOMPARE return only from this helper, so a failed write is recorded while the
// calling test carries on.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content), static_cast<qint64>(content.size()));
}

// A missing file reads as "<missing>", so it can never match an expected empty content.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Reads a text value; the result code and the value as "code:value".
QByteArray getString(const char* section, const char* key, const char* def, const QString& file)
{
    // len goes in as the buffer capacity and comes back as the value length without terminator; a
    // success whose length disagrees with strlen yields "bad length" instead of the value.
    char value[260] = {0};
    uint64_t len = sizeof value;
    const QByteArray path = QFile::encodeName(file);
    ZV_RV rv = ZVUtil_GetIniStringA(section, key, def, value, &len, path.constData());
    if (rv == 0 && len != strlen(value))
        return "bad length";
    return QByteArray::number(static_cast<qulonglong>(rv)) + ":" + QByteArray(value);
}

// size may claim less than the 260-byte array, so small buffers can be tested without overrunning;
// names come back joined by ';', e.g. "0:2052;1033;1028".
QByteArray keyNames(const char* section, const QString& file, uint64_t size = 260)
{
    char names[260] = {0};
    const QByteArray path = QFile::encodeName(file);
    ZV_RV rv = ZVUtil_GetIniKeyNamesA(section, names, size, path.constData());
    return QByteArray::number(static_cast<qulonglong>(rv)) + ":" + QByteArray(names);
}

} // namespace

class TestZVUtil : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Every file lives in the per-run temporary directory, which QTemporaryDir removes when the
    // test object is destroyed.
    QString path(const char* name) const { return m_tmp.path() + "/" + name; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // The ZVUtil_ functions are reached through the loader; it must answer 1 before any of
        // them is called.
        QCOMPARE(LoadZVUtilLib(), static_cast<unsigned short>(1));
    }

    void missingFileGivesDefaults()
    {
        const QString missing = path("missing.ini");
        // A missing file is not an error: result 0 with the default, and a null default gives an
        // empty value.
        QCOMPARE(getString("S", "K", "fallback", missing), QByteArray("0:fallback"));
        QCOMPARE(getString("S", "K", nullptr, missing), QByteArray("0:"));
        QCOMPARE(ZVUtil_GetIniUIntA("S", "K", 7, QFile::encodeName(missing).constData()), 7u);
        QCOMPARE(keyNames("S", missing), QByteArray("0:"));
        QVERIFY(!QFile::exists(missing)); // reading creates nothing
    }

    void readValues_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("expected");
        // The shared content has a ';' comment line, a '#' line that must not count as a key,
        // blanks around a value, and [B] with Key twice, where the first occurrence ("bee") wins.
        const QByteArray base = "; comment\n[A]\nKey=one\nSpaced =  two words  \n#x=hidden\n"
                                "[B]\nKey=bee\nKey=second\n";
        QTest::newRow("plain") << base << QByteArray("A") << QByteArray("Key") << QByteArray("one");
        QTest::newRow("blanks around")
            << base << QByteArray("A") << QByteArray("Spaced") << QByteArray("two words");
        QTest::newRow("other section")
            << base << QByteArray("B") << QByteArray("Key") << QByteArray("bee");
        QTest::newRow("names ignore case")
            << base << QByteArray("a") << QByteArray("KEY") << QByteArray("one");
        QTest::newRow("commented out")
            << base << QByteArray("A") << QByteArray("#x") << QByteArray("dflt");
        QTest::newRow("key of another section")
            << base << QByteArray("A") << QByteArray("Missing") << QByteArray("dflt");
        QTest::newRow("missing section")
            << base << QByteArray("C") << QByteArray("Key") << QByteArray("dflt");
        // A UTF-8 byte-order mark before the first section and CR before each LF must both be
        // stripped.
        QTest::newRow("CRLF and BOM") << QByteArray("\xEF\xBB\xBF[A]\r\nKey=crlf\r\n")
                                      << QByteArray("A") << QByteArray("Key") << QByteArray("crlf");
        QTest::newRow("empty value")
            << QByteArray("[A]\nKey=\n") << QByteArray("A") << QByteArray("Key") << QByteArray("");
    }
    void readValues()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, expected);
        writeFile(path("read.ini"), content);
        QCOMPARE(getString(section.constData(), key.constData(), "dflt", path("read.ini")),
                 "0:" + expected);
    }

    void numbers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<uint>("expected");
        // Only a whole decimal or 0x-prefixed hex number up to 4294967295 is read; overflow,
        // trailing text, a sign or an empty value all give the default 99.
        QTest::newRow("decimal") << QByteArray("42") << 42u;
        QTest::newRow("zero") << QByteArray("0") << 0u;
        QTest::newRow("hex") << QByteArray("0x1F") << 31u;
        QTest::newRow("largest") << QByteArray("4294967295") << 4294967295u;
        QTest::newRow("too large") << QByteArray("4294967296") << 99u;
        QTest::newRow("not a number") << QByteArray("yes") << 99u;
        QTest::newRow("trailing text") << QByteArray("12abc") << 99u;
        QTest::newRow("negative") << QByteArray("-1") << 99u;
        QTest::newRow("empty") << QByteArray("") << 99u;
    }
    void numbers()
    {
        QFETCH(QByteArray, text);
        QFETCH(uint, expected);
        writeFile(path("num.ini"), "[N]\nV=" + text + "\n");
        QCOMPARE(ZVUtil_GetIniUIntA("N", "V", 99, QFile::encodeName(path("num.ini")).constData()),
                 expected);
    }

    void writeKeepsTheRestOfTheFile()
    {
        const QString file = path("write.ini");
        writeFile(file, "; settings\n[A]\nOne=1\n; note\nTwo = 2\n\n[B]\nX=x\n");
        chmod(QFile::encodeName(file).constData(), 0640);
        const QByteArray p = QFile::encodeName(file);
        QCOMPARE(ZVUtil_WriteIniUIntA("A", "Two", 0, p.constData()), static_cast<ZV_RV>(0));
        QCOMPARE(ZVUtil_WriteIniUIntA("A", "Three", 3, p.constData()), static_cast<ZV_RV>(0));
        QCOMPARE(ZVUtil_WriteIniStringA("C", "Url", "http://h/?a=b", p.constData()),
                 static_cast<ZV_RV>(0));
        // Two is rewritten in place without the blanks, Three goes after [A]'s last key and before
        // its blank line, and the new [C] is appended after a blank line.
        QCOMPARE(readFile(file), QByteArray("; settings\n[A]\nOne=1\n; note\nTwo=0\nThree=3\n\n"
                                            "[B]\nX=x\n\n[C]\nUrl=http://h/?a=b\n"));
        QCOMPARE(getString("C", "Url", "", file), QByteArray("0:http://h/?a=b"));
        QCOMPARE(ZVUtil_GetIniUIntA("A", "Two", 9, p.constData()), 0u);

        struct stat st;
        QVERIFY(stat(p.constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, static_cast<mode_t>(0640));
        // The pattern also matches names such as write.ini.tmp, so any file left over from the
        // rewrite would show up here.
        QCOMPARE(QDir(m_tmp.path()).entryList({"write.ini*"}, QDir::Files),
                 QStringList{"write.ini"}); // no temporary file left behind
    }

    void writeCreatesAMissingFile()
    {
        const QByteArray p = QFile::encodeName(path("new.ini"));
        // Writing to a file that does not exist creates it with the section and key.
        QCOMPARE(ZVUtil_WriteIniUIntA("UkeyManage", "OpenWebPageAtStartup", 0, p.constData()),
                 static_cast<ZV_RV>(0));
        QCOMPARE(ZVUtil_GetIniUIntA("UkeyManage", "OpenWebPageAtStartup", 1, p.constData()), 0u);
    }

    void writeRefusesWhatWouldChangeTheStructure_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        // Each row would add or reshape a line if it were written as given; every one must fail
        // and leave the file byte for byte as it was.
        QTest::newRow("line break in value")
            << QByteArray("A") << QByteArray("K") << QByteArray("x\n[Evil]\nK=y");
        QTest::newRow("'=' in key") << QByteArray("A") << QByteArray("K=1") << QByteArray("v");
        QTest::newRow("bracket in section")
            << QByteArray("A]x") << QByteArray("K") << QByteArray("v");
        QTest::newRow("empty key") << QByteArray("A") << QByteArray("") << QByteArray("v");
    }
    void writeRefusesWhatWouldChangeTheStructure()
    {
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        const QString file = path("guard.ini");
        writeFile(file, "[A]\nK=old\n");
        QVERIFY(ZVUtil_WriteIniStringA(section.constData(), key.constData(), value.constData(),
                                       QFile::encodeName(file).constData()) != 0);
        QCOMPARE(readFile(file), QByteArray("[A]\nK=old\n"));
    }

    void keyNamesAndSmallBuffers()
    {
        const QString file = path("names.ini");
        // Key names come back in file order; the commented line is skipped, and a section with no
        // keys gives "0:".
        writeFile(file, "[SupportLanguages]\n2052=a\n1033=b\n; c\n1028=c\n[Other]\nx=1\n");
        QCOMPARE(keyNames("SupportLanguages", file), QByteArray("0:2052;1033;1028"));
        QCOMPARE(keyNames("Other", file), QByteArray("0:x"));
        QCOMPARE(keyNames("None", file), QByteArray("0:"));
        // "2052;1033;1028" is 14 characters, so a 14-byte buffer leaves no room for the terminator
        // and must fail, while 15 succeeds.
        QVERIFY(!keyNames("SupportLanguages", file, 14).startsWith("0:"));
        QCOMPARE(keyNames("SupportLanguages", file, 15), QByteArray("0:2052;1033;1028"));

        writeFile(file, "[A]\nK=0123456789\n");
        // Ten digits need 11 bytes with the terminator; capacity 10 fails, capacity 11 succeeds
        // and len comes back as 10.
        char value[11];
        uint64_t len = 10;
        QVERIFY(ZVUtil_GetIniStringA("A", "K", "", value, &len,
                                     QFile::encodeName(file).constData()) != 0);
        len = 11;
        QCOMPARE(
            ZVUtil_GetIniStringA("A", "K", "", value, &len, QFile::encodeName(file).constData()),
            static_cast<ZV_RV>(0));
        QCOMPARE(len, static_cast<uint64_t>(10));
    }

    void concurrentWritersLoseNothing()
    {
        const QString file = path("threads.ini");
        const QByteArray p = QFile::encodeName(file);
        // Eight threads write 15 keys each to one initially missing file; key and value are both
        // t*100+k (thread 3, key 4 → "304" = 304), so 9999 on read-back marks a lost write.
        const int threads = 8, keys = 15;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
        {
            workers.emplace_back(
                [&, t]
                {
                    for (int k = 0; k < keys; ++k)
                    {
                        const QByteArray key = QByteArray::number(t * 100 + k);
                        ZVUtil_WriteIniUIntA("T", key.constData(),
                                             static_cast<uint32_t>(t * 100 + k), p.constData());
                    }
                });
        }
        for (std::thread& w : workers)
            w.join();
        for (int t = 0; t < threads; ++t)
            for (int k = 0; k < keys; ++k)
                QCOMPARE(ZVUtil_GetIniUIntA("T", QByteArray::number(t * 100 + k).constData(), 9999,
                                            p.constData()),
                         static_cast<uint32_t>(t * 100 + k));
    }

    void greenwichToUnixTime_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("second");
        QTest::addColumn<qint64>("expected");
        // Expected values from `date -u -d "<time>" +%s`.
        QTest::newRow("epoch") << 1970 << 1 << 1 << 0 << 0 << 0 << qint64(0);
        QTest::newRow("2000 leap day") << 2000 << 2 << 29 << 12 << 0 << 0 << qint64(951825600);
        QTest::newRow("2024 leap day end")
            << 2024 << 2 << 29 << 23 << 59 << 59 << qint64(1709251199);
        // 2038-01-19 03:14:08 is 2^31 and 2106-02-07 06:28:16 is 2^32, so the conversion must not
        // wrap at 32 bits, signed or unsigned.
        QTest::newRow("past 32-bit time_t")
            << 2038 << 1 << 19 << 3 << 14 << 8 << qint64(2147483648LL);
        // 2100 is divisible by 100 but not by 400, so it has no 29 February; counting one would
        // shift the result by a day, 86400 seconds.
        QTest::newRow("2100 is no leap year")
            << 2100 << 3 << 1 << 0 << 0 << 0 << qint64(4107542400LL);
        QTest::newRow("past 32-bit unsigned")
            << 2106 << 2 << 7 << 6 << 28 << 16 << qint64(4294967296LL);
        // A second before the epoch must come back as -1, so the result must be signed.
        QTest::newRow("before the epoch") << 1969 << 12 << 31 << 23 << 59 << 59 << qint64(-1);
    }
    void greenwichToUnixTime()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(int, second);
        QFETCH(qint64, expected);
        // Every row leaves the fourth field at 0; only the date and time-of-day fields vary.
        GreenwichTime t = {static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                           static_cast<uint8_t>(day),   0,
                           static_cast<uint8_t>(hour),  static_cast<uint8_t>(minute),
                           static_cast<uint8_t>(second)};
        QCOMPARE(static_cast<qint64>(ZVUtil_CovGreenwich2UnixTime(&t)), expected);
    }

    // The staged Config.ini holds every key of the configuration table with
    // its default, so that a fresh installation behaves as the defaults say.
    void stagedConfiguration_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("expected");
        // Both paths come from build macros naming the staged installation tree, not the source
        // tree.
        const QString config = ZV_CONFIG_FILE;
        const QString language = ZV_LANGUAGE_DIR "Language.ini";
        QTest::newRow("CSPName") << config << QByteArray("ZVTokenInfo") << QByteArray("CSPName")
                                 << QByteArray("Zelvan Base CSP v1.0");
        QTest::newRow("SupportProgramID") << config << QByteArray("ZVTokenInfo")
                                          << QByteArray("SupportProgramID") << QByteArray("");
        // Shipped off; the staged demo tree offers formatting.
        const QString shipped =
            QString::fromLocal8Bit(qgetenv("ZV_SOURCE_DIR")) + "/install/ConfigFile/Config.ini";
        QTest::newRow("IsSupportFormat shipped")
            << shipped << QByteArray("ZVTokenInfo") << QByteArray("IsSupportFormat")
            << QByteArray("0");
        QTest::newRow("IsSupportFormat staged") << config << QByteArray("ZVTokenInfo")
                                                << QByteArray("IsSupportFormat") << QByteArray("1");
        QTest::newRow("ForcedModifyPIN") << config << QByteArray("ZVTokenInfo")
                                         << QByteArray("ForcedModifyPIN") << QByteArray("0");
        QTest::newRow("ProductVersion") << config << QByteArray("ZVTokenInfo")
                                        << QByteArray("ProductVersion") << QByteArray("1.0");
        QTest::newRow("Copyright")
            << config << QByteArray("ZVTokenInfo") << QByteArray("Copyright") << QByteArray("1.0");
        QTest::newRow("OpenWebBankUrl")
            << config << QByteArray("UkeyManage") << QByteArray("OpenWebBankUrl") << QByteArray("");
        QTest::newRow("DownCertUrl")
            << config << QByteArray("UkeyManage") << QByteArray("DownCertUrl") << QByteArray("");
        QTest::newRow("OpenWebPageAtStartup")
            << config << QByteArray("UkeyManage") << QByteArray("OpenWebPageAtStartup")
            << QByteArray("1");
        QTest::newRow("ShowUKeyManagerToolWhenInsertDev")
            << config << QByteArray("UkeyManage") << QByteArray("ShowUKeyManagerToolWhenInsertDev")
            << QByteArray("0");
        QTest::newRow("CachePIN") << config << QByteArray("PIN") << QByteArray("CachePIN")
                                  << QByteArray("0");
        QTest::newRow("language") << language << QByteArray("LanguageDefaultSetting")
                                  << QByteArray("language") << QByteArray("2052");
    }
    void stagedConfiguration()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, expected);
        // "<absent>" cannot occur in the files, so a missing key never passes for an expected
        // empty value.
        QCOMPARE(getString(section.constData(), key.constData(), "<absent>", file),
                 "0:" + expected);
    }

    void stagedLanguages()
    {
        const QString language = ZV_LANGUAGE_DIR "Language.ini";
        // The language list must name the same three codes whose .qm files are loaded below.
        QCOMPARE(keyNames("SupportLanguages", language), QByteArray("0:2052;1033;1028"));
        for (const char* code : {"2052", "1033", "1028"})
        {
            QTranslator translator;
            QVERIFY2(translator.load(QString(ZV_LANGUAGE_DIR) + code + ".qm"), code);
            for (const char* key : {"MessageBox_Title_Notice", "Device_Insert", "Device_Remove"})
            {
                const QString text = translator.translate("QObject", key);
                // QTranslator returns an empty string when it finds no translation, and the key
                // check catches a catalogue that maps an entry to its own key.
                QVERIFY2(!text.isEmpty() && text != key, key);
            }
        }
    }
};

// Same generated main as the log test; the moc include again serves the Q_OBJECT class declared in
// this file.
QTEST_GUILESS_MAIN(TestZVUtil)
#include "TestZVUtil.moc"
