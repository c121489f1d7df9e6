// The loaders of the maker's libraries: every name bound from the staged
// stand-ins, the failure rules for missing files and exports, the token
// kernel's role and initialisation answer, and pointers that stay out of the
// program's dynamic symbol table.
#include "LogDirGuard.h"
#include "ZVBrand.h"
#include "ZVSoftAlgExp_fundef.h"
#include "ZVTokenExp_fundef.h"
#include "ZVUIExtend_fundef.h"
#include "ZVUtil_fundef.h"

#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// Runs f with standard output going to a file and returns what it printed.
template <typename F> QByteArray captureStdout(F f)
{
    // If the temporary file cannot be opened, the literal text returned here matches none of the
    // expected prefixes, so the calling check fails instead of output going nowhere.
    QTemporaryFile capture;
    if (!capture.open())
        return "capture failed";
    // Flushing first sends text already buffered by earlier code to the real standard output
    // rather than into the capture.
    fflush(stdout);
    // The duplicate keeps the original descriptor alive so that standard output can be put back
    // once f has run.
    const int saved = dup(STDOUT_FILENO);
    dup2(capture.handle(), STDOUT_FILENO);
    f();
    // Without this flush, text that f printed through stdio could still sit in the buffer and
    // reach the real output after the restore.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // The redirected descriptor shares the file offset with the temporary file, so the writes left
    // the offset at the end; reading needs it back at the start.
    capture.seek(0);
    return capture.readAll();
}

// The names each stand-in must export, from the same lists the loaders bind.
#define ZV_EXPORT_NAME(exportName, pointerName, required, type) #exportName,
// Each entry of the export list expands to its export name as a string literal, so these arrays
// follow the same lists the loaders bind from.
const char* const kUtilNames[] = {ZV_UTIL_EXPORTS(ZV_EXPORT_NAME)};
const char* const kTokenNames[] = {ZV_TOKEN_KERNEL_EXPORTS(ZV_EXPORT_NAME)};
const char* const kUIExtendNames[] = {ZV_UI_EXTEND_EXPORTS(ZV_EXPORT_NAME)};
#undef ZV_EXPORT_NAME

// Expanded inside a function that declares a local bound, this adds one for each pointer of the
// list that is currently non-null.
#define ZV_COUNT_BOUND(exportName, pointerName, required, type)                                    \
    bound += pointerName != nullptr ? 1 : 0;
// The loader tests compare this count with the list's size, for example 18 after a successful util
// load.
int boundUtil()
{
    int bound = 0;
    ZV_UTIL_EXPORTS(ZV_COUNT_BOUND)
    return bound;
}
int boundToken()
{
    int bound = 0;
    ZV_TOKEN_KERNEL_EXPORTS(ZV_COUNT_BOUND)
    return bound;
}
int boundUIExtend()
{
    int bound = 0;
    ZV_UI_EXTEND_EXPORTS(ZV_COUNT_BOUND)
    return bound;
}
int boundSoftAlg()
{
    int bound = 0;
    ZV_SOFT_ALG_EXPORTS(ZV_COUNT_BOUND)
    return bound;
}
#undef ZV_COUNT_BOUND

// dlopen and dlclose are reference counted, so when a loader already holds the same file, closing
// it here leaves it mapped and the returned pointer stays usable.
template <typename T> T* symbolIn(const char* library, const char* name)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    T* symbol = handle ? static_cast<T*>(dlsym(handle, name)) : nullptr;
    if (handle)
        dlclose(handle);
    return symbol;
}

} // namespace

class TestLoaders : public QObject
{
    Q_OBJECT

private slots:
    void standInsExportEveryBoundName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("names");
        // Turns a C array into a QStringList; the callers compute count as the array size divided
        // by the element size.
        auto list = [](const char* const* names, size_t count)
        {
            QStringList out;
            for (size_t i = 0; i < count; ++i)
                out << names[i];
            return out;
        };
        QTest::newRow("util") << ZV_UTIL_LIBRARY_FILE
                              << list(kUtilNames, sizeof kUtilNames / sizeof *kUtilNames);
        QTest::newRow("token kernel")
            << ZV_TOKEN_KERNEL_LIBRARY_FILE
            << list(kTokenNames, sizeof kTokenNames / sizeof *kTokenNames);
        QTest::newRow("UI extension")
            << ZV_UI_EXTEND_LIBRARY_FILE
            << list(kUIExtendNames, sizeof kUIExtendNames / sizeof *kUIExtendNames);
    }
    void standInsExportEveryBoundName()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, names);
        // The directory and file name are joined with no separator in between, so ZV_LIBRARY_DIR
        // has to end with a slash.
        const QByteArray path = QByteArray(ZV_LIBRARY_DIR) + file.toUtf8();
        void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(handle, dlerror());
        // Each name is checked separately, and the failure message names the export that is
        // missing.
        for (const QString& name : names)
            QVERIFY2(dlsym(handle, name.toUtf8().constData()), qPrintable(name));
        dlclose(handle);
    }

    void loadersBindTheStagedStandIns()
    {
        QCOMPARE(LoadZVUtilLib(), static_cast<unsigned short>(1));
        QCOMPARE(boundUtil(), 18);
        // The argument 2 is the role that the initialisation rows below call the key manager.
        QCOMPARE(LoadZVTokenLib(2), static_cast<unsigned short>(1));
        QCOMPARE(boundToken(), 103);
        QCOMPARE(LoadZVUIExtendLib(), static_cast<unsigned short>(1));
        QCOMPARE(boundUIExtend(), 26);
        // The staged util library really answers through the bound pointers.
        char value[260] = {0};
        // len goes in as the buffer's capacity of 260 bytes.
        uint64_t len = sizeof value;
        // With an empty default, a non-empty value shows that the call reached the staged library
        // and read the key from ZV_CONFIG_FILE.
        QCOMPARE(ZVUtil_GetIniStringA("ZVTokenInfo", "CSPName", "", value, &len, ZV_CONFIG_FILE),
                 static_cast<ZV_RV>(0));
        QCOMPARE(QByteArray(value), QByteArray("Zelvan Base CSP v1.0"));
    }

    void loadingTwiceRebindsTheSamePointers()
    {
        QCOMPARE(LoadZVUtilLib(), static_cast<unsigned short>(1));
        // The second load must leave this pointer at the same address and keep all 18 pointers
        // bound.
        const void* first = reinterpret_cast<void*>(ZVUtil_GetIniUIntA);
        QCOMPARE(LoadZVUtilLib(), static_cast<unsigned short>(1));
        QCOMPARE(reinterpret_cast<void*>(ZVUtil_GetIniUIntA), first);
        QCOMPARE(boundUtil(), 18);
    }

    void pointersStayOutOfTheDynamicSymbolTable()
    {
        // Loading binds the token pointers, so each name below refers to a live variable.
        QCOMPARE(LoadZVTokenLib(2), static_cast<unsigned short>(1));
        // This binary exports its globals (ENABLE_EXPORTS): the handle is
        // found, so the lookup would find an exported pointer too.
        QCOMPARE(dlsym(RTLD_DEFAULT, "g_hToken"), static_cast<void*>(&g_hToken));
        // The check only requires that the lookup not give the pointer variable's own address, so
        // a name that resolves to nothing or to another definition both pass.
        QVERIFY(dlsym(RTLD_DEFAULT, "InitZVToken") != static_cast<void*>(&InitZVToken));
        QVERIFY(dlsym(RTLD_DEFAULT, "ZVUtil_GetIniStringA") !=
                static_cast<void*>(&ZVUtil_GetIniStringA));
        QVERIFY(dlsym(RTLD_DEFAULT, "fn_ZVUIEx_InitCtx") != static_cast<void*>(&fn_ZVUIEx_InitCtx));
        QVERIFY(dlsym(RTLD_DEFAULT, "pfn_ZVToken_GetDeviceAttr") !=
                static_cast<void*>(&pfn_ZVToken_GetDeviceAttr));
        QVERIFY(dlsym(RTLD_DEFAULT, "fn_ZVCreateCipher") != static_cast<void*>(&fn_ZVCreateCipher));
    }

    void missingLibrary()
    {
        // The guard provides the log directory that the loader writes zv_log.log into.
        LogDirGuard logDir;
        QVERIFY(logDir.create());
        const char* missing = "/nonexistent/dir/libZVTokenKernel.so";
        // Starting at 1 means a 0 afterwards can only come from the loader.
        unsigned short result = 1;
        const QByteArray out = captureStdout([&] { result = LoadZVTokenLibFrom(missing, 1); });
        QCOMPARE(result, static_cast<unsigned short>(0));
        QVERIFY(g_hToken == nullptr);
        // Exactly one line on standard output: the fixed prefix, the path that failed, and a
        // single newline at the end.
        QVERIFY2(out.startsWith("+Debug LoadLibrary(): ") && out.contains(missing) &&
                     out.endsWith("\n") && out.count('\n') == 1,
                 out.constData());

        const QString log = logDir.dir() + "/zv_log.log";
        // The log must hold exactly one line, naming the token loader's source and ending with the
        // failure text.
        const QByteArray line = LogDirGuard::ownLines(log);
        QVERIFY2(line.contains(" ZVTokenExp_fundef(") &&
                     line.endsWith("-->LoadLibrary(szPath) Failed!\n") && line.count('\n') == 1,
                 line.constData());

        // The other loaders print the same line and log nothing of their own.
        QVERIFY(captureStdout([] { QCOMPARE(LoadZVUtilLibFrom("/nonexistent/u.so"), 0); })
                    .startsWith("+Debug LoadLibrary(): "));
        QVERIFY(captureStdout([] { QCOMPARE(LoadZVUIExtendLibFrom("/nonexistent/x.so"), 0); })
                    .startsWith("+Debug LoadLibrary(): "));
        QVERIFY(captureStdout([] { QCOMPARE(LoadZVSoftAlgLibFrom("/nonexistent/s.so"), 0); })
                    .startsWith("+Debug LoadLibrary(): "));
        // An unchanged log after the three other failed loads shows that they wrote nothing to it.
        QCOMPARE(LogDirGuard::ownLines(log), line);
    }

    void initZVTokenGetsTheRoleAndDecides_data()
    {
        QTest::addColumn<quint64>("role");
        QTest::addColumn<quint64>("answer");
        QTest::addColumn<int>("loaded");
        QTest::newRow("daemon, ready") << quint64(1) << quint64(0) << 1;
        QTest::newRow("key manager, ready") << quint64(2) << quint64(0) << 1;
        QTest::newRow("key manager, failure") << quint64(2) << quint64(0x10000001) << 0;
        QTest::newRow("daemon, any non-zero") << quint64(1) << quint64(1) << 0;
    }
    void initZVTokenGetsTheRoleAndDecides()
    {
        QFETCH(quint64, role);
        QFETCH(quint64, answer);
        QFETCH(int, loaded);
        // Hold the library so that the answer set here survives the loader's
        // own dlopen of the same file.
        void* hold = dlopen(ZV_TEST_TK_FULL, RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(hold, dlerror());
        *static_cast<ZV_RV*>(dlsym(hold, "zvtest_initAnswer")) = answer;
        int& calls = *static_cast<int*>(dlsym(hold, "zvtest_initCalls"));
        // The counter lives in the library and keeps growing across rows while the file stays
        // loaded, so only the difference is checked.
        const int callsBefore = calls;

        QCOMPARE(LoadZVTokenLibFrom(ZV_TEST_TK_FULL, role), static_cast<unsigned short>(loaded));
        // Each load calls the initialisation exactly once.
        QCOMPARE(calls, callsBefore + 1);
        QCOMPARE(*static_cast<uint64_t*>(dlsym(hold, "zvtest_lastRole")), role);
        QVERIFY(g_hToken != nullptr);                               // loaded either way
        *static_cast<ZV_RV*>(dlsym(hold, "zvtest_initAnswer")) = 0; // for later loads
        // This drops only the test's own reference; the loader still holds the library.
        dlclose(hold);
    }

    void optionalExportMayBeMissing()
    {
        QVERIFY(symbolIn<void>(ZV_TEST_TK_NO_SCSISVR, "ZVToken_SCSISvr") == nullptr);
        QCOMPARE(LoadZVTokenLibFrom(ZV_TEST_TK_NO_SCSISVR, 2), static_cast<unsigned short>(1));
        QVERIFY(ZVToken_SCSISvr == nullptr);
        // One below the full 103, for the single optional pointer left null.
        QCOMPARE(boundToken(), 102);
        // The loader still holds this file, so the counter read after symbolIn's dlclose is valid;
        // 1 shows that initialisation ran even with the optional name absent.
        QCOMPARE(*symbolIn<int>(ZV_TEST_TK_NO_SCSISVR, "zvtest_initCalls"), 1);
    }

    void missingRequiredExportFailsBeforeInit()
    {
        // A missing required export makes the loader return 0 before initialisation: the counter
        // stays 0 and no role is stored.
        QCOMPARE(LoadZVTokenLibFrom(ZV_TEST_TK_NO_GETPROGRAMID, 2), static_cast<unsigned short>(0));
        QVERIFY(g_hToken != nullptr); // the library stays loaded
        QVERIFY(ZVToken_GetProgramID == nullptr);
        QCOMPARE(*symbolIn<int>(ZV_TEST_TK_NO_GETPROGRAMID, "zvtest_initCalls"), 0);
        QVERIFY(*symbolIn<uint64_t>(ZV_TEST_TK_NO_GETPROGRAMID, "zvtest_lastRole") == 0);
    }

    void uiExtendNeedsItsContext()
    {
        QCOMPARE(LoadZVUIExtendLibFrom(ZV_TEST_UI_INIT_FAILS), static_cast<unsigned short>(0));
        QVERIFY(g_hModuleUIExtend != nullptr);
        // A failed load does not block a later load of the normal staged library.
        QCOMPARE(LoadZVUIExtendLib(), static_cast<unsigned short>(1));
    }

    void softAlgLoader()
    {
        QCOMPARE(LoadZVSoftAlgLibFrom(ZV_TEST_SOFTALG_FULL), static_cast<unsigned short>(1));
        // A full load binds all 12 soft-algorithm pointers, and freeing clears the handle.
        QCOMPARE(boundSoftAlg(), 12);
        FreeZVSoftAlgLib();
        QVERIFY(g_hSoftAlg == nullptr);

        // A later name missing: every name is still looked up, then 0.
        QCOMPARE(LoadZVSoftAlgLibFrom(ZV_TEST_SOFTALG_NO_CIPHER), static_cast<unsigned short>(0));
        // Only the missing name stays null, while names after it are still bound.
        QVERIFY(fn_ZVCreateCipher == nullptr);
        QVERIFY(fn_ZVCreateP7 != nullptr);
        FreeZVSoftAlgLib();

        // The first name missing: the loader stops at once.
        QCOMPARE(LoadZVSoftAlgLibFrom(ZV_TEST_SOFTALG_NO_DIGEST), static_cast<unsigned short>(0));
        // With the first name missing, later names such as fn_ZVCreateP7 are not bound.
        QVERIFY(fn_ZVCreateMessageDigest == nullptr);
        QVERIFY(fn_ZVCreateP7 == nullptr);
        FreeZVSoftAlgLib();
    }

    void unloadersForgetTheLibrary()
    {
        // Each unloader clears its handle and its pointers, and calling one again with nothing
        // loaded does nothing.
        QCOMPARE(LoadZVTokenLibFrom(ZV_TEST_TK_FULL, 2), static_cast<unsigned short>(1));
        FreeZVTokenLib();
        QVERIFY(g_hToken == nullptr);
        QVERIFY(InitZVToken == nullptr);
        FreeZVTokenLib(); // a second call has nothing to unload
        QCOMPARE(LoadZVUIExtendLib(), static_cast<unsigned short>(1));
        FreeZVUIExtendLib();
        QVERIFY(g_hModuleUIExtend == nullptr && fn_ZVUIEx_MessageBox == nullptr);
        QCOMPARE(LoadZVUtilLib(), static_cast<unsigned short>(1));
        FreeZVUtilLib();
        QVERIFY(g_hModuleZVUtil == nullptr);
    }
};

QTEST_GUILESS_MAIN(TestLoaders)
#include "TestLoaders.moc"
