// The platform shims: library loading, bounded text helpers, token-information
// conversion and the desktop language.
#include "PlatformApi.h"

#include <QFile>
#include <QTemporaryFile>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <unistd.h>

class TestPlatformApi : public QObject
{
    Q_OBJECT

private slots:
    void libraryShims()
    {
        // A null handle makes FreeLibrary return 1, the same value as a successful free, and
        // GetProcAddress return null.
        QCOMPARE(FreeLibrary(nullptr), 1);
        QVERIFY(GetProcAddress(nullptr, "x") == nullptr);
        // Loading by soname finds an existing symbol and returns null for an unknown one.
        HMODULE libc = LoadLibrary("libc.so.6");
        QVERIFY(libc != nullptr);
        QVERIFY(GetProcAddress(libc, "strlen") != nullptr);
        QVERIFY(GetProcAddress(libc, "no_such_symbol_here") == nullptr);
        QCOMPARE(FreeLibrary(libc), 1);
    }

    void processAndErrorShims()
    {
        QCOMPARE(GetCurrentProcessId(), static_cast<int64_t>(getpid()));
        // The thread id is pthread_self's value cast to long.
        QCOMPARE(GetCurrentThreadId(), static_cast<long>(pthread_self()));
        // SetLastError and GetLastError map onto errno.
        SetLastError(EPIPE);
        QCOMPARE(errno, EPIPE);
        QCOMPARE(GetLastError(), EPIPE);
        QElapsedTimer timer;
        timer.start();
        // The argument is in milliseconds, so at least 30 ms must pass.
        Sleep(30);
        QVERIFY(timer.elapsed() >= 30);
    }

    void moduleFileName()
    {
        char buffer[4096];
        const QByteArray exe = QFile::symLinkTarget("/proc/self/exe").toUtf8();
        const QByteArray dir = exe.left(exe.lastIndexOf('/'));
        // Expected is the parent of the executable's directory with a trailing slash: the
        // executable /opt/app/bin/tst gives the directory /opt/app/bin and the expected path
        // /opt/app/.
        const QByteArray expected = dir.left(dir.lastIndexOf('/') + 1);
        QCOMPARE(GetModuleFileName(nullptr, buffer, sizeof buffer),
                 static_cast<DWORD>(expected.size()));
        QCOMPARE(QByteArray(buffer), expected);
        // Too small for the program's path: nothing is written.
        memset(buffer, 'x', sizeof buffer);
        // A capacity of 4 is too short for that path: the call returns 0 and leaves the first byte
        // untouched.
        QCOMPARE(GetModuleFileName(nullptr, buffer, 4), static_cast<DWORD>(0));
        QCOMPARE(buffer[0], 'x');
    }

    void boundedCopyAndAppend_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("appended");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QByteArray>("expected");
        // Capacity counts the terminating NUL, so 5 holds four characters: ab plus cd fits
        // exactly, cdef is cut to abcd, and e after abcd is dropped.
        QTest::newRow("fits") << QByteArray("ab") << QByteArray("cd") << 8 << QByteArray("abcd");
        QTest::newRow("exactly") << QByteArray("ab") << QByteArray("cd") << 5 << QByteArray("abcd");
        QTest::newRow("cut") << QByteArray("ab") << QByteArray("cdef") << 5 << QByteArray("abcd");
        QTest::newRow("full already")
            << QByteArray("abcd") << QByteArray("e") << 5 << QByteArray("abcd");
    }
    void boundedCopyAndAppend()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, appended);
        QFETCH(int, capacity);
        QFETCH(QByteArray, expected);
        char buffer[16];
        // Filling with '#' first shows any write beyond the capacity.
        memset(buffer, '#', sizeof buffer);
        lstrcpy(buffer, static_cast<size_t>(capacity), start.constData());
        lstrcat(buffer, static_cast<size_t>(capacity), appended.constData());
        QCOMPARE(QByteArray(buffer), expected);
        QCOMPARE(lstrlen(buffer), static_cast<size_t>(expected.size()));
        for (size_t i = static_cast<size_t>(capacity); i < sizeof buffer; ++i)
            QCOMPARE(buffer[i], '#'); // nothing beyond the capacity
        QCOMPARE(lstrcmp(buffer, expected.constData()), 0);

        char small[4];
        // Four bytes hold three characters and the NUL, so toolong becomes too.
        lstrcpy(small, sizeof small, "toolong");
        QCOMPARE(QByteArray(small), QByteArray("too"));
    }

    void caseConversion()
    {
        char text[] = "AbC-xYz_09";
        // Both calls work in place on the same array and leave characters other than letters
        // unchanged.
        QCOMPARE(QByteArray(_strlwr(text)), QByteArray("abc-xyz_09"));
        QCOMPARE(QByteArray(_strupr(text)), QByteArray("ABC-XYZ_09"));
    }

    void tokenInfoRoundTrip()
    {
        TokenInfo32 in;
        memset(&in, 0, sizeof in);
        memcpy(in.label, "LABEL", 5);
        memcpy(in.serialNumber, "0123456789ABCDEF", 16);
        in.flags = 0x80000;
        in.ulMaxPinLen = 16;
        // 0xFFFFFFFF, the largest 32-bit value, must widen to 64 bits unchanged.
        in.ulFreePrivateMemory = 0xFFFFFFFFu;
        in.hardwareVersion = {1, 2};
        in.firmwareVersion = {3, 4};
        memcpy(in.utcTime, "2024010112000000", 16);

        TokenInfo64 wide;
        // Filling with 0xAA keeps leftover bytes from passing as converted values.
        memset(&wide, 0xAA, sizeof wide);
        QCOMPARE(tokenInfoConvert32to64(&in, &wide), 0);
        QCOMPARE(wide.flags, static_cast<uint64_t>(0x80000));
        QCOMPARE(wide.ulFreePrivateMemory, static_cast<uint64_t>(0xFFFFFFFFu));
        QCOMPARE(memcmp(wide.serialNumber, in.serialNumber, 16), 0);
        QCOMPARE(wide.firmwareVersion.minor, static_cast<uint8_t>(4));

        TokenInfo32 back;
        memset(&back, 0, sizeof back);
        QCOMPARE(tokenInfoConvert64to32(&wide, &back), 0);
        // Both structures were zeroed first, so padding compares equal and the whole round trip
        // must give back every byte.
        QCOMPARE(memcmp(&back, &in, sizeof in), 0);
    }

    void osVersionStaysInItsBuffer()
    {
        QCOMPARE(getOSversion_Linux(nullptr, 10), 0);
        char buffer[8];
        memset(buffer, '#', sizeof buffer);
        // The buffer starts as a, b, backslash and NUL, and the '#' bytes after it show any write
        // past the given size of 6.
        snprintf(buffer, 4, "ab\\");
        QCOMPARE(getOSversion_Linux(buffer, 6), 1);
        QCOMPARE(QByteArray(buffer, 2), QByteArray("ab"));
        QCOMPARE(buffer[2], '\0'); // the backslash became a NUL
        QCOMPARE(buffer[6], '#');
        QCOMPARE(buffer[7], '#');
    }

    void desktopLanguage_data()
    {
        // The function chooses a .qm name from the last line of /tmp/.language, with 1033.qm when
        // there is no file or the language is not a known Chinese one.
        QTest::addColumn<QByteArray>("content"); // "<none>": no file
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no file") << QByteArray("<none>") << QByteArray("1033.qm");
        QTest::newRow("Simplified Chinese") << QByteArray("zh_CN.UTF-8\n") << QByteArray("2052.qm");
        QTest::newRow("Traditional Chinese") << QByteArray("zh_TW\n") << QByteArray("1028.qm");
        QTest::newRow("English") << QByteArray("en_US.UTF-8\n") << QByteArray("1033.qm");
        QTest::newRow("last line counts") << QByteArray("zh_CN\nen_US\n") << QByteArray("1033.qm");
        QTest::newRow("other") << QByteArray("de_DE\n") << QByteArray("1033.qm");
    }
    void desktopLanguage()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        const QString path = "/tmp/.language";
        QByteArray saved;
        // The path is shared with the real desktop, so any existing file is saved here and written
        // back afterwards.
        const bool existed = QFile::exists(path);
        if (existed)
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            saved = f.readAll();
        }
        QFile::remove(path);
        if (content != "<none>")
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        char name[8];
        // Expected plus a NUL is eight bytes, seven for 1033.qm and one terminator, so every 'x'
        // byte must be overwritten.
        memset(name, 'x', sizeof name);
        const int rv = GetOSLanguage(name);
        // The file is restored before the checks, because a failed QCOMPARE returns early and
        // would otherwise leave the test file in place.
        QFile::remove(path);
        if (existed)
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(saved);
        }
        QCOMPARE(rv, 0);
        QCOMPARE(QByteArray(name, 8), expected + '\0');
    }
};

QTEST_GUILESS_MAIN(TestPlatformApi)
#include "TestPlatformApi.moc"
