// The shared-memory object of the slot table and the names of the table and
// its lock.
#include "SlotTableFixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace slottest;

class TestPkcs11SharedMemory : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;

    // A file the tests point planted links at, with a mode and content that
    // must survive.
    QString makeVictim()
    {
        const QString path = m_tmp.filePath(QStringLiteral("victim"));
        QFile::remove(path);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write("victim");
        f.close();
        chmod(QFile::encodeName(path).constData(), 0600);
        return path;
    }

    static mode_t modeOf(const QString& path)
    {
        struct stat st;
        if (lstat(QFile::encodeName(path).constData(), &st) != 0)
            return 0;
        return st.st_mode;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QCOMPARE(LoadZVUtilLib(), (unsigned short)1);
        QVERIFY(!shmName().isEmpty());
        removeSlotTableObjects();
    }
    void cleanup() { removeSlotTableObjects(); }

    void objectNames_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("shm");
        QTest::addColumn<QByteArray>("lock");
        QTest::newRow("dot and blank removed, upper-cased")
            << QByteArray("[ZVTokenInfo]\nCSPName=a.b c\n") << QByteArray("ABCP11X64")
            << QByteArray("ABCP11SHMLOCK");
        QTest::newRow("no CSPName gives the default")
            << QByteArray("[ZVTokenInfo]\nProductVersion=1.0\n")
            << QByteArray("ZELVANBASECSPV10P11X64") << QByteArray("ZELVANBASECSPV10P11SHMLOCK");
        QTest::newRow("only ASCII letters change")
            << QByteArray("[ZVTokenInfo]\nCSPName=x-y_\xc3\xa9 1\n")
            << QByteArray("X-Y_\xc3\xa9"
                          "1P11X64")
            << QByteArray("X-Y_\xc3\xa9"
                          "1P11SHMLOCK");
    }
    void objectNames()
    {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, shm);
        QFETCH(QByteArray, lock);
        const QString path = m_tmp.filePath(QStringLiteral("Config.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(config);
        f.close();
        const QByteArray file = QFile::encodeName(path);

        char name[ZV_OBJECT_NAME_SIZE] = {0};
        QCOMPARE(GetP11ObjectNameFromConfig(file.constData(), ZV_P11_SHM_SUFFIX, name), 0u);
        QCOMPARE(QByteArray(name), shm);
        memset(name, 0, sizeof(name));
        QCOMPARE(GetP11ObjectNameFromConfig(file.constData(), ZV_P11_SHM_LOCK_SUFFIX, name), 0u);
        QCOMPARE(QByteArray(name), lock);
    }

    // The names of the token kernel's and the CSP's objects come from the
    // installation's CSPName the same way (the staged one is the default).
    void otherObjectNames()
    {
        char name[520] = {};
        QCOMPARE(GetTokenShmLockName(name), 0u);
        QCOMPARE(QByteArray(name), QByteArray("ZELVANBASECSPV10TKSHMLOCK"));
        memset(name, 0, sizeof(name));
        QCOMPARE(GetTokenKenelShmName(name), 0u);
        QCOMPARE(QByteArray(name), QByteArray("ZELVANBASECSPV10CSPX64"));
        memset(name, 0, sizeof(name));
        QCOMPARE(GetSessionKeyShmName(name), 0u);
        QCOMPARE(QByteArray(name), QByteArray("ZELVANBASECSPV10CSPX64"));
        memset(name, 0, sizeof(name));
        QCOMPARE(GetUserIDString(name, sizeof(name)), 0u);
        QCOMPARE(QByteArray(name), QByteArray::number(getuid()));
    }

    // Other users' key managers use the daemon's objects: both are 0777 even
    // when the daemon runs under a narrow umask.
    void createdObjectsAreWorldAccessible()
    {
        const mode_t old = umask(077);
        const unsigned int rv = SlotManagerInitialize();
        umask(old);
        QCOMPARE(rv, 0u);

        struct stat st;
        QCOMPARE(stat(QFile::encodeName(shmPath()).constData(), &st), 0);
        QCOMPARE(int(st.st_size), 57472);
        QCOMPARE(int(st.st_mode & 07777), 0777);
        QCOMPARE(int(modeOf(semPath()) & 07777), 0777);
        QVERIFY(S_ISREG(modeOf(semPath())));
    }

    // Anyone can create files in /dev/shm; a link planted at either object's
    // name must never lead to a mode change or write on its target.
    void plantedSymlinkIsNotFollowed_data()
    {
        QTest::addColumn<bool>("semaphore");
        QTest::addColumn<bool>("creator");
        QTest::newRow("table, daemon creates") << false << true;
        QTest::newRow("table, key manager opens") << false << false;
        QTest::newRow("lock, daemon creates") << true << true;
        QTest::newRow("lock, key manager opens") << true << false;
    }
    void plantedSymlinkIsNotFollowed()
    {
        QFETCH(bool, semaphore);
        QFETCH(bool, creator);
        const QString victim = makeVictim();
        QVERIFY(!victim.isEmpty());
        const QString planted = semaphore ? semPath() : shmPath();

        if (!creator)
        {
            // The daemon's table exists; only the planted name is the bait.
            QCOMPARE(SlotManagerInitialize(), 0u);
            DestroyWinProcLock();
        }
        QFile::remove(planted);
        QVERIFY(QFile::link(victim, planted));

        const mode_t old = umask(077);
        unsigned int rv;
        if (creator)
        {
            rv = SlotManagerInitialize();
        }
        else if (semaphore)
        {
            QCOMPARE(OpenSharedMemory(), 0u);
            rv = CreateWinProcLock();
        }
        else
        {
            rv = OpenSharedMemory();
        }
        umask(old);

        if (creator)
        {
            // The link was removed and a fresh object created in its place.
            QCOMPARE(rv, 0u);
            QVERIFY(S_ISREG(modeOf(planted)));
            QCOMPARE(int(modeOf(planted) & 07777), 0777);
        }
        else
        {
            QCOMPARE(rv, semaphore ? 0x10000007u : 1u);
            QVERIFY(S_ISLNK(modeOf(planted)));
        }
        QCOMPARE(int(modeOf(victim) & 07777), 0600);
        QFile f(victim);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("victim"));
        QFile::remove(planted);
    }

    void openAndAttachFailures()
    {
        // No daemon has run.
        QCOMPARE(OpenSharedMemory(), 1u);
        QCOMPARE(AttachToSharedMemeory(), 0x10000007u);
        QVERIFY(g_pSharedMemory == nullptr);

        // Something shorter than the table under its name: mapping it would
        // fault past its end, so it is refused.
        const QByteArray name = shmName();
        int fd = shm_open(name.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(ftruncate(fd, 4096), 0);
        close(fd);
        QCOMPARE(OpenSharedMemory(), 0u);
        QCOMPARE(AttachToSharedMemeory(), 0x10000003u);
        QVERIFY(g_pSharedMemory == nullptr);
    }

    // A table mapped before the name is removed stays usable; a key manager
    // opening afterwards finds nothing.
    void destroyKeepsExistingMapping()
    {
        QCOMPARE(SlotManagerInitialize(), 0u);
        DestroySharedMemory();
        QVERIFY(!QFile::exists(shmPath()));
        char devName[ZV_DEVICE_NAME_SIZE];
        QCOMPARE(SlotManagerGetSlotName(0, devName), 0x1004u);
        QCOMPARE(OpenSharedMemory(), 1u);
    }
};

QTEST_GUILESS_MAIN(TestPkcs11SharedMemory)
#include "TestPkcs11SharedMemory.moc"
