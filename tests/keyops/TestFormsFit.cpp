// Every shipped language fits the key manager's fixed-size forms: under each
// staged .qm, every label, button, check box, tab, table header and fixed
// table text of the main window (both sizes), the about box, the options
// dialog, the system check and the certificate viewer is measured with the
// font the program gets on this display (CJK through the font fallback) and
// compared with the width its widget has. The three translation sources hold
// the same keys. Pictures of the dialogs in each language go to the artifact
// folder.
#include "../certinfo/CertFixtures.h"
#include "../manager/ManagerFixture.h"

#include "DialogAbout.h"
#include "DialogCertificateViewer.h"
#include "DialogSystemCheck.h"
#include "DialogSystemOptions.h"
#include "MessageFormat.h"
#include "UKeyMainWindow.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTranslator>
#include <QTreeWidget>
#include <QXmlStreamReader>
#include <QtTest>

#include <functional>
#include <memory>
#include <set>

using namespace managertest;

namespace
{

const QString kArtifacts = QStringLiteral(ZV_ARTIFACT_DIR);

// What the key tree keeps of the main window's width next to the button
// column: the key label "label(serial)" and its certificates' names need it.
constexpr double kMinTreeShare = 0.6;

QString languageDir()
{
    return qEnvironmentVariable("ZV_STAGE_DIR") + "/Languages/";
}

// One text that does not fit: where, what, and the widths.
struct Misfit
{
    QString where;
    QString text;
    int needed;
    int available;
};

class FitCheck
{
public:
    void need(const QWidget* w, const QString& what, const QString& text, int needed, int available)
    {
        if (text.isEmpty() || needed <= available)
            return;
        misfits.push_back({w->window()->objectName() + "/" + what, text, needed, available});
    }

    // The labels, buttons and check boxes under root, and the tab titles.
    void widgets(const QWidget* root)
    {
        for (const QLabel* l : root->findChildren<QLabel*>())
        {
            if (!l->isVisible() || l->wordWrap() || !l->pixmap(Qt::ReturnByValue).isNull())
                continue;
            const int frame = l->frameWidth() * 2 + l->margin() * 2 + l->indent();
            need(l, l->objectName(), l->text(),
                 l->fontMetrics().horizontalAdvance(l->text()) + frame, l->width());
        }
        // A button's own size hint holds its text, margins, frame and, for a
        // check box, its indicator.
        for (const QAbstractButton* b : root->findChildren<QAbstractButton*>())
        {
            if (b->isVisible() &&
                (qobject_cast<const QPushButton*>(b) || qobject_cast<const QCheckBox*>(b)))
                need(b, b->objectName(), b->text(), b->sizeHint().width(), b->width());
        }
        for (const QTabWidget* t : root->findChildren<QTabWidget*>())
        {
            const QTabBar* bar = t->tabBar();
            for (int i = 0; i < bar->count(); ++i)
                need(t, t->objectName() + " tab", bar->tabText(i),
                     bar->fontMetrics().horizontalAdvance(bar->tabText(i)),
                     bar->tabRect(i).width());
        }
    }

    // The headers of a table and the texts of the columns given; extra
    // texts that a column may show are measured against it as well.
    void table(const QTableWidget* table, const QList<int>& columns,
               const QList<QPair<int, QString>>& extra = {})
    {
        const QStyle* style = table->style();
        // An item view pads its text by the focus frame margin plus one on
        // each side; a grid line takes one more pixel.
        const int cellPad =
            2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1) +
            (table->showGrid() ? 1 : 0);
        const QFontMetrics fm = table->fontMetrics();
        const QHeaderView* header = table->horizontalHeader();
        const int headerPad = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int c = 0; c < table->columnCount(); ++c)
        {
            const QTableWidgetItem* h = table->horizontalHeaderItem(c);
            if (h)
                need(table, QString("header %1").arg(c), h->text(),
                     header->fontMetrics().horizontalAdvance(h->text()) + headerPad,
                     header->sectionSize(c));
        }
        for (int c : columns)
            for (int r = 0; r < table->rowCount(); ++r)
                if (const QTableWidgetItem* item = table->item(r, c))
                    need(table, QString("cell %1,%2").arg(r).arg(c), item->text(),
                         fm.horizontalAdvance(item->text()) + cellPad, table->columnWidth(c));
        for (const auto& e : extra)
            need(table, QString("column %1").arg(e.first), e.second,
                 fm.horizontalAdvance(e.second) + cellPad, table->columnWidth(e.first));
    }

    QStringList report() const
    {
        QStringList out;
        for (const Misfit& m : misfits)
            out << QString("%1: \"%2\" needs %3 px, has %4")
                       .arg(m.where, m.text)
                       .arg(m.needed)
                       .arg(m.available);
        return out;
    }

    std::vector<Misfit> misfits;
};

// Shows a widget on the display and lets it lay itself out and paint.
bool showAndSettle(QWidget* w)
{
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        return false;
    QCoreApplication::processEvents();
    return true;
}

// The key set of a translation source: "context|source" for every message.
std::set<QString> tsKeys(const QString& path, QStringList* unfinished = nullptr)
{
    std::set<QString> keys;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return keys;
    QXmlStreamReader xml(&f);
    QString context, source;
    while (!xml.atEnd())
    {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation"))
        {
            const bool notDone = xml.attributes().value("type") == QLatin1String("unfinished");
            const QString text = xml.readElementText();
            if (unfinished && (notDone || text.isEmpty()))
                *unfinished << context + "|" + source;
            keys.insert(context + "|" + source);
        }
    }
    return keys;
}

} // namespace

class TestFormsFit : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_cert;

    // Installs the language as the program does at start-up: the
    // application's translator, and the file its own lookups load.
    struct Language
    {
        explicit Language(const QString& code)
        {
            const QString qm = languageDir() + code + ".qm";
            loaded = translator.load(qm);
            QCoreApplication::installTranslator(&translator);
            snprintf(g_szLanguageQmFileName, sizeof g_szLanguageQmFileName, "%s",
                     QFile::encodeName(qm).constData());
        }
        ~Language() { QCoreApplication::removeTranslator(&translator); }
        QTranslator translator;
        bool loaded = false;
    };

    void picture(QWidget* w, const QString& name, const QString& code)
    {
        const QString path = kArtifacts + "/forms-" + name + "-" + code + ".png";
        QVERIFY(w->grab().save(path));
        qInfo().noquote() << "picture:" << path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(kArtifacts));
        QVERIFY(LoadZVUtilLib());
        QCOMPARE(initSystemPath(g_szLanguageDirPath, g_szConfigFilePath), 0);
        QVERIFY(usePrivateConfig(m_dir.path()));
        // Every button shown, the format button included.
        QVERIFY(setConfig("ZVTokenInfo", "IsSupportFormat", "1"));
        m_cert = readCertFixture("rsa_sign.der");
        QVERIFY(!m_cert.isEmpty());
        const QFont font = QApplication::font();
        qInfo().noquote() << "font:" << font.family() << font.pointSizeF() << "pt, style"
                          << QApplication::style()->objectName();
        // The CJK texts need a font that has them; without one they would be
        // measured as empty boxes.
        QVERIFY2(QFontDatabase().families(QFontDatabase::SimplifiedChinese).size() > 0 &&
                     QFontDatabase().families(QFontDatabase::TraditionalChinese).size() > 0,
                 "no CJK font (fonts-wqy-microhei)");
    }

    void sameKeysInEveryLanguage()
    {
        const QString dir = qEnvironmentVariable("ZV_SOURCE_DIR") + "/install/Languages/";
        const std::set<QString> reference = tsKeys(dir + "2052.ts");
        QVERIFY(reference.size() > 50);
        for (const char* code : {"2052", "1033", "1028"})
        {
            QStringList unfinished;
            const std::set<QString> keys = tsKeys(dir + code + ".ts", &unfinished);
            QStringList missing, extra;
            for (const QString& k : reference)
                if (!keys.count(k))
                    missing << k;
            for (const QString& k : keys)
                if (!reference.count(k))
                    extra << k;
            QVERIFY2(missing.isEmpty(), qPrintable(QString(code) + " lacks " + missing.join(", ")));
            QVERIFY2(extra.isEmpty(), qPrintable(QString(code) + " adds " + extra.join(", ")));
            QVERIFY2(unfinished.isEmpty(),
                     qPrintable(QString(code) + " leaves empty " + unfinished.join(", ")));
        }
    }

    void textsFit_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("form");
        const QStringList shipped = QDir(languageDir()).entryList({"*.qm"}, QDir::Files);
        QCOMPARE(shipped.size(), 3);
        for (const QString& qm : shipped)
        {
            const QString code = QFileInfo(qm).completeBaseName();
            for (const char* form : {"main window", "main window 400x450", "about", "options",
                                     "system check", "viewer"})
                QTest::newRow(qPrintable(code + " " + form)) << code << QString(form);
        }
    }
    void textsFit()
    {
        QFETCH(QString, code);
        QFETCH(QString, form);
        Language language(code);
        QVERIFY(language.loaded);
        FitCheck fit;
        if (form.startsWith("main window"))
        {
            QVERIFY(setConfig("ZVTokenInfo", "SupportProgramID",
                              form.endsWith("400x450") ? "03301" : ""));
            UKeyMainWindow w;
            QCOMPARE(w.initLanguage(), uint64_t(0));
            w.setFixedSize(w.size()); // as initDialog does
            QVERIFY(showAndSettle(&w));
            fit.widgets(&w);
            auto* tree = w.findChild<QTreeWidget*>("treeWidget");
            fit.need(tree, "treeWidget (width kept by the buttons)", "key tree",
                     int(w.width() * kMinTreeShare), tree->width());
            picture(&w, form == "main window" ? "main-window" : "main-window-small", code);
        }
        else if (form == "about")
        {
            Dialog_About d;
            QVERIFY(showAndSettle(&d));
            fit.widgets(&d);
        }
        else if (form == "options")
        {
            Dialog_System_Options d;
            QVERIFY(showAndSettle(&d));
            fit.widgets(&d);
            picture(&d, "options", code);
        }
        else if (form == "system check")
        {
            Dialog_System_Check d;
            QVERIFY(showAndSettle(&d));
            fit.widgets(&d);
            // Row names, and every status text of ours that the second
            // column can show: both daemon states and a key's remaining tries
            // (a key's serial number in the first column is the key's own).
            const QList<QPair<int, QString>> states{
                {1, QDialog::tr("The daemon has started")},
                {1, QDialog::tr("The daemon did not start")},
                {1,
                 formatTranslated(QDialog::tr("Password remaining retry attempts"), uint64_t(10))}};
            fit.table(d.findChild<QTableWidget*>("tableWidget"), {0}, states);
            picture(&d, "system-check", code);
        }
        else if (form == "viewer")
        {
            CDialogCertificateViewer d;
            _common_cert_info info;
            fillCertInfo(&info, m_cert);
            QCOMPARE(d.showCertificate(&info), 0);
            QVERIFY(showAndSettle(&d));
            fit.widgets(&d);
            // The field names; the values are the certificate's own.
            fit.table(d.findChild<QTableWidget*>("tableWidget"), {0});
            picture(&d, "viewer", code);
        }
        QVERIFY2(fit.misfits.empty(), qPrintable(fit.report().join('\n')));
    }
};

QTEST_MAIN(TestFormsFit)
#include "TestFormsFit.moc"
