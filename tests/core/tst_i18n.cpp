/*
 * Qt Test suite for the localization tables returned by AppLocalizations and for the process-wide
 * Language selector. Tests load one table per language code through AppLocalizations::load, then
 * compare key sets, fixed texts and the helpers that insert arguments into sentences. They also
 * check how locale strings are normalized to a language code, and which codes are accepted and
 * which throw std::invalid_argument. The last test drives the Language singleton, its
 * languageChanged signal and the free function corvane::tr_. It relies on cleanup() putting the
 * singleton back to English after every test function.
 */
#include "i18n/AppLocalizations.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>
#include <string>

using corvane::AppLocalizations;
using corvane::Language;

class TstI18n : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test function. Language is one shared instance, so resetting it to "en" here
    // is what lets languageInForce start by expecting "en", whatever ran before it.
    void cleanup() { Language::instance().setLanguage(QStringLiteral("en")); }

    void everyLanguageHasTheSameCompleteKeySet();
    void englishTexts_data();
    void englishTexts();
    void builtTextsInEnglish();
    void builtTextsPlaceArgumentsInEveryLanguage();
    void normalization_data();
    void normalization();
    void deprecatedTableHasSeventyEightEntries();
    void fixedTranslations_data();
    void fixedTranslations();
    void authorizationTextHasOneLineBreak();
    void unsupportedLocaleThrowsNamingIt();
    void translationsDoNotRepeatEnglish();
    void languageInForce();
};

// The English table is the reference. It must hold exactly 127 keys, include the listed ones and
// lack "splashcheckbox". Every supported table must report its own code, carry the same key list
// and have no text that is blank after trimming.
void TstI18n::everyLanguageHasTheSameCompleteKeySet()
{
    const AppLocalizations& en = AppLocalizations::load(QStringLiteral("en"));
    const QStringList keys = en.keys();
    QCOMPARE(keys.size(), 127);
    for (const char* key : {"allowonlyviewwing", "annullaconnessionelabel", "remoteIDText", "passwordText",
                            "deletedfileLabel", "errorfileLabel", "filetransferlabel", "fullscreenlabel",
                            "copylabel", "cutlabel", "pastelabel", "splash4", "yourid"})
        QVERIFY2(keys.contains(QLatin1String(key)), key);
    QVERIFY(!keys.contains(QStringLiteral("splashcheckbox")));

    // The exact list and its order are checked, so adding a language means editing this line.
    // Every loop below over supportedLanguages() then covers the new table too.
    QCOMPARE(AppLocalizations::supportedLanguages(),
             QStringList({"de", "en", "es", "fr", "it", "nl", "pt", "zh"}));
    for (const QString& code : AppLocalizations::supportedLanguages()) {
        const AppLocalizations& table = AppLocalizations::load(code);
        QCOMPARE(table.language(), code);
        // QStringList equality is ordered, so keys() must return the keys in the same order in
        // every language, not merely the same set.
        QCOMPARE(table.keys(), keys);
        for (const QString& key : keys)
            QVERIFY2(!table.text(key).trimmed().isEmpty(), qPrintable(code + ": " + key));
    }
    // A key that is absent gives a null QString rather than an error, which the other lookups here
    // depend on.
    QCOMPARE(en.text(QStringLiteral("nosuchkey")), QString());
}

// One row per key with its exact English text; the key itself serves as the row name.
void TstI18n::englishTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    const QList<QPair<const char*, const char*>> rows{
        {"cancellabel", "cancel"},
        {"oklabel", "ok"},
        {"yeslabel", "yes"},
        {"nolabel", "no"},
        {"warninglabel", "warning"},
        {"closed", "closed"},
        {"filterdevices", "filter devices"},
        {"tfaenabled", "Two Factors authentication enabled successfully"},
        {"tfadisabled", "Two Factors Authentication disabled successfully"},
        {"avoidclosing", "You must close all the remote connections before close Corvane Remote"},
        {"hnotf", "Target computer not found or incorrect password."},
        {"annullaconnessionelabel", "Cancel connection"},
        {"allowonlyviewwing", "Allow only viewing (no remote control)"},
        {"automationsubtitle", "required for Drag & Drop functionality"},
        {"connecting", "Connecting..."},
        {"addressbooklist", "You are in these address books:"},
        {"authorizationlabel",
         "Corvane Remote Desktop needs some specific system permissions to allow accessing this MAC "
         "remotely.\nPlease review and enable the proper permissions."},
        {"splash2",
         "Corvane Remote is an easy and efficient solution to work from home. You can quickly organize an "
         "home working solution for an entire team. You can configure custom permissions and have detailed "
         "connection statistics."},
        {"copylabel", "Copy"},
        {"cutlabel", "Cut"},
        {"pastelabel", "Paste"},
        {"filetransferlabel", "File transfer"},
        {"fullscreenlabel", "Full screen"},
    };
    for (const auto& [key, text] : rows)
        QTest::newRow(key) << QString::fromUtf8(key) << QString::fromUtf8(text);
}

void TstI18n::englishTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    // The comparison is exact, including case and final punctuation, e.g. "cancel" in lower case
    // and "Connecting..." with three dots.
    QCOMPARE(AppLocalizations::load(QStringLiteral("en")).text(key), text);
}

// Loading "en_GB" also checks that a regional English locale resolves to the English table before
// the formatting helpers are exercised.
void TstI18n::builtTextsInEnglish()
{
    const AppLocalizations& en = AppLocalizations::load(QStringLiteral("en_GB"));
    QCOMPARE(en.addtoaddressbook(QStringLiteral("Studio Mac")), QStringLiteral("You added Studio Mac to your address book"));
    QCOMPARE(en.confirmdeleting(QStringLiteral("Documents")),
             QStringLiteral("You are deleting the items from the Documents folder, are you sure?"));
    QCOMPARE(en.deletedfileLabel(QStringLiteral("PC-7")), QStringLiteral("The file sending to PC-7 was canceled"));
    QCOMPARE(en.errorfileLabel(QStringLiteral("report.pdf"), QStringLiteral("/Users/ann")),
             QStringLiteral("Error on sending report.pdf to /Users/ann, retry."));
    // Arguments are inserted as they are: placeholders inside them stay untouched.
    QCOMPARE(en.errorfileLabel(QStringLiteral("50%2 off %1.txt"), QStringLiteral("D")),
             QStringLiteral("Error on sending 50%2 off %1.txt to D, retry."));
    // A null argument is inserted as nothing, leaving the two spaces around it, and no placeholder
    // text remains.
    QCOMPARE(en.addtoaddressbook(QString()), QStringLiteral("You added  to your address book"));
}

// Uses two distinctive markers so each can be counted in the result.
void TstI18n::builtTextsPlaceArgumentsInEveryLanguage()
{
    const QString a = QStringLiteral("ALPHA42");
    const QString b = QStringLiteral("OMEGA97");
    // In every language, each one-argument helper must contain the marker exactly once, keep no
    // '%' (so no placeholder is left unfilled) and be longer than marker plus 5. With "ALPHA42" (7
    // characters) that means at least 13 characters in total.
    for (const QString& code : AppLocalizations::supportedLanguages()) {
        const AppLocalizations& t = AppLocalizations::load(code);
        const QStringList single{t.addtoaddressbook(a), t.confirmdeleting(a), t.deletedfileLabel(a)};
        for (const QString& s : single) {
            QVERIFY2(s.count(a) == 1, qPrintable(code + ": " + s));
            // Because of this check, no translated sentence built by these helpers may contain a
            // literal '%' of its own.
            QVERIFY2(!s.contains(u'%'), qPrintable(code + ": " + s));
            QVERIFY2(s.size() > a.size() + 5, qPrintable(code + ": " + s));
        }
        // The two-argument helper must place each marker exactly once. This catches a translation
        // that repeats one placeholder and drops the other.
        const QString two = t.errorfileLabel(a, b);
        QVERIFY2(two.count(a) == 1 && two.count(b) == 1, qPrintable(code + ": " + two));
        QVERIFY2(!two.contains(u'%'), qPrintable(code + ": " + two));
    }
}

// Each row gives an input locale, the expected normalized language and whether a table exists for
// it. Deprecated codes are replaced (iw becomes he), yet he has no table, so it is unsupported.
// Region, script, encoding and modifier parts are dropped and the rest is lowercased, e.g.
// "fr_FR.UTF-8" gives "fr" and "DE-at" gives "de". "C" gives "c" and the empty string stays empty.
void TstI18n::normalization_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("supported");
    QTest::newRow("iw is Hebrew") << "iw" << "he" << false;
    QTest::newRow("he") << "he" << "he" << false;
    QTest::newRow("in is Indonesian") << "in" << "id" << false;
    QTest::newRow("ji") << "ji" << "yi" << false;
    QTest::newRow("jw") << "jw" << "jv" << false;
    QTest::newRow("mo is Romanian") << "mo_MD" << "ro" << false;
    QTest::newRow("three-letter ktr") << "ktr" << "dtp" << false;
    QTest::newRow("three-letter yuu") << "yuu-Latn" << "yug" << false;
    QTest::newRow("three-letter adp") << "adp" << "dz" << false;
    QTest::newRow("pt_BR") << "pt_BR" << "pt" << true;
    QTest::newRow("zh_TW") << "zh_TW" << "zh" << true;
    QTest::newRow("zh-Hans-CN") << "zh-Hans-CN" << "zh" << true;
    QTest::newRow("upper case tag") << "DE-at" << "de" << true;
    QTest::newRow("POSIX name") << "fr_FR.UTF-8" << "fr" << true;
    QTest::newRow("modifier") << "nl@euro" << "nl" << true;
    QTest::newRow("plain it") << "it" << "it" << true;
    QTest::newRow("C") << "C" << "c" << false;
    QTest::newRow("empty") << "" << "" << false;
    QTest::newRow("unknown") << "xx_YY" << "xx" << false;
    QTest::newRow("not a code") << "english" << "english" << false;
}

// For supported rows the loaded table must report the normalized code. For every other row, load
// must throw std::invalid_argument instead of falling back.
void TstI18n::normalization()
{
    QFETCH(QString, locale);
    QFETCH(QString, language);
    QFETCH(bool, supported);
    QCOMPARE(AppLocalizations::normalizeLanguage(locale), language);
    QCOMPARE(AppLocalizations::isSupported(locale), supported);
    if (supported)
        QCOMPARE(AppLocalizations::load(locale).language(), language);
    else
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, AppLocalizations::load(locale));
}

// Exhaustive scan of all 676 two-letter and 17,576 three-letter lowercase codes, counting those
// that normalizeLanguage changes. Every replacement must also be a fixed point, so normalizing
// twice equals normalizing once. The expected totals are 5 + 73 = 78.
void TstI18n::deprecatedTableHasSeventyEightEntries()
{
    int twoLetter = 0;
    int threeLetter = 0;
    for (char a = 'a'; a <= 'z'; ++a) {
        for (char b = 'a'; b <= 'z'; ++b) {
            // The code is built from the two loop characters; fromLatin1 maps these ASCII letters
            // one to one.
            const QString code = QString::fromLatin1(std::string{a, b});
            const QString normalized = AppLocalizations::normalizeLanguage(code);
            if (normalized != code) {
                ++twoLetter;
                // A replacement is current: normalising it again changes nothing.
                QCOMPARE(AppLocalizations::normalizeLanguage(normalized), normalized);
            }
            for (char c = 'a'; c <= 'z'; ++c) {
                const QString code3 = QString::fromLatin1(std::string{a, b, c});
                const QString normalized3 = AppLocalizations::normalizeLanguage(code3);
                if (normalized3 != code3) {
                    ++threeLetter;
                    QCOMPARE(AppLocalizations::normalizeLanguage(normalized3), normalized3);
                }
            }
        }
    }
    // The five rows iw, in, ji, jw and mo in normalization_data each change, so they are the whole
    // two-letter set.
    QCOMPARE(twoLetter, 5);
    QCOMPARE(threeLetter, 73);
}

// Exact expected texts per language and key. Some rows are deliberately equal to the English text,
// e.g. es insertdevicepw, nl filterdevices and the fr rows from continuebutton on; their keys
// appear in the allowed set of translationsDoNotRepeatEnglish.
void TstI18n::fixedTranslations_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    struct Row {
        const char* language;
        const char* key;
        const char* text;
    };
    // Comparisons are exact, so details such as the leading space of the fr hnotf text or the
    // missing final period of the de and zh ones are part of what is checked.
    const Row rows[] = {
        {"de", "hnotf", "Zielcomputer nicht gefunden oder falsches Kennwort"},
        {"es", "hnotf", "Equipo de destino no encontrado o contraseña incorrecta."},
        {"fr", "hnotf", " L'ordinateur cible n'a pas été trouvé ou le mot de passe est incorrect."},
        {"it", "hnotf", "Dispositivo di destinazione non trovato o password errata."},
        {"nl", "hnotf", "Computer niet gevonden of verkeerd wachtwoord."},
        {"pt", "hnotf", "Computador de destino não encontrado ou senha incorreta."},
        {"zh", "hnotf", "未找到目标计算机或密码错误"},
        {"de", "yourid", "Ihre ID"},
        {"es", "yourid", "Tu ID"},
        {"fr", "yourid", "Votre Identifiant"},
        {"it", "yourid", "Il tuo ID"},
        {"nl", "yourid", "Uw ID"},
        {"pt", "yourid", "Seu ID"},
        {"zh", "yourid", "本机 ID"},
        {"de", "typeamessage", "Geben Sie eine Nachricht ein"},
        {"es", "typeamessage", "Escriba un mensaje"},
        {"fr", "typeamessage", "Tapez un message"},
        {"it", "typeamessage", "Scrivi un messaggio"},
        {"nl", "typeamessage", "Type een bericht"},
        {"pt", "typeamessage", "Digite uma mensagem"},
        {"zh", "typeamessage", "鍵入消息"},
        {"de", "insertdevicepw", "Bitte geben Sie Ihr Gerätepasswort ein"},
        {"es", "insertdevicepw", "Please, enter your device password"},
        {"fr", "insertdevicepw", "Veuillez entrer le mot de passe de votre appareil"},
        {"it", "insertdevicepw", "Per favore, inserisci la password del dispositivo"},
        {"nl", "insertdevicepw", "Voer alstublieft uw apparaatwachtwoord in"},
        {"pt", "insertdevicepw", "Por favor, insira a senha do seu dispositivo"},
        {"zh", "insertdevicepw", "请输入您的设备密码"},
        {"nl", "filterdevices", "filter devices"},
        {"fr", "continuebutton", "Continue"},
        {"fr", "version", "Version"},
        {"fr", "sessionlabel", "Session"},
        {"fr", "undolabel", "Undo"},
        {"fr", "runshell", "Run Shell"},
        {"fr", "general", "General"},
        {"fr", "language", "Language"},
        {"fr", "destinationlabel", "Destination"},
        {"de", "cutlabel", "Schnitt"},
        {"de", "pastelabel", "Einfügen"},
    };
    // Row names join language and key, e.g. "de hnotf", so each row name is unique.
    for (const Row& row : rows)
        QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(row.language, row.key)))
            << QString::fromUtf8(row.language) << QString::fromUtf8(row.key) << QString::fromUtf8(row.text);
}

void TstI18n::fixedTranslations()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QCOMPARE(AppLocalizations::load(language).text(key), text);
}

// In every language, authorizationlabel must contain exactly one '\n', neither first nor last, and
// no other text may contain a line break at all.
void TstI18n::authorizationTextHasOneLineBreak()
{
    for (const QString& code : AppLocalizations::supportedLanguages()) {
        const QString text = AppLocalizations::load(code).text(QStringLiteral("authorizationlabel"));
        QVERIFY2(text.count(u'\n') == 1, qPrintable(code));
        QVERIFY2(!text.startsWith(u'\n') && !text.endsWith(u'\n'), qPrintable(code));
        // No other text carries a line break.
        const AppLocalizations& table = AppLocalizations::load(code);
        for (const QString& key : table.keys()) {
            if (key != QLatin1String("authorizationlabel"))
                QVERIFY2(!table.text(key).contains(u'\n'), qPrintable(code + ": " + key));
        }
    }
}

// Covers three cases: an unknown code, a deprecated code whose replacement has no table, and the
// empty string. Each must throw, and the message must contain the input exactly as given between
// double quotes: "iw_IL" and not its normalized form, and "" for the empty input.
void TstI18n::unsupportedLocaleThrowsNamingIt()
{
    for (const QString& locale : {QStringLiteral("xx"), QStringLiteral("iw_IL"), QStringLiteral("")}) {
        try {
            AppLocalizations::load(locale);
            // QFAIL returns from the test function, so reaching it ends the test at that locale.
            QFAIL(qPrintable("no exception for " + locale));
        } catch (const std::invalid_argument& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1Char('"') + locale + QLatin1Char('"')), e.what());
        }
    }
}

// For each language except English, any key outside the allowed set must differ from its English
// text. The failure message lists every offending key joined by commas.
void TstI18n::translationsDoNotRepeatEnglish()
{
    // Texts that are legitimately the same as the English ones in some language.
    const QSet<QString> allowed{
        "continuebutton", "destinationlabel", "filelabel", "filterdevices", "general", "hostlabel",
        "insertdevicepw", "language", "locallabel", "namelabel", "nolabel", "oklabel", "passwordText",
        "runshell", "sessionlabel", "undolabel", "version",
    };
    const AppLocalizations& en = AppLocalizations::load(QStringLiteral("en"));
    for (const QString& code : AppLocalizations::supportedLanguages()) {
        if (code == QLatin1String("en"))
            continue;
        const AppLocalizations& table = AppLocalizations::load(code);
        QStringList repeated;
        // Keys are taken from the English table; the earlier key-set test guarantees each table
        // has the same ones.
        for (const QString& key : en.keys()) {
            if (!allowed.contains(key) && table.text(key) == en.text(key))
                repeated << key;
        }
        QVERIFY2(repeated.isEmpty(), qPrintable(code + ": " + repeated.join(u',')));
        // Within one table, most texts are distinct (guards against a column pasted over another).
        QSet<QString> distinct;
        for (const QString& key : en.keys())
            distinct.insert(table.text(key));
        // At least 121 distinct texts among the 127 keys, so at most six keys may share a text
        // with another key.
        QVERIFY2(distinct.size() > 120, qPrintable(code));
    }
}

// The test walks through Language::instance() one step at a time. "it_IT" normalizes to "it" and
// emits one signal with "it". "it" and "IT-ch" both normalize to "it" again, so no signal follows.
// "iw" falls back to "en" and emits. "xx" also gives "en", which is already in force, so nothing
// is emitted. "zh_CN" gives "zh" and emits once more, so the count reaches 2. tr_ reads from the
// table in force.
void TstI18n::languageInForce()
{
    Language& language = Language::instance();
    QCOMPARE(language.code(), QStringLiteral("en"));
    QSignalSpy spy(&language, &Language::languageChanged);

    language.setLanguage(QStringLiteral("it_IT"));
    QCOMPARE(language.code(), QStringLiteral("it"));
    QCOMPARE(spy.count(), 1);
    // takeFirst removes the recorded emission, so the following counts start again from zero.
    QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("it"));
    QCOMPARE(language.table().language(), QStringLiteral("it"));
    QCOMPARE(corvane::tr_(QStringLiteral("yourid")), QStringLiteral("Il tuo ID"));

    // Same language, other spelling: no change, no signal.
    language.setLanguage(QStringLiteral("it"));
    language.setLanguage(QStringLiteral("IT-ch"));
    QCOMPARE(spy.count(), 0);

    // Unsupported codes fall back to English.
    language.setLanguage(QStringLiteral("iw"));
    QCOMPARE(language.code(), QStringLiteral("en"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(corvane::tr_(QStringLiteral("yourid")), QStringLiteral("Your ID"));
    language.setLanguage(QStringLiteral("xx"));
    QCOMPARE(spy.count(), 1);

    language.setLanguage(QStringLiteral("zh_CN"));
    QCOMPARE(corvane::tr_(QStringLiteral("hnotf")), QStringLiteral("未找到目标计算机或密码错误"));
    QCOMPARE(corvane::tr_(QStringLiteral("nosuchkey")), QString());
    QCOMPARE(spy.count(), 2);
}

// QTEST_GUILESS_MAIN builds a main() with a QCoreApplication. The .moc include is needed because a
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstI18n)
#include "tst_i18n.moc"
