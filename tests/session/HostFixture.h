#pragma once

// Two Hosts of this process talking through an in-memory signalling server.

#include "net/OrderedJson.h"
#include "session/Host.h"

#include <QJsonDocument>
#include <QTimer>

#include <functional>

namespace corvane::rtctest {

// Routes "message" envelopes between the services of the hosts it knows, as
// the signalling server would: by "to", after the current event.
class Relay {
public:
    struct Sent {
        QString from;      // the sending side's key
        QByteArray json;   // the envelope as sent
        QJsonObject object;
    };
    QList<Sent> sent;
    // Decides for each envelope: true delivers it (default).
    std::function<bool(const QJsonObject&)> filter = [](const QJsonObject&) { return true; };

    void add(const QString& id, std::function<void(const QJsonObject&)> deliver) { routes_[id] = std::move(deliver); }
    void remove(const QString& id) { routes_.remove(id); }

    void route(const QString& sender, const QByteArray& json)
    {
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        sent.append({sender, json, object});
        if (!filter(object))
            return;
        const QString to = object.value(QStringLiteral("to")).toString();
        QTimer::singleShot(0, [this, to, object] {
            if (auto it = routes_.find(to); it != routes_.end())
                (*it)(object);
        });
    }

    QList<QJsonObject> ofType(const QString& type) const
    {
        QList<QJsonObject> out;
        for (const Sent& s : sent)
            if (s.object.value(QStringLiteral("type")).toString() == type)
                out.append(s.object);
        return out;
    }

private:
    QMap<QString, std::function<void(const QJsonObject&)>> routes_;
};

// HostServices of one side; hosts are kept (and owned) here.
class FakeServices : public HostServices {
public:
    FakeServices(Relay& relay, const QString& me) : relay_(relay), me_(me) {}
    ~FakeServices() override
    {
        qDeleteAll(hosts);
        qDeleteAll(unregistered);
    }

    QJsonArray ice;
    QStringList screens{QStringLiteral("screen0@640:480:0:0")};
    bool screensAvailable = true;
    std::optional<QJsonObject> whoisRecord;
    int whoisCalls = 0;
    bool hostRole = false;
    QList<Host*> hosts;
    QList<Host*> unregistered;

    QJsonArray iceServers() const override { return ice; }
    void sendMessage(const OrderedJson& envelope) override { relay_.route(me_, envelope.toJson()); }
    void registerHost(Host* host) override
    {
        if (!hosts.contains(host))
            hosts.append(host);
    }
    void unregisterHost(Host* host) override
    {
        hosts.removeAll(host);
        unregistered.append(host);
        hostRole = false;
    }
    bool isHost() const override { return hostRole; }
    void whois(const QString&, std::function<void(std::optional<QJsonObject>)> done) override
    {
        ++whoisCalls;
        QTimer::singleShot(0, [done, r = whoisRecord] { done(r); });
    }
    std::optional<QStringList> screenList() override
    {
        return screensAvailable ? std::optional<QStringList>(screens) : std::nullopt;
    }

private:
    Relay& relay_;
    QString me_;
};

// The viewer's "init" to host `hostId`.
inline QJsonObject initEnvelope(const QString& hostId, const QString& viewerId)
{
    return OrderedJson{{QStringLiteral("msg"), QStringLiteral("message")},
                       {QStringLiteral("to"), hostId},
                       {QStringLiteral("from"), viewerId},
                       {QStringLiteral("type"), QStringLiteral("init")},
                       {QStringLiteral("payload"), QString()},
                       {QStringLiteral("device"), QStringLiteral("MAC")}}
        .toObject();
}

} // namespace corvane::rtctest
