// The UI-extension stand-in without a script, inside a QApplication: it
// shows real Qt dialogs, and what a person types there reaches the key.
#include "SimTestSupport.h"
#include "maker/ZVTokenKernelApi.h"
#include "maker/ZVUIExtendApi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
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

private slots:
    void verifyAndChangeThroughDialogs()
    {
        QVERIFY(m_tk.isLoaded() && m_ui.isLoaded());
        qunsetenv("ZVSIM_UI_SCRIPT");
        SimDir dir;
        SimKeySpec spec;
        spec.name = "SIMKEY-A";
        dir.writeKey("a", spec);
        ZVHANDLE h = nullptr;
        QCOMPARE(m_tk.fn<ZVFN_ZVToken_OpenDeviceByNameAndSetSlotID>(
                     "ZVToken_OpenDeviceByNameAndSetSlotID")("SIMKEY-A", &h, 0),
                 ZV_OK);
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
};

QTEST_MAIN(TestSimUIDialogs)
#include "TestSimUIDialogs.moc"
