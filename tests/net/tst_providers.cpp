/*
 * Qt Test suite that drives the HTTP providers (ControlProvider, HostProvider, GroupProvider)
 * against a local HttpsServer. pointAt sets the control and REST base URLs through environment
 * variables and reloads Config, and each test calls it before it creates its providers.
 * initTestCase builds one shared Peer from a stored identity, and the requests read its id, guid
 * and other fields. Result and waitAnswer turn callback-style calls into values by spinning the
 * event loop until the callback fires. The tests check request method, path, body member order and
 * headers, along with answer parsing, failures with no server, certificate pinning, timeouts,
 * redirects with a cookie, the CRC sent to disable 2FA, and bearer token renewal.
 */
#include "NetTestSupport.h"

#include "models/Peer.h"
#include "providers/ControlProvider.h"
#include "providers/GroupProvider.h"
#include "providers/HostProvider.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>

using namespace corvane;
using namespace nettest;

namespace {

// Builds a reply with the given status and body. The reason phrase is "OK" for 200, "Unauthorized"
// for 401 and "Status" for anything else. extra headers are appended to the headers the response
// already has.
HttpResponse json(int status, const QByteArray& body, QList<QPair<QByteArray, QByteArray>> extra = {})
{
    HttpResponse r;
    r.status = status;
    r.reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : "Status";
    r.body = body;
    r.headers += extra;
    return r;
}

// Member names of a JSON object text in written order (flat objects).
QStringList keysOf(const QByteArray& body)
{
    QStringList keys;
    // Each quoted text followed directly by ':' counts as a key. Nesting is not tracked, so nested
    // keys would be listed too, which is why this is only for flat bodies. For example,
    // {"a":1,"b":"x"} gives ["a","b"].
    static const QRegularExpression re(QStringLiteral("\"([^\"]+)\":"));
    auto it = re.globalMatch(QString::fromUtf8(body));
    while (it.hasNext())
        keys << it.next().captured(1);
    return keys;
}

template <typename T>
struct Result {
    std::optional<T> value;
    bool done() const { return value.has_value(); }
};

} // namespace

class TestProviders : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    std::unique_ptr<Peer> peer_;

    void pointAt(const HttpsServer& server)
    {
        qputenv("CORVANE_CONTROL_URL", server.base().toUtf8());
        qputenv("CORVANE_REST_URL", (server.base() + "/rest").toUtf8());
        // The environment variables only take effect after Config reloads them.
        Config::instance().reload();
    }

    ApiAnswer waitAnswer(const std::function<void(AuthProvider::Callback)>& call, int timeoutMs = 15000)
    {
        Result<ApiAnswer> r;
        // The callback stores a copy of the answer. The event loop runs until it arrives or the
        // timeout passes. On timeout, a default ApiAnswer is returned, so the checks that follow
        // fail instead of hanging.
        call([&r](const ApiAnswer& a) { r.value = a; });
        if (!QTest::qWaitFor([&r] { return r.done(); }, timeoutMs))
            qWarning("no answer within %d ms", timeoutMs);
        return r.value.value_or(ApiAnswer());
    }

private slots:
    void initTestCase()
    {
        pinCertificate("a");
        SettingsService& s = openSettings(dir_.path());
        // id 100200300 and guid-1 go into the requests, and remove2FACrc uses both in its CRC.
        // custom_password true keeps the password "pw".
        s.set("me", QJsonObject{{"id_remote", "100200300"}, {"remote_guid", "guid-1"}, {"custom_password", true},
                                {"password_remote", "pw"}});
        peer_ = std::make_unique<Peer>(s, "wss://127.0.0.1:1/socket/websocket");
        peer_->version_remote = "1.0.0";
        peer_->country = "England";
    }

    // Each operation's method, path and body members, in order.
    void requestShapes()
    {
        HttpsServer server([](const HttpRequest& r) {
            if (r.path.endsWith("/mfa/check"))
                return json(200, "{\"token\":\"mfa-token\"}");
            return json(200, "{}");
        });
        pointAt(server);
        ControlProvider c;
        HostProvider h;
        // With no TOTP code, whereisthehost makes a single request and sends an empty token.
        waitAnswer([&](auto cb) { c.whereisthehost("900", "digest", "guid-1", "1", std::nullopt, std::nullopt, cb); });
        // With a TOTP code, the call first posts to mfa/check and then sends whereisthehost with
        // the token returned from that check. These two requests are why seven requests are
        // expected in all.
        waitAnswer([&](auto cb) { c.whereisthehost("900", "typed", "guid-1", "0", QString("123456"), QString("pc-7"), cb); });
        waitAnswer([&](auto cb) { c.controlconnecthost(*peer_, "900", cb); });
        waitAnswer([&](auto cb) { c.controldisconnecthost(*peer_, "900", "s-1", 75, cb); });
        // The error callback is mapped onto cb with an empty answer, so waitAnswer returns
        // whichever path the provider takes.
        waitAnswer([&](auto cb) { h.whois("900", cb, [cb](const QString&) { cb(ApiAnswer()); }); });
        Result<std::optional<QString>> login;
        c.authlogin("ann", "secret", [&](const std::optional<QString>& t) { login.value = t; });
        QTRY_VERIFY(login.done());

        // Seven requests: one for the plain whereisthehost, two for the TOTP one, one each for
        // connect, disconnect and whois, and one for authlogin.
        QCOMPARE(server.requests.size(), 7);
        struct Expect {
            QByteArray path;
            QStringList keys;
        };
        const QList<Expect> expected{
            {"/api/computers/whereisthehost", {"id_remote", "password_remote", "id_computer", "hashed_password", "token"}},
            {"/rest/api/computers/auth/mfa/check", {"id_pc", "id_remote", "validation_totp"}},
            {"/api/computers/whereisthehost",
             {"id_pc", "id_remote", "validation_totp", "password_remote", "id_computer", "hashed_password", "token"}},
            {"/api/computers/controlconnecthost",
             {"id_remote", "password_remote", "gateway_id", "target_host_id", "version_remote", "country", "language",
              "ipaddress_lan", "ipaddress_public", "os_version_number", "os_version_full", "computer_name",
              "computer_descr", "organization_name", "device", "device_guid", "remote_guid", "master_account_id",
              "username", "id_user"}},
            {"/api/controldisconnecthost", {"id_remote", "target_host_id", "session_id", "effective_time", "guid_remote"}},
            {"/api/whois", {"id_remote"}},
            {"/rest/api/oauth/check", {"username", "password"}},
        };
        for (int i = 0; i < expected.size(); ++i) {
            const HttpRequest& r = server.requests[i];
            QCOMPARE(r.method, QByteArray("POST"));
            QCOMPARE(r.path, expected[i].path);
            QCOMPARE(keysOf(r.body), expected[i].keys);
            QCOMPARE(r.header("content-type"), QByteArray("application/json; charset=utf-8"));
            // None of these operations sends a bearer token.
            QVERIFY(r.header("authorization").isEmpty());
        }
        QCOMPARE(server.requests[0].json().value("token").toString(), QString(""));
        QCOMPARE(server.requests[2].json().value("token").toString(), QString("mfa-token"));
        QCOMPARE(server.requests[2].json().value("password_remote").toString(), QString("typed"));
        QCOMPARE(server.requests[3].json().value("gateway_id").toString(), QString("1"));
        // language may be null or text, since the shared peer never sets it.
        QVERIFY(server.requests[3].json().value("language").isNull() || server.requests[3].json().value("language").isString());
        // effective_time is passed as the number 75 and sent as the text "75".
        QCOMPARE(server.requests[4].json().value("effective_time").toString(), QString("75"));
        // authlogin hands over the response body text, here "{}", as its result.
        QCOMPARE(login.value->value(), QString("{}"));
    }

    // No exchange: no status, and the standard text (empty for the connect check).
    void noExchange()
    {
        QTcpServer probe;
        // Binding to port 0 gets a free port, and closing it right away leaves a port on which a
        // connection is refused.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString base = QStringLiteral("https://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        qputenv("CORVANE_CONTROL_URL", base.toUtf8());
        qputenv("CORVANE_REST_URL", (base + "/rest").toUtf8());
        Config::instance().reload();
        ControlProvider c;
        ApiAnswer a = waitAnswer([&](auto cb) { c.controlconnecthost(*peer_, "1", cb); });
        QVERIFY(!a.status);
        // The prefix has 35 characters, so a size above 36 needs at least two characters of reason
        // after it.
        QVERIFY2(a.statusText.startsWith("Can not connect to server. Reason: ") && a.statusText.size() > 36,
                 qPrintable(a.statusText));
        QVERIFY(!a.hasBody());
        a = waitAnswer([&](auto cb) { c.whereisthehost("1", "p", "g", "1", std::nullopt, std::nullopt, cb); });
        QVERIFY(!a.status);
        // For whereisthehost, a failed exchange leaves statusText empty.
        QCOMPARE(a.statusText, QString());
        Result<std::optional<QString>> login;
        c.authlogin("a", "b", [&](const std::optional<QString>& t) { login.value = t; });
        QTRY_VERIFY(login.done());
        // With no exchange, authlogin yields an empty optional rather than a body.
        QVERIFY(!login.value->has_value());
        Result<QString> failed;
        HostProvider h;
        h.whois("1", [](const ApiAnswer&) {}, [&](const QString& e) { failed.value = e; });
        QTRY_VERIFY(failed.done());
        QCOMPARE(*failed.value, QString("Failed to load data!"));
    }

    // Certificates: the pinned one is accepted, another is refused.
    void certificatePin()
    {
        // This server presents certificate "b" while "a" is pinned, so the first request gets no
        // status.
        HttpsServer server([](const HttpRequest&) { return json(200, "{}"); }, "b");
        pointAt(server);
        ControlProvider c;
        ApiAnswer a = waitAnswer([&](auto cb) { c.controlconnecthost(*peer_, "1", cb); });
        QVERIFY(!a.status);
        pinCertificate("b");
        a = waitAnswer([&](auto cb) { c.controlconnecthost(*peer_, "1", cb); });
        QCOMPARE(a.status.value_or(0), 200);
        // Puts pin "a" back for the tests that follow, whose servers are reached with it.
        pinCertificate("a");
    }

    void answerShape()
    {
        HttpsServer server([](const HttpRequest& r) {
            if (r.path == "/api/whois") {
                HttpResponse t;
                t.status = 422;
                t.reason = "Unprocessable";
                t.headers = {{"Content-Type", "text/plain"}, {"X-Extra", "one"}};
                t.body = "plain words";
                return t;
            }
            // A 201 JSON reply. It must count as success, and its body must be parsed as an
            // object.
            return json(201, "{\"err\":\"\",\"warning\":\"\",\"is_onbook\":\"1\"}");
        });
        pointAt(server);
        ControlProvider c;
        ApiAnswer a = waitAnswer([&](auto cb) { c.whereisthehost("9", "p", "g", "1", std::nullopt, std::nullopt, cb); });
        QCOMPARE(a.status.value_or(0), 201);
        QVERIFY(a.isSuccess());
        QVERIFY(a.bodyIsObject());
        QCOMPARE(a.body.toObject().value("is_onbook").toString(), QString("1"));
        // Header names are looked up in lower case, as the x-extra check below also shows.
        QCOMPARE(a.headers.value("content-type"), QString("application/json"));
        HostProvider h;
        a = waitAnswer([&](auto cb) { h.whois("9", cb, [](const QString&) {}); });
        QCOMPARE(a.status.value_or(0), 422);
        QVERIFY(a.bodyIsText());
        QCOMPARE(a.body.toString(), QString("plain words"));
        QCOMPARE(a.headers.value("x-extra"), QString("one"));
        // statusText holds the server's reason phrase for a non-success status.
        QCOMPARE(a.statusText, QString("Unprocessable"));
    }

    void whoisStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("handedOver");
        // 200, 400 and 422 reach the answer callback; 404 and 500 reach the error callback with a
        // fixed text.
        QTest::newRow("200") << 200 << true;
        QTest::newRow("400") << 400 << true;
        QTest::newRow("422") << 422 << true;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("500") << 500 << false;
    }
    void whoisStatuses()
    {
        QFETCH(int, status);
        QFETCH(bool, handedOver);
        HttpsServer server([status](const HttpRequest&) { return json(status, "{}"); });
        pointAt(server);
        HostProvider h;
        Result<QString> outcome;
        h.whois("1", [&](const ApiAnswer&) { outcome.value = "answer"; }, [&](const QString& e) { outcome.value = e; });
        QTRY_VERIFY(outcome.done());
        QCOMPARE(*outcome.value, handedOver ? QString("answer") : QString("Failed to load data!"));
    }

    void timeouts()
    {
        HttpsServer server([](const HttpRequest&) {
            HttpResponse r = json(200, "otpauth://totp/x");
            r.headers = {{"Content-Type", "text/plain"}};
            // The reply comes 6.5 s late, after the ordinary timeout but before the 8 s enrolment
            // timeout.
            r.delayMs = 6500;
            return r;
        });
        pointAt(server);
        ControlProvider c;
        QElapsedTimer t;
        t.start();
        const ApiAnswer a = waitAnswer([&](auto cb) { c.controlconnecthost(*peer_, "1", cb); });
        QVERIFY(!a.status);
        QVERIFY(a.statusText.startsWith("Can not connect to server. Reason: "));
        // The elapsed time must fall in [4.8 s, 6.4 s). That shows the ordinary client gave up at
        // about 5 s, before the delayed reply arrived.
        QVERIFY2(t.elapsed() >= 4800 && t.elapsed() < 6400, qPrintable(QString::number(t.elapsed())));
        // The enrolment client waits 8 s.
        Result<QString> qr;
        c.getQRcode(*peer_, [&](const QString& s) { qr.value = s; });
        // A 10 s limit, to cover the 6.5 s delay.
        QTRY_VERIFY_WITH_TIMEOUT(qr.done(), 10000);
        QCOMPARE(*qr.value, QString("otpauth://totp/x"));
    }

    // Ordinary requests follow redirects; the enrolment client follows none,
    // and handles a 303 once by hand with the cookie.
    void redirects()
    {
        HttpsServer server([](const HttpRequest& r) {
            // The ordinary client follows the 302 to /moved, so the caller sees 200.
            if (r.path == "/api/computers/whereisthehost")
                return json(302, "", {{"Location", "/moved"}});
            if (r.path == "/moved")
                return json(200, "{\"err\":\"\",\"warning\":\"\"}");
            if (r.path == "/rest/api/computers/auth/mfa")
                return json(r.json().value("id_remote") == "302" ? 302 : 303, "",
                            {{"Location", "/enrol/next"}, {"Set-Cookie", "sid=abc; Path=/"}});
            if (r.path == "/enrol/next")
                return json(200, "{\"auth_uri\":\"otpauth://totp/Corvane:1?secret=X\"}");
            if (r.path == "/rest/api/computers/auth/mfa/enable")
                return r.header("cookie").isEmpty() ? json(400, "{\"errors\":[{\"message\":\"no enrolment\"}]}")
                                                    : json(200, "{}");
            return json(404, "{}");
        });
        pointAt(server);
        ControlProvider c;
        ApiAnswer a = waitAnswer([&](auto cb) { c.whereisthehost("9", "p", "g", "1", std::nullopt, std::nullopt, cb); });
        QCOMPARE(a.status.value_or(0), 200);

        Result<QString> qr;
        c.getQRcode(*peer_, [&](const QString& s) { qr.value = s; });
        QTRY_VERIFY(qr.done());
        QCOMPARE(*qr.value, QString("otpauth://totp/Corvane:1?secret=X"));
        const HttpRequest follow = server.requests.last();
        QCOMPARE(follow.method, QByteArray("GET"));
        // The follow-up GET sends back the whole Set-Cookie value, "Path=/" included, and asks for
        // JSON with no bearer.
        QCOMPARE(follow.header("cookie"), QByteArray("sid=abc; Path=/"));
        QCOMPARE(follow.header("accept"), QByteArray("application/json"));
        QVERIFY(follow.header("authorization").isEmpty());

        Result<bool> saved;
        // On the provider that ran getQRcode, the cookie goes with the enable request, so the
        // server returns 200. The body holds only validation_totp.
        c.saveQRcode("123456", [&](bool ok) { saved.value = ok; });
        QTRY_VERIFY(saved.done());
        QVERIFY(*saved.value);
        QCOMPARE(keysOf(server.requests.last().body), QStringList{"validation_totp"});

        ControlProvider other; // no getQRcode on this one: no cookie
        saved = {};
        other.saveQRcode("123456", [&](bool ok) { saved.value = ok; });
        QTRY_VERIFY(saved.done());
        QVERIFY(!*saved.value);
        // The message from the first entry of "errors" in the 400 reply is written to the log.
        QTRY_VERIFY(logText(dir_.path()).contains("no enrolment"));

        // A separate Peer with id "302" makes the enrolment endpoint answer 302. The enrolment
        // client does not follow it and returns an empty text.
        Peer p302(SettingsService::instance(), "wss://127.0.0.1:1/x");
        p302.setIdRemote("302");
        qr = {};
        const qsizetype before = server.requests.size();
        c.getQRcode(p302, [&](const QString& s) { qr.value = s; });
        QTRY_VERIFY(qr.done());
        QCOMPARE(*qr.value, QString());
        QTest::qWait(100);
        QCOMPARE(server.requests.size(), before + 1); // not followed
    }

    void remove2FACrc()
    {
        HttpsServer server([](const HttpRequest&) { return json(200, "{}"); });
        pointAt(server);
        ControlProvider c;
        Result<bool> done;
        c.remove2FA(*peer_, [&](bool ok) { done.value = ok; });
        QTRY_VERIFY(done.done());
        QVERIFY(*done.value);
        const HttpRequest r = server.requests.last();
        QCOMPARE(r.path, QByteArray("/rest/api/computers/auth/mfa/disable"));
        // Disabling 2FA sends only the ids and a CRC, with no cookie and no bearer.
        QCOMPARE(keysOf(r.body), (QStringList{"id_pc", "id_remote", "crc"}));
        const QString crc = r.json().value("crc").toString();
        // 64 upper-case hex digits, which is the length of a SHA-256 digest.
        QVERIFY(QRegularExpression("^[0-9A-F]{64}$").match(crc).hasMatch());
        // The expected CRC is SHA-256 over guid + separator + id + the disable text, all from
        // Config. With the shared peer that gives "guid-1", the separator, "100200300", and then
        // the disable text.
        const QByteArray expected = QCryptographicHash::hash(
            ("guid-1" + Config::instance().crcSeparator() + "100200300" + Config::instance().disableRequest()).toUtf8(),
            QCryptographicHash::Sha256).toHex().toUpper();
        QCOMPARE(crc.toUtf8(), expected);
        QVERIFY(r.header("cookie").isEmpty());
        QVERIFY(r.header("authorization").isEmpty());
    }

    // Bearer token, renewal after 401, at most three repetitions.
    void bearerRenewal_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<int>("groupRequests");
        // refusals is how many 401s the server gives before it accepts. With 100 refusals, the
        // first request and three retries all fail, so 4 group requests end in 401.
        QTest::newRow("accepted at once") << 0 << 200 << 1;
        QTest::newRow("accepted after one renewal") << 1 << 200 << 2;
        QTest::newRow("always refused") << 100 << 401 << 4;
    }
    void bearerRenewal()
    {
        QFETCH(int, refusals);
        QFETCH(int, finalStatus);
        QFETCH(int, groupRequests);
        int refused = 0;
        int renewals = 0;
        HttpsServer server([&](const HttpRequest& r) {
            // Each renewal returns "fresh-N", where N counts renewals, so the i-th retry must
            // carry "Bearer fresh-i".
            if (r.path == "/rest/api/oauth/token") {
                ++renewals;
                return json(200, "{\"token\":\"fresh-" + QByteArray::number(renewals) + "\"}");
            }
            if (refused < refusals) {
                ++refused;
                return json(401, "{\"message\":\"expired\"}");
            }
            return json(200, "{\"groups\":[]}");
        });
        pointAt(server);
        SettingsService::instance().set("token", QString("stored-token"));
        GroupProvider g;
        // onInit is what enables the bearer and its renewal, as the plain provider below shows.
        g.onInit();
        const ApiAnswer a = waitAnswer([&](auto cb) { g.fetchGroups(cb); });
        QCOMPARE(a.status.value_or(0), finalStatus);
        QList<HttpRequest> groups;
        for (const HttpRequest& r : server.requests) {
            if (r.path == "/rest/api/groups")
                groups << r;
        }
        QCOMPARE(groups.size(), groupRequests);
        QCOMPARE(groups[0].method, QByteArray("GET"));
        QCOMPARE(groups[0].header("authorization"), QByteArray("Bearer stored-token"));
        for (int i = 1; i < groups.size(); ++i)
            QCOMPARE(groups[i].header("authorization"), "Bearer fresh-" + QByteArray::number(i));
        if (groupRequests > 1) {
            QCOMPARE(server.requests[1].path, QByteArray("/rest/api/oauth/token"));
            // The renewal request itself authenticates with the stored token.
            QCOMPARE(server.requests[1].header("authorization"), QByteArray("Bearer stored-token"));
        }
        // The renewed token is not stored.
        QCOMPARE(SettingsService::instance().get("token").toString(), QString("stored-token"));
        // Without onInit: no bearer, no renewal.
        GroupProvider plain;
        const qsizetype before = server.requests.size();
        // For the rows with refusals, the server will refuse again. Without onInit there is still
        // exactly one request: no bearer, no renewal, no retry.
        refused = 0;
        waitAnswer([&](auto cb) { plain.fetchGroups(cb); });
        QVERIFY(server.requests.last().header("authorization").isEmpty());
        QCOMPARE(server.requests.size(), before + 1);
    }
};

// Runs the tests under a QCoreApplication. The moc include is needed because TestProviders is a
// Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(TestProviders)
#include "tst_providers.moc"
