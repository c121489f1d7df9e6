// The certificate viewer dialog: its form (object names, geometry, texts), the
// table it fills from a certificate, and a click on either cell of a row
// showing that row's value in the text box.
#include "CertFixtures.h"
#include "DialogCertificateViewer.h"
#include "ZVUtil_fundef.h"
#include "common_function.h"

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTranslator>
#include <QtTest>

#include <cstdio>

// Qt Test fixture whose private slots run in declaration order, each building its own dialog;
// initTestCase runs first, and if it fails Qt Test skips the rest.
class TestCertViewer : public QObject
{
    Q_OBJECT

    template <typename T> static T* child(QWidget* dialog, const char* name)
    {
        // findChild searches all descendants by object name, so widgets nested inside the tab page
        // are found too; it gives nullptr when no child of that type and name exists, which the
        // QVERIFYs below catch.
        return dialog->findChild<T*>(QString::fromLatin1(name));
    }

private slots:
    // Every later slot needs the library loaded; any result other than 1 fails here.
    void initTestCase() { QCOMPARE(LoadZVUtilLib(), static_cast<unsigned short>(1)); }

    void form()
    {
        // A freshly built dialog, before showCertificate or any language file, so the texts
        // checked are the form's own untranslated ones.
        CDialogCertificateViewer dialog;
        QCOMPARE(dialog.objectName(), QString("Dialog_Cert_Viewer"));
        QCOMPARE(dialog.size(), QSize(454, 630));
        QCOMPARE(dialog.windowTitle(), QString("CertViewer"));

        auto* tabs = child<QTabWidget>(&dialog, "tabWidget");
        QVERIFY(tabs != nullptr);
        QCOMPARE(tabs->geometry(), QRect(10, 10, 441, 561));
        QCOMPARE(tabs->count(), 1);
        QCOMPARE(tabs->widget(0)->objectName(), QString("tab_2"));
        QCOMPARE(tabs->tabText(0), QString("Certificate Information"));

        auto* table = child<QTableWidget>(&dialog, "tableWidget");
        QVERIFY(table != nullptr);
        // The table and the text box share the single tab page: the table ends at y 351 and the
        // text box starts below it at y 363.
        QCOMPARE(table->parentWidget(), tabs->widget(0));
        QCOMPARE(table->geometry(), QRect(0, 0, 431, 351));
        QCOMPARE(table->columnCount(), 2);
        QVERIFY(table->verticalHeader()->isHidden());
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QString("Certificate Field"));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QString("Field Value"));
        QCOMPARE(table->columnWidth(0), 129);
        QCOMPARE(table->columnWidth(1), 301);
        // Only column 0 is checked for Interactive mode, which lets the user drag its width.
        QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);

        auto* text = child<QPlainTextEdit>(&dialog, "plainTextEdit");
        QVERIFY(text != nullptr);
        QCOMPARE(text->parentWidget(), tabs->widget(0));
        QCOMPARE(text->geometry(), QRect(0, 363, 431, 161));
        QVERIFY(text->isReadOnly());

        auto* close = child<QPushButton>(&dialog, "pushButton_close");
        QVERIFY(close != nullptr);
        QCOMPARE(close->geometry(), QRect(330, 580, 111, 32));
        QCOMPARE(close->text(), QString("close"));
    }

    // Each row names a fixture file, the row count the table must get and the Subject text
    // expected in row 6; the unparsable file yields one row fewer and an empty subject.
    void tableRowsAndClicks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("subject");
        QTest::newRow("RSA") << "rsa_sign.der" << 8 << "C=CN, O=Demo Bank, CN=Demo RSA User";
        QTest::newRow("Chinese") << "sm2_chinese.der" << 8
                                 << "C=CN, O=演示银行, OU=零售业务, CN=张三";
        QTest::newRow("does not parse") << "p256.der" << 7 << "";
    }
    void tableRowsAndClicks()
    {
        QFETCH(QString, file);
        QFETCH(int, rows);
        QFETCH(QString, subject);
        _common_cert_info info;
        // fillCertInfo fills info from the fixture's bytes, and showCertificate builds the rows
        // from info.
        fillCertInfo(&info, readCertFixture(file.toUtf8().constData()));

        CDialogCertificateViewer dialog;
        QCOMPARE(dialog.showCertificate(&info), 0);
        auto* table = child<QTableWidget>(&dialog, "tableWidget");
        auto* text = child<QPlainTextEdit>(&dialog, "plainTextEdit");
        QCOMPARE(table->rowCount(), rows);
        // The table must mirror g_tableRows exactly, so its size is checked before the loop
        // indexes it.
        QCOMPARE(static_cast<int>(g_tableRows.size()), rows);
        for (int r = 0; r < rows; r++)
        {
            QCOMPARE(table->item(r, 0)->text(), g_tableRows[r].first);
            // A value's closing line break stays out of its one-line cell.
            QString shown = g_tableRows[r].second;
            if (shown.endsWith('\n'))
                shown.chop(1);
            QCOMPARE(table->item(r, 1)->text(), shown);
        }
        // Row 6 holds the Subject in both the 8-row and the 7-row layout.
        QCOMPARE(table->item(6, 0)->text(), QString("Subject"));
        QCOMPARE(table->item(6, 1)->text(), subject);

        dialog.show();
        // Clicks reach the table only once the window is shown and exposed, and visualItemRect
        // needs laid-out cells.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // A click on the field-name cell shows the row's value.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                          table->visualItemRect(table->item(6, 0)).center());
        QCOMPARE(text->toPlainText(), subject);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                          table->visualItemRect(table->item(0, 1)).center());
        // The text box keeps row 0's closing line break that the cell drops: with 8 rows this
        // expects "V3\n", with 7 rows "V0\n".
        QCOMPARE(text->toPlainText(), QString("V%1\n").arg(rows == 8 ? 3 : 0));
    }

    // The staged Chinese translation reaches the form (context
    // "Dialog_Cert_Viewer") and the rows (context "QDialog").
    void chineseTexts()
    {
        // ZV_STAGE_DIR must name the staged tree; if it is unset the path is just
        // "/Languages/2052.qm" and the loading step below fails.
        const QString qm = qEnvironmentVariable("ZV_STAGE_DIR") + "/Languages/2052.qm";
        CDialogCertificateViewer dialog;
        std::snprintf(g_szLanguageQmFileName, sizeof g_szLanguageQmFileName, "%s",
                      "/nonexistent/2052.qm");
        // A file that cannot be loaded makes initDialogLanguage return this nonzero code.
        QCOMPARE(dialog.initDialogLanguage(), 0x10000001u);
        std::snprintf(g_szLanguageQmFileName, sizeof g_szLanguageQmFileName, "%s",
                      QFile::encodeName(qm).constData());
        // With the staged file it returns 0 and retranslates the already built form in place.
        QCOMPARE(dialog.initDialogLanguage(), 0u);
        QCOMPARE(dialog.windowTitle(), QString("证书查看"));
        QCOMPARE(child<QTabWidget>(&dialog, "tabWidget")->tabText(0), QString("证书信息"));
        QCOMPARE(child<QPushButton>(&dialog, "pushButton_close")->text(), QString("关闭"));

        QTranslator translator;
        QVERIFY(translator.load(qm));
        // The translator is installed only around construction and showCertificate, so the texts
        // set then come out translated; removing it afterwards leaves those texts as set and keeps
        // it away from the other slots.
        QCoreApplication::installTranslator(&translator);
        CDialogCertificateViewer translated;
        _common_cert_info info;
        fillCertInfo(&info, readCertFixture("rsa_sign.der"));
        translated.showCertificate(&info);
        QCoreApplication::removeTranslator(&translator);
        auto* table = child<QTableWidget>(&translated, "tableWidget");
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QString("证书字段"));
        QCOMPARE(table->item(1, 0)->text(), QString("序列号"));
        QCOMPARE(table->item(1, 1)->text(), g_tableRows[1].second); // values stay as they are
    }

    void closeButtonEndsWithZero()
    {
        CDialogCertificateViewer dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // A nonzero result set beforehand shows that the 0 checked below comes from the close
        // button.
        dialog.setResult(5);
        QTest::mouseClick(child<QPushButton>(&dialog, "pushButton_close"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), 0);
    }
};

// QTEST_MAIN creates the QApplication that the widgets need, then runs the slots.
QTEST_MAIN(TestCertViewer)
#include "TestCertViewer.moc"
