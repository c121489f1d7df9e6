// The daemon's own decisions that do not need a USB bus or a token kernel:
// counting running key managers, checking slot numbers before narrowing,
// the never-negative key count and the launch script's place.
#include "ZVBrand.h"
#include "ZVUKeyDaemon.h"

#include <QtTest>

#include <thread>
#include <vector>

class TestZVUKeyDaemon : public QObject
{
    Q_OBJECT

private slots:
    void countRunningProcesses_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("count");
        // Each non-blank line of the output counts as one running process.
        QTest::newRow("nothing") << QByteArray() << 0;
        QTest::newRow("one pid") << QByteArray("4711\n") << 1;
        QTest::newRow("crlf then lf") << QByteArray("4711\r\n4712\n") << 2;
        QTest::newRow("no final newline") << QByteArray("4711\n4712") << 2;
        QTest::newRow("blank lines only") << QByteArray("\n  \r\n\t\n") << 0;
        // The explicit length 11 keeps the embedded NUL and "4712\n" in the array; only text
        // before the NUL is counted, so the result is 1.
        QTest::newRow("text after NUL ignored") << QByteArray("4711\n\0"
                                                              "4712\n",
                                                              11)
                                                << 1;
    }
    void countRunningProcesses()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, count);
        QCOMPARE(::countRunningProcesses(output), count);
    }

    void checkedSlotNumber_data()
    {
        QTest::addColumn<quint64>("kernelSlot");
        QTest::addColumn<quint64>("result");
        QTest::addColumn<int>("slot");
        QTest::newRow("0") << quint64(0) << quint64(0) << 0;
        QTest::newRow("3") << quint64(3) << quint64(0) << 3;
        // Slots 0 to 3 succeed with result 0; 4 is the first value rejected.
        QTest::newRow("4") << quint64(4) << quint64(0x10000007) << -1;
        // Narrowed to int these would name slot 0 or -1.
        QTest::newRow("2^32") << quint64(0x100000000ULL) << quint64(0x10000007) << -1;
        // Narrowed to int this would become 2, a valid slot, so the range check must be made on
        // the full 64-bit value.
        QTest::newRow("2^32+2") << quint64(0x100000002ULL) << quint64(0x10000007) << -1;
        QTest::newRow("all bits") << ~quint64(0) << quint64(0x10000007) << -1;
    }
    void checkedSlotNumber()
    {
        QFETCH(quint64, kernelSlot);
        QFETCH(quint64, result);
        QFETCH(int, slot);
        // Preset to -1, so a rejected row passes whether the function leaves out alone or writes
        // -1.
        int out = -1;
        QCOMPARE(quint64(::checkedSlotNumber(kernelSlot, &out)), result);
        QCOMPARE(out, slot);
    }

    void devCountNeverWraps()
    {
        g_dwDevCount = 0;
        // At zero the call returns 0 and the count stays 0 rather than wrapping to 2^64-1.
        QCOMPARE(decrementDevCountIfAboveZero(), uint64_t(0));
        QCOMPARE(g_dwDevCount.load(), uint64_t(0));

        // More removals than keys, all at once: the count ends at 0.
        g_dwDevCount = 50;
        std::vector<std::thread> threads;
        // Eight threads make 8000 decrements against a count of 50. A check that is not atomic
        // with its decrement could pass zero and wrap.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back(
                []
                {
                    for (int i = 0; i < 1000; ++i)
                        decrementDevCountIfAboveZero();
                });
        for (auto& t : threads)
            t.join();
        QCOMPARE(g_dwDevCount.load(), uint64_t(0));
    }

    void scriptBesideKeyManager()
    {
        // The expected path joins the literals directly, so ZV_BIN_DIR must carry its own trailing
        // separator.
        QCOMPARE(managerToolScriptPath(), QStringLiteral(ZV_BIN_DIR "runukey.sh"));
    }
};

QTEST_GUILESS_MAIN(TestZVUKeyDaemon)
#include "TestZVUKeyDaemon.moc"
