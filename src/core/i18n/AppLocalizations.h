#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

namespace corvane {

// One language's table of user-interface texts. Tables are loaded from the
// compiled-in resources ":/i18n/<code>.json" and live for the whole process.
class AppLocalizations {
public:
    // "de", "en", "es", "fr", "it", "nl", "pt", "zh" in this order.
    static const QStringList& supportedLanguages();

    // Language code of a locale name ("pt_BR" -> "pt", "iw" -> "he"): the part
    // before '_' / '-', lower-cased, with deprecated ISO 639 codes replaced.
    static QString normalizeLanguage(const QString& localeName);

    static bool isSupported(const QString& localeName);

    // The table for a locale name; throws std::invalid_argument naming the
    // locale when its language is not supported.
    static const AppLocalizations& load(const QString& localeName);

    const QString& language() const { return language_; }

    // The text of a key; an empty string for an unknown key.
    QString text(const QString& key) const;
    QStringList keys() const;

    // The four texts built from arguments.
    QString addtoaddressbook(const QString& name) const;
    QString confirmdeleting(const QString& folder) const;
    QString deletedfileLabel(const QString& name) const;
    QString errorfileLabel(const QString& file, const QString& destination) const;

private:
    friend class TableStore;
    AppLocalizations() = default;
    // Reads ":/i18n/<code>.json"; throws std::runtime_error when it is missing or malformed.
    static AppLocalizations read(const QString& code);

    QString language_;
    QHash<QString, QString> texts_;
};

// The language in force for the window; screens read their texts through it
// and redraw on languageChanged.
class Language : public QObject {
    Q_OBJECT
public:
    static Language& instance();

    const QString& code() const { return code_; }
    const AppLocalizations& table() const;
    // Unsupported codes fall back to "en".
    void setLanguage(const QString& localeName);

signals:
    void languageChanged(const QString& code);

private:
    Language() = default;
    QString code_ = QStringLiteral("en");
};

// Text of a key in the language in force.
QString tr_(const QString& key);

} // namespace corvane
