#pragma once

#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>

namespace corvane {

// The account server's answer to one request, as the callers read it.
struct ApiAnswer {
    // Absent when no HTTP exchange completed.
    std::optional<int> status;
    QString statusText;
    // Names in lower case; several values of one header joined by commas.
    QMap<QString, QString> headers;
    // The JSON value of the body when the server declared a JSON content
    // type, else the body text as a JSON string; undefined without a body.
    QJsonValue body = QJsonValue(QJsonValue::Undefined);
    QString bodyText;

    bool isSuccess() const { return status && *status >= 200 && *status <= 299; }
    bool hasBody() const { return !body.isUndefined(); }
    bool bodyIsObject() const { return body.isObject(); }
    bool bodyIsText() const { return body.isString(); }

    // The answer when no exchange completed.
    static ApiAnswer noExchange(const QString& reason)
    {
        ApiAnswer a;
        a.statusText = QStringLiteral("Can not connect to server. Reason: ") + reason;
        return a;
    }
};

} // namespace corvane
