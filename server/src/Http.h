#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QPair>

namespace corvane::server::http {

struct Request {
    QByteArray method;
    QByteArray path;  // target without the query
    QByteArray query;
    bool http11 = true;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;

    // Values of a header joined by ", "; empty when absent.
    QByteArray header(const QByteArray& lowerName) const;
    bool hasHeader(const QByteArray& lowerName) const;
    // True when a comma-separated header holds token (case-insensitive).
    bool headerHasToken(const QByteArray& lowerName, const QByteArray& token) const;
    bool keepAlive() const;
    // Value of a cookie from the Cookie header(s); empty when absent.
    QByteArray cookie(const QByteArray& name) const;
};

enum class ParseResult { Incomplete, Complete, Error };

struct Limits {
    qsizetype maxHead = 16 * 1024;
    qsizetype maxBody = 64 * 1024;
};

// Takes one request from the front of buffer. On Error, errorStatus is the
// status to answer with (400, 413, 431, 501, 505) and the connection must be
// closed after the answer.
ParseResult parse(QByteArray& buffer, Request& out, int& errorStatus, const Limits& limits);

struct Response {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    void addHeader(const QByteArray& name, const QByteArray& value) { headers.append(qMakePair(name, value)); }

    static Response json(int status, const QJsonDocument& doc);
    static Response text(int status, const QByteArray& text);
    static Response empty(int status);
};

QByteArray reasonPhrase(int status);
QByteArray serialize(const Response& response, bool keepAlive);

} // namespace corvane::server::http
