// Translated texts that the key manager fills with printf: the rule that a
// format's conversions must be a type-correct prefix of the arguments, and
// every shipped translation checked against every caller's arguments.
#include "MessageFormat.h"

#include <QDir>
#include <QTranslator>
#include <QtTest>

#include <vector>

namespace
{

using Args = std::vector<FormatArg>;
constexpr FormatArg S = FormatArg::String;
constexpr FormatArg I = FormatArg::Int;
constexpr FormatArg U = FormatArg::U64;

// Every language key used as a printf format, with the arguments each of its
// callers passes (one list per call site that differs).
struct FormatKey
{
    const char* context;
    const char* key;
    std::vector<Args> callers;
};

const std::vector<FormatKey>& formatKeys()
{
    static const std::vector<FormatKey> keys{
        // Status bar of a selected key: serial number, remaining tries.
        {"QObject", "Enum_FoundDev", {{S, U}}},
        {"QObject", "Pin_Not_Initialized", {{S, U}}},
        {"QObject", "Pin_Locked_Notice", {{S, U}}},
        // The status bar passes serial and tries, the signature test the
        // serial alone.
        {"QObject", "DEV_Not_Have_Cert", {{S, U}, {S}}},
        // Validity of a selected certificate: start and end year, month, day.
        {"QObject", "Validate_Of_The_Certificate", {{I, I, I, I, I, I}}},
        // After a PIN change or set: the PIN record's count.
        {"QObject", "ChangePin_Success", {{I}}},
        // Second format confirmation: the serial number.
        {"QObject", "Format_Prompt_Two", {{S}}},
        // System check, one row per key: its remaining tries.
        {"QDialog", "Password remaining retry attempts", {{U}}},
    };
    return keys;
}

QStringList stagedQmFiles()
{
    const QDir dir(qEnvironmentVariable("ZV_STAGE_DIR") + "/Languages");
    QStringList files;
    for (const QString& f : dir.entryList({"*.qm"}, QDir::Files, QDir::Name))
        files << dir.filePath(f);
    return files;
}

} // namespace

class TestMessageFormats : public QObject
{
    Q_OBJECT

private slots:
    void rule_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QVector<int>>("args");
        QTest::addColumn<bool>("fits");
        const auto v = [](std::initializer_list<FormatArg> a)
        {
            QVector<int> out;
            for (FormatArg f : a)
                out << int(f);
            return out;
        };
        QTest::newRow("no conversion") << QByteArray("plain") << v({S, U}) << true;
        QTest::newRow("exact") << QByteArray("%s: %lu") << v({S, U}) << true;
        QTest::newRow("prefix") << QByteArray("key %s") << v({S, U}) << true;
        QTest::newRow("percent sign") << QByteArray("100%% %s") << v({S}) << true;
        QTest::newRow("flags width precision")
            << QByteArray("%-10.4s %08lx %+5d") << v({S, U, I}) << true;
        QTest::newRow("star width takes an int") << QByteArray("%*d") << v({I, I}) << true;
        QTest::newRow("star width without the int") << QByteArray("%*s") << v({S}) << false;
        QTest::newRow("u64 as %d") << QByteArray("%s %d") << v({S, U}) << false;
        QTest::newRow("u64 as %u") << QByteArray("%s %u") << v({S, U}) << false;
        QTest::newRow("u64 as %llu") << QByteArray("%s %llu") << v({S, U}) << false;
        QTest::newRow("int as %lu") << QByteArray("%lu") << v({I}) << false;
        QTest::newRow("int as %s") << QByteArray("%s") << v({I}) << false;
        QTest::newRow("string as %d") << QByteArray("%d") << v({S}) << false;
        QTest::newRow("one conversion too many") << QByteArray("%s %lu %d") << v({S, U}) << false;
        QTest::newRow("second caller has one") << QByteArray("%s %lu") << v({S}) << false;
        QTest::newRow("positional") << QByteArray("%2$lu %1$s") << v({S, U}) << false;
        QTest::newRow("%n") << QByteArray("%s%n") << v({S, I}) << false;
        QTest::newRow("floating point") << QByteArray("%f") << v({I}) << false;
        QTest::newRow("pointer") << QByteArray("%p") << v({S}) << false;
        QTest::newRow("short") << QByteArray("%hd") << v({I}) << false;
        QTest::newRow("size_t") << QByteArray("%zu") << v({U}) << false;
        QTest::newRow("cut at the end") << QByteArray("tries %") << v({I}) << false;
        QTest::newRow("cut after length") << QByteArray("%l") << v({U}) << false;
        QTest::newRow("hex u64") << QByteArray("%lX") << v({U}) << true;
        QTest::newRow("char from int") << QByteArray("%c") << v({I}) << true;
    }
    void rule()
    {
        QFETCH(QByteArray, format);
        QFETCH(QVector<int>, args);
        QFETCH(bool, fits);
        std::vector<FormatArg> kinds;
        for (int a : args)
            kinds.push_back(FormatArg(a));
        QCOMPARE(formatFitsArguments(format.constData(), kinds.data(), kinds.size()), fits);
    }

    // A translation that does not fit is shown as it is, never printed.
    void formatTranslatedFallsBack()
    {
        QCOMPARE(formatTranslated(QStringLiteral("SN %s, %lu left"), "12AB", uint64_t(5)),
                 QStringLiteral("SN 12AB, 5 left"));
        QCOMPARE(formatTranslated(QStringLiteral("SN %s, %d left"), "12AB", uint64_t(5)),
                 QStringLiteral("SN %s, %d left"));
        QCOMPARE(formatTranslated(QString::fromUtf8("序列号 %s"), "钥匙"),
                 QString::fromUtf8("序列号 钥匙"));
        QCOMPARE(formatTranslated(QStringLiteral("%d%%"), 50), QStringLiteral("50%"));
    }

    void shippedTranslations_data()
    {
        QTest::addColumn<QString>("file");
        const QStringList files = stagedQmFiles();
        QVERIFY2(files.size() >= 3, "no translations staged");
        for (const QString& f : files)
            QTest::newRow(qPrintable(QFileInfo(f).fileName())) << f;
    }
    void shippedTranslations()
    {
        QFETCH(QString, file);
        QTranslator translator;
        QVERIFY(translator.load(file));
        for (const FormatKey& k : formatKeys())
        {
            const QString text = translator.translate(k.context, k.key);
            // An untranslated key is shown as the key itself, which has no
            // conversion; every key used as a format is translated.
            QVERIFY2(!text.isEmpty(), qPrintable(QString("%1 lacks %2").arg(file, k.key)));
            const QByteArray utf8 = text.toUtf8();
            for (const Args& caller : k.callers)
                QVERIFY2(formatFitsArguments(utf8.constData(), caller.data(), caller.size()),
                         qPrintable(QString("%1: %2 = \"%3\"").arg(file, k.key, text)));
        }
    }
};

QTEST_GUILESS_MAIN(TestMessageFormats)
#include "TestMessageFormats.moc"
