// The certificate texts shared by the key manager and the web bridge: DN text
// as UTF-8 (names built byte by byte, and certificates made by openssl), the
// common-name rule, serial, version, algorithm, public key, the dates in UTC+8
// through the util library, and the rows of a certificate that does not parse.
#include "CertDates.h"
#include "CertDecoder.h"
#include "CertDnText.h"
#include "CertFieldTexts.h"
#include "CertFixtures.h"
#include "CertParsed.h"
#include "ZVUtil_fundef.h"

#include <QtTest>

#include <cstring>

namespace
{

// DER tag-length-value with a definite length.
QByteArray tlv(unsigned char tag, const QByteArray& content)
{
    // Lengths use the short form below 0x80, one byte after 0x81 below 0x100, and two bytes after
    // 0x82 otherwise; 300 content bytes give 82 01 2C.
    QByteArray out(1, static_cast<char>(tag));
    const int n = content.size();
    if (n < 0x80)
    {
        out += static_cast<char>(n);
    }
    else if (n < 0x100)
    {
        out += '\x81';
        out += static_cast<char>(n);
    }
    else
    {
        out += '\x82';
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    }
    return out + content;
}

const QByteArray kOidCN("\x55\x04\x03", 3);
const QByteArray kOidO("\x55\x04\x0A", 3);
const QByteArray kOidC("\x55\x04\x06", 3);
const QByteArray kOidUnknown("\x2A\x03\x04", 3);

// One AttributeTypeAndValue: a SEQUENCE of the OID and a value under the given string tag; rdn
// wraps attributes in a SET, name wraps RDNs in a SEQUENCE.
QByteArray attr(const QByteArray& oid, unsigned char tag, const QByteArray& value)
{
    return tlv(0x30, tlv(0x06, oid) + tlv(tag, value));
}
QByteArray rdn(const QByteArray& attrs)
{
    return tlv(0x31, attrs);
}
QByteArray name(const QByteArray& rdns)
{
    return tlv(0x30, rdns);
}
// A Name with a single RDN holding only a CN.
QByteArray cnName(unsigned char tag, const QByteArray& value)
{
    return name(rdn(attr(kOidCN, tag, value)));
}

// The DER universal tags of UTF8String, PrintableString, TeletexString, IA5String, UniversalString
// and BMPString.
const unsigned char kUtf8 = 0x0C, kPrintable = 0x13, kTeletex = 0x14, kIa5 = 0x16,
                    kUniversal = 0x1C, kBmp = 0x1E;

// A failure becomes "error <code>", so data rows can expect any error through the "error"
// sentinel.
QString dnOf(const QByteArray& der)
{
    std::string text;
    const int ret = CertInfo_DnTextFromDer(reinterpret_cast<const unsigned char*>(der.constData()),
                                           static_cast<size_t>(der.size()), &text);
    if (ret != 0)
        return QStringLiteral("error %1").arg(ret);
    return QString::fromStdString(text);
}

mbedtls_x509_time x509Time(int y, int mo, int d, int h, int mi, int s)
{
    mbedtls_x509_time t;
    t.year = y;
    t.mon = mo;
    t.day = d;
    t.hour = h;
    t.min = mi;
    t.sec = s;
    return t;
}

// Upper-case hex with no separators, the form the serial and key rows use.
QString hexOf(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// The expected rows, one text per row, values as QString.
typedef QList<QPair<QString, QString>> Rows;
// Turns the decoder's std::string pairs into QStrings so whole row lists compare with QCOMPARE.
Rows rowsOf(const std::vector<CertRow>& rows)
{
    Rows out;
    for (const CertRow& r : rows)
        out.append({QString::fromStdString(r.first), QString::fromStdString(r.second)});
    return out;
}

// Upper-case hex of the RSA modulus in rsa_sign.der and rsa_pss.der, as the public-key row prints
// it ahead of the exponent.
const char kRsaModulus[] =
    "D97337108E913AC4D7E21AC59DEAD552D3FBE67CA7AC22772E08921E65D18A2C5493CBF3CF0A55FECD55ACEAFD43"
    "102C6E1AB59C5AAD07813A0583CE7475C39A71C02AABE818420BCD3A5B942AC694CD5FAB13DB06FC5CE7CBE6725E"
    "BA620789D5EBCBD4C82AC10D627DE7DAA73E7375048D835AB0BAC2B0A819B5EFA2CDA7709FC7ADA99BE37BB17B63"
    "EF1223234B984135C888AB15A767F455BCD40B478CAB681CC5661CFA7F0A73944EFB1F3CBE25A404BB2E655E3DA1"
    "84841D3B6CCA1270F57DBBDFA6C21206D1763BA60D0BB351158BB9D4E4689B5275C887A2D0D2A5F7BCC7A3B3EF0B"
    "79DE43FC2003599460A5E933F2366FD5F74CF330D2357546EAC9";

// The 28-character pattern repeated 11 times gives 308 characters, cut to 300: the given name
// inside rsa_long_dn.der.
const QString kLongGivenName = QString("Given-0123456789-abcdefghij-").repeated(11).left(300);

} // namespace

class TestCertInfo : public QObject
{
    Q_OBJECT

private slots:
    // The load function answers 1 on success.
    void initTestCase()
    {
        // The key manager loads the util library first thing; so do the tests.
        QCOMPARE(LoadZVUtilLib(), static_cast<unsigned short>(1));
    }

    void dnText_data()
    {
        QTest::addColumn<QByteArray>("der");
        QTest::addColumn<QString>("expected");

        // A single PrintableString CN becomes "CN=Alice".
        QTest::newRow("printable") << cnName(kPrintable, "Alice") << "CN=Alice";
        // Attributes come out in DER order, C first, and commas, quotes, '+', '=' and '#;<>\' pass
        // through unescaped.
        QTest::newRow("certificate order, no escapes")
            << name(rdn(attr(kOidC, kPrintable, "CN")) +
                    rdn(attr(kOidO, kUtf8, "Bank, \"A\"+B=C")) +
                    rdn(attr(kOidCN, kUtf8, "x#;<>\\")))
            << "C=CN, O=Bank, \"A\"+B=C, CN=x#;<>\\";
        // Attributes of one RDN are joined by " + ", RDNs by ", ".
        QTest::newRow("multi-valued RDN")
            << name(rdn(attr(kOidO, kUtf8, "Bank") + attr(kOidCN, kUtf8, "Bob")))
            << "O=Bank + CN=Bob";
        // Written as "\?\?" so the two question marks cannot form a trigraph.
        QTest::newRow("unknown attribute") << name(rdn(attr(kOidUnknown, kUtf8, "v"))) << "\?\?=v";
        QTest::newRow("UTF8String Chinese") << cnName(kUtf8, "张三") << "CN=张三";
        QTest::newRow("UTF8String four-byte") << cnName(kUtf8, "\xF0\x9F\x98\x80") << "CN=😀";
        QTest::newRow("BMPString Chinese")
            << cnName(kBmp, QByteArray("\x5F\x20\x4E\x09", 4)) << "CN=张三";
        QTest::newRow("BMPString surrogate pair")
            << cnName(kBmp, QByteArray("\x00\x41\xD8\x3D\xDE\x00", 6)) << "CN=A😀";
        // A surrogate with no partner and an odd trailing byte each become one '?'.
        QTest::newRow("BMPString lone surrogate, odd byte")
            << cnName(kBmp, QByteArray("\xD8\x3D\x00\x41\x00", 5)) << "CN=?A?";
        // Thirteen bytes hold three four-byte units and one byte left over; a unit that is no
        // valid character and the partial unit each come out as '?'.
        QTest::newRow("UniversalString")
            << cnName(kUniversal,
                      QByteArray("\x00\x00\x5F\x20\x00\x01\xF6\x00\x00\x11\x00\x00\x00", 13))
            << "CN=张😀??";
        // C0 controls, DEL and the two-byte C1 control each become a single '?'.
        QTest::newRow("control bytes") << cnName(kUtf8, QByteArray("a\x00"
                                                                   "b\x01"
                                                                   "c\x1F"
                                                                   "d\x7F"
                                                                   "e\xC2\x85"
                                                                   "f",
                                                                   12))
                                       << "CN=a?b?c?d?e?f";
        // Each rejected byte of a bad sequence becomes its own '?', while the '(' after a broken
        // lead byte survives.
        QTest::newRow("invalid UTF-8")
            << cnName(kUtf8, QByteArray("\xC3\x28|\xC0\xAF|\xED\xA0\x80|\xE5\xBC|\xFF", 14))
            << "CN=?(|??|???|??|?";
        // A Latin-1 byte in a TeletexString is not valid UTF-8 and becomes '?'.
        QTest::newRow("Latin-1 teletex is not UTF-8")
            << cnName(kTeletex, "M\xFCller") << "CN=M?ller";
        QTest::newRow("IA5 UTF-8 bytes") << cnName(kIa5, "Zo\xC3\xAB") << "CN=Zoë";
        const QByteArray longValue(300, 'v');
        // DN text has no length limit: a 300-byte value comes through whole.
        QTest::newRow("300-byte value")
            << name(rdn(attr(kOidO, kUtf8, longValue)) + rdn(attr(kOidCN, kUtf8, "End")))
            << "O=" + QString(longValue) + ", CN=End";
        // The inner lengths do not fit their containers, so decoding must fail.
        QTest::newRow("malformed") << QByteArray("\x30\x05\x31\x03\x30\x01", 6) << "error";
    }
    void dnText()
    {
        QFETCH(QByteArray, der);
        QFETCH(QString, expected);
        const QString got = dnOf(der);
        if (expected == "error")
            QVERIFY2(got.startsWith("error "), qPrintable(got));
        else
            QCOMPARE(got, expected);
    }

    // The CN value runs from "CN=" to the next ", " or the end; without "CN=" the whole text is
    // the answer.
    void commonNameRule_data()
    {
        QTest::addColumn<QString>("dn");
        QTest::addColumn<QString>("expected");
        QTest::newRow("last") << "O=Bank, OU=Retail, CN=Alice"
                              << "Alice";
        QTest::newRow("first") << "CN=Alice, OU=Retail"
                               << "Alice";
        QTest::newRow("none: whole text") << "O=Bank, OU=Retail"
                                          << "O=Bank, OU=Retail";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("empty value") << "CN=, O=Bank"
                                     << "";
        // "CN=" is matched anywhere, even inside another value, and the first match wins.
        QTest::newRow("first occurrence") << "O=xCN=y, CN=z"
                                          << "y";
        QTest::newRow("Chinese") << "C=CN, O=演示银行, CN=张三"
                                 << "张三";
        // At most 259 bytes are kept; 300 three-byte characters keep 86, or 258 bytes.
        QTest::newRow("800 characters: 259 kept") << QString(800, 'a') << QString(259, 'a');
        // 259 bytes would split the 87th three-byte character.
        QTest::newRow("cut keeps whole characters")
            << QString(300, QChar(0x5F20)) << QString(86, QChar(0x5F20));
    }
    void commonNameRule()
    {
        QFETCH(QString, dn);
        QFETCH(QString, expected);
        // The buffer is filled with 'x' first, so a result that lacks its terminator would show up
        // in the comparison.
        char out[ZV_CERT_NAME_ROOM];
        std::memset(out, 'x', sizeof out);
        x509_cn_gets_from_dn2(dn.toUtf8().constData(), out);
        QCOMPARE(QString::fromUtf8(out), expected);
    }

    // A shorter second name must be terminated rather than leave the tail of the first behind.
    void commonNameOutputReused()
    {
        char out[ZV_CERT_NAME_ROOM];
        x509_cn_gets_from_dn2("CN=A much longer name", out);
        x509_cn_gets_from_dn2("CN=Bob, O=Bank", out);
        QCOMPARE(QByteArray(out), QByteArray("Bob"));
        // Null pointers are ignored.
        x509_cn_gets_from_dn2(nullptr, out);
        x509_cn_gets_from_dn2("CN=x", nullptr);
        QCOMPARE(QByteArray(out), QByteArray("Bob"));
    }

    // Every fixture is self-signed, so issuer and subject names match; the third output repeats
    // the subject.
    void certNames_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("issuer");
        QTest::newRow("RSA") << "rsa_sign.der"
                             << "Demo RSA User"
                             << "Demo RSA User";
        QTest::newRow("SM2") << "sm2_enc.der"
                             << "Demo SM2 Exchange"
                             << "Demo SM2 Exchange";
        QTest::newRow("Chinese") << "sm2_chinese.der"
                                 << "张三"
                                 << "张三";
        // The library's own text stops at the 300-byte given name, before CN.
        QTest::newRow("300-byte value before CN") << "rsa_long_dn.der"
                                                  << "Long Name Holder"
                                                  << "Long Name Holder";
        // The call still answers 1 for a certificate that does not parse, with every name empty.
        QTest::newRow("P-256 does not parse") << "p256.der"
                                              << ""
                                              << "";
    }
    void certNames()
    {
        QFETCH(QString, file);
        QFETCH(QString, subject);
        QFETCH(QString, issuer);
        const QByteArray der = readCertFixture(file.toUtf8().constData());
        QVERIFY(!der.isEmpty());
        char s[ZV_CERT_NAME_ROOM], i[ZV_CERT_NAME_ROOM], s2[ZV_CERT_NAME_ROOM];
        std::memset(s, 'x', sizeof s);
        std::memset(i, 'x', sizeof i);
        std::memset(s2, 'x', sizeof s2);
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
        QCOMPARE(CertInfo_GetCertName(bytes, der.size(), s, i, s2), static_cast<unsigned short>(1));
        QCOMPARE(QString::fromUtf8(s), subject);
        QCOMPARE(QString::fromUtf8(i), issuer);
        QCOMPARE(QString::fromUtf8(s2), subject);
        // Any output may be left out.
        QCOMPARE(CertInfo_GetCertName(bytes, der.size(), nullptr, nullptr, nullptr),
                 static_cast<unsigned short>(1));
    }

    // A zero length or a NULL buffer answers 0 and leaves every output unchanged.
    void certNamesWithoutInput()
    {
        char s[ZV_CERT_NAME_ROOM] = "unchanged";
        const unsigned char der[1] = {0x30};
        QCOMPARE(CertInfo_GetCertName(der, 0, s, s, s), static_cast<unsigned short>(0));
        QCOMPARE(CertInfo_GetCertName(nullptr, 10, s, s, s), static_cast<unsigned short>(0));
        QCOMPARE(QByteArray(s), QByteArray("unchanged"));
    }

    // The viewer text starts with a space and both end in a newline; each time is moved to UTC+8,
    // so 23:59:59 on the last day of a year becomes 7:59:59 on the first of the next.
    void dates_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("mo");
        QTest::addColumn<int>("d");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("mi");
        QTest::addColumn<int>("s");
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("bridge");
        QTest::newRow("new year in UTC+8")
            << 2049 << 12 << 31 << 23 << 59 << 59 << " 2050-1-1 7:59:59\n"
            << "2050-1-1 7:59:59\n";
        // 16:00 on a leap day plus eight hours is midnight of 1 March.
        QTest::newRow("leap day") << 2024 << 2 << 29 << 16 << 0 << 0 << " 2024-3-1 0:0:0\n"
                                  << "2024-3-1 0:0:0\n";
        QTest::newRow("no leading zeros") << 2023 << 7 << 1 << 0 << 5 << 9 << " 2023-7-1 8:5:9\n"
                                          << "2023-7-1 8:5:9\n";
        // Midnight at the epoch shows as 8:0:0 in UTC+8.
        QTest::newRow("epoch") << 1970 << 1 << 1 << 0 << 0 << 0 << " 1970-1-1 8:0:0\n"
                               << "1970-1-1 8:0:0\n";
    }
    void dates()
    {
        QFETCH(int, y);
        QFETCH(int, mo);
        QFETCH(int, d);
        QFETCH(int, h);
        QFETCH(int, mi);
        QFETCH(int, s);
        QFETCH(QString, viewer);
        QFETCH(QString, bridge);
        const mbedtls_x509_time t = x509Time(y, mo, d, h, mi, s);
        const struct tm got = ASN1_UTCTIME_get_tm(&t);
        QCOMPARE(QString::fromStdString(CertInfo_ViewerDateText(got)), viewer);
        QCOMPARE(QString::fromStdString(CertInfo_BridgeDateText(got)), bridge);

        // Without the util library the C library converts the same record.
        const auto conversion = ZVUtil_CovGreenwich2UnixTime;
        // With the util conversion nulled the C library path runs; the pointer is restored at once
        // so later tests use the util library again.
        ZVUtil_CovGreenwich2UnixTime = nullptr;
        const struct tm fallback = ASN1_UTCTIME_get_tm(&t);
        ZVUtil_CovGreenwich2UnixTime = conversion;
        QCOMPARE(QString::fromStdString(CertInfo_ViewerDateText(fallback)), viewer);
    }

    void expireDates()
    {
        const QByteArray der = readCertFixture("rsa_sign.der");
        struct tm from, to;
        QCOMPARE(CertInfo_GetCertExpireDate(reinterpret_cast<const unsigned char*>(der.constData()),
                                            der.size(), &from, &to),
                 static_cast<unsigned short>(1));
        // The struct tm here holds the calendar year and a month counted from 1, not the C
        // library's offsets.
        QCOMPARE(from.tm_year, 2026);
        QCOMPARE(from.tm_mon, 12);
        QCOMPARE(from.tm_mday, 17);
        QCOMPARE(from.tm_hour, 8);
        QCOMPARE(QString::fromStdString(CertInfo_ViewerDateText(to)), " 2046-12-12 8:31:9\n");
        // A NULL certificate gives an all-zero time.
        const struct tm none = getNotBeforTime(nullptr);
        QCOMPARE(none.tm_year, 0);
        QCOMPARE(none.tm_mday, 0);
    }

    void rsaRows()
    {
        _common_cert_info info;
        fillCertInfo(&info, readCertFixture("rsa_sign.der"));
        const QString dn = "C=CN, O=Demo Bank, CN=Demo RSA User";
        // Eight rows in this order; the public-key row is the modulus hex followed by the exponent
        // as 16 hex digits.
        const Rows expected = {
            {"Version", "V3\n"},
            {"Serial Number", "56567A13B688349AB317204B83991F8DD425A62A"},
            {"Signature Algorithm", "RSA with SHA-256"},
            {"Issuer", dn},
            {"Effective Date", " 2026-12-17 8:31:9\n"},
            {"Expiry Date", " 2046-12-12 8:31:9\n"},
            {"Subject", dn},
            {"Detail Public Key Info", QString(kRsaModulus) + "0000000000010001"},
        };
        QCOMPARE(rowsOf(CertInfo_DecodeRows(&info)), expected);
    }

    void sm2Rows()
    {
        _common_cert_info info;
        fillCertInfo(&info, readCertFixture("sm2_sign.der"));
        // openssl's SubjectPublicKeyInfo of the same key ends with 04 || X || Y.
        const QByteArray spki = readCertFixture("sm2_sign_pub.der");
        // The file must be longer than 64 bytes plus the 04 prefix, so right(64) is exactly X ||
        // Y.
        QVERIFY(spki.size() > 65);
        const Rows rows = rowsOf(CertInfo_DecodeRows(&info));
        QCOMPARE(rows.size(), 8);
        QCOMPARE(rows[1].second, QString("36F7BC3A005486A847BC8EEEECF8674BDCD64194"));
        QCOMPARE(rows[2].second, QString("SM2 with SM3"));
        QCOMPARE(rows[4].second, QString(" 2026-12-17 8:31:10\n"));
        QCOMPARE(rows[7].first, QString("Detail Public Key Info"));
        // The SM2 key row is X || Y in hex without the 04 prefix: 64 bytes, 128 characters.
        QCOMPARE(rows[7].second.size(), 128);
        QCOMPARE(rows[7].second, hexOf(spki.right(64)));
    }

    void pssSignedCertificate()
    {
        // Same key as rsa_sign.der, signed with RSASSA-PSS.
        _common_cert_info info;
        fillCertInfo(&info, readCertFixture("rsa_pss.der"));
        const Rows rows = rowsOf(CertInfo_DecodeRows(&info));
        QCOMPARE(rows.size(), 8);
        QCOMPARE(rows[2].second, QString("RSASSA-PSS (SHA256, MGF1-SHA256, 0x20)"));
        QCOMPARE(rows[7].second, QString(kRsaModulus) + "0000000000010001");
    }

    void readableNames()
    {
        _common_cert_info info;
        fillCertInfo(&info, readCertFixture("sm2_chinese.der"));
        Rows rows = rowsOf(CertInfo_DecodeRows(&info));
        // Row 3 is the issuer and row 6 the subject; the self-signed fixture makes them equal.
        QCOMPARE(rows[3].second, QString("C=CN, O=演示银行, OU=零售业务, CN=张三"));
        QCOMPARE(rows[6].second, rows[3].second);

        fillCertInfo(&info, readCertFixture("rsa_long_dn.der"));
        rows = rowsOf(CertInfo_DecodeRows(&info));
        // The row carries the whole DN, the 300-character given name with its "GN" label included.
        QCOMPARE(rows[6].second,
                 "C=CN, O=Demo Bank, GN=" + kLongGivenName + ", CN=Long Name Holder");
    }

    void fieldEdges_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("serial");
        QTest::newRow("version 1, serial 00") << "rsa_v1.der"
                                              << "V1\n"
                                              << "00";
        // Only the first 28 serial bytes appear in hex, followed by "....".
        QTest::newRow("40-byte serial")
            << "rsa_long_serial.der"
            << "V1\n"
            << hexOf(QByteArray::fromHex(
                   "1112131415161718191A1B1C1D1E1F202122232425262728292A2B2C")) +
                   "....";
    }
    void fieldEdges()
    {
        QFETCH(QString, file);
        QFETCH(QString, version);
        QFETCH(QString, serial);
        const QByteArray der = readCertFixture(file.toUtf8().constData());
        const CertParsed parsed(reinterpret_cast<const unsigned char*>(der.constData()),
                                static_cast<size_t>(der.size()));
        QCOMPARE(parsed.result(), 0);
        QCOMPARE(QString::fromStdString(CertInfo_VersionText(parsed.crt())), version);
        QCOMPARE(QString::fromStdString(CertInfo_SerialText(parsed.crt())), serial);
    }

    void removeCharInPlace()
    {
        char text[] = "00:1A:2B";
        // The answer is the length left after removal: "00:1A:2B" loses two colons, 8 - 2 = 6.
        QCOMPARE(removeChar(text, ':'), 6);
        QCOMPARE(QByteArray(text), QByteArray("001A2B"));
        char empty[] = "";
        QCOMPARE(removeChar(empty, ':'), 0);
        // An empty string and a NULL pointer both answer 0.
        QCOMPARE(removeChar(nullptr, ':'), 0);
    }

    void unparsedCertificate_data()
    {
        QTest::addColumn<QByteArray>("der");
        QTest::addColumn<quint64>("length");
        // All zeros, a zero length with good bytes, an unparsable key and a cut-off certificate
        // must all give the same failure rows.
        QTest::newRow("zeroed buffer of a failed read") << QByteArray(4096, '\0') << quint64(4096);
        QTest::newRow("length 0") << readCertFixture("rsa_sign.der") << quint64(0);
        QTest::newRow("P-256 key") << readCertFixture("p256.der") << quint64(461);
        QTest::newRow("cut short") << readCertFixture("rsa_sign.der").left(300) << quint64(300);
    }
    void unparsedCertificate()
    {
        QFETCH(QByteArray, der);
        QFETCH(quint64, length);
        _common_cert_info info;
        fillCertInfo(&info, der);
        // The length is set after filling, so it can differ from the bytes actually copied.
        info.ulCertLen = length;
        const Rows rows = rowsOf(CertInfo_DecodeRows(&info));
        const mbedtls_x509_time zero = x509Time(0, 0, 0, 0, 0, 0);
        const QString zeroDate =
            QString::fromStdString(CertInfo_ViewerDateText(ASN1_UTCTIME_get_tm(&zero)));
        const Rows expected = {
            {"Version", "V0\n"}, {"Serial Number", ""},        {"Signature Algorithm", "???"},
            {"Issuer", ""},      {"Effective Date", zeroDate}, {"Expiry Date", zeroDate},
            {"Subject", ""},
        };
        QCOMPARE(rows, expected);
    }

    void lengthBeyondRecord()
    {
        // The web bridge hands the whole zero-padded area; a length field beyond
        // the record is read as the record's own 4096 bytes.
        _common_cert_info info;
        fillCertInfo(&info, readCertFixture("rsa_sign.der"));
        // 4096 and ~0 are both beyond the record and are read as the record's own 4096 bytes, so
        // both decode the same certificate.
        info.ulCertLen = 4096;
        CertBridgeTexts texts = CertInfo_DecodeForBridge(&info);
        QCOMPARE(QString::fromStdString(texts.strCertSN),
                 QString("56567A13B688349AB317204B83991F8DD425A62A"));
        // The bridge date carries no leading space, unlike the viewer row.
        QCOMPARE(QString::fromStdString(texts.strCertDate), QString("2026-12-17 8:31:9\n"));
        QCOMPARE(QString::fromStdString(texts.strCertDN),
                 QString("C=CN, O=Demo Bank, CN=Demo RSA User"));
        info.ulCertLen = ~0ULL;
        QCOMPARE(CertInfo_DecodeForBridge(&info).strCertSN, texts.strCertSN);
        QCOMPARE(CertInfo_DecodeRows(&info).size(), size_t(8));
    }
};

// The test runs without a GUI application object.
QTEST_GUILESS_MAIN(TestCertInfo)
#include "TestCertInfo.moc"
