// Paths, the language file, the command-line table, the single-instance check
// and the text helpers of common_function.
#include "ZVBrand.h"
#include "ZVUtil_fundef.h"
#include "common_function.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

namespace
{

// One running instance of the probe program.
class Instance
{
public:
    // Started from path; with argv0 set, the program sees that as its name
    // (as when started from its directory without the full path).
    Instance(const QString& path, const QString& argv0 = QString())
    {
        // Without argv0 the probe runs directly; with it, bash's exec -a replaces the shell with
        // the probe under the name argv0, both strings passed as "$0" and "$1" so neither is
        // parsed as shell code.
        if (argv0.isEmpty())
            m_process.start(path, QStringList());
        else
            m_process.start("bash", {"-c", "exec -a \"$0\" \"$1\"", argv0, path});
        // Waiting for the start makes pid() valid before any probe or comparison.
        m_process.waitForStarted();
    }
    ~Instance()
    {
        // Closing stdin makes the probe's fgets return null so it exits on its own; it is killed
        // only if that takes more than 5 seconds.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
    // QProcess gives 0 here when the process is not running.
    qint64 pid() const { return m_process.processId(); }
    // findpid_selfProcess(path) run inside this instance: "<result> <pid>".
    QByteArray probe(const QString& path)
    {
        // One request is one line; the probe answers each with one line and flushes.
        m_process.write(path.toUtf8() + '\n');
        // Waits until a whole line has arrived; the loop also stops after 10 seconds without new
        // data, and the empty or partial answer then fails the comparison.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000))
        {
        }
        return m_process.readLine().trimmed();
    }

private:
    QProcess m_process;
};

// Builds the answer expected from instance self while the others run: the one with the smallest
// pid gets "0 0", any other gets "1" and that pid. Self 120 with others {100} gives "1 100"; self
// 100 with {120} gives "0 0"; empty others gives "0 0".
QByteArray expectedFor(qint64 self, const std::vector<qint64>& others)
{
    std::vector<qint64> all = others;
    all.push_back(self);
    const qint64 smallest = *std::min_element(all.begin(), all.end());
    if (all.size() < 2 || smallest == self)
        return "0 0";
    return "1 " + QByteArray::number(smallest);
}

} // namespace

// m_tmp is one temporary directory shared by all slots and removed when the fixture is destroyed.
class TestCommonFunction : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Every slot calls into the library, so it must load first.
        QCOMPARE(LoadZVUtilLib(), static_cast<unsigned short>(1));
    }

    void compiledInPaths()
    {
        char lang[ZV_MAX_PATH], config[ZV_MAX_PATH];
        // initSystemPath fills both ZV_MAX_PATH buffers from the compiled-in ZV_INSTALL_ROOT.
        QCOMPARE(initSystemPath(lang, config), 0);
        QCOMPARE(QByteArray(lang), QByteArray(ZV_INSTALL_ROOT "Languages/"));
        QCOMPARE(QByteArray(config), QByteArray(ZV_INSTALL_ROOT "ConfigFile/Config.ini"));
        char other[ZV_MAX_PATH];
        QCOMPARE(getLanguageDirPath(other), 0);
        QCOMPARE(QByteArray(other), QByteArray(lang));
        QCOMPARE(getConfigFilePath(other), 0);
        QCOMPARE(QByteArray(other), QByteArray(config));

        // A null buffer is rejected with -1.
        QCOMPARE(getLanguageFileName(nullptr), -1);
        char qm[ZV_MAX_PATH];
        QCOMPARE(getLanguageFileName(qm), 0);
        QCOMPARE(QByteArray(qm), QByteArray(ZV_LANGUAGE_DIR "2052.qm")); // the staged default
        // getLanguageFileName also leaves the language directory in the global
        // g_szLanguageDirPath, which later slots read.
        QCOMPARE(QByteArray(g_szLanguageDirPath), QByteArray(ZV_LANGUAGE_DIR));

        // The sentinel 77 shows that readConfigFile really overwrites g_dwCachePin_P11; the staged
        // config yields 0.
        g_dwCachePin_P11 = 77;
        QCOMPARE(readConfigFile(), 0);
        QCOMPARE(g_dwCachePin_P11, 0u);
    }

    // Each row gives a Language.ini text and the code expected in the file name; a missing file or
    // section, an empty value, non-digits, a relative path and a 250-digit value all fall back to
    // 2052.
    void languageFileName_data()
    {
        QTest::addColumn<QByteArray>("content"); // "<none>": no Language.ini
        QTest::addColumn<QByteArray>("code");
        QTest::newRow("no file") << QByteArray("<none>") << QByteArray("2052");
        QTest::newRow("no section") << QByteArray("[Other]\nlanguage=1033\n") << QByteArray("2052");
        QTest::newRow("English") << QByteArray("[LanguageDefaultSetting]\nlanguage=1033\n")
                                 << QByteArray("1033");
        QTest::newRow("Traditional Chinese")
            << QByteArray("[LanguageDefaultSetting]\nlanguage=1028\n") << QByteArray("1028");
        QTest::newRow("empty") << QByteArray("[LanguageDefaultSetting]\nlanguage=\n")
                               << QByteArray("2052");
        QTest::newRow("path climbing")
            << QByteArray("[LanguageDefaultSetting]\nlanguage=../../../etc/passwd\n")
            << QByteArray("2052");
        QTest::newRow("letters") << QByteArray("[LanguageDefaultSetting]\nlanguage=20a2\n")
                                 << QByteArray("2052");
        QTest::newRow("overlong") << "[LanguageDefaultSetting]\nlanguage=" + QByteArray(250, '1') +
                                         "\n"
                                  << QByteArray("2052");
    }
    void languageFileName()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, code);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray langDir = QFile::encodeName(dir.path()) + "/";
        if (content != "<none>")
        {
            QFile f(dir.path() + "/Language.ini");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        char qm[ZV_MAX_PATH];
        // Falling back is no error: the result stays 0 and the name is still langDir, the code and
        // ".qm".
        QCOMPARE(getLanguageFileNameIn(langDir.constData(), qm, sizeof qm), 0);
        QCOMPARE(QByteArray(qm), langDir + code + ".qm");
    }

    void setDefaultLanguageWritesLanguageIni()
    {
        QCOMPARE(setDefaultLanguage(nullptr), static_cast<int64_t>(-1));
        char savedDir[ZV_MAX_PATH];
        memcpy(savedDir, g_szLanguageDirPath, sizeof savedDir);
        const QByteArray dir = QFile::encodeName(m_tmp.path()) + "/";
        // Points the global language directory at the temporary one so Language.ini is written
        // there, not in the installed directory.
        snprintf(g_szLanguageDirPath, sizeof g_szLanguageDirPath, "%s", dir.constData());
        QCOMPARE(setDefaultLanguage("1028"), static_cast<int64_t>(0));
        char qm[ZV_MAX_PATH];
        QCOMPARE(getLanguageFileNameIn(g_szLanguageDirPath, qm, sizeof qm), 0);
        // The saved directory is restored before the comparison, because a failing QCOMPARE
        // returns from the slot and would leave the global redirected for later slots.
        memcpy(g_szLanguageDirPath, savedDir, sizeof savedDir);
        QCOMPARE(QByteArray(qm), dir + "1028.qm");
    }

    // Rows give the extra arguments and the expected flags of "-d" and "-sys": matches are exact
    // and case-sensitive, a repeated option still gives 1, and unknown options are ignored.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("d");
        QTest::addColumn<int>("sys");
        QTest::newRow("none") << QStringList{} << 0 << 0;
        QTest::newRow("-sys, -x, -sys") << QStringList{"-sys", "-x", "-sys"} << 0 << 1;
        QTest::newRow("capitals") << QStringList{"-SYS", "-D"} << 0 << 0;
        QTest::newRow("both") << QStringList{"-d", "-sys"} << 1 << 1;
        QTest::newRow("prefix only") << QStringList{"-sy", "-dd", "sys"} << 0 << 0;
        QTest::newRow("program name is no option") << QStringList{} << 0 << 0;
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, d);
        QFETCH(int, sys);
        // g_options is global and keeps its flags between rows, so both are cleared first.
        g_options[0].set = g_options[1].set = 0;
        // storage owns the argument bytes; argv holds pointers into it, so it must outlive the
        // parse_commandline call.
        std::vector<QByteArray> storage;
        // In the last row the program itself is called "-sys": it must not count.
        storage.push_back(QTest::currentDataTag() == QByteArray("program name is no option")
                              ? QByteArray("-sys")
                              : QByteArray("prog"));
        for (const QString& a : args)
            storage.push_back(a.toUtf8());
        std::vector<char*> argv;
        for (QByteArray& s : storage)
            argv.push_back(s.data());
        // argv ends with a null pointer as a real argv does, while the count passed covers only
        // the program name and the arguments.
        argv.push_back(nullptr);
        parse_commandline(static_cast<int>(storage.size()), argv.data());
        // The option table holds exactly "-d" and "-sys", ended by a null option.
        QCOMPARE(QByteArray(g_options[0].option), QByteArray("-d"));
        QCOMPARE(QByteArray(g_options[1].option), QByteArray("-sys"));
        QVERIFY(g_options[2].option == nullptr);
        QCOMPARE(g_options[0].set, d);
        QCOMPARE(g_options[1].set, sys);
    }

    void singleInstance()
    {
        // Copies of the probe play the installed program and a look-alike.
        QVERIFY(QDir(m_tmp.path()).mkpath("bin"));
        // ZV_MANAGER_NAME is pasted in as a string literal, so the copy carries the installed
        // program's file name.
        const QString program = m_tmp.path() + "/bin/" ZV_MANAGER_NAME;
        // The same path with one more character, for the prefix case below.
        const QString longer = program + "X";
        QVERIFY(QFile::copy(ZV_TEST_FINDPID_PROBE, program));
        QVERIFY(QFile::copy(ZV_TEST_FINDPID_PROBE, longer));

        int pid = -1;
        QCOMPARE(findpid_selfProcess(&pid, program.toUtf8().constData()), 0); // none runs

        // Kept on the heap so it lives through all the blocks below, while each block's instance
        // ends with its block.
        auto first = std::make_unique<Instance>(program);
        QVERIFY(first->pid() > 0);
        QCOMPARE(first->probe(program), QByteArray("0 0")); // only itself

        {
            Instance second(program);
            // Both probes must agree: the instance with the smaller pid answers "0 0" and the
            // other names it.
            QCOMPARE(second.probe(program), expectedFor(second.pid(), {first->pid()}));
            QCOMPARE(first->probe(program), expectedFor(first->pid(), {second.pid()}));
            // Seen from a process that is no instance: the oldest one.
            QCOMPARE(findpid_selfProcess(&pid, program.toUtf8().constData()), 1);
            // The expected pid is the smaller of the two.
            QCOMPARE(static_cast<qint64>(pid), std::min(first->pid(), second.pid()));
        }
        {
            // Started by its bare name: not recognised as an instance.
            Instance bare(program, ZV_MANAGER_NAME);
            QCOMPARE(bare.probe(program), QByteArray("0 0"));
            // first still sees only itself, since bare is not counted.
            QCOMPARE(first->probe(program), QByteArray("0 0"));
        }
        {
            // A path that only begins with the program's path counts.
            Instance lookAlike(longer);
            // The look-alike counts, so the expectation is built from its pid and first's.
            QCOMPARE(lookAlike.probe(program), expectedFor(lookAlike.pid(), {first->pid()}));
        }
        // A path the shell would read as commands is only ever searched for.
        const QString marker = m_tmp.path() + "/injected";
        // The quotes would close a quoted argument and run touch if the path became part of a
        // shell command; result 0 and the absent marker show it was only searched for as a path.
        const QString hostile = program + "'; touch '" + marker + "'; '";
        QCOMPARE(findpid_selfProcess(&pid, hostile.toUtf8().constData()), 0);
        QVERIFY(!QFile::exists(marker));
    }

    // The rows give 0xFF02 only for exactly 8 characters with an upper-case letter, a lower-case
    // letter and a digit, other characters allowed; 0xFF01 for 8 with digits and one letter case;
    // 0xFF00 otherwise, including 7 or 9 characters, empty and null.
    void pinDegree_data()
    {
        QTest::addColumn<QByteArray>("pin");
        QTest::addColumn<int>("degree");
        QTest::newRow("upper, lower, digit") << QByteArray("Abcdef12") << 0xFF02;
        QTest::newRow("with other characters") << QByteArray("aB3!@#$%") << 0xFF02;
        QTest::newRow("digits and lower") << QByteArray("abcd1234") << 0xFF01;
        QTest::newRow("digits and upper") << QByteArray("ABCD1234") << 0xFF01;
        QTest::newRow("digits, lower, symbols") << QByteArray("ab12-_.,") << 0xFF01;
        QTest::newRow("both cases, no digit") << QByteArray("AbCdEfGh") << 0xFF00;
        QTest::newRow("digits only") << QByteArray("12345678") << 0xFF00;
        QTest::newRow("letters only") << QByteArray("abcdefgh") << 0xFF00;
        QTest::newRow("7 characters") << QByteArray("Abcde12") << 0xFF00;
        QTest::newRow("9 characters") << QByteArray("Abcdef123") << 0xFF00;
        QTest::newRow("empty") << QByteArray("") << 0xFF00;
        // Two two-byte UTF-8 letters and four digits make 8 bytes, yet the result is 0xFF00, as
        // for digits alone.
        QTest::newRow("non-ASCII letters") << QByteArray("\xC3\xA9\xC3\x89"
                                                         "1234")
                                           << 0xFF00;
    }
    void pinDegree()
    {
        QFETCH(QByteArray, pin);
        QFETCH(int, degree);
        QCOMPARE(static_cast<int>(GetPinDegree(pin.constData())), degree);
        QCOMPARE(static_cast<int>(GetPinDegree(nullptr)), 0xFF00);
    }

    // Labels are 8 bytes of 16-bit units; zero units at the end become pairs of 0x20 bytes,
    // stopping at the first non-zero unit. With C followed by three zero bytes, only the final
    // unit is zero, so the zero byte after C stays.
    void formatLabel_data()
    {
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("AB then zeros")
            << QByteArray("A\0B\0\0\0\0\0", 8) << QByteArray("A\0B\0\x20\x20\x20\x20", 8);
        QTest::newRow("already padded")
            << QByteArray("A\0B\0\x20\x20\x20\x20", 8) << QByteArray("A\0B\0\x20\x20\x20\x20", 8);
        QTest::newRow("full") << QByteArray("A\0B\0C\0D\0", 8) << QByteArray("A\0B\0C\0D\0", 8);
        QTest::newRow("odd zero run keeps the high byte")
            << QByteArray("A\0B\0C\0\0\0", 8) << QByteArray("A\0B\0C\0\x20\x20", 8);
        QTest::newRow("all zero") << QByteArray(8, '\0') << QByteArray(8, '\x20');
    }
    void formatLabel()
    {
        QFETCH(QByteArray, label);
        QFETCH(QByteArray, expected);
        // The two "#" bytes after the 8-byte width show nothing past it is written.
        QByteArray buffer = label + "##"; // bytes beyond the width stay
        formatLabelName(reinterpret_cast<uint8_t*>(buffer.data()), 8);
        QCOMPARE(buffer, expected + "##");
    }

    // Output is 14 bytes: the first 10 of the name, the characters at length minus 5 and minus 4,
    // then the last two. For the 19-character row that is "ZV CCID Re", " 0" from positions 14 and
    // 15, and "23". Six characters pad the first 10 with zeros; five return 1 and write nothing.
    void ccidShortName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("long") << QByteArray("ZV CCID Reader 0123") << 0
                              << QByteArray("ZV CCID Re 023"); // first 10, " 0", "23"
        QTest::newRow("ten") << QByteArray("ABCDEFGHIJ") << 0
                             << QByteArray("ABCDEFGHIJ"
                                           "FG"
                                           "IJ");
        QTest::newRow("six: no read past the end") << QByteArray("ABCDEF") << 0
                                                   << QByteArray("ABCDEF\0\0\0\0"
                                                                 "BC"
                                                                 "EF",
                                                                 14);
        QTest::newRow("five") << QByteArray("ABCDE") << 1 << QByteArray(14, '#');
    }
    void ccidShortName()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, result);
        QFETCH(QByteArray, expected);
        // An exact-size heap copy lets the sanitizer see any read past the name.
        std::unique_ptr<char[]> exact(new char[static_cast<size_t>(name.size()) + 1]);
        memcpy(exact.get(), name.constData(), static_cast<size_t>(name.size()) + 1);
        char out[16];
        memset(out, '#', sizeof out);
        QCOMPARE(::ccidShortName(exact.get(), out), result);
        QCOMPARE(QByteArray(out, 14), expected);
        // No 15th byte or terminator is written.
        QCOMPARE(out[14], '#');
        QCOMPARE(::ccidShortName(nullptr, out), 1);
    }

    void utf16Helpers()
    {
        // UTF-8 to UTF-16 in place, only when it fits.
        char buffer[16] = "Ab\xE4\xB8\xAD"; // "Ab" and one CJK character: 3 units
        charToUnicode(buffer, 5);
        QCOMPARE(QByteArray(buffer), QByteArray("Ab\xE4\xB8\xAD")); // 6 bytes would not fit
        // With 16 bytes the three units are written in place over the UTF-8 text and read back as
        // native-order 16-bit values.
        charToUnicode(buffer, sizeof buffer);
        const uint16_t* units = reinterpret_cast<const uint16_t*>(buffer);
        QCOMPARE(units[0], uint16_t('A'));
        QCOMPARE(units[1], uint16_t('b'));
        QCOMPARE(units[2], uint16_t(0x4E2D));
        QVERIFY(charToUnicode(nullptr, 4) == nullptr);

        const uint16_t tail[] = {'c', 'd', 0};
        uint16_t text[6] = {'a', 'b', 0, 0, 0, 0xBEEF};
        // The size counts 16-bit units including the terminator: "ab" plus "cd" needs 5, so 3 is
        // refused and text is left as it was.
        QVERIFY(unicodeStringCat(text, 3, tail) == nullptr); // would not fit
        QCOMPARE(text[2], uint16_t(0));
        QVERIFY(unicodeStringCat(text, 5, tail) == text);
        QCOMPARE(text[3], uint16_t('d'));
        // The 0xBEEF at index 5, just past the 5-unit size, shows nothing beyond it is written.
        QCOMPARE(text[5], uint16_t(0xBEEF));
        QVERIFY(unicodeStringCat(nullptr, 5, tail) == nullptr);

        const uint16_t abcd[] = {'a', 'b', 'c', 'd', 0};
        const uint16_t abcD[] = {'a', 'b', 'c', 'D', 0};
        const uint16_t abc[] = {'a', 'b', 'c', 0};
        // text now reads "abcd", so 1 means equal; a case difference, a prefix or a null operand
        // each give 0.
        QCOMPARE(unicodeStringCompare(text, abcd), uint16_t(1));
        QCOMPARE(unicodeStringCompare(abcd, abcD), uint16_t(0));
        QCOMPARE(unicodeStringCompare(abcd, abc), uint16_t(0));
        QCOMPARE(unicodeStringCompare(abcd, nullptr), uint16_t(0));

        const uint16_t mixed[] = {'A', 0x4E2D, 0};
        char utf8[8];
        uint64_t len = sizeof utf8;
        // len goes in as the buffer size and comes back as the bytes written: 1 for 'A' and 3 for
        // the CJK character.
        QCOMPARE(QtUTF16toUTF8(mixed, 0, utf8, &len), 0);
        QCOMPARE(QByteArray(utf8, static_cast<int>(len)), QByteArray("A\xE4\xB8\xAD"));
        len = 3;
        // With room for only 3 of those 4 bytes the call fails with 1.
        QCOMPARE(QtUTF16toUTF8(mixed, 0, utf8, &len), 1);

        // The leading :: picks the global-namespace min, not std::min.
        QCOMPARE(::min(3, -2), -2);
        QCOMPARE(::min(5, 5), 5);
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, since nothing here needs widgets.
QTEST_GUILESS_MAIN(TestCommonFunction)
#include "TestCommonFunction.moc"
