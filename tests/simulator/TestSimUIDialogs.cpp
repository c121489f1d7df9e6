// The UI-extension stand-in without a script, inside a QApplication: it
// shows real Qt dialogs, and what a person types there reaches the key.
#include "SimTestSupport.h"
#include "maker/ZVTokenKernelApi.h"
#include "maker/ZVUIExtendApi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

class TestSimUIDialogs : public QObject
{
    Q_OBJECT

private:
    StandIn m_tk{ZVSIM_TOKEN_KERNEL_PATH};
    StandIn m_ui{ZVSIM_UI_EXTEND_PATH};

    // Types into the PIN fields of the next modal dialog and accepts it.
    static void answerNextDialog(const QStringList& texts, bool accept)
    {
        QTimer::singleShot(50,
                           [texts, accept]
                           {
                               auto* dialog =
                                   qobject_cast<QDialog*>(QApplication::activeModalWidget());
                               if (!dialog)
                                   return;
                               const QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
                               for (int i = 0; i < edits.size() && i < texts.size(); ++i)
                                   edits[i]->setText(texts[i]);
                               accept ? dialog->accept() : dialog->reject();
                           });
    }

    // Key "a" (SIMKEY-A) in dir, opened through the token kernel as the key
    // manager does before a dialog; null when it cannot be opened.
    ZVHANDLE openKeyA(SimDir& dir, bool pinChanged)
    {
        SimKeySpec spec;
        spec.name = "SIMKEY-A";
        spec.changed = pinChanged;
        dir.writeKey("a", spec);
        ZVHANDLE h = nullptr;
        auto open = m_tk.fn<ZVFN_ZVToken_OpenDeviceByNameAndSetSlotID>(
            "ZVToken_OpenDeviceByNameAndSetSlotID");
        return open("SIMKEY-A", &h, 0) == ZV_OK ? h : nullptr;
    }

private slots:
    void verifyAndChangeThroughDialogs()
    {
        QVERIFY(m_tk.isLoaded() && m_ui.isLoaded());
        qunsetenv("ZVSIM_UI_SCRIPT");
        SimDir dir;
        ZVHANDLE h = openKeyA(dir, true);
        QVERIFY(h);
        QWidget window;
        QCOMPARE(m_ui.fn<ZVFN_ZVUIEx_SetParentHwnd>("ZVUIEx_SetParentHwnd")(&window), ZV_OK);

        answerNextDialog({"12345678"}, true);
        QCOMPARE(m_ui.fn<ZVFN_ZVUIEx_VerifyPin>("ZVUIEx_VerifyPin")(h, 1), ZV_OK);

        answerNextDialog({}, false);
        QCOMPARE(m_ui.fn<ZVFN_ZVUIEx_VerifyPin>("ZVUIEx_VerifyPin")(h, 1), ZV_RV(0x30002003));

        answerNextDialog({"12345678", "87654321", "87654321"}, true);
        QCOMPARE(m_ui.fn<ZVFN_ZVUIEx_ChangePin>("ZVUIEx_ChangePin")(h, 1), ZV_OK);

        answerNextDialog({"87654321"}, true);
        QCOMPARE(m_ui.fn<ZVFN_ZVUIEx_VerifyPin>("ZVUIEx_VerifyPin")(h, 1), ZV_OK);

        QTimer::singleShot(
            50,
            []
            {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    box->button(QMessageBox::Cancel)->click();
            });
        QCOMPARE(
            m_ui.fn<ZVFN_ZVUIEx_MessageBox>("ZVUIEx_MessageBox")("Question?", "Title", 0x31, 0),
            ZV_RV(2));
        QCOMPARE(m_tk.fn<ZVFN_ZVToken_CloseDevice>("ZVToken_CloseDevice")(h), ZV_OK);
    }

    // The PIN fields hold at most 16 bytes of UTF-8, the unit of the key's
    // PIN buffer and of the new-PIN check: what a person types beyond that
    // is refused, and the dialog says the limit beforehand.
    void pinFieldsLimitBytes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("16 digits") << "1234567890123456"
                                   << "1234567890123456";
        QTest::newRow("17 digits") << "12345678901234567"
                                   << "1234567890123456";
        QTest::newRow("5 CJK, 15 bytes")
            << QString::fromUtf8("一二三四五") << QString::fromUtf8("一二三四五");
        QTest::newRow("6 CJK, 18 bytes")
            << QString::fromUtf8("一二三四五六") << QString::fromUtf8("一二三四五");
        QTest::newRow("5 CJK and a digit")
            << QString::fromUtf8("一二三四五1") << QString::fromUtf8("一二三四五1");
    }
    void pinFieldsLimitBytes()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        qunsetenv("ZVSIM_UI_SCRIPT");
        SimDir dir;
        ZVHANDLE h = openKeyA(dir, false);
        QVERIFY(h);
        QStringList held;
        QString limits;
        QTimer::singleShot(50,
                           [&]
                           {
                               auto* dialog =
                                   qobject_cast<QDialog*>(QApplication::activeModalWidget());
                               if (!dialog)
                                   return;
                               for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
                               {
                                   // One character after the other, as typed.
                                   for (const QChar c : typed)
                                       QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown,
                                                           QString(c), Qt::NoModifier);
                                   held << edit->text();
                               }
                               if (auto* label = dialog->findChild<QLabel*>("pinLimits"))
                                   limits = label->text();
                               dialog->reject();
                           });
        QCOMPARE(m_ui.fn<ZVFN_ZVUIEx_SetPin>("ZVUIEx_SetPin")(h, 1), ZV_RV(0x30004003));
        QCOMPARE(held, QStringList({kept, kept})); // the new PIN and its confirmation
        QVERIFY2(limits.contains("16 bytes"), qPrintable(limits));
        QCOMPARE(m_tk.fn<ZVFN_ZVToken_CloseDevice>("ZVToken_CloseDevice")(h), ZV_OK);
    }
};

QTEST_MAIN(TestSimUIDialogs)
#include "TestSimUIDialogs.moc"
