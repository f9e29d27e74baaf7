/*
 * Data-driven Qt tests pin the behaviour of the helper functions, the logger's line formatting and
 * the type-keyed registry. Each *_data slot declares columns and rows, and QtTest runs the
 * matching slot once per row, reading the values back with QFETCH. QTEST_GUILESS_MAIN builds a
 * non-GUI application and runs the private slots as test functions.
 */
#include "log/Logger.h"
#include "util/Config.h"
#include "util/Helpers.h"
#include "util/Registry.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QVariantMap>

using namespace corvane;

class TestHelpers : public QObject {
    Q_OBJECT
private slots:
    void country_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en" << "England@English";
        QTest::newRow("gb") << "gb" << "England@English";
        // en_US has no exact entry, yet it still yields the English pair, as does the empty
        // locale.
        QTest::newRow("en_US no exact match") << "en_US" << "England@English";
        QTest::newRow("it") << "it" << "Italia@Italiano";
        QTest::newRow("it_IT") << "it_IT" << "Italia@Italiano";
        QTest::newRow("fr") << "fr" << QString::fromUtf8("France@Français");
        // Unlike it_IT, fr_FR is expected to give the English pair rather than the fr entry.
        QTest::newRow("fr_FR") << "fr_FR" << "England@English";
        QTest::newRow("es") << "es" << "Espana@Spanish";
        QTest::newRow("de") << "de" << "Germany@Deutch";
        QTest::newRow("empty") << "" << "England@English";
    }
    void country()
    {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QCOMPARE(getCountry(locale), expected);
    }

    void macOSname_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sonoma") << "Version 14.2.1 (Build 23C71)" << "Sonoma";
        // The string holds both 14.0 and 10.1; expecting Catalina pins that the 10 match takes
        // precedence.
        QTest::newRow("10 before 14") << "Version 14.0 10.1" << "Catalina";
        QTest::newRow("ventura") << "Version 13.4 (Build 22F66)" << "Ventura";
        QTest::newRow("big sur") << "11.7" << "Big Sur";
        QTest::newRow("monterey") << "12.6" << "Monterey";
        // A version without a known name, like empty input, gives an empty string.
        QTest::newRow("unknown 15") << "Version 15.0" << "";
        QTest::newRow("empty") << "" << "";
    }
    void macOSname()
    {
        QFETCH(QString, version);
        QFETCH(QString, expected);
        QCOMPARE(getMacOSname(version), expected);
    }

    void sha256()
    {
        // FIPS 180-2 vector.
        QCOMPARE(generateSHA256(QStringLiteral("abc")),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // Whatever the input (empty, non-ASCII or 1000 characters), the digest must be exactly 64
        // lowercase hex characters.
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
        for (const QString& s : {QString(), QStringLiteral("p\u00e4ssw\u00f6rd"), QString(1000, QLatin1Char('x'))})
            QVERIFY(hex.match(generateSHA256(s)).hasMatch());
        // passwordDigest must equal the SHA-256 of the password with the configured salt appended;
        // the salt length is pinned at 17.
        QCOMPARE(Config::instance().passwordSalt().size(), 17);
        QCOMPARE(passwordDigest(QStringLiteral("123456")),
                 generateSHA256(QStringLiteral("123456") + Config::instance().passwordSalt()));
    }

    void json_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("map") << QVariant(QVariantMap{{"a", 1}}) << false;
        // Only strings that parse as exactly one JSON value count, scalars included; a map or int
        // variant is false even though it is data.
        QTest::newRow("number text") << QVariant(QStringLiteral("5")) << true;
        QTest::newRow("word") << QVariant(QStringLiteral("abc")) << false;
        QTest::newRow("object text") << QVariant(QStringLiteral("{\"a\":[1,2]}")) << true;
        QTest::newRow("string text") << QVariant(QStringLiteral("\"x\"")) << true;
        QTest::newRow("two values") << QVariant(QStringLiteral("1,2")) << false;
        QTest::newRow("empty") << QVariant(QString()) << false;
        QTest::newRow("broken") << QVariant(QStringLiteral("{\"a\":")) << false;
        QTest::newRow("int") << QVariant(5) << false;
    }
    void json()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, expected);
        QCOMPARE(isJSON(value), expected);
    }

    void languageCodes()
    {
        // langToDB matches exact, case-sensitive keys, so pt maps but en_US and EN do not;
        // dBtolang accepts both locale-style and upper-case database codes, but not lower-case
        // ones.
        QCOMPARE(langToDB("it_IT").value_or("-"), "ITA");
        QCOMPARE(langToDB("pt").value_or("-"), "BRP");
        QVERIFY(!langToDB("en_US"));
        QVERIFY(!langToDB("EN"));
        QCOMPARE(dBtolang("it_IT").value_or("-"), "it");
        QCOMPARE(dBtolang("DUT").value_or("-"), "nl");
        QCOMPARE(dBtolang("FRA").value_or("-"), "fr");
        QVERIFY(!dBtolang("ita"));
    }

    void displayForm_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        // Digits are grouped in threes with a space after each complete group: 8 digits give 123
        // 456 78, while 9 give 123 456 789 plus a trailing space.
        QTest::newRow("nine") << "123456789" << "123 456 789 ";
        QTest::newRow("eight") << "12345678" << "123 456 78";
        QTest::newRow("three") << "123" << "123 ";
        QTest::newRow("empty") << "" << "";
    }
    void displayForm()
    {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        QCOMPARE(displayId(id), expected);
    }

    void randomColorIsOpaque()
    {
        // The top byte of the returned value must be all ones on every one of 50 draws.
        for (int i = 0; i < 50; ++i)
            QCOMPARE(getRandomColor() >> 24, 0xFFu);
    }

    void logFormat()
    {
        const auto at = std::source_location::current();
        // A two-line message becomes one entry per line, followed by a location entry starting
        // with the tag; level names are right-aligned to seven characters.
        const QStringList info = Logger::format(LogLevel::Info, "two\nlines", {}, at, "T");
        QCOMPARE(info.size(), 3);
        QCOMPARE(info[0], QStringLiteral("   INFO two"));
        QCOMPARE(info[1], QStringLiteral("   INFO lines"));
        QVERIFY(info[2].startsWith(QStringLiteral("   INFO T at ")));
        // Debug messages produce no lines at all.
        QVERIFY(Logger::format(LogLevel::Debug, "x", {}, at, "T").isEmpty());
        const QStringList warn = Logger::format(LogLevel::Warning, "w", {}, at, "T");
        QCOMPARE(warn[0], QStringLiteral("WARNING w"));
        // A non-empty error argument adds its own line, prefixed with error:.
        const QStringList err = Logger::format(LogLevel::Error, "e", "boom", at, "T");
        QCOMPARE(err[0], QStringLiteral("  ERROR e"));
        QCOMPARE(err[1], QStringLiteral("  ERROR error: boom"));
    }

    void registryByTypeAndTag()
    {
        struct Thing {
            int n;
        };
        Registry r;
        Thing* a = r.put(std::make_unique<Thing>(Thing{1}));
        // A second put of the same type returns the object already stored, not the new one.
        QCOMPARE(r.put(std::make_unique<Thing>(Thing{2}))->n, 1); // first one kept
        // Tagged entries are looked up apart from the untagged one, so find with no tag still
        // returns a.
        Thing* b = r.findOrCreate<Thing>(QStringLiteral("peer"), Thing{3});
        QCOMPARE(r.find<Thing>(), a);
        QCOMPARE(r.find<Thing>(QStringLiteral("peer")), b);
        r.remove<Thing>(QStringLiteral("peer"));
        QVERIFY(!r.find<Thing>(QStringLiteral("peer")));
        // A type that was never stored yields null.
        QVERIFY(!r.find<int>());
    }
};

QTEST_GUILESS_MAIN(TestHelpers)
#include "tst_helpers.moc"
