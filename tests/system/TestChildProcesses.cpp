// How the whole-program tests find running programs: a process counts once
// per start, also while a fork of it has not yet run another program.
#include "ChildProcesses.h"

#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <sys/prctl.h>
#include <vector>

class TestChildProcesses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void runningCountsStarts_data();
    void runningCountsStarts();

private:
    QTemporaryDir m_dir;
    QString m_shell; // a copy of the shell: no other process runs it
    std::vector<std::unique_ptr<QProcess>> m_started;
};

void TestChildProcesses::initTestCase()
{
    // The forks that outlive their shell come back here to be ended.
    QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    QVERIFY(m_dir.isValid());
    m_shell = m_dir.filePath("sh");
    QVERIFY(QFile::copy("/bin/sh", m_shell));
    QVERIFY(QFile::setPermissions(m_shell, QFile::ReadOwner | QFile::ExeOwner));
}

void TestChildProcesses::cleanup()
{
    for (auto& p : m_started)
    {
        p->kill();
        p->waitForFinished();
    }
    m_started.clear();
    ChildProcesses::endAllBut({});
}

void TestChildProcesses::runningCountsStarts_data()
{
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("forksEach");
    QTest::newRow("one start") << 1 << 0;
    QTest::newRow("one start with a fork") << 1 << 1;
    QTest::newRow("one start with two forks") << 1 << 2;
    QTest::newRow("two starts") << 2 << 0;
    QTest::newRow("two starts with a fork each") << 2 << 1;
}

void TestChildProcesses::runningCountsStarts()
{
    QFETCH(int, starts);
    QFETCH(int, forksEach);
    QList<qint64> expected;
    QStringList ready;
    for (int s = 0; s < starts; ++s)
    {
        // Each "( ... ) &" is a fork of the shell that runs no other program
        // while it waits; ": >file" tells that it exists. The trailing ":"
        // keeps the shell from replacing itself with the last command.
        QString script;
        for (int f = 0; f < forksEach; ++f)
        {
            const QString file = m_dir.filePath(
                QString("ready-%1-%2-%3").arg(QTest::currentDataTag()).arg(s).arg(f));
            script += QString("( : >'%1'; sleep 60; : ) & ").arg(file);
            ready << file;
        }
        script += "sleep 60; :";
        auto p = std::make_unique<QProcess>();
        p->start(m_shell, {"-c", script});
        QVERIFY(p->waitForStarted());
        expected << p->processId();
        m_started.push_back(std::move(p));
    }
    for (const QString& file : ready)
        QTRY_VERIFY(QFile::exists(file));

    QList<qint64> found = ChildProcesses::running(m_shell);
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(found, expected);
}

QTEST_GUILESS_MAIN(TestChildProcesses)
#include "TestChildProcesses.moc"
