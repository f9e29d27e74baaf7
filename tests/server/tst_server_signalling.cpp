// corvane-server signalling, against the real binary: login and IDs, relay of
// the negotiation envelopes inside a registered control session only, and bad
// input that must be dropped without harm.
#include "ServerTestSupport.h"

#include <QSqlDatabase>
#include <QSqlQuery>

using namespace servertest;

// Every slot talks to the one server process started in initTestCase and kept for the whole run,
// and opens its own Client connections to it. Values that must never be logged are gathered in
// secrets_ as the slots go, and the server log is searched for them only once, at cleanup.
class TstServerSignalling : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void loginAssignsStableIds();
    // Each _data slot fills a table whose rows QTest feeds, one run per row, to the slot of the
    // same name without the suffix.
    void loginRefusals_data();
    void loginRefusals();
    void badInputIsDropped_data();
    void badInputIsDropped();
    void messagesBeforeLoginAreDropped();
    void silentConnectionsAreClosed();
    void sessionRelaysNegotiation();
    void spoofedFromIsNotRelayed();
    void initNeedsRegisteredSession();
    void sessionEndStopsRelay();
    void unknownOrOfflineTarget();
    void secondLoginReplacesFirst();
    // Declared last, so it runs last: the restart it does cannot disturb the slots before it.
    void idsSurviveRestart();

private:
    // Empty, with both pointers null, when sessionPair fails at any step, so callers only need to
    // check the two members.
    struct Pair {
        std::unique_ptr<Client> viewer;
        std::unique_ptr<Client> host;
    };
    std::unique_ptr<Client> loggedIn(const QString& password = QStringLiteral("123456"));
    Pair sessionPair();

    // One process for the whole test case; only idsSurviveRestart restarts it.
    ServerProcess server_;
    // Device GUIDs, GUIDs and password digests, each checked against the log in cleanupTestCase.
    QStringList secrets_;
};

void TstServerSignalling::initTestCase()
{
    // Short limits that later slots depend on: silentConnectionsAreClosed waits 8 s against the 3
    // s login timeout, initNeedsRegisteredSession waits 3.5 s against the 3 s session window, and
    // the 200,000-character row of badInputIsDropped is over the 65536-byte limit.
    QVERIFY(server_.start(QJsonObject{{QStringLiteral("session_init_seconds"), 3},
                                      {QStringLiteral("login_timeout_seconds"), 3},
                                      {QStringLiteral("max_message_bytes"), 65536}}));
}

void TstServerSignalling::cleanupTestCase()
{
    // Checked before stopping, so that a server brought down by any earlier input fails the run
    // here.
    QVERIFY(server_.running());
    server_.stop();
    const QByteArray log = server_.log();
    // The log must record logins, or the secret search below would pass on an empty log.
    QVERIFY(log.contains("login "));
    // Passwords, digests and GUIDs never reach the log.
    for (const QString& secret : std::as_const(secrets_))
        QVERIFY2(!log.contains(secret.toUtf8()), qPrintable(secret));
}

// Returns nullptr instead of failing, so callers can check several clients with one QVERIFY.
std::unique_ptr<Client> TstServerSignalling::loggedIn(const QString& password)
{
    auto c = std::make_unique<Client>(server_);
    if (!c->open())
        return nullptr;
    const auto answer = c->login(newGuid(), password);
    // A refused login still brings an answer but no ID (see loginRefusals), so the empty-ID check
    // is what separates refusal from success.
    if (!answer || c->id.isEmpty())
        return nullptr;
    secrets_ << c->deviceGuid << c->guid << digestOf(password);
    return c;
}

TstServerSignalling::Pair TstServerSignalling::sessionPair()
{
    // Braced members are set in order, so the viewer logs in first; the host's password 246810 is
    // the one the connect check below must be given.
    Pair p{loggedIn(QStringLiteral("111111")), loggedIn(QStringLiteral("246810"))};
    if (!p.viewer || !p.host)
        return {};
    // The connect check has to come first: registering without one gets 403 (see
    // initNeedsRegisteredSession).
    if (whereIsTheHost(server_, *p.viewer, p.host->id, QStringLiteral("246810"), true).status != 200)
        return {};
    // Once registered, "init" from the viewer is relayed to the host, but only within
    // session_init_seconds, so callers send it right away.
    if (controlConnectHost(server_, *p.viewer, p.host->id).status != 200)
        return {};
    return p;
}

void TstServerSignalling::loginAssignsStableIds()
{
    Client a(server_);
    QVERIFY(a.open());
    const QString device = newGuid();
    const auto answer = a.login(device, QStringLiteral("482913"));
    QVERIFY(answer);
    secrets_ << device << digestOf(QStringLiteral("482913")) << a.guid;
    QCOMPARE(answer->value(QLatin1String("result")).toString(), QStringLiteral("authorized"));
    // Nine digits with no leading zero, e.g. 987654321 matches and 012345678 does not.
    QVERIFY(QRegularExpression(QStringLiteral("^[1-9][0-9]{8}$")).match(a.id).hasMatch());
    // A lowercase version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                .match(a.guid)
                .hasMatch());
    QVERIFY(answer->value(QLatin1String("addressbooks")).isArray());
    QVERIFY(answer->value(QLatin1String("info_version")).isArray());
    QVERIFY(answer->value(QLatin1String("iceservers")).isArray());
    QCOMPARE(answer->value(QLatin1String("your_ip")).toString(), QStringLiteral("127.0.0.1"));
    // The login answer must not carry an access_token member at all.
    QVERIFY(!answer->contains(QLatin1String("access_token")));

    // The same installation gets the same ID and GUID on a new connection ...
    Client again(server_);
    QVERIFY(again.open());
    // A different password on the same device still yields the same ID and GUID: identity follows
    // the device GUID, not the password.
    QVERIFY(again.login(device, QStringLiteral("000111")));
    QCOMPARE(again.id, a.id);
    QCOMPARE(again.guid, a.guid);
    // ... another installation a different one.
    Client other(server_);
    QVERIFY(other.open());
    // Same password, new device GUID: new identity.
    QVERIFY(other.login(newGuid(), QStringLiteral("482913")));
    QVERIFY(other.id != a.id);
    QVERIFY(other.guid != a.guid);

    // A new installation that names a free ID keeps it; a taken one is not handed out twice.
    Client claims(server_);
    QVERIFY(claims.open());
    // The extra object asks for the ID 987654321 for this new installation.
    QVERIFY(claims.login(newGuid(), QStringLiteral("1"), QJsonObject{{QStringLiteral("id_remote"), QStringLiteral("987654321")}}));
    QCOMPARE(claims.id, QStringLiteral("987654321"));
    Client thief(server_);
    QVERIFY(thief.open());
    QVERIFY(thief.login(newGuid(), QStringLiteral("1"), QJsonObject{{QStringLiteral("id_remote"), QStringLiteral("987654321")}}));
    QVERIFY(thief.id != QStringLiteral("987654321"));
    // The refused claim neither takes the ID nor closes the holder's connection.
    QVERIFY(claims.isOpen());
}

void TstServerSignalling::loginRefusals_data()
{
    // Each row changes one login field to a missing, blank, oversized or wrongly typed value; all
    // must be refused.
    QTest::addColumn<QJsonObject>("changes");
    QTest::newRow("no device_guid") << QJsonObject{{QStringLiteral("device_guid"), QJsonValue::Null}};
    QTest::newRow("empty device_guid") << QJsonObject{{QStringLiteral("device_guid"), QStringLiteral("  ")}};
    QTest::newRow("device_guid a number") << QJsonObject{{QStringLiteral("device_guid"), 42}};
    QTest::newRow("device_guid too long") << QJsonObject{{QStringLiteral("device_guid"), QString(500, QLatin1Char('g'))}};
    // A number is refused here, although the registration reply gives the screen width back as the
    // JSON number 1920.
    QTest::newRow("screen_width a number") << QJsonObject{{QStringLiteral("screen_width"), 1920}};
    QTest::newRow("control an object") << QJsonObject{{QStringLiteral("control"), QJsonObject{}}};
    QTest::newRow("operator_user a list") << QJsonObject{{QStringLiteral("operator_user"), QJsonArray{}}};
}

void TstServerSignalling::loginRefusals()
{
    QFETCH(QJsonObject, changes);
    Client c(server_);
    QVERIFY(c.open());
    const auto answer = c.login(newGuid(), QStringLiteral("123456"), changes);
    QVERIFY(answer);
    QCOMPARE(answer->value(QLatin1String("result")).toString(), QStringLiteral("refused"));
    // A refusal hands out no ID.
    QVERIFY(!answer->contains(QLatin1String("id_remote")));
    // The connection stays up and a proper login then works.
    QVERIFY(c.alive());
    // The same connection is reused for a proper login after the refusal.
    QVERIFY(c.login(newGuid(), QStringLiteral("123456")));
    QVERIFY(!c.id.isEmpty());
}

void TstServerSignalling::badInputIsDropped_data()
{
    // Raw text sent by the viewer of a live session, each row one kind of malformed or unwanted
    // input.
    QTest::addColumn<QString>("text");
    QTest::newRow("not JSON") << QStringLiteral("hello {");
    QTest::newRow("JSON list") << QStringLiteral("[1,2,3]");
    QTest::newRow("JSON text") << QStringLiteral("\"login\"");
    QTest::newRow("empty object") << QStringLiteral("{}");
    QTest::newRow("msg a number") << QStringLiteral("{\"msg\":5}");
    QTest::newRow("unknown msg") << QStringLiteral("{\"msg\":\"bogus\",\"to\":\"1\"}");
    QTest::newRow("message, from a number") << QStringLiteral("{\"msg\":\"message\",\"from\":1,\"to\":\"2\",\"type\":\"init\"}");
    QTest::newRow("message, no to") << QStringLiteral("{\"msg\":\"message\",\"from\":\"1\",\"type\":\"offer\"}");
    QTest::newRow("message, type a list") << QStringLiteral("{\"msg\":\"message\",\"from\":\"1\",\"to\":\"2\",\"type\":[]}");
    QTest::newRow("addtobook, id_target a number") << QStringLiteral("{\"msg\":\"addtobook\",\"id_target\":5}");
    QTest::newRow("remfrombook, no id_license") << QStringLiteral("{\"msg\":\"remfrombook\",\"id_remote\":\"1\"}");
    // 5000 opening and 5000 closing brackets, to test nesting depth.
    QTest::newRow("deep nesting") << QString(5000, QLatin1Char('[')) + QString(5000, QLatin1Char(']'));
    // About 200,000 bytes, over the 65536 set in initTestCase.
    QTest::newRow("over the size limit") << QStringLiteral("{\"msg\":\"message\",\"payload\":\"%1\"}").arg(QString(200'000, QLatin1Char('x')));
    // An unpaired high surrogate, which has no valid UTF-8 form.
    QTest::newRow("invalid UTF-16 surrogate") << QStringLiteral("{\"msg\":\"") + QChar(0xD800) + QStringLiteral("\"}");
}

void TstServerSignalling::badInputIsDropped()
{
    QFETCH(QString, text);
    // A fresh session per row, so that what one row leaves behind cannot affect the next.
    Pair p = sessionPair();
    QVERIFY(p.viewer && p.host);
    p.viewer->sendText(text);
    QVERIFY(p.viewer->alive());
    // The host gets nothing at all within 200 ms of the bad text.
    QVERIFY(p.host->nothing([](const QString&) { return true; }, 200));
    // The session still works afterwards.
    p.viewer->send(envelope(QStringLiteral("init"), p.viewer->id, p.host->id));
    QVERIFY(p.host->waitFor(isMessage(QStringLiteral("init"), p.viewer->id)));
    // The session still relaying shows the bad text closed neither the connection nor the session.
    QVERIFY(server_.running());
}

void TstServerSignalling::messagesBeforeLoginAreDropped()
{
    auto host = loggedIn();
    QVERIFY(host);
    Client anonymous(server_);
    QVERIFY(anonymous.open());
    // Before login, even a well-formed envelope is not relayed.
    anonymous.send(envelope(QStringLiteral("offer"), host->id, host->id));
    anonymous.send(QJsonObject{{QStringLiteral("msg"), QStringLiteral("addtobook")}, {QStringLiteral("id_target"), host->id}});
    // A three-byte binary frame, sent past the text helpers through the raw socket.
    anonymous.socket().sendBinaryMessage(QByteArray("\x00\x01\x02", 3));
    QVERIFY(anonymous.alive());
    QVERIFY(host->nothing([](const QString&) { return true; }));
    // Dropped without any reply to the sender.
    QVERIFY(anonymous.received().isEmpty());
}

void TstServerSignalling::silentConnectionsAreClosed()
{
    // A WebSocket that does not log in is closed after login_timeout_seconds.
    Client anonymous(server_);
    QVERIFY(anonymous.open());
    QSignalSpy closed(&anonymous.socket(), &QWebSocket::disconnected);
    // 8 s leaves room over the 3 s login timeout from initTestCase.
    QVERIFY(closed.wait(8000));
    // 4002 is the code for the login timeout; a replaced login closes with 4001 instead (see
    // secondLoginReplacesFirst).
    QCOMPARE(int(anonymous.socket().closeCode()), 4002);
    // A computer that logged in stays.
    auto kept = loggedIn();
    QVERIFY(kept);
    // Longer than the 3 s timeout: a logged-in client is not closed by it.
    QTest::qWait(5000);
    QVERIFY(kept->alive());
}

void TstServerSignalling::sessionRelaysNegotiation()
{
    auto viewer = loggedIn(QStringLiteral("555000"));
    auto host = loggedIn(QStringLiteral("246810"));
    QVERIFY(viewer && host);

    // The connect check accepts the password digest and the typed password.
    Reply check = whereIsTheHost(server_, *viewer, host->id, QStringLiteral("246810"), false);
    // Passes with the last argument false and, below, true as well.
    QCOMPARE(check.status, 200);
    QCOMPARE(check.json().value(QLatin1String("err")).toString(), QString());
    QCOMPARE(check.json().value(QLatin1String("warning")).toString(), QString());
    // "0" because the viewer has not added the host to an address book.
    QCOMPARE(check.json().value(QLatin1String("is_onbook")).toString(), QStringLiteral("0"));
    check = whereIsTheHost(server_, *viewer, host->id, QStringLiteral("246810"), true);
    QCOMPARE(check.status, 200);

    const Reply reg = controlConnectHost(server_, *viewer, host->id);
    QCOMPARE(reg.status, 200);
    const QJsonObject target = reg.json();
    QVERIFY(!target.value(QLatin1String("idsession")).toString().isEmpty());
    // Compared as a JSON number, while ram and active_monitor are compared as strings.
    QCOMPARE(target.value(QLatin1String("screen_width")), QJsonValue(1920));
    QCOMPARE(target.value(QLatin1String("screen_height")), QJsonValue(1080));
    QCOMPARE(target.value(QLatin1String("ram")).toString(), QStringLiteral("8192"));
    QCOMPARE(target.value(QLatin1String("active_monitor")).toString(), QStringLiteral("0"));
    QCOMPARE(target.value(QLatin1String("device")).toString(), QStringLiteral("PC"));
    QCOMPARE(target.value(QLatin1String("cpu")).toString(), QStringLiteral("x86_64"));
    QCOMPARE(target.value(QLatin1String("computer_name")).toString(), QStringLiteral("desk"));
    QCOMPARE(target.value(QLatin1String("ipaddress_public")).toString(), QStringLiteral("127.0.0.1"));
    QVERIFY(target.contains(QLatin1String("language")));
    // The password and device GUID of the host must not be handed to the viewer.
    QVERIFY(!target.contains(QLatin1String("password_remote")));
    QVERIFY(!target.contains(QLatin1String("device_guid")));

    // init, offer, answer, candidates: each arrives once, unchanged, at the other party.
    viewer->send(envelope(QStringLiteral("init"), viewer->id, host->id));
    const auto init = host->waitForJson([&](const QJsonObject& o) { return o.value(QLatin1String("type")).toString() == QLatin1String("init"); });
    QVERIFY(init);
    // The relayed object must equal the sent envelope in full.
    QCOMPARE(*init, envelope(QStringLiteral("init"), viewer->id, host->id));

    // The SDP is JSON inside a JSON string, with escaped CR LF pairs, so it only compares equal if
    // the server passes it on untouched.
    const QString offer = QStringLiteral("{\"type\":\"offer\",\"sdp\":\"v=0\\r\\no=- 1 2 IN IP4 127.0.0.1\\r\\n\"}");
    host->send(envelope(QStringLiteral("offer"), host->id, viewer->id, offer));
    const auto gotOffer = viewer->waitForJson([](const QJsonObject& o) { return o.value(QLatin1String("type")).toString() == QLatin1String("offer"); });
    QVERIFY(gotOffer);
    QCOMPARE(gotOffer->value(QLatin1String("payload")).toString(), offer);
    QCOMPARE(gotOffer->value(QLatin1String("to")).toString(), viewer->id);

    viewer->send(envelope(QStringLiteral("answer"), viewer->id, host->id, QStringLiteral("{\"type\":\"answer\",\"sdp\":\"v=0\"}")));
    QVERIFY(host->waitFor(isMessage(QStringLiteral("answer"), viewer->id)));
    // Five candidates each way, sent interleaved before any is read.
    for (int i = 0; i < 5; ++i) {
        const QString cand = QStringLiteral("{\"label\":0,\"id\":\"0\",\"candidate\":\"candidate:%1 1 udp 1 127.0.0.1 %2 typ host\"}").arg(i).arg(5000 + i);
        viewer->send(envelope(QStringLiteral("candidate"), viewer->id, host->id, cand));
        host->send(envelope(QStringLiteral("candidate"), host->id, viewer->id, cand));
    }
    for (int i = 0; i < 5; ++i) {
        QVERIFY(host->waitFor(isMessage(QStringLiteral("candidate"), viewer->id)));
        QVERIFY(viewer->waitFor(isMessage(QStringLiteral("candidate"), host->id)));
    }
    // No extra copies after the five: each candidate arrives exactly once.
    QVERIFY(host->nothing([](const QString&) { return true; }, 300));
}

void TstServerSignalling::spoofedFromIsNotRelayed()
{
    Pair p = sessionPair();
    QVERIFY(p.viewer && p.host);
    auto intruder = loggedIn();
    QVERIFY(intruder);

    // An outsider writing the viewer's ID as "from".
    intruder->send(envelope(QStringLiteral("init"), p.viewer->id, p.host->id));
    // The candidate has an empty JSON payload; it is dropped for its false "from", like the "init"
    // before it.
    intruder->send(envelope(QStringLiteral("candidate"), p.viewer->id, p.host->id, QStringLiteral("{}")));
    // A party of the session writing someone else's ID.
    p.viewer->send(envelope(QStringLiteral("init"), intruder->id, p.host->id));
    // An outsider sending under its own ID into the session.
    intruder->send(envelope(QStringLiteral("offer"), intruder->id, p.viewer->id, QStringLiteral("{}")));
    // None of the four spoofed or unregistered envelopes reaches the host.
    QVERIFY(p.host->nothing([](const QString&) { return true; }));
    QVERIFY(p.viewer->nothing([](const QString&) { return true; }, 200));
    // Spoofing gets the message dropped but does not close the sender's connection.
    QVERIFY(intruder->alive());
    // Duplicate members cannot smuggle a second "from" past the check.
    p.viewer->sendText(QStringLiteral("{\"msg\":\"message\",\"from\":\"%1\",\"to\":\"%2\",\"type\":\"init\",\"payload\":\"\",\"from\":\"%3\"}")
                           .arg(p.viewer->id, p.host->id, intruder->id));
    // Same message with the two "from" values in the other order.
    p.viewer->sendText(QStringLiteral("{\"msg\":\"message\",\"from\":\"%3\",\"to\":\"%2\",\"type\":\"init\",\"payload\":\"\",\"from\":\"%1\"}")
                           .arg(p.viewer->id, p.host->id, intruder->id));
    const auto got = p.host->waitForJson([](const QJsonObject&) { return true; }, 1000);
    // Dropping these is accepted, but whatever does arrive must carry the viewer's own ID.
    if (got)
        QCOMPARE(got->value(QLatin1String("from")).toString(), p.viewer->id);
    // Whatever reaches the host must not mention the intruder's ID.
    QVERIFY(p.host->nothing([&](const QString& s) { return s.contains(intruder->id); }, 300));
}

void TstServerSignalling::initNeedsRegisteredSession()
{
    auto viewer = loggedIn(QStringLiteral("111111"));
    auto host = loggedIn(QStringLiteral("222222"));
    QVERIFY(viewer && host);
    auto anything = [](const QString&) { return true; };

    // No check, no registration.
    viewer->send(envelope(QStringLiteral("init"), viewer->id, host->id));
    // The login alone gives no right to relay.
    QVERIFY(host->nothing(anything));
    // Registration without a connect check is refused.
    QCOMPARE(controlConnectHost(server_, *viewer, host->id).status, 403);
    // A connect check alone does not open the way.
    QCOMPARE(whereIsTheHost(server_, *viewer, host->id, QStringLiteral("222222"), true).status, 200);
    viewer->send(envelope(QStringLiteral("init"), viewer->id, host->id));
    // The check is accepted, but "init" is still dropped until registration.
    QVERIFY(host->nothing(anything));
    // The host cannot start the negotiation the other way.
    host->send(envelope(QStringLiteral("offer"), host->id, viewer->id, QStringLiteral("{}")));
    // Within the check, only the viewer may start negotiating: the host's "offer" is dropped.
    QVERIFY(viewer->nothing(anything));
    // Registration with another computer's GUID is refused.
    Client impostor(server_);
    impostor.id = viewer->id;
    impostor.deviceGuid = newGuid();
    impostor.guid = viewer->guid;
    // The impostor carries the viewer's ID and GUID but another device GUID and never logged in.
    // Its refusal leaves the earlier check unused, since the viewer's own registration right after
    // succeeds.
    QCOMPARE(controlConnectHost(server_, impostor, host->id).status, 403);

    // Registered: "init" passes, within the window of three seconds.
    QCOMPARE(controlConnectHost(server_, *viewer, host->id).status, 200);
    // A check is used once.
    QCOMPARE(controlConnectHost(server_, *viewer, host->id).status, 403);
    // A new check allows a new registration.
    QCOMPARE(whereIsTheHost(server_, *viewer, host->id, QStringLiteral("222222"), true).status, 200);
    QCOMPARE(controlConnectHost(server_, *viewer, host->id).status, 200);
    // 3.5 s is past the 3 s session_init_seconds, so the registered window has closed.
    QTest::qWait(3500);
    viewer->send(envelope(QStringLiteral("init"), viewer->id, host->id));
    QVERIFY(host->nothing(anything));
    // A fresh registration works again.
    QCOMPARE(whereIsTheHost(server_, *viewer, host->id, QStringLiteral("222222"), true).status, 200);
    // After the window closes, check and registration have to be done again.
    QCOMPARE(controlConnectHost(server_, *viewer, host->id).status, 200);
    viewer->send(envelope(QStringLiteral("init"), viewer->id, host->id));
    QVERIFY(host->waitFor(isMessage(QStringLiteral("init"), viewer->id)));
}

void TstServerSignalling::sessionEndStopsRelay()
{
    auto viewer = loggedIn(QStringLiteral("333333"));
    auto host = loggedIn(QStringLiteral("444444"));
    QVERIFY(viewer && host);
    QCOMPARE(whereIsTheHost(server_, *viewer, host->id, QStringLiteral("444444"), false).status, 200);
    const Reply reg = controlConnectHost(server_, *viewer, host->id);
    QCOMPARE(reg.status, 200);
    viewer->send(envelope(QStringLiteral("init"), viewer->id, host->id));
    QVERIFY(host->waitFor(isMessage(QStringLiteral("init"), viewer->id)));

    // Only the viewer, with its own GUID, ends its session.
    QJsonObject end{{QStringLiteral("id_remote"), viewer->id},
                    {QStringLiteral("target_host_id"), host->id},
                    {QStringLiteral("session_id"), reg.json().value(QLatin1String("idsession")).toString()},
                    {QStringLiteral("effective_time"), QStringLiteral("75")},
                    {QStringLiteral("guid_remote"), host->guid}};
    // The host's GUID is refused with 403 even though the session details are right.
    QCOMPARE(server_.post(QStringLiteral("/control/api/controldisconnecthost"), end).status, 403);
    end[QStringLiteral("guid_remote")] = viewer->guid;
    const Reply ended = server_.post(QStringLiteral("/control/api/controldisconnecthost"), end);
    QCOMPARE(ended.status, 200);
    // The length is recorded, within what the server itself saw (plus 5 s).
    {
        // Own named connection opened read-only; the braces end db before removeDatabase, which Qt
        // expects to be called only when no QSqlDatabase copy is still using the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(server_.dataDir() + QStringLiteral("/corvane.db"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.prepare(QStringLiteral("SELECT viewer, target, effective_time, ended FROM sessions WHERE id = ?")));
        // The session ID is text in the reply but an integer key in the table.
        q.addBindValue(end.value(QLatin1String("session_id")).toString().toLongLong());
        QVERIFY(q.exec() && q.next());
        QCOMPARE(q.value(0).toString(), viewer->id);
        QCOMPARE(q.value(1).toString(), host->id);
        // The viewer claimed 75 s, but the stored value is capped at what the server saw plus 5 s;
        // the session lived under 2 s, so 5 to 7 is expected.
        QVERIFY2(q.value(2).toLongLong() >= 5 && q.value(2).toLongLong() <= 7, qPrintable(q.value(2).toString()));
        // Ending the session also records when it ended.
        QVERIFY(!q.value(3).isNull());
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));

    viewer->send(envelope(QStringLiteral("candidate"), viewer->id, host->id, QStringLiteral("{}")));
    host->send(envelope(QStringLiteral("candidate"), host->id, viewer->id, QStringLiteral("{}")));
    viewer->send(envelope(QStringLiteral("init"), viewer->id, host->id));
    // After the end, no envelope passes either way, and a new "init" is dropped too.
    QVERIFY(host->nothing([](const QString&) { return true; }));
    QVERIFY(viewer->nothing([](const QString&) { return true; }, 200));
    // An unknown session.
    end[QStringLiteral("session_id")] = QStringLiteral("999999");
    // An unknown session is 404, unlike the 403 for the wrong GUID.
    QCOMPARE(server_.post(QStringLiteral("/control/api/controldisconnecthost"), end).status, 404);
}

void TstServerSignalling::unknownOrOfflineTarget()
{
    auto viewer = loggedIn();
    QVERIFY(viewer);
    // 100000001 has the ID format but belongs to no one.
    viewer->send(envelope(QStringLiteral("init"), viewer->id, QStringLiteral("100000001")));
    // The sender gets the plain text IDNOTFOUND, not a JSON object.
    QVERIFY(viewer->waitFor([](const QString& s) { return s == QLatin1String("IDNOTFOUND"); }));

    Pair p = sessionPair();
    QVERIFY(p.viewer && p.host);
    const QString hostId = p.host->id;
    p.host->socket().close();
    // Time for the server to see the host's connection close.
    QTest::qWait(300);
    p.viewer->send(envelope(QStringLiteral("init"), p.viewer->id, hostId));
    QVERIFY(p.viewer->waitFor([](const QString& s) { return s == QLatin1String("IDNOTFOUND"); }));
    // The connect check says so too.
    const Reply check = whereIsTheHost(server_, *p.viewer, hostId, QStringLiteral("246810"), true);
    // The connect check also reports the closed host as HNOTF.
    QCOMPARE(check.json().value(QLatin1String("err")).toString(), QStringLiteral("HNOTF"));
    // The admin command "online" is run against the server's data directory; it lists the viewer
    // but no longer the host.
    const AdminResult online = admin(server_.dataDir(), {QStringLiteral("online")});
    QCOMPARE(online.exitCode, 0);
    QVERIFY(online.out.contains(p.viewer->id.toLatin1()));
    QVERIFY(!online.out.contains(hostId.toLatin1()));
}

void TstServerSignalling::secondLoginReplacesFirst()
{
    auto first = loggedIn(QStringLiteral("777777"));
    auto sender = loggedIn();
    QVERIFY(first && sender);
    // Spy set up before the second login, so the close cannot be missed.
    QSignalSpy closed(&first->socket(), &QWebSocket::disconnected);
    Client second(server_);
    QVERIFY(second.open());
    QVERIFY(second.login(first->deviceGuid, QStringLiteral("777777")));
    QCOMPARE(second.id, first->id);
    // Either the close signal comes within 5 s, or the socket had already closed.
    QVERIFY(closed.wait(5000) || !first->isOpen());
    // 4001 marks a connection replaced by a newer login of the same device.
    QCOMPARE(int(first->socket().closeCode()), 4001);
    // The ID now reaches the new connection.
    QCOMPARE(whereIsTheHost(server_, *sender, second.id, QStringLiteral("777777"), true).status, 200);
    QCOMPARE(controlConnectHost(server_, *sender, second.id).status, 200);
    sender->send(envelope(QStringLiteral("init"), sender->id, second.id));
    // Relay for the ID now goes to the new connection only.
    QVERIFY(second.waitFor(isMessage(QStringLiteral("init"), sender->id)));
}

void TstServerSignalling::idsSurviveRestart()
{
    const QString device = newGuid();
    QString id, guid;
    {
        // Scoped so this client disconnects before the restart.
        Client c(server_);
        QVERIFY(c.open());
        QVERIFY(c.login(device, QStringLiteral("135790")));
        id = c.id;
        guid = c.guid;
        secrets_ << device << guid;
    }
    // The data directory is kept across the restart, so IDs and GUIDs are read back from it.
    QVERIFY(server_.restart());
    Client c(server_);
    QVERIFY(c.open());
    QVERIFY(c.login(device, QStringLiteral("135790")));
    QCOMPARE(c.id, id);
    QCOMPARE(c.guid, guid);
    // Nobody is online after a restart but those who logged in again.
    const AdminResult online = admin(server_.dataDir(), {QStringLiteral("online")});
    // The listing is exactly the one ID that logged in after the restart.
    QCOMPARE(online.out.trimmed(), id.toLatin1());
}

// Runs the tests in a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstServerSignalling)
#include "tst_server_signalling.moc"
