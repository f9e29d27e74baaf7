/*
 * Small stateless conversions: locale names to country and language labels and to server language
 * codes, macOS version text to a release name, SHA-256 hex digests, a JSON check, avatar colours
 * and the grouped ID form. Each lookup scans a fixed table in order, returns the first hit and has
 * a fallback when nothing matches. Only passwordDigest reads other state, the salt held by Config,
 * and only getRandomColor keeps state between calls.
 */
#include "util/Helpers.h"

#include "util/Config.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>

#include <array>
#include <utility>

namespace corvane {

QString getCountry(const QString& localeName)
{
    struct Row {
        const char* a;
        const char* b;
        const char* country;
        const char* language;
    };
    static const Row rows[] = {
        {"en", "gb", "England", "English"},
        {"it", "it_IT", "Italia", "Italiano"},
        {"fr", nullptr, "France", "Fran\xc3\xa7" "ais"},
        {"es", nullptr, "Espana", "Spanish"},
        {"de", nullptr, "Germany", "Deutch"},
    };
    for (const Row& r : rows) {
        // Column a is the short locale name and the optional column b a second accepted name.
        // "it_IT" matches the Italian row through b, while "fr_FR" matches no row and gets the
        // default.
        if (localeName == QLatin1String(r.a) || (r.b && localeName == QLatin1String(r.b)))
            return QString::fromUtf8(r.country) + QLatin1Char('@') + QString::fromUtf8(r.language);
    }
    return QStringLiteral("England@English");
}

QString getMacOSname(const QString& version)
{
    static const std::array<std::pair<const char*, const char*>, 5> names{{
        {"10.", "Catalina"},
        {"11.", "Big Sur"},
        {"12.", "Monterey"},
        {"13.", "Ventura"},
        {"14.", "Sonoma"},
    }};
    // A substring test where the first row in table order wins, so "Version 13.4" yields
    // "Ventura".
    for (const auto& [needle, name] : names) {
        if (version.contains(QLatin1String(needle)))
            return QString::fromLatin1(name);
    }
    return QString();
}

QString generateSHA256(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString passwordDigest(const QString& password)
{
    // The salt is appended after the password and the whole text is hashed as UTF-8, so changing
    // the configured salt changes every digest.
    return generateSHA256(password + Config::instance().passwordSalt());
}

bool isJSON(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return false;
    // QJsonDocument only takes objects and arrays: wrap so scalars parse too,
    // and require exactly one value inside.
    QJsonParseError err{};
    // "42" becomes "[42]", an array of one element, so it is accepted. "1,2" becomes "[1,2]" with
    // two elements, so it is rejected. A variant that is not a string is rejected before this,
    // even if it holds a number.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + value.toString().toUtf8() + "]", &err);
    return err.error == QJsonParseError::NoError && doc.array().size() == 1;
}

QByteArray convertStringToUTF8(const QString& text)
{
    return text.toUtf8();
}

std::optional<QString> langToDB(const QString& localeName)
{
    // Both "it_IT" and "it" map to "ITA". Any other regional form, such as "en_US", has no entry.
    static const std::array<std::pair<const char*, const char*>, 9> table{{
        {"en", "ENG"}, {"it_IT", "ITA"}, {"it", "ITA"}, {"fr", "FRA"}, {"es", "ESP"},
        {"de", "DEU"}, {"nl", "DUT"}, {"zh", "CHS"}, {"pt", "BRP"},
    }};
    for (const auto& [k, v] : table) {
        if (localeName == QLatin1String(k))
            return QString::fromLatin1(v);
    }
    return std::nullopt;
}

std::optional<QString> dBtolang(const QString& code)
{
    // This table is not an exact inverse of langToDB: "it_IT" is also accepted here as a code, and
    // it yields "it".
    static const std::array<std::pair<const char*, const char*>, 9> table{{
        {"ENG", "en"}, {"ITA", "it"}, {"ESP", "es"}, {"DEU", "de"}, {"DUT", "nl"},
        {"CHS", "zh"}, {"BRP", "pt"}, {"it_IT", "it"}, {"FRA", "fr"},
    }};
    for (const auto& [k, v] : table) {
        if (code == QLatin1String(k))
            return QString::fromLatin1(v);
    }
    return std::nullopt;
}

quint32 getRandomColor()
{
    // Saturated mid-tone colours that keep white initials readable.
    static const quint32 palette[] = {
        0xFFE57373, 0xFFF06292, 0xFFBA68C8, 0xFF9575CD, 0xFF7986CB, 0xFF64B5F6, 0xFF4FC3F7,
        0xFF4DB6AC, 0xFF81C784, 0xFFAED581, 0xFFFFB74D, 0xFFFF8A65, 0xFFA1887F, 0xFF90A4AE,
    };
    // The generator is seeded once on the first call and then shared by every later call.
    static QRandomGenerator generator = QRandomGenerator::securelySeeded();
    // bounded(14) gives an index from 0 to 13, one for each palette entry.
    return palette[generator.bounded(int(std::size(palette)))];
}

QString displayId(const QString& id)
{
    QString out;
    // "123456789" gives "123 456 789 " with a trailing blank. "12345" gives "123 45". An empty ID
    // gives an empty result.
    for (qsizetype i = 0; i < id.size(); i += 3) {
        const QString group = id.mid(i, 3);
        out += group;
        if (group.size() == 3)
            out += QLatin1Char(' ');
    }
    return out;
}

} // namespace corvane
