/*
 * Qt Test suite that builds Peer objects on a throwaway settings store and checks their behaviour.
 * It covers how a Peer creates or restores its identity, the member order of its login and record
 * JSON, the login exchange with a local WebSocket server, notification and envelope handling,
 * tolerance of bad input, and the reconnect policy. init runs before every test function and data
 * row and opens settings in a fresh temporary directory, so nothing one test writes reaches the
 * next. The helpers in the anonymous namespace supply the expected key orders, a key-order scanner
 * over raw JSON text, a canned authorized login answer, and FakeHost, which logs every message the
 * Peer routes to a host.
 */
#include "NetTestSupport.h"

#include "i18n/AppLocalizations.h"
#include "models/Peer.h"
#include "net/SimpleWebSocket.h"
#include "util/Helpers.h"
#include "util/MessageBus.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QUuid>

using namespace corvane;
using namespace nettest;

namespace {

// Records what the Peer hands to each remote party.
class FakeHost : public HostLink {
public:
    // Registers itself with the peer under its id while it is being built. The log list is written
    // on each delivery, so it must outlive the host.
    FakeHost(Peer& peer, QString id, QStringList* log) : id_(std::move(id)), log_(log)
    {
        peer.registerHost(id_, this);
    }
    QString peerId() const override { return id_; }
    void onMessageFromSocket(const QJsonObject& m) override
    {
        // Entries read "id:type", for example "H:offer", which is the form envelopeRouting
        // compares against.
        log_->append(id_ + ":" + m.value("type").toString());
    }

private:
    QString id_;
    QStringList* log_;
};

// Exact member order expected in the text of loginMessage() when no token is stored. wireOrder
// shows that a stored token adds "token" after "active_monitor".
const QStringList kLoginOrder{
    "msg", "control", "id_remote", "password_remote", "username", "country", "ipaddress_lan",
    "ipaddress_public", "os_version_number", "os_version_full", "computer_name", "computer_descr",
    "organization_name", "language", "version_remote", "service", "screen_width", "screen_height",
    "operator_user", "operator_pwd", "device", "device_guid", "remote_guid", "is_onbook", "id_user",
    "pc_ram", "pc_cpu", "version", "num_monitor", "allowonlyviewing", "notallowaddaddressbook",
    "active_monitor"};

// Member order expected from toJSON(). Unlike the login it has no "msg", "version" or
// "num_monitor", and it adds custom_password, token, addressbooks, iceservers and tfaenabled.
const QStringList kRecordOrder{
    "control", "id_remote", "password_remote", "custom_password", "username", "country", "ipaddress_lan",
    "ipaddress_public", "os_version_number", "os_version_full", "computer_name", "computer_descr",
    "organization_name", "language", "version_remote", "service", "screen_width", "screen_height",
    "operator_user", "operator_pwd", "token", "device", "device_guid", "remote_guid", "is_onbook",
    "id_user", "pc_ram", "pc_cpu", "allowonlyviewing", "notallowaddaddressbook", "active_monitor",
    "addressbooks", "iceservers", "tfaenabled"};

// Member names of a JSON object text, in their written order.
QStringList memberOrder(const QString& json)
{
    // Hand scanner rather than a JSON parser, because QJsonObject does not keep member order. For
    // example, {"a":{"b":1},"c":"d"} gives ["a","c"]: "b" sits at depth 2, and "d" is not followed
    // by ':'.
    QStringList keys;
    int depth = 0;
    bool inString = false;
    QString current;
    bool expectKey = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const QChar c = json[i];
        if (inString) {
            // The escaped character is copied and skipped, so an escaped quote does not end the
            // string.
            if (c == '\\') {
                current += json[++i];
                continue;
            }
            if (c == '"') {
                inString = false;
                // A string counts as a top-level key only if it follows '{' or ',' at depth 1 and
                // a colon comes right after its closing quote. Qt's indented output writes "key":
                // with no space before the colon, so this works for both compact and indented
                // text.
                if (expectKey && depth == 1 && i + 1 < json.size() && json[i + 1] == ':')
                    keys << current;
                continue;
            }
            current += c;
            continue;
        }
        if (c == '"') {
            inString = true;
            current.clear();
        } else if (c == '{' || c == '[') {
            ++depth;
            // '[' clears expectKey, so strings inside an array are never taken for keys, even
            // after the array closes, until the next comma.
            expectKey = c == '{';
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',') {
            expectKey = true;
        }
    }
    return keys;
}

// Authorized login reply carrying the given id and guid, one address book, one ICE server, a
// public address and the access token "tok-2". loginRoundTrip checks that each of these lands in
// the peer or in the settings.
QJsonObject loginAnswer(const QString& id, const QString& guid)
{
    return QJsonObject{{"msg", "response"},
                       {"result", "authorized"},
                       {"type", "login"},
                       {"id_remote", id},
                       {"guid_remote", guid},
                       {"addressbooks", QJsonArray{QJsonObject{{"id", "7"}, {"company", "Acme"}}}},
                       {"info_version", QJsonArray{}},
                       {"iceservers", QJsonArray{QJsonObject{{"tipo", "stun"}, {"url", "127.0.0.1"}, {"port", 3478}}}},
                       {"your_ip", "127.0.0.1"},
                       {"access_token", "tok-2"}};
}

// Compact text, used when the fake WebSocket server sends a reply.
QString text(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

class TestPeer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    // Points into the store opened for the current test's directory. It is reassigned by every
    // init.
    SettingsService* settings_ = nullptr;

    // The default address is port 1 on localhost, where no server answers, so the peer only
    // reaches a server when a test passes server.url(). The test object is the Qt parent, but
    // tests delete the peer early through unique_ptr, which detaches it from its parent first.
    Peer* makePeer(const QString& url = QStringLiteral("wss://127.0.0.1:1/socket/websocket"))
    {
        return new Peer(*settings_, url, this);
    }

private slots:
    // Pinned once for the whole run. The wss connections in the socket tests are made with this
    // pin in place.
    void initTestCase() { pinCertificate("a"); }

    void init()
    {
        // Replacing the unique_ptr destroys the previous QTemporaryDir, which removes its
        // directory.
        dir_ = std::make_unique<QTemporaryDir>();
        settings_ = &openSettings(dir_->path());
    }

    void newIdentity()
    {
        std::unique_ptr<Peer> p(makePeer());
        // With an empty store, the Peer starts with no id and a generated six-digit password. Its
        // control value is the digest of that password, and it has a random version-4 device guid.
        QCOMPARE(p->idRemote(), QString(""));
        QVERIFY(QRegularExpression("^[0-9]{6}$").match(p->passwordRemote()).hasMatch());
        QVERIFY(!p->customPassword());
        QCOMPARE(p->control, passwordDigest(p->passwordRemote()));
        const QUuid guid(p->device_guid);
        QVERIFY(!guid.isNull());
        QCOMPARE(guid.version(), QUuid::Random);
        QCOMPARE(p->remoteGuid(), QString(""));
        QCOMPARE(p->operatorid.value(), QString(""));
        QVERIFY(p->computer_name.has_value());
        QCOMPARE(p->allowonlyviewing, QString("0"));
        // Digits are spread over 0..9, leading zeros included.
        QSet<QChar> digits;
        // Across many generated passwords, all ten digits must appear, so '0' is one of the digits
        // the generator uses.
        for (int i = 0; i < 200; ++i)
            for (QChar c : Peer::newRandomPassword())
                digits.insert(c);
        QCOMPARE(digits.size(), 10);
    }

    // What survives a restart, and what a restart renews.
    void storedIdentity_data()
    {
        // Each row stores a "me" record and says whether the password and the device guid survive
        // construction. custom_password true keeps the stored password; false makes the Peer
        // generate a new one. The shared device guid is swapped for a new one. Members of the
        // wrong type do not stop the other members from loading.
        QTest::addColumn<QJsonObject>("me");
        QTest::addColumn<bool>("keepsPassword");
        QTest::addColumn<bool>("keepsGuid");
        const QJsonObject base{{"id_remote", "123456789"}, {"password_remote", "my own pw"},
                               {"device_guid", "5f0c3f4e-8f1a-4d7e-9a55-6c1f2a3b4c5d"},
                               {"remote_guid", "g-1"}, {"username", "ann"}, {"computer_name", "box"}};
        QJsonObject custom = base;
        custom.insert("custom_password", true);
        QJsonObject generated = base;
        generated.insert("custom_password", false);
        QJsonObject shared = custom;
        shared.insert("device_guid", Peer::kSharedDeviceGuid);
        QJsonObject wrongTypes = custom;
        wrongTypes.insert("username", 5);
        wrongTypes.insert("computer_name", QJsonArray{});
        QTest::newRow("custom password kept") << custom << true << true;
        QTest::newRow("generated password renewed") << generated << false << true;
        QTest::newRow("shared device guid replaced") << shared << true << false;
        QTest::newRow("members of the wrong type") << wrongTypes << true << true;
    }
    void storedIdentity()
    {
        QFETCH(QJsonObject, me);
        QFETCH(bool, keepsPassword);
        QFETCH(bool, keepsGuid);
        // Written before the Peer is built, because the constructor is what reads "me".
        QVERIFY(settings_->set("me", me));
        std::unique_ptr<Peer> p(makePeer());
        QCOMPARE(p->idRemote(), QString("123456789"));
        QCOMPARE(p->remoteGuid(), QString("g-1"));
        if (keepsPassword) {
            QCOMPARE(p->passwordRemote(), QString("my own pw"));
            QVERIFY(p->customPassword());
        } else {
            QVERIFY(QRegularExpression("^[0-9]{6}$").match(p->passwordRemote()).hasMatch());
        }
        // Whether the password was kept or renewed, control must match the password now in use.
        QCOMPARE(p->control, passwordDigest(p->passwordRemote()));
        if (keepsGuid) {
            QCOMPARE(p->device_guid, me.value("device_guid").toString());
        } else {
            QVERIFY(p->device_guid != Peer::kSharedDeviceGuid);
            QVERIFY(!QUuid(p->device_guid).isNull());
            // The replacement guid only reaches the store after storeIdentity, which the next line
            // checks.
            QVERIFY(p->storeIdentity());
            QCOMPARE(settings_->get("me").toObject().value("device_guid").toString(), p->device_guid);
        }
    }

    // A record stored as JSON text is read like a map.
    void identityAsJsonText()
    {
        // Same record stored as a JSON string instead of an object.
        QVERIFY(settings_->set("me", QString(R"({"id_remote":"42","custom_password":false})")));
        std::unique_ptr<Peer> p(makePeer());
        QCOMPARE(p->idRemote(), QString("42"));
    }

    void wireOrder()
    {
        std::unique_ptr<Peer> p(makePeer());
        // toJson() here is indented output, which memberOrder also handles.
        QString login = QString::fromUtf8(p->loginMessage().toJson());
        QCOMPARE(memberOrder(login), kLoginOrder);
        const QJsonObject o = QJsonDocument::fromJson(login.toUtf8()).object();
        QVERIFY(o.value("username").isNull()); // not collected yet: sent as null
        QVERIFY(o.value("screen_width").isNull());
        // "service" is sent as the text "0", not as a number.
        QCOMPARE(o.value("service").toString(), QString("0"));
        QVERIFY(!o.contains("token"));

        // Set after the Peer was built. The next loginMessage still includes it, so the token is
        // read from the settings each time a message is built.
        QVERIFY(settings_->set("token", QString("tok-1")));
        login = QString::fromUtf8(p->loginMessage().toJson());
        QCOMPARE(memberOrder(login), kLoginOrder + QStringList{"token"});
        QCOMPARE(QJsonDocument::fromJson(login.toUtf8()).object().value("token").toString(), QString("tok-1"));

        QCOMPARE(memberOrder(QString::fromUtf8(p->toJSON().toJson())), kRecordOrder);
        // Secrets of the record stay out of the settings file.
        QVERIFY(p->storeIdentity());
        const QByteArray file = readFile(dir_->path() + "/settings.json");
        QVERIFY(!file.contains(p->passwordRemote().toUtf8()));
        QVERIFY(!file.contains(p->control.toUtf8()));
    }

    void loginRoundTrip()
    {
        WsServer server;
        // The server replies only to a message whose msg is "login", and it records everything it
        // receives.
        server.onMessage = [](QWebSocket* ws, const QString& m) {
            if (QJsonDocument::fromJson(m.toUtf8()).object().value("msg") == "login")
                ws->sendTextMessage(text(loginAnswer("111222333", "guid-9")));
        };
        QVERIFY(settings_->set("userlogged", QJsonObject{{"usernameLogin", "op"}}));
        std::unique_ptr<Peer> p(makePeer(server.url()));
        QSignalSpy loggedIn(p.get(), &Peer::loggedIn);
        QSignalSpy renewed(p.get(), &Peer::accessTokenRenewed);
        p->socket().connect();
        // Up to 10 s for the TLS handshake, the login and the reply.
        QTRY_COMPARE_WITH_TIMEOUT(loggedIn.size(), 1, 10000);
        QVERIFY(p->isconnected());
        QCOMPARE(p->idRemote(), QString("111222333"));
        QCOMPARE(p->remoteGuid(), QString("guid-9"));
        QCOMPARE(p->addressbooks().size(), 1);
        QCOMPARE(p->iceservers.size(), 1);
        QCOMPARE(p->ipaddress_public.value(), QString("127.0.0.1"));
        // The access_token from the reply is stored under "token", and accessTokenRenewed fires
        // exactly once.
        QCOMPARE(settings_->get("token").toString(), QString("tok-2"));
        QCOMPARE(renewed.size(), 1);
        // After the reply, the new id and guid are stored in "me", together with the password in
        // use.
        const QJsonObject me = settings_->get("me").toObject();
        QCOMPARE(me.value("id_remote").toString(), QString("111222333"));
        QCOMPARE(me.value("remote_guid").toString(), QString("guid-9"));
        QCOMPARE(me.value("password_remote").toString(), p->passwordRemote());
        QTRY_VERIFY(logText(dir_->path()).contains("CONNECTED"));
        // The first message received is the login. It carries the password, the password's digest,
        // and an empty id, because no id was stored.
        const QJsonObject sent = QJsonDocument::fromJson(server.received.value(0).toUtf8()).object();
        QCOMPARE(sent.value("password_remote").toString(), p->passwordRemote());
        QCOMPARE(sent.value("control").toString(), passwordDigest(p->passwordRemote()));
        QCOMPARE(sent.value("id_remote").toString(), QString(""));
    }

    // A refused login changes nothing and sends nothing more.
    void refusedLoginIgnored()
    {
        WsServer server;
        server.onMessage = [](QWebSocket* ws, const QString&) {
            // Every message is answered with a refusal that offers another id, "9", which must not
            // be adopted.
            ws->sendTextMessage(R"({"msg":"response","result":"refused","type":"login","id_remote":"9"})");
        };
        QVERIFY(settings_->set("me", QJsonObject{{"id_remote", "555"}}));
        std::unique_ptr<Peer> p(makePeer(server.url()));
        p->socket().connect();
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 1, 10000);
        // Waits a little beyond the login, so a stray follow-up message or a change of id would
        // have time to show up.
        QTest::qWait(300);
        QCOMPARE(p->idRemote(), QString("555"));
        QCOMPARE(server.received.size(), 1);
        QVERIFY(p->isconnected());
    }

    void notifications()
    {
        std::unique_ptr<Peer> p(makePeer());
        QSignalSpy shown(&MessageBus::instance(), &MessageBus::message);
        QSignalSpy books(p.get(), &Peer::addressbooksChanged);
        const QString inBook = R"({"msg":"notification","type":"hostinbook","from":"Acme","id_master_account":"7"})";
        // A hostinbook notification appends {company: from, id: id_master_account} and posts a
        // message through MessageBus.
        p->handleMessage(inBook);
        p->handleMessage(inBook); // appended again, even with the same id
        QCOMPARE(p->addressbooks().size(), 2);
        QCOMPARE(p->addressbooks()[0].toObject().value("company").toString(), QString("Acme"));
        QCOMPARE(p->addressbooks()[0].toObject().value("id").toString(), QString("7"));
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0][0].toString(), Language::instance().table().addtoaddressbook("Acme"));
        // The second signal argument is 1 for the notifications that succeed and 3 for the
        // failures further down.
        QCOMPARE(shown[0][1].toInt(), 1);

        // Removing an unknown id changes no list, but a message is still posted.
        p->handleMessage(R"({"msg":"notification","type":"remfrombook","from":"unknown"})");
        QCOMPARE(p->addressbooks().size(), 2);
        QCOMPARE(shown.size(), 3);
        // Removal by "from" drops every entry with id "7", so both duplicates go and the count
        // falls from 2 to 0.
        p->handleMessage(R"({"msg":"notification","type":"remfrombook","from":"7"})");
        QCOMPARE(p->addressbooks().size(), 0);
        QCOMPARE(shown[3][0].toString(), tr_("removeddevicefromtheaddressbook"));

        p->handleMessage(R"({"msg":"notification","type":"addtobook","result":"ok","id_remote":"999"})");
        QCOMPARE(shown[4][0].toString(), QString("You added 999 to your address book"));
        QCOMPARE(shown[4][1].toInt(), 1);
        p->handleMessage(R"({"msg":"notification","type":"addtobook","result":"ko","error":"x"})");
        QCOMPARE(shown[5][0].toString(), tr_("err"));
        QCOMPARE(shown[5][1].toInt(), 3);
        // All six notifications so far emitted addressbooksChanged, including the removal that
        // matched nothing and the failed add.
        QCOMPARE(books.size(), 6);

        // A bare, non-JSON "IDNOTFOUND" is recognised and reported at level 3; any other plain
        // text posts nothing.
        p->handleMessage("IDNOTFOUND");
        QCOMPARE(shown.size(), 7);
        QCOMPARE(shown[6][0].toString(), tr_("hnotf"));
        QCOMPARE(shown[6][1].toInt(), 3);
        p->handleMessage("some other text");
        QCOMPARE(shown.size(), 7);
    }

    // Envelopes go to the host kept under "from" (viewer side) or under "to"
    // (host side, after "init").
    void envelopeRouting()
    {
        std::unique_ptr<Peer> p(makePeer());
        QStringList delivered;
        // The factory is called for an id that has no host yet. Each FakeHost registers itself in
        // its constructor.
        p->setHostFactory([&delivered](Peer& peer, const QString& id) { return new FakeHost(peer, id, &delivered); });
        QSignalSpy negotiation(p.get(), &Peer::negotiationMessage);
        const QString offer = R"({"to":"V","msg":"message","from":"H","type":"offer","payload":"{}"})";
        // On the viewer side, an envelope goes to the host named by "from", here "H".
        p->handleMessage(offer);
        QCOMPARE(delivered, QStringList{"H:offer"});
        QVERIFY(!p->isHost());

        // An "init" switches the Peer to host mode and records "to" (H2) as the controlling
        // connection.
        p->handleMessage(R"({"msg":"message","to":"H2","from":"V2","type":"init","payload":"","device":"MAC"})");
        QVERIFY(p->isHost());
        QCOMPARE(p->controlConnected(), QString("H2"));
        QCOMPARE(delivered.last(), QString("H2:init"));
        p->handleMessage(R"({"to":"H2","msg":"message","from":"V2","type":"answer","payload":"{}"})");
        QCOMPARE(delivered.last(), QString("H2:answer"));
        p->handleMessage(offer);
        QCOMPARE(delivered.last(), QString("V:offer")); // while controlled: by "to"
        // negotiationMessage fires once per envelope, four times here. Its first argument is the
        // id of the host the envelope went to, here H2 for the init.
        QCOMPARE(negotiation.size(), 4);
        QCOMPARE(negotiation[1][0].toString(), QString("H2"));
        QCOMPARE(p->hostIds(), (QStringList{"H", "H2", "V"}));

        // Host side forwards the host's update to the Peer's callback.
        QJsonObject forwarded;
        p->onPeersUpdate = [&forwarded](const QJsonObject& o) { forwarded = o; };
        // FakeHost does not override onPeersUpdate, so this call uses HostLink's own version. That
        // version hands the object to the Peer's onPeersUpdate callback.
        p->controlConnectedHost()->onPeersUpdate(QJsonObject{{"peer", "V2"}});
        QCOMPARE(forwarded.value("peer").toString(), QString("V2"));

        // removeFromHosts hands the host back to the caller, who deletes it. A second call for the
        // same id finds nothing.
        HostLink* removed = p->removeFromHosts("H");
        QVERIFY(removed);
        delete removed;
        QCOMPARE(p->removeFromHosts("H"), nullptr);
    }

    void sendMessageSkipsEmpty()
    {
        WsServer server;
        std::unique_ptr<Peer> p(makePeer(server.url()));
        p->socket().connect();
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 1, 10000); // the login
        // An empty object produces no frame, so the next frame received is the envelope.
        p->sendMessage(QJsonObject{});
        p->sendMessage(OrderedJson{{"msg", "message"}, {"to", "1"}, {"from", "2"}, {"type", "init"},
                                   {"payload", ""}, {"device", "MAC"}});
        QTRY_COMPARE(server.received.size(), 2);
        // The exact text shows that OrderedJson keeps insertion order on the wire.
        QCOMPARE(server.received[1], QString(R"({"msg":"message","to":"1","from":"2","type":"init","payload":"","device":"MAC"})"));
    }

    // Bad input is dropped and logged; the connection stays up.
    void badInput_data()
    {
        QTest::addColumn<QString>("message");
        // logged says whether the log file must grow. Rows with false are only checked for leaving
        // the connection and state untouched.
        QTest::addColumn<bool>("logged");
        QTest::newRow("malformed JSON") << R"({"msg":"message",)" << false;
        QTest::newRow("not an object") << R"([1,2,3])" << true;
        QTest::newRow("msg not a text") << R"({"msg":5})" << true;
        QTest::newRow("from not a text") << R"({"msg":"message","from":{},"to":"1","type":"offer"})" << true;
        QTest::newRow("addressbooks not a list")
            << R"({"msg":"response","result":"authorized","type":"login","id_remote":"1","addressbooks":"x"})" << true;
        QTest::newRow("unknown msg") << R"({"msg":"whatever","x":1})" << false;
        QTest::newRow("huge") << QString(5 * 1024 * 1024, QChar('x')) << true;
        QTest::newRow("huge object") << QString("{\"msg\":\"zz\",\"pad\":\"%1\"}").arg(QString(2 * 1024 * 1024, 'y')) << false;
    }
    void badInput()
    {
        QFETCH(QString, message);
        QFETCH(bool, logged);
        WsServer server;
        std::unique_ptr<Peer> p(makePeer(server.url()));
        p->socket().connect();
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 1, 10000);
        QSignalSpy closed(p.get(), &Peer::isconnectedChanged);
        const qsizetype logBefore = logText(dir_->path()).size();
        server.last()->sendTextMessage(message);
        // A valid notification sent right after the bad one. Its effect proves the socket kept
        // processing messages.
        server.last()->sendTextMessage(R"({"msg":"notification","type":"addtobook","result":"ok","id_remote":"1"})");
        // The spy can be made after the send, because the Peer only receives the frames once the
        // event loop runs inside QTRY.
        QSignalSpy books(p.get(), &Peer::addressbooksChanged);
        QTRY_COMPARE_WITH_TIMEOUT(books.size(), 1, 10000); // the next message still arrives
        QVERIFY(p->isconnected());
        // Still empty, so even the authorized login whose addressbooks is not a list was not
        // applied.
        QCOMPARE(p->idRemote(), QString(""));
        QVERIFY(closed.isEmpty());
        if (logged)
            QTRY_VERIFY(logText(dir_->path()).size() > logBefore);
    }

    // A dropped connection is retried after 5 s; a normal close is final.
    void reconnectPolicy_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::newRow("dropped: retried") << true;
        QTest::newRow("closed with 1000: not retried") << false;
    }
    void reconnectPolicy()
    {
        QFETCH(bool, drop);
        WsServer server;
        std::unique_ptr<Peer> p(makePeer(server.url()));
        p->socket().connect();
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 1, 10000);
        QElapsedTimer t;
        t.start();
        if (drop)
            server.last()->abort();
        else
            server.last()->close(QWebSocketProtocol::CloseCodeNormal, "bye");
        QTRY_VERIFY(!p->isconnected());
        if (drop) {
            QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 2, 8000);
            // A lower bound of 4.5 s leaves half a second of margin under the 5 s retry delay.
            QVERIFY2(t.elapsed() >= 4500, qPrintable(QString::number(t.elapsed())));
            QVERIFY(p->isconnected());
        } else {
            // Waits one full retry period plus 1.5 s, so a retry would already have sent a second
            // login.
            QTest::qWait(Peer::kReconnectMs + 1500);
            QCOMPARE(server.received.size(), 1);
            QVERIFY(!p->isconnected());
        }
    }
};

// Runs the tests under a QCoreApplication, with no GUI. The moc include is needed because TestPeer
// is a Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(TestPeer)
#include "tst_peer.moc"
