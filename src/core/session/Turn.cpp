#include "session/Turn.h"

#include "log/Logger.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace corvane {

namespace {

QString text(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d);
    }
    return {};
}

// "scheme:host:port" → host and port, when both are plain.
bool splitServer(const QString& url, QString* scheme, QString* host, int* port)
{
    static const QRegularExpression form(
        QStringLiteral("^(stun|turns?):(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9._-]+|[0-9A-Fa-f:]+):([0-9]{1,5})$"));
    const auto m = form.match(url);
    if (!m.hasMatch())
        return false;
    bool ok = false;
    *port = m.captured(3).toInt(&ok);
    if (!ok || *port < 1 || *port > 65535)
        return false;
    *scheme = m.captured(1);
    *host = m.captured(2);
    if (host->contains(QLatin1Char(':')) && !host->startsWith(QLatin1Char('[')))
        *host = QLatin1Char('[') + *host + QLatin1Char(']');
    return true;
}

} // namespace

void getTurnCredential(IceServers& host, const QJsonArray& entries)
{
    for (const QJsonValue& v : entries) {
        const QJsonObject e = v.toObject();
        const QString tipo = e.value(QLatin1String("tipo")).toString();
        const QString address = text(e.value(QLatin1String("url"))) + QLatin1Char(':')
            + text(e.value(QLatin1String("port")));
        if (tipo == QLatin1String("stun")) {
            host.stunUrls.append(QStringLiteral("stun:") + address);
        } else if (tipo == QLatin1String("turn")) {
            host.turnUrls.append(QStringLiteral("turn:") + address);
            host.turnUsername = text(e.value(QLatin1String("username")));
            host.turnCredential = text(e.value(QLatin1String("password")));
        } else if (tipo == QLatin1String("turns")) {
            host.turnUrls.append(QStringLiteral("turns:") + address);
        }
    }
}

QJsonObject IceServers::configuration() const
{
    QJsonObject turn{{QStringLiteral("urls"), QJsonArray::fromStringList(turnUrls)}};
    turn.insert(QStringLiteral("username"), turnUsername ? QJsonValue(*turnUsername) : QJsonValue());
    turn.insert(QStringLiteral("credential"), turnCredential ? QJsonValue(*turnCredential) : QJsonValue());
    return QJsonObject{
        {QStringLiteral("iceServers"),
         QJsonArray{QJsonObject{{QStringLiteral("urls"), QJsonArray::fromStringList(stunUrls)}}, turn}},
        {QStringLiteral("unified-plan"), QStringLiteral("unified-plan")},
    };
}

PeerConnectionConfig IceServers::peerConnectionConfig() const
{
    PeerConnectionConfig config;
    QString scheme, host;
    int port = 0;
    for (const QString& url : stunUrls) {
        if (splitServer(url, &scheme, &host, &port) && scheme == QLatin1String("stun"))
            config.stunServers.append(QStringLiteral("stun://") + host + QLatin1Char(':') + QString::number(port));
        else
            log().warning(QStringLiteral("STUN server ignored: %1").arg(url));
    }
    const bool credentials = turnUsername && turnCredential && !turnUsername->isEmpty();
    for (const QString& url : turnUrls) {
        if (!splitServer(url, &scheme, &host, &port) || scheme == QLatin1String("stun")) {
            log().warning(QStringLiteral("TURN server ignored: %1").arg(url));
            continue;
        }
        if (!credentials) {
            log().warning(QStringLiteral("TURN server without credentials ignored: %1").arg(url));
            continue;
        }
        const QString user = QString::fromLatin1(QUrl::toPercentEncoding(*turnUsername));
        const QString password = QString::fromLatin1(QUrl::toPercentEncoding(*turnCredential));
        // Concatenated: the percent-encoded parts must not meet QString::arg.
        config.turnServers.append(scheme + QStringLiteral("://") + user + QLatin1Char(':') + password
                                  + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(port));
    }
    return config;
}

} // namespace corvane
