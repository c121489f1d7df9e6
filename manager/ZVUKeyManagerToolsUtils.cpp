#include "ZVUKeyManagerToolsUtils.h"

#include "ZVUIExtend_fundef.h"
#include "common_function.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <cstring>

QString g_qstrLanguageCodeArray[ZV_LANGUAGE_CODE_COUNT];

void initLanguageCodeArray()
{
    for (QString& code : g_qstrLanguageCodeArray)
        code.clear();
}

namespace
{

// UTF-8 of the text in a zeroed buffer of ZV_MAX_PATH bytes, cut before a
// character that would not fit whole.
void copyUtf8Cut(const QString& text, char (&out)[ZV_MAX_PATH])
{
    memset(out, 0, sizeof out);
    const QByteArray utf8 = text.toUtf8();
    size_t n = std::min<size_t>(size_t(utf8.size()), sizeof out - 1);
    if (n < size_t(utf8.size()))
    {
        // Step back over continuation bytes to the start of the cut character.
        while (n > 0 && (static_cast<unsigned char>(utf8[int(n)]) & 0xC0) == 0x80)
            --n;
    }
    memcpy(out, utf8.constData(), n);
}

QString trKey(const char* key)
{
    return QObject::tr(key);
}

} // namespace

uint64_t DisplayMsg(const QString& text, const QString& title, uint32_t type, int16_t flag)
{
    char szText[ZV_MAX_PATH];
    char szTitle[ZV_MAX_PATH];
    copyUtf8Cut(text, szText);
    copyUtf8Cut(title, szTitle);
    if (!fn_ZVUIEx_MessageBox)
        return 0x10000006;
    return fn_ZVUIEx_MessageBox(szText, szTitle, type, int64_t(flag));
}

int MessageBox(QWidget* parent, const char* textKey, const char* titleKey, uint32_t type,
               const char* acceptKey)
{
    // For the life of the box: a file that does not load leaves the keys.
    QTranslator translator;
    translator.load(QString::fromUtf8(g_szLanguageQmFileName));
    QCoreApplication::installTranslator(&translator);

    QMessageBox box(parent);
    box.setWindowTitle(trKey(titleKey ? titleKey : ""));
    box.setText(trKey(textKey ? textKey : ""));
    switch (type & 0xF0)
    {
    case 0x10:
        box.setIcon(QMessageBox::Critical);
        break;
    case 0x20:
        box.setIcon(QMessageBox::Question);
        break;
    case 0x40:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        box.setIcon(QMessageBox::Warning);
        break;
    }

    int result = 1;
    if ((type & 0x0F) == 1)
    {
        QPushButton* accept =
            box.addButton(trKey(acceptKey ? acceptKey : ""), QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton(trKey("Cancel"), QMessageBox::RejectRole);
        box.setDefaultButton(accept);
        box.setEscapeButton(cancel);
        box.exec();
        // A box that ends any other way than by its accept button confirms
        // nothing: these boxes guard formatting a key and setting a PIN.
        result = box.clickedButton() == accept ? 1 : 2;
    }
    else
    {
        QPushButton* ok = box.addButton(trKey("Ok"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        box.exec();
    }
    QCoreApplication::removeTranslator(&translator);
    return result;
}
