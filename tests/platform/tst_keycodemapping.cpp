#include "keys/KeyCodeMapping.h"

#include <QTest>

#include <map>

using namespace corvane;

namespace {

// Viewer key code -> macOS key code reached through the key name, for every
// code whose name the second table knows. All other named codes give 0.
std::map<int, int> expectedMacCodes()
{
    std::map<int, int> m = {
        {8, 51},   {9, 48},   {13, 76},  {16, 56},  {160, 56}, {161, 56}, {17, 55},  {18, 55},  {162, 55},
        {164, 55}, {20, 57},  {23, 41},  {27, 53},  {32, 49},  {36, 76},  {37, 123}, {38, 126}, {39, 124},
        {40, 125}, {41, 47},  {43, 43},  {46, 51},  {58, 47},  {59, 43},  {61, 29},  {64, 41},  {106, 30},
        {107, 30}, {170, 30}, {187, 30}, {108, 47}, {110, 47}, {190, 47}, {194, 47}, {109, 44}, {189, 44},
        {111, 26}, {163, 39}, {165, 41}, {225, 41}, {186, 33}, {188, 43}, {191, 42}, {192, 41}, {219, 27},
        {222, 39}, {226, 43}, {256, 256},
    };
    const int digits[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    for (int i = 0; i < 10; ++i) {
        m[48 + i] = digits[i];
        m[96 + i] = digits[i];
    }
    const int letters[26] = {0,  11, 8,  2,  14, 3,  5, 4,  34, 38, 40, 37, 46,
                             45, 31, 35, 12, 15, 1,  17, 32, 9, 13, 7,  16, 6};
    for (int i = 0; i < 26; ++i)
        m[65 + i] = letters[i];
    return m;
}

} // namespace

class TestKeyCodeMapping : public QObject {
    Q_OBJECT
private slots:
    void tableSizes()
    {
        QCOMPARE(KeyCodeMapping::asciicodes().size(), 183);
        QCOMPARE(KeyCodeMapping::keyCode().size(), 99);
        // Every name of the second table is already lower case.
        for (auto it = KeyCodeMapping::keyCode().cbegin(); it != KeyCodeMapping::keyCode().cend(); ++it)
            QCOMPARE(it.key(), it.key().toLower());
    }

    // The whole first table through both lookups, as the interpreter combines them.
    void viewerCodeToMacCode()
    {
        const std::map<int, int> expected = expectedMacCodes();
        int nonZero = 0;
        const auto& table = KeyCodeMapping::asciicodes();
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            const std::optional<QString> name = KeyCodeMapping::getStringOfAscii(it.key());
            QVERIFY(name.has_value());
            const int mac = KeyCodeMapping::getKeyCodeOf(name->toLower());
            const auto e = expected.find(it.key());
            const int want = e == expected.end() ? 0 : e->second;
            if (mac != want)
                QFAIL(qPrintable(QStringLiteral("code %1 (%2): got %3, want %4").arg(it.key()).arg(*name).arg(mac).arg(want)));
            nonZero += mac != 0;
        }
        // Each expected code exists in the first table.
        for (const auto& [code, mac] : expected)
            QVERIFY2(table.contains(code), qPrintable(QString::number(code)));
        QCOMPARE(nonZero, int(expected.size()) - 1); // 65 ("a") is the only expected 0
    }

    void names_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("no keycode") << 0 << "That key has no keycode";
        QTest::newRow("36 is enter") << 36 << "enter";
        QTest::newRow("41 is period") << 41 << ".";
        QTest::newRow("43 is comma") << 43 << ",";
        QTest::newRow("capitals kept") << 44 << "Print Screen";
        QTest::newRow("at sign 23") << 23 << "@";
        QTest::newRow("backslash") << 220 << "\\";
        QTest::newRow("italian 191") << 191 << QString::fromUtf8("ù");
        QTest::newRow("italian 222") << 222 << QString::fromUtf8("à");
        QTest::newRow("non-ascii name") << 93 << QString::fromUtf8("Windows Menu / Right ⌘");
        QTest::newRow("f1") << 112 << "f1";
        QTest::newRow("f32") << 143 << "f32";
        QTest::newRow("numpad 9") << 105 << "9";
        QTest::newRow("option") << 256 << "option";
    }
    void names()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        QCOMPARE(KeyCodeMapping::getStringOfAscii(code), std::optional<QString>(name));
    }

    void unknownCodes()
    {
        for (int code : {1, 2, 62, 94, 146, 184, 257, -1, 100000})
            QVERIFY2(!KeyCodeMapping::getStringOfAscii(code).has_value(), qPrintable(QString::number(code)));
    }

    void lookupByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mac");
        QTest::newRow("Enter lower-cased") << "Enter" << 76;
        QTest::newRow("Return lower-cased") << "Return" << 36;
        QTest::newRow("f5 unknown") << "f5" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("Z lower-cased") << "Z" << 6;
        QTest::newRow("space") << " " << 49;
        QTest::newRow("double quote") << "\"" << 39;
        QTest::newRow("exclamation like 1") << "!" << 18;
        QTest::newRow("paren like 8") << "(" << 28;
        QTest::newRow("underscore like minus") << "_" << 44;
        QTest::newRow("capital grave e") << QString::fromUtf8("È") << 33;
        QTest::newRow("pound") << QString::fromUtf8("£") << 20;
        QTest::newRow("ctrl is command") << "CTRL" << 55;
        QTest::newRow("option") << "option" << 256;
        QTest::newRow("fn") << "fn" << 63;
    }
    void lookupByName()
    {
        QFETCH(QString, name);
        QFETCH(int, mac);
        QCOMPARE(KeyCodeMapping::getKeyCodeOf(name), mac);
    }
};

QTEST_APPLESS_MAIN(TestKeyCodeMapping)
#include "tst_keycodemapping.moc"
