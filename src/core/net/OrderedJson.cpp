#include "net/OrderedJson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace corvane {

OrderedJson::OrderedJson(std::initializer_list<QPair<QString, QJsonValue>> members)
{
    for (const auto& m : members)
        set(m.first, m.second);
}

OrderedJson& OrderedJson::set(const QString& key, const QJsonValue& value)
{
    for (auto& m : members_) {
        if (m.first == key) {
            m.second = value;
            return *this;
        }
    }
    members_.append({key, value.isUndefined() ? QJsonValue(QJsonValue::Null) : value});
    return *this;
}

bool OrderedJson::contains(const QString& key) const
{
    for (const auto& m : members_) {
        if (m.first == key)
            return true;
    }
    return false;
}

QJsonValue OrderedJson::value(const QString& key) const
{
    for (const auto& m : members_) {
        if (m.first == key)
            return m.second;
    }
    return QJsonValue(QJsonValue::Undefined);
}

QStringList OrderedJson::keys() const
{
    QStringList out;
    for (const auto& m : members_)
        out << m.first;
    return out;
}

QByteArray jsonText(const QJsonValue& value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // Scalars: write inside an array and strip the brackets.
    QByteArray wrapped = QJsonDocument(QJsonArray{value.isUndefined() ? QJsonValue() : value})
                             .toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray OrderedJson::toJson() const
{
    QByteArray out("{");
    bool first = true;
    for (const auto& m : members_) {
        if (!first)
            out += ',';
        first = false;
        out += jsonText(QJsonValue(m.first));
        out += ':';
        out += jsonText(m.second);
    }
    out += '}';
    return out;
}

QJsonObject OrderedJson::toObject() const
{
    QJsonObject o;
    for (const auto& m : members_)
        o.insert(m.first, m.second);
    return o;
}

QJsonValue textOrNull(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

} // namespace corvane
