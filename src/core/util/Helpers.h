#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace corvane {

// "Country@Language" for a locale name (exact matches only).
QString getCountry(const QString& localeName);

// macOS marketing name found in a version text, "" when none.
QString getMacOSname(const QString& version);

// Lower-case hexadecimal SHA-256 of the UTF-8 bytes of text.
QString generateSHA256(const QString& text);

// SHA-256 of the password followed by the installation's password salt.
QString passwordDigest(const QString& password);

// True only for a text that parses as JSON.
bool isJSON(const QVariant& value);

QByteArray convertStringToUTF8(const QString& text);

// Locale name -> server language code ("it_IT" -> "ITA"); exact match.
std::optional<QString> langToDB(const QString& localeName);
// Server language code -> locale language code ("ITA" -> "it"); exact match.
std::optional<QString> dBtolang(const QString& code);

// A random opaque colour as 0xAARRGGBB from one process-wide generator.
quint32 getRandomColor();

// Remote ID display form: groups of three, each complete group followed by a blank.
QString displayId(const QString& id);

} // namespace corvane
