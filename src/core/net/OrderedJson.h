#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>

namespace corvane {

// A JSON object that keeps its members in insertion order when written.
// QJsonObject sorts its keys, which the wire formats here do not allow.
class OrderedJson {
public:
    OrderedJson() = default;
    OrderedJson(std::initializer_list<QPair<QString, QJsonValue>> members);

    // Appends the member, or replaces the value of an existing one in place.
    OrderedJson& set(const QString& key, const QJsonValue& value);
    bool contains(const QString& key) const;
    QJsonValue value(const QString& key) const;
    bool isEmpty() const { return members_.isEmpty(); }
    qsizetype size() const { return members_.size(); }
    QStringList keys() const;

    // Compact JSON text, members in order.
    QByteArray toJson() const;
    QJsonObject toObject() const;

private:
    QList<QPair<QString, QJsonValue>> members_;
};

// Compact JSON text of any value (scalars included).
QByteArray jsonText(const QJsonValue& value);

// Text value, or JSON null when absent.
QJsonValue textOrNull(const std::optional<QString>& text);

} // namespace corvane
