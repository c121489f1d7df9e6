// The widget helpers of the common runtime: the display texts land in the
// widget (a key the file lacks, or a missing file, shows the key itself), and
// the window shims hide and bring back a window.
#include "LanguageWidgets.h"
#include "PlatformApi_Adapter.h"

#include <QtTest>

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

class TestCommonWidgets : public QObject
{
    Q_OBJECT

private:
    QByteArray qm(const char* code) const
    {
        return (qEnvironmentVariable("ZV_STAGE_DIR") + "/Languages/" + code + ".qm").toUtf8();
    }

private slots:
    void widgetsShowTheTranslation_data()
    {
        QTest::addColumn<QByteArray>("qmPath");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("English") << qm("1033") << "Device_Insert" << QString();
        QTest::newRow("unknown key") << qm("1033") << "No_Such_Key"
                                     << "No_Such_Key";
        QTest::newRow("missing file") << QByteArray("/nonexistent/9999.qm") << "Device_Insert"
                                      << "Device_Insert";
    }

    void widgetsShowTheTranslation()
    {
        QFETCH(QByteArray, qmPath);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        if (expected.isEmpty())
        {
            // The English text, whatever it says, is not the key itself.
            QTranslator translator;
            QVERIFY(translator.load(QString::fromUtf8(qmPath)));
            expected = translator.translate("QObject", key.toUtf8().constData());
            QVERIFY(!expected.isEmpty() && expected != key);
        }

        QStatusBar bar;
        QPushButton button;
        QLabel label;
        setStatusBarText(&bar, key, qmPath.constData());
        setPushButtonText(&button, key, qmPath.constData());
        setLabelText(&label, key, qmPath.constData());
        QCOMPARE(bar.currentMessage(), expected);
        QCOMPARE(button.text(), expected);
        QCOMPARE(label.text(), expected);

        // No time-out: the message is still there later.
        QTest::qWait(50);
        QCOMPARE(bar.currentMessage(), expected);
    }

    void hideAndShowWindow()
    {
        QWidget window;
        window.show();
        QVERIFY(window.isVisible());
        platformapi_hideApp(&window);
        QVERIFY(window.isHidden());

        // A window minimised and then hidden comes back shown and normal.
        window.setWindowState(Qt::WindowMinimized);
        platformapi_showApp(&window);
        QVERIFY(window.isVisible());
        QVERIFY(!(window.windowState() & Qt::WindowMinimized));
    }

    void nullWidgetsAreIgnored()
    {
        platformapi_hideApp(nullptr);
        platformapi_showApp(nullptr);
        setStatusBarText(nullptr, "Device_Insert", qm("1033").constData());
        setPushButtonText(nullptr, "Device_Insert", qm("1033").constData());
        setLabelText(nullptr, "Device_Insert", qm("1033").constData());
    }
};

QTEST_MAIN(TestCommonWidgets)
#include "TestCommonWidgets.moc"
