// The log: exact line layout, the two files, and the refusal to write anywhere
// but into a real directory of ours.
#include "LogDirGuard.h"
#include "ZVBrand.h"
#include "ZVLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Returns an empty array when the file cannot be opened, so a missing file and an empty one
// compare alike; refusedDirectory relies on this for both the target file and the log path.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

} // namespace

class TestZVLog : public QObject
{
    Q_OBJECT

    LogDirGuard m_guard;
    // Initialised after m_guard only because m_guard is declared first; swapping the two members
    // would read dir() from an unconstructed guard.
    const QString m_dir = m_guard.dir();

    QString logFile() const { return m_dir + "/zv_log.log"; }
    QString daemonFile() const { return m_dir + "/zvdaemon_log.log"; }
    void makeLogDir() { QVERIFY(m_guard.create()); }

private slots:
    // Qt Test calls init before every test function, so each case begins from a cleared guard, and
    // a case that needs the directory must call makeLogDir itself.
    void init() { m_guard.clear(); }

    // ZV_BRAND_CODE is pasted into the literal at compile time, so this pins the log directory for
    // the current brand.
    void directoryIsDerivedFromTheBrand() { QCOMPARE(m_dir, QString("/tmp/qozv" ZV_BRAND_CODE)); }

    void lineLayout()
    {
        makeLogDir();
        // The one-second margins on both sides absorb a clock tick between reading the time and
        // writing the line.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        // WriteLog must hand errno back as the caller set it; EDOM is just a value that nothing in
        // the write path is likely to set.
        errno = EDOM;
        ZVLog::WriteLog(0x1000, "TestSource", 42, "value %d %s", 7, "x");
        QCOMPARE(errno, EDOM);
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        const QString text = QString::fromUtf8(LogDirGuard::ownLines(logFile()));
        // Anchored at both ends, so own lines must hold exactly this one line: stamp,
        // source(line), process id, thread id (which may print negative), then the formatted body
        // and a single newline.
        QRegularExpression re("^(\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}) TestSource\\(42\\): "
                              "Process\\((\\d+)\\)_Thread\\((-?\\d+)\\)-->value 7 x\\n$");
        QRegularExpressionMatch m = re.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        const QDateTime stamp = QDateTime::fromString(m.captured(1), "yyyy/MM/dd HH:mm:ss");
        QVERIFY(stamp.isValid());
        // The stamp has whole seconds only, so before is cut back to the start of its second;
        // otherwise a write in that same second could compare as earlier.
        QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);
        QCOMPARE(m.captured(2).toLong(), static_cast<long>(getpid()));
        QCOMPARE(m.captured(3).toLong(), static_cast<long>(pthread_self()));

        struct stat st;
        QVERIFY(stat(QFile::encodeName(logFile()).constData(), &st) == 0);
        // The log file must be created readable and writable by its owner only.
        QCOMPARE(st.st_mode & 0777, static_cast<mode_t>(0600));
    }

    void levelsFilesAndNewlines()
    {
        makeLogDir();
        ZVLog::WriteLog(0x1000, "S", 1, "same");
        ZVLog::WriteLog(0x4000, "S", 1, "same");
        // The message's own newline is kept and the log adds one more, which produces the empty
        // line counted below.
        ZVLog::WriteLog(0xF000, "S", 2, "ends in newline\n");
        ZVLog::DaemonWriteLog(0x2000, "D", 3, "daemon %s", "line");

        const QList<QByteArray> lines = LogDirGuard::ownLines(logFile()).split('\n');
        QCOMPARE(lines.size(), 5); // three lines, the empty one, the final split
        // Compared from " S(" on, so the differing timestamps are skipped and only the level is
        // under test; levels 0x1000 and 0x4000 must give identical text.
        QCOMPARE(lines[0].mid(lines[0].indexOf(" S(")), lines[1].mid(lines[1].indexOf(" S(")));
        QVERIFY(lines[0].endsWith("-->same"));
        QVERIFY(lines[2].endsWith("-->ends in newline"));
        QCOMPARE(lines[3], QByteArray());
        // DaemonWriteLog writes only to the daemon file: one line there, and nothing of it in
        // zv_log.log.
        const QByteArray daemon = LogDirGuard::ownLines(daemonFile());
        QVERIFY(daemon.endsWith("-->daemon line\n"));
        QCOMPARE(daemon.count('\n'), 1);
        QVERIFY(!readAll(logFile()).contains("daemon line"));
    }

    void longLineIsWrittenWhole()
    {
        makeLogDir();
        // 200000 bytes is far beyond any usual fixed line buffer; the whole body, between its
        // angle brackets, must reach the file uncut.
        const QByteArray big(200000, 'q');
        ZVLog::WriteLog(0x1000, "S", 1, "<%s>", big.constData());
        QVERIFY(LogDirGuard::ownLines(logFile()).endsWith("-->" + ('<' + big + '>') + '\n'));
    }

    void threadsDoNotTearLines()
    {
        makeLogDir();
        // Each thread writes 100 lines of 3000 copies of its own letter; a line interleaved with
        // another thread's shows as a wrong width or a mixed letter.
        const int threads = 8, perThread = 100, width = 3000;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
        {
            workers.emplace_back(
                [=]
                {
                    const std::string body(width, static_cast<char>('a' + t));
                    for (int i = 0; i < perThread; ++i)
                        ZVLog::WriteLog(0x1000, "T", t, "%s", body.c_str());
                });
        }
        for (std::thread& w : workers)
            w.join();
        QList<QByteArray> lines = LogDirGuard::ownLines(logFile()).split('\n');
        // The split after the final newline leaves one empty element; removing it leaves exactly 8
        // × 100 = 800 lines.
        QCOMPARE(lines.takeLast(), QByteArray());
        QCOMPARE(lines.size(), threads * perThread);
        for (const QByteArray& line : lines)
        {
            const int at = line.indexOf("-->");
            QVERIFY(at > 0);
            const QByteArray body = line.mid(at + 3);
            QCOMPARE(body.size(), width);
            QCOMPARE(body.count(body[0]), width);
        }
    }

    void refusedDirectory_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("symlink to a directory of ours") << "symlink";
        QTest::newRow("regular file") << "file";
        QTest::newRow("owned by another user") << "foreign";
        QTest::newRow("log file is a symlink") << "filelink";
    }
    void refusedDirectory()
    {
        QFETCH(QString, kind);
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString target = elsewhere.path() + "/target.log";
        // m_dir becomes a symlink to a directory the test owns; the log must not follow it even
        // though the target would be acceptable.
        if (kind == "symlink")
            QVERIFY(symlink(QFile::encodeName(elsewhere.path()).constData(),
                            QFile::encodeName(m_dir).constData()) == 0);
        else if (kind == "file")
            QVERIFY(QFile(m_dir).open(QIODevice::WriteOnly));
        else if (kind == "foreign")
        {
            makeLogDir();
            // Only root may give it away, and in a user namespace (the tests
            // run by another user) not even root: only our own uid is mapped.
            if (chown(QFile::encodeName(m_dir).constData(), 65534, 65534) != 0)
                QSKIP(qPrintable(QString("cannot give the directory to another user: %1")
                                     .arg(QString::fromLocal8Bit(strerror(errno)))));
        }
        else if (kind == "filelink")
        {
            makeLogDir();
            // An empty file elsewhere, with the log file name symlinked to it; writing through the
            // link would fill target.
            QVERIFY(QFile(target).open(QIODevice::WriteOnly));
            QVERIFY(symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(logFile()).constData()) == 0);
        }

        // The refusal is silent: no log line, and errno unchanged across both calls.
        errno = ERANGE;
        ZVLog::WriteLog(0x4000, "S", 1, "must not appear");
        ZVLog::DaemonWriteLog(0x4000, "S", 1, "must not appear");
        QCOMPARE(errno, ERANGE);

        if (kind == "missing")
            QVERIFY(!LogDirGuard::exists(m_dir)); // never created
        if (kind == "file")
            QCOMPARE(readAll(m_dir), QByteArray());
        // At most target.log may exist there; a second file would mean a log was created through
        // the symlinked directory.
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::Files).size() <= 1);
        QCOMPARE(readAll(target), QByteArray());
        if (kind == "foreign")
        {
            // The directory exists but belongs to uid 65534, so neither log file may be created
            // inside it.
            QVERIFY(!LogDirGuard::exists(logFile()));
            QVERIFY(!LogDirGuard::exists(daemonFile()));
        }
    }
};

// Builds a QCoreApplication-based main for this class; the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestZVLog)
#include "TestZVLog.moc"
