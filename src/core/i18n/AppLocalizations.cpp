/*
 * Serves the user-interface texts of the supported languages from JSON tables compiled into the
 * program's resources. A locale name is cut to its language part, lower-cased and cleared of
 * deprecated codes, then checked against the supported list. The single TableStore reads every
 * supported table on its first use and hands out references that stay valid for the process.
 * Language holds the code in force, which is always a supported one, and tr_ and the screens read
 * texts through it. Texts that take arguments fill their %1..%9 placeholders through substitute.
 */
#include "i18n/AppLocalizations.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <array>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>

// The resource file lives in a static library: nothing references its
// initialiser, so it is registered explicitly before the first read.
static void initI18nResources()
{
    static std::once_flag once;
    // call_once makes the registration happen a single time, even when several threads reach the
    // first read together.
    std::call_once(once, [] { Q_INIT_RESOURCE(i18n); });
}

namespace corvane {

namespace {

// Deprecated ISO 639 language subtags and their replacements
// (IANA language subtag registry).
constexpr std::array<std::pair<std::string_view, std::string_view>, 78> kDeprecatedLanguages{{
    {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},
    {"aam", "aas"}, {"adp", "dz"}, {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"},
    {"bjd", "drl"}, {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"},
    {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"}, {"drw", "prs"}, {"gav", "dev"},
    {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"},
    {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"}, {"kgc", "tdf"}, {"kgh", "kml"},
    {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"},
    {"kxe", "tvd"}, {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"},
    {"meg", "cir"}, {"mst", "mry"}, {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"},
    {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"}, {"oun", "vaj"}, {"pcr", "adx"},
    {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"pry", "prt"},
    {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"},
    {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"},
    {"tne", "kak"}, {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"},
    {"xia", "acn"}, {"xkh", "waw"}, {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"},
    {"ymt", "mtm"}, {"yos", "zom"}, {"yuu", "yug"},
}};

// Looks up the already lower-cased code by a linear scan of the pairs, so "iw" becomes "he". A
// code not in the table, including the empty one, comes back unchanged.
QString replaceDeprecated(const QString& code)
{
    // Characters outside Latin-1 turn into '?' here, so such a code matches no pair and is
    // returned as given.
    const QByteArray ascii = code.toLatin1();
    const std::string_view view(ascii.constData(), size_t(ascii.size()));
    for (const auto& [from, to] : kDeprecatedLanguages) {
        if (from == view)
            return QString::fromLatin1(to.data(), qsizetype(to.size()));
    }
    return code;
}

// Replaces %1..%9 in one pass, so placeholders inside the arguments are left alone.
QString substitute(const QString& pattern, std::initializer_list<QString> args)
{
    const auto* values = args.begin();
    const qsizetype count = qsizetype(args.size());
    QString out;
    out.reserve(pattern.size() + 32);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A '%' as the last character is copied as it stands, and so is one followed by a
        // non-digit (digitValue gives -1), by 0, or by a number above the argument count.
        if (c == u'%' && i + 1 < pattern.size()) {
            const int n = pattern.at(i + 1).digitValue();
            // Only one digit is read: with the single argument "x", "%1 of %12" gives "x of x2".
            if (n >= 1 && n <= count) {
                out += values[n - 1];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace

// Loads every table once; the resources are compiled in, so a missing or
// malformed one is a build fault.
class TableStore {
public:
    static const TableStore& instance()
    {
        // This is a static local, so if the constructor throws, the next call tries the
        // construction again.
        static const TableStore store;
        return store;
    }
    // The returned pointer stays valid because the map is filled once in the constructor and never
    // changed after that.
    const AppLocalizations* find(const QString& code) const
    {
        const auto it = tables.find(code);
        return it == tables.end() ? nullptr : &it->second;
    }

private:
    TableStore()
    {
        initI18nResources();
        // Every supported table is read up front, so a std::runtime_error from read leaves the
        // first instance() call.
        for (const QString& code : AppLocalizations::supportedLanguages())
            tables.emplace(code, AppLocalizations::read(code));
    }
    std::map<QString, AppLocalizations> tables;
};

const QStringList& AppLocalizations::supportedLanguages()
{
    static const QStringList codes{QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("es"),
                                   QStringLiteral("fr"), QStringLiteral("it"), QStringLiteral("nl"),
                                   QStringLiteral("pt"), QStringLiteral("zh")};
    return codes;
}

QString AppLocalizations::normalizeLanguage(const QString& localeName)
{
    // Cuts at the first '_', '-', '.' or '@'. For example, " pt_BR.UTF-8" is trimmed and cut to
    // "pt", and "IW" becomes "iw" and then "he". An empty or blank name gives an empty code, which
    // is not supported.
    QString code = localeName.trimmed();
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (c == u'_' || c == u'-' || c == u'.' || c == u'@') {
            code.truncate(i);
            break;
        }
    }
    return replaceDeprecated(code.toLower());
}

bool AppLocalizations::isSupported(const QString& localeName)
{
    return supportedLanguages().contains(normalizeLanguage(localeName));
}

const AppLocalizations& AppLocalizations::load(const QString& localeName)
{
    const QString code = normalizeLanguage(localeName);
    // The loop only checks support. find cannot return null here, because TableStore loaded a
    // table for each supported code.
    for (const QString& supported : supportedLanguages()) {
        if (supported == code)
            return *TableStore::instance().find(code);
    }
    throw std::invalid_argument("Unsupported locale: \"" + localeName.toStdString() + "\"");
}

AppLocalizations AppLocalizations::read(const QString& code)
{
    const QString path = QStringLiteral(":/i18n/%1.json").arg(code);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Missing text table " + path.toStdString());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // A parse error or a non-object document is rejected. After that, every member must be a
    // string, and the first other value aborts the read, naming its key.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw std::runtime_error("Malformed text table " + path.toStdString());

    AppLocalizations table;
    table.language_ = code;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            throw std::runtime_error("Non-text entry \"" + it.key().toStdString() + "\" in " + path.toStdString());
        table.texts_.insert(it.key(), it.value().toString());
    }
    return table;
}

QString AppLocalizations::text(const QString& key) const
{
    return texts_.value(key);
}

QStringList AppLocalizations::keys() const
{
    QStringList list = texts_.keys();
    list.sort();
    return list;
}

QString AppLocalizations::addtoaddressbook(const QString& name) const
{
    // An unknown key yields an empty pattern and so an empty result.
    return substitute(text(QStringLiteral("addtoaddressbook")), {name});
}

QString AppLocalizations::confirmdeleting(const QString& folder) const
{
    return substitute(text(QStringLiteral("confirmdeleting")), {folder});
}

QString AppLocalizations::deletedfileLabel(const QString& name) const
{
    return substitute(text(QStringLiteral("deletedfileLabel")), {name});
}

QString AppLocalizations::errorfileLabel(const QString& file, const QString& destination) const
{
    // %1 takes the file and %2 the destination, in whatever order the table text places them.
    return substitute(text(QStringLiteral("errorfileLabel")), {file, destination});
}

Language& Language::instance()
{
    static Language language;
    return language;
}

const AppLocalizations& Language::table() const
{
    // No file is read here: load normalises code_ and returns the table TableStore already holds.
    // Because code_ is always a supported code, this does not throw.
    return AppLocalizations::load(code_);
}

void Language::setLanguage(const QString& localeName)
{
    // For example, "pt_BR" gives "pt" and "xx" gives "en". Setting the code already in force emits
    // no languageChanged.
    const QString code = AppLocalizations::isSupported(localeName)
        ? AppLocalizations::normalizeLanguage(localeName)
        : QStringLiteral("en");
    if (code == code_)
        return;
    code_ = code;
    emit languageChanged(code_);
}

QString tr_(const QString& key)
{
    return Language::instance().table().text(key);
}

} // namespace corvane
