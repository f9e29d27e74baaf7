// The connect flow of the ConnectController against a scripted account
// server and signalling server on 127.0.0.1 (test certificate "a"): every
// answer of the connect check and of the registration, the two-factor step,
// the "init" envelope, the retry timer and cancelling.
#include "NetTestSupport.h"

#include "connect/HostWiring.h"
#include "control/ParseMessages.h"
#include "controllers/ConnectController.h"
#include "i18n/AppLocalizations.h"
#include "models/Peer.h"
#include "session/Host.h"
#include "util/MessageBus.h"

#include <QSignalSpy>

using namespace corvane;
using namespace nettest;

namespace {

// The ID the scripted signalling server hands back as id_remote at login; initTestCase checks that
// Peer adopts it, and "init" envelopes are expected to carry it as "from".
const QString kMe = QStringLiteral("111222333");
// The computer every outgoing attempt aims at; it reappears as "to" in the init envelope, as
// id_remote in the check body and as target_host_id in the registration.
const QString kTarget = QStringLiteral("444555666");

// Sets only status, reason and body and leaves the headers at HttpResponse's defaults; text()
// differs only by adding a text/plain Content-Type, which is what separates the retrying row of
// checkRefused from the others.
HttpResponse json(const QByteArray& body, int status = 200, const QByteArray& reason = "OK")
{
    HttpResponse r;
    r.status = status;
    r.reason = reason;
    r.body = body;
    return r;
}

HttpResponse text(const QByteArray& body, int status = 200, const QByteArray& reason = "OK")
{
    HttpResponse r = json(body, status, reason);
    r.headers = {{"Content-Type", "text/plain"}};
    return r;
}

// Empty err and warning are what let the check pass; is_onbook "1" is later read back from Peer in
// reachableAndRegistered.
const QByteArray kReachable = R"({"err": "", "warning": "", "is_onbook": "1"})";
// Registration answer read back member by member: "cpu": null is expected to arrive as an empty
// QString, and the string "16384" for ram as std::optional<qint64>(16384).
const QByteArray kRegistered = R"({"idsession": "S-9", "screen_width": 1920, "screen_height": 1080,
    "ipaddress_lan": "10.0.0.5", "ipaddress_public": "203.0.113.7", "computer_name": "Front desk",
    "computer_descr": "reception", "organization_name": "Acme", "os_version_full": "macOS Ventura 13.4",
    "device": "MAC", "os_version_number": "macOS Ventura", "num_monitor": "2", "allowonlyviewing": "0",
    "custom_password": "1", "language": "ENG", "cpu": null, "active_monitor": "1", "ram": "16384"})";

} // namespace

// Registers HttpResponse with the meta-type system so it can be a QTest column and be read back
// with QFETCH in checkRefused.
Q_DECLARE_METATYPE(nettest::HttpResponse)

class TestConnectFlow : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // received collects every text message the controller sends, and last() gives the socket that
    // controlledAndCloseControl pushes an init through.
    std::unique_ptr<WsServer> signalling_;
    // requests records each request in arrival order; init() empties it so counts per path start
    // at zero in every test.
    std::unique_ptr<HttpsServer> account_;
    // The account server's answer per path; missing paths answer 404.
    QMap<QByteArray, std::function<HttpResponse(const HttpRequest&)>> routes_;
    // A single controller serves all tests, built once after login, so init() and cleanup() must
    // undo per-test state: the dialog, the reboot target, running attempts and open Hosts.
    std::unique_ptr<ConnectController> c_;
    // One "level:text" entry per MessageBus message; every refusal in these tests is expected at
    // level 3.
    QStringList messages_;

    // Matches on the substring "type":"init" with no spaces, so it depends on the controller
    // sending compact JSON.
    QStringList inits() const
    {
        QStringList out;
        for (const QString& m : signalling_->received)
            if (m.contains("\"type\":\"init\""))
                out << m;
        return out;
    }
    QList<HttpRequest> requestsTo(const QByteArray& path) const
    {
        QList<HttpRequest> out;
        for (const HttpRequest& r : account_->requests)
            if (r.path == path)
                out << r;
        return out;
    }
    static constexpr const char* kCheck = "/control/api/computers/whereisthehost";
    static constexpr const char* kMfaCheck = "/control/rest/api/computers/auth/mfa/check";
    static constexpr const char* kRegister = "/control/api/computers/controlconnecthost";

private slots:
    // The environment variables are set before Config::reload() and before the controller exists,
    // so every URL it builds points at the local servers.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        openSettings(dir_.path());
        Language::instance().setLanguage("en");
        signalling_ = std::make_unique<WsServer>();
        // Only login is answered; every other message, init included, is just recorded by the
        // server.
        signalling_->onMessage = [](QWebSocket* ws, const QString& m) {
            if (!m.contains("\"msg\":\"login\""))
                return;
            ws->sendTextMessage(QJsonDocument(QJsonObject{{"msg", "response"},
                                                          {"result", "authorized"},
                                                          {"type", "login"},
                                                          {"id_remote", kMe},
                                                          {"guid_remote", "guid-of-me"},
                                                          {"addressbooks", QJsonArray()},
                                                          {"info_version", QJsonArray()},
                                                          {"iceservers", QJsonArray()},
                                                          {"your_ip", "127.0.0.1"}})
                                    .toJson(QJsonDocument::Compact));
        };
        // The handler looks up routes_ at each request, so a test can replace its answers after
        // the server is running; paths with no route answer 404 with "{}".
        account_ = std::make_unique<HttpsServer>([this](const HttpRequest& r) {
            auto it = routes_.find(r.path);
            return it == routes_.end() ? json("{}", 404, "Not Found") : (*it)(r);
        });
        pinCertificate("a");
        qputenv("CORVANE_SIGNALLING_URL", signalling_->url().toUtf8());
        qputenv("CORVANE_CONTROL_URL", (account_->base() + "/control").toUtf8());
        qputenv("CORVANE_REST_URL", (account_->base() + "/rest").toUtf8());
        Config::instance().reload();
        // Recording starts before the controller is built; init() clears it, so each test sees
        // only its own messages.
        connect(&MessageBus::instance(), &MessageBus::message, this,
                [this](const QString& t, int level, int) { messages_ << QStringLiteral("%1:%2").arg(level).arg(t); });

        c_ = std::make_unique<ConnectController>();
        c_->setReopenDelay(0);
        // The spy exists before joinConnection so a loggedIn emitted during login is not missed;
        // the wait ends once the login answer above has been handled.
        QSignalSpy in(&Peer::instance(), &Peer::loggedIn);
        c_->joinConnection();
        QVERIFY(in.wait(10000));
        QCOMPARE(Peer::instance().idRemote(), kMe);
    }

    // Clearing routes_ makes every path answer 404 until the test installs its own; clearing the
    // reboot target matters because reconnect without arguments falls back on it
    // (targetOfReconnect).
    void init()
    {
        routes_.clear();
        account_->requests.clear();
        signalling_->received.clear();
        messages_.clear();
        c_->setPasswordDialog({});
        c_->setReboot(std::nullopt);
    }

    // After cancelling, every Host is closed; the short wait lets those closes finish before the
    // next init() clears the recorded traffic.
    void cleanup()
    {
        c_->cancelConnecting();
        for (const QString& id : Peer::instance().hostIds())
            if (auto* h = qobject_cast<Host*>(Peer::instance().host(id)))
                h->closeHost();
        QTest::qWait(50);
    }

    // Refusals of the connect check: the message shown, and whether the
    // retry timer goes on (only after a plain-text answer).
    void checkRefused_data()
    {
        // The message column is both attemptRefused's first argument and the only MessageBus
        // entry; attemptRefused's second argument is expected to be the opposite of retrying.
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("retrying");
        // Shared text for any code other than HNOTF and MFA_INVALID, for a warning, for missing
        // members and for a non-200 status.
        const QString err = tr_("err");
        QTest::newRow("HNOTF") << json(R"({"err": "HNOTF", "warning": ""})") << tr_("hnotf") << false;
        QTest::newRow("MFA_INVALID") << json(R"({"err": "MFA_INVALID", "warning": ""})") << tr_("tfainvalid") << false;
        QTest::newRow("other code") << json(R"({"err": "BUSY", "warning": ""})") << err << false;
        QTest::newRow("a warning") << json(R"({"err": "", "warning": "old version"})") << err << false;
        QTest::newRow("members missing") << json(R"({"is_onbook": "0"})") << err << false;
        QTest::newRow("error status") << json(R"({"err": "", "warning": ""})", 500, "Internal Server Error") << err
                                      << false;
        // The only row that retries: the plain-text body itself becomes the message, word for
        // word.
        QTest::newRow("plain text") << text("The host is being updated", 503, "Service Unavailable")
                                    << QStringLiteral("The host is being updated") << true;
    }
    void checkRefused()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(QString, message);
        QFETCH(bool, retrying);
        // The row's answer is captured by value, since the lambda outlives this function's locals.
        routes_[kCheck] = [answer](const HttpRequest&) { return answer; };
        QSignalSpy refused(c_.get(), &ConnectController::attemptRefused);
        // An interval of 60, next to the 1 used in retryAndCancel, keeps the timer from starting a
        // second attempt while the refusal is awaited.
        c_->reconnect(60, kTarget, QStringLiteral("pw"), std::nullopt, QStringLiteral("0"));
        // connecting is already on before any answer arrives; the refusal turns it off.
        QVERIFY(c_->connecting());
        QVERIFY(refused.wait(10000));
        QCOMPARE(refused.at(0).at(0).toString(), message);
        QCOMPARE(refused.at(0).at(1).toBool(), !retrying);
        QCOMPARE(messages_, QStringList{"3:" + message});
        QVERIFY(!c_->connecting());
        QCOMPARE(c_->retrying(), retrying);
        // A refused check stops the attempt before the registration and before any envelope or
        // Host.
        QVERIFY(requestsTo(kRegister).isEmpty());
        QVERIFY(inits().isEmpty());
        QVERIFY(!c_->hostConnected());
    }

    // No exchange at all (the account server does not answer in time).
    void checkWithoutAnswer()
    {
        // The answer is held back 6000 ms; the refusal is awaited only up to 10000 ms and must
        // carry the generic text, so the controller gives up before the reachable answer arrives,
        // and no retry follows.
        routes_[kCheck] = [](const HttpRequest&) {
            HttpResponse r = json(kReachable);
            r.delayMs = 6000;
            return r;
        };
        QSignalSpy refused(c_.get(), &ConnectController::attemptRefused);
        c_->reconnect(60, kTarget, QStringLiteral("pw"));
        QVERIFY(refused.wait(10000));
        QCOMPARE(messages_, QStringList{"3:" + tr_("err")});
        QVERIFY(!c_->retrying());
    }

    // The check passes, the registration describes the target: a Host with
    // the target's record, "init" through the signalling server (members in
    // their order), connecting stays on while the video is awaited.
    void reachableAndRegistered()
    {
        // Both routes answer successfully, so the only thing still awaited afterwards is the
        // video.
        routes_[kCheck] = [](const HttpRequest&) { return json(kReachable); };
        routes_[kRegister] = [](const HttpRequest&) { return json(kRegistered); };
        QSignalSpy made(c_.get(), &ConnectController::hostCreated);
        c_->reconnect(60, kTarget, QStringLiteral("typed pw"), std::nullopt, QStringLiteral("0"));
        QTRY_COMPARE_WITH_TIMEOUT(inits().size(), 1, 10000);
        // Exact string, so member order and compact form matter; "device" comes from the
        // registration's "MAC".
        QCOMPARE(inits().first(), QStringLiteral(R"({"msg":"message","to":"%1","from":"%2","type":"init","payload":"","device":"MAC"})")
                                      .arg(kTarget, kMe));
        // id_computer is the guid_remote from the login answer; hashed_password "0" is reconnect's
        // fifth argument passed through.
        const QJsonObject check = requestsTo(kCheck).first().json();
        QCOMPARE(check.value("id_remote").toString(), kTarget);
        QCOMPARE(check.value("password_remote").toString(), QStringLiteral("typed pw"));
        QCOMPARE(check.value("id_computer").toString(), QStringLiteral("guid-of-me"));
        QCOMPARE(check.value("hashed_password").toString(), QStringLiteral("0"));
        QCOMPARE(requestsTo(kRegister).first().json().value("target_host_id").toString(), kTarget);

        Host* h = c_->hostConnected();
        QVERIFY(h);
        QCOMPARE(made.size(), 1);
        QCOMPARE(made.first().first().value<Host*>(), h);
        QCOMPARE(c_->currentHost(), h);
        QCOMPARE(Peer::instance().host(kTarget), h);
        QVERIFY(HostWiring::interpreter(h));
        QCOMPARE(h->idSession(), QStringLiteral("S-9"));
        QCOMPARE(h->screenWidth(), 1920);
        QCOMPARE(h->screenHeight(), 1080);
        const Computer& r = h->computerconnected;
        QCOMPARE(r.computerName, QStringLiteral("Front desk"));
        QCOMPARE(r.device, QStringLiteral("MAC"));
        QCOMPARE(r.activeMonitor, QStringLiteral("1"));
        QCOMPARE(r.numMonitor, QStringLiteral("2"));
        QCOMPARE(r.cpu, QString());
        QCOMPARE(r.ram, std::optional<qint64>(16384));
        QCOMPARE(r.idRemote, kTarget);
        // Password and isHashed come from reconnect's arguments, not from the registration answer.
        QCOMPARE(r.passwordRemote, QStringLiteral("typed pw"));
        QCOMPARE(r.isHashed, QStringLiteral("0"));
        QCOMPARE(Peer::instance().is_onbook.value_or(QString()), QStringLiteral("1"));
        // Without video the attempt is not finished: connecting stays on and the retry timer keeps
        // running.
        QVERIFY(c_->connecting());
        QVERIFY(c_->retrying());
        QVERIFY(messages_.isEmpty());
    }

    // Without video, every tick closes the attempt's Host and starts anew;
    // cancelling stops the timer and closes the last Host.
    void retryAndCancel()
    {
        // Interval 1, so the timer ticks quickly enough for three attempts inside the wait below.
        routes_[kCheck] = [](const HttpRequest&) { return json(kReachable); };
        routes_[kRegister] = [](const HttpRequest&) { return json(kRegistered); };
        c_->reconnect(1, kTarget, QStringLiteral("pw"), std::nullopt, QStringLiteral("0"));
        QTRY_COMPARE_WITH_TIMEOUT(inits().size(), 1, 10000);
        // QPointer turns null once the Host is destroyed, which is how the later check proves that
        // a tick closed it.
        QPointer<Host> first = c_->hostConnected();
        QVERIFY(first);
        QTRY_COMPARE_WITH_TIMEOUT(inits().size(), 3, 10000);
        QVERIFY(!first); // closed by a tick
        QPointer<Host> last = c_->hostConnected();
        QVERIFY(last);
        // One connect check per attempt: three envelopes, three checks.
        QCOMPARE(requestsTo(kCheck).size(), 3);

        c_->cancelConnecting();
        QVERIFY(!c_->connecting());
        QVERIFY(!c_->retrying());
        // The Host goes away asynchronously after cancelling, hence the polling wait.
        QTRY_VERIFY(!last);
        QVERIFY(!Peer::instance().host(kTarget));
        // 1500 ms is longer than the 1 interval, so a timer still running would have sent a fourth
        // init.
        QTest::qWait(1500);
        QCOMPARE(inits().size(), 3);
    }

    // A cancel while the check is on its way: its late answer starts nothing.
    void cancelBeforeTheAnswer()
    {
        // The 400 ms delay leaves time to cancel while the check is on its way; the 1200 ms wait
        // below outlasts its arrival.
        routes_[kCheck] = [](const HttpRequest&) {
            HttpResponse r = json(kReachable);
            r.delayMs = 400;
            return r;
        };
        routes_[kRegister] = [](const HttpRequest&) { return json(kRegistered); };
        c_->reconnect(60, kTarget, QStringLiteral("pw"));
        // Cancelling only after the server has logged the request places the cancel between
        // request and answer.
        QTRY_COMPARE(requestsTo(kCheck).size(), 1);
        c_->cancelConnecting();
        QTest::qWait(1200);
        QVERIFY(requestsTo(kRegister).isEmpty());
        QVERIFY(inits().isEmpty());
        QVERIFY(!c_->connecting());
        QVERIFY(!c_->hostConnected());
    }

    // The registration refused: its status text and its body text, and the
    // timer repeats the attempt.
    void registrationRefused()
    {
        routes_[kCheck] = [](const HttpRequest&) { return json(kReachable); };
        // A 403 with a plain-text body; messages_ expects the reason phrase first and the body
        // second, as two level-3 messages.
        routes_[kRegister] = [](const HttpRequest&) { return text("Too many sessions", 403, "Forbidden"); };
        QSignalSpy refused(c_.get(), &ConnectController::attemptRefused);
        c_->reconnect(1, kTarget, QStringLiteral("pw"));
        QVERIFY(refused.wait(10000));
        QCOMPARE(messages_, (QStringList{"3:Forbidden", "3:Too many sessions"}));
        QCOMPARE(refused.first().at(1).toBool(), false);
        QVERIFY(!c_->connecting());
        QVERIFY(c_->retrying());
        QVERIFY(inits().isEmpty());
        // The timer's next attempt reaches the registration again, so a second request there
        // proves the retry.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(kRegister).size(), 2, 5000);
    }

    // The target asks for a code: it is asked for with the two-factor
    // title, exchanged for a token, and the check repeated with it.
    void twoFactorCode()
    {
        // Only a check that carries token "T-1" passes; the first one, without a token, asks for a
        // code and names the computer "PC-7".
        routes_[kCheck] = [](const HttpRequest& r) {
            return r.json().value("token").toString() == "T-1" ? json(kReachable)
                                                                : json(R"({"err": "MFA_REQUIRED", "warning": "", "id": "PC-7"})");
        };
        // Only the code "246810" is exchanged for the token; anything else gets an empty token.
        routes_[kMfaCheck] = [](const HttpRequest& r) {
            return r.json().value("validation_totp").toString() == "246810" ? json(R"({"token": "T-1"})")
                                                                             : json(R"({"token": ""})");
        };
        routes_[kRegister] = [](const HttpRequest&) { return json(kRegistered); };
        QStringList titles;
        // The reply is given 10 ms later rather than inside the call, the way a real dialog
        // answers.
        c_->setPasswordDialog([&titles](const QString& title, std::function<void(const QString&)> reply) {
            titles << title;
            QTimer::singleShot(10, [reply] { reply(QStringLiteral("246810")); });
        });
        c_->reconnect(60, kTarget, QStringLiteral("pw"), std::nullopt, QStringLiteral("0"));
        QTRY_COMPARE_WITH_TIMEOUT(inits().size(), 1, 10000);
        QCOMPARE(titles, QStringList{tr_("tfatitle")});
        const QJsonObject mfa = requestsTo(kMfaCheck).value(0).json();
        // The exchange body has exactly three members; two are checked here.
        QCOMPARE(mfa.keys().size(), 3);
        QCOMPARE(mfa.value("id_pc").toString(), QStringLiteral("PC-7"));
        QCOMPARE(mfa.value("id_remote").toString(), kTarget);
        const QList<HttpRequest> checks = requestsTo(kCheck);
        QCOMPARE(checks.size(), 2);
        QCOMPARE(checks[1].json().value("token").toString(), QStringLiteral("T-1"));
        // The repeated check carries both the token and the code.
        QCOMPARE(checks[1].json().value("validation_totp").toString(), QStringLiteral("246810"));
        QVERIFY(messages_.isEmpty());
        // The timer was stopped by the first answer: the attempt with the
        // code is not repeated.
        QVERIFY(!c_->retrying());
        QVERIFY(c_->connecting());
    }

    void twoFactorCancelled()
    {
        routes_[kCheck] = [](const HttpRequest&) { return json(R"({"err": "MFA_REQUIRED", "warning": "", "id": "PC-7"})"); };
        // Answering "0" is expected to act as a cancel: no exchange request, the generic error, no
        // retry.
        c_->setPasswordDialog([](const QString&, std::function<void(const QString&)> reply) { reply("0"); });
        QSignalSpy refused(c_.get(), &ConnectController::attemptRefused);
        c_->reconnect(60, kTarget, QStringLiteral("pw"));
        QVERIFY(refused.wait(10000));
        QCOMPARE(messages_, QStringList{"3:" + tr_("err")});
        QVERIFY(requestsTo(kMfaCheck).isEmpty());
        // The check is not repeated after the cancelled dialog.
        QCOMPARE(requestsTo(kCheck).size(), 1);
        QVERIFY(!c_->retrying());
    }

    // reconnect's target: the arguments, else the computer just sent a
    // reboot (with the form its password was given in); else nothing.
    void targetOfReconnect()
    {
        // HNOTF refuses each attempt at once, so every reconnect here ends after a single check.
        routes_[kCheck] = [](const HttpRequest&) { return json(R"({"err": "HNOTF", "warning": ""})"); };
        QSignalSpy refused(c_.get(), &ConnectController::attemptRefused);
        // No arguments and no reboot target (cleared by init()): nothing starts and no request is
        // sent within 300 ms.
        c_->reconnect(5);
        QVERIFY(!c_->connecting());
        QVERIFY(!c_->retrying());
        QTest::qWait(300);
        QVERIFY(account_->requests.isEmpty());

        // Without isHashed the password counts as a digest.
        c_->reconnect(5, kTarget, QStringLiteral("0123abcd"));
        QVERIFY(refused.wait(10000));
        QCOMPARE(requestsTo(kCheck).last().json().value("hashed_password").toString(), QStringLiteral("1"));

        Computer rebooted;
        rebooted.idRemote = QStringLiteral("777888999");
        rebooted.passwordRemote = QStringLiteral("typed");
        rebooted.isHashed = QStringLiteral("0");
        // The reboot record supplies target, password and isHashed when reconnect gets no target;
        // its "0" reaches the check unchanged.
        c_->setReboot(rebooted);
        c_->reconnect(6);
        QVERIFY(refused.wait(10000));
        const QJsonObject check = requestsTo(kCheck).last().json();
        QCOMPARE(check.value("id_remote").toString(), rebooted.idRemote);
        QCOMPARE(check.value("password_remote").toString(), rebooted.passwordRemote);
        QCOMPARE(check.value("hashed_password").toString(), QStringLiteral("0"));
    }

    // The host goes away ("0|CCloseTU|"): a new attempt to the same computer
    // every 10 seconds, as it was reached.
    void hostGoneReconnects()
    {
        routes_[kCheck] = [](const HttpRequest&) { return json(kReachable); };
        routes_[kRegister] = [](const HttpRequest&) { return json(kRegistered); };
        c_->reconnect(60, kTarget, QStringLiteral("typed pw"), std::nullopt, QStringLiteral("0"));
        QTRY_COMPARE_WITH_TIMEOUT(inits().size(), 1, 10000);
        QPointer<Host> h = c_->hostConnected();
        QSignalSpy going(c_.get(), &ConnectController::hostGoingAway);
        // The going-away message is fed straight into the Host's interpreter, so the signal below
        // is emitted synchronously.
        HostWiring::interpreter(h)->parseRTCMessages("0|CCloseTU|", false);
        QCOMPARE(going.size(), 1);
        // hostGoingAway's second argument and retryInterval both give the new interval of 10.
        QCOMPARE(going.first().at(1).toInt(), 10);
        QCOMPARE(c_->retryInterval(), 10);
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(kCheck).size(), 2, 5000);
        const QJsonObject check = requestsTo(kCheck).last().json();
        // The repeated attempt keeps the typed password and isHashed "0" from the first reconnect.
        QCOMPARE(check.value("password_remote").toString(), QStringLiteral("typed pw"));
        QCOMPARE(check.value("hashed_password").toString(), QStringLiteral("0"));

        QSignalSpy closed(c_.get(), &ConnectController::sessionClosedByHost);
        // Waits for the Host of the new attempt, distinct from the one that went away.
        QTRY_VERIFY_WITH_TIMEOUT(c_->hostConnected() && c_->hostConnected() != h, 5000);
        // A plain close, unlike the going-away form, reports sessionClosedByHost with the target's
        // ID.
        HostWiring::interpreter(c_->hostConnected())->parseRTCMessages("0|CClose|", false);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.first().first().toString(), kTarget);
    }

    // This computer controlled: "init" makes a Host under its own ID (with
    // its interpreter), closeControl ends it and the computer is idle again.
    void controlledAndCloseControl()
    {
        // Control is accepted before the init arrives, so the incoming envelope leads to a
        // controlled Host.
        c_->acceptControl();
        Peer& peer = Peer::instance();
        QSignalSpy made(c_.get(), &ConnectController::hostCreated);
        // The envelope goes from a third computer to kMe through the controller's own socket.
        signalling_->last()->sendTextMessage(
            QStringLiteral(R"({"msg":"message","to":"%1","from":"999000111","type":"init","payload":"","device":"MAC"})")
                .arg(kMe));
        QTRY_VERIFY(peer.isHost());
        QCOMPARE(peer.controlConnected(), kMe);
        QCOMPARE(made.size(), 1);
        auto* h = qobject_cast<Host*>(peer.host(kMe));
        QVERIFY(h);
        QVERIFY(h->controlled());
        QVERIFY(HostWiring::interpreter(h));
        QPointer<Host> guard(h);

        c_->closeControl();
        // Closing detaches the interpreter from its Host at once, while the Host itself is
        // destroyed only later, hence the polling waits that follow.
        QVERIFY(!HostWiring::interpreter(h)->host()); // input is no longer obeyed
        QTRY_VERIFY_WITH_TIMEOUT(!peer.isHost(), 3000);
        QVERIFY(!peer.host(kMe));
        QTRY_VERIFY(!guard);
    }
};

// Runs without a GUI; the moc include is needed because the Q_OBJECT class is declared in this
// .cpp.
QTEST_GUILESS_MAIN(TestConnectFlow)
#include "tst_connect_flow.moc"
