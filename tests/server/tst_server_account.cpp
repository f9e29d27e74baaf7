// corvane-server account API, against the real binary: operator login and
// tokens, groups, address-book notifications, two-factor enrolment and
// checks, password-guessing throttles, bad HTTP input, administration commands.
#include "ServerTestSupport.h"

#include "Crypto.h"
#include "Totp.h"

#include <QUrlQuery>

#include <algorithm>

using namespace servertest;
namespace totp = corvane::server::totp;

// Qt Test runs these private slots one after another in the order declared, so later tests rely on
// earlier ones. For example, administration still finds alice from initTestCase, and the three
// throttle tests share the state of one throttled server.
class TstServerAccount : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void administration();
    void operatorLogin();
    void tokensAndGroups();
    void signallingLoginWithOperator();
    void passwordHashDoesNotStallSignalling();
    void addressBookNotifications();
    void whois();
    void twoFactor();
    void throttlePerSource();
    void throttlePerTarget();
    void throttleOperatorPasswords();
    void badHttpInput_data();
    void badHttpInput();
    void webSocketUpgradeWithShortKey();

private:
    // Opens a signalling client on the given server, or on server_ when on is null, and logs it in
    // as a new computer; returns null if opening, login or id assignment fails.
    std::unique_ptr<Client> computer(const QString& password, const QJsonObject& extra = {}, ServerProcess* on = nullptr);
    // Sends the operator credentials as JSON to the OAuth check endpoint; callers read the status
    // (200 on success, 401 or 429 on refusal) and the JSON user record.
    Reply authlogin(const QString& user, const QString& password)
    {
        return server_.post(QStringLiteral("/rest/api/oauth/check"),
                            QJsonObject{{QStringLiteral("username"), user}, {QStringLiteral("password"), password}});
    }
    // Convenience form that sends the lookup to the main server.
    QByteArray rawWhere(const QString& target, const QString& password, const QString& from)
    {
        return rawWhere(server_, target, password, from);
    }
    // Builds the whereisthehost request by hand so that the source address can be chosen with
    // from; the throttle counters are kept per source, so the throttle tests need distinct
    // addresses. Content-Length is taken from the compact body, so the declared length always
    // matches what is sent.
    QByteArray rawWhere(ServerProcess& server, const QString& target, const QString& password, const QString& from)
    {
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("id_remote"), target},
                                                          {QStringLiteral("password_remote"), password},
                                                          {QStringLiteral("id_computer"), QString()},
                                                          {QStringLiteral("hashed_password"), QStringLiteral("0")},
                                                          {QStringLiteral("token"), QString()}})
                                    .toJson(QJsonDocument::Compact);
        return server.raw("POST /control/api/computers/whereisthehost HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/json\r\nContent-Length: "
                               + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                           QHostAddress(from));
    }
    // The status code sits right after "HTTP/1.1 ", at offsets 9 to 11: "HTTP/1.1 429 Too Many
    // Requests" gives "429", then 429. An empty answer yields 0, which fails any status
    // comparison.
    static int statusOf(const QByteArray& raw) { return raw.mid(9, 3).toInt(); }

    // The throttle tests run against a second server with a low limit.
    ServerProcess& throttled();

    // The main server, started in initTestCase with a failure limit of 100, far above the
    // throttled server's 8, so the wrong passwords tried in ordinary tests do not block later
    // requests.
    ServerProcess server_;
    // Null until a throttle test calls throttled(); cleanupTestCase checks its log only if it
    // exists.
    std::unique_ptr<ServerProcess> throttled_;
    // Every string that must not appear in either server log or in the main database; entries
    // prefixed "digest:" are checked against the logs only.
    QStringList secrets_;
    // Alice's operator password, fed to the admin tool on standard input and used by every
    // operator login.
    const QString operatorPassword_ = QStringLiteral("s3cret-operator-pw");
};

void TstServerAccount::initTestCase()
{
    // crc_separator and disable_request are reused in twoFactor to compute the value that turns
    // two-factor off, and the TURN entry's shared secret is added to secrets_ below.
    QVERIFY(server_.start(QJsonObject{
        {QStringLiteral("organization"), QStringLiteral("Test Org")},
        {QStringLiteral("crc_separator"), QStringLiteral("|:|")},
        {QStringLiteral("disable_request"), QStringLiteral("turn-the-2fa-off!")},
        {QStringLiteral("throttle"), QJsonObject{{QStringLiteral("failures"), 100}}},
        {QStringLiteral("iceservers"),
         QJsonArray{QJsonObject{{QStringLiteral("tipo"), QStringLiteral("stun")}, {QStringLiteral("url"), QStringLiteral("127.0.0.1")}, {QStringLiteral("port"), 3478}},
                    QJsonObject{{QStringLiteral("tipo"), QStringLiteral("turn")}, {QStringLiteral("url"), QStringLiteral("127.0.0.1")}, {QStringLiteral("port"), QStringLiteral("3478")},
                                {QStringLiteral("secret"), QStringLiteral("turn-shared-secret")}}}},
    }));
    // Creates the operator alice, whose company later appears as the "from" of address-book
    // notifications; the password goes in on standard input, ended by a newline.
    const AdminResult add = admin(server_.dataDir(),
                                  {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("alice"),
                                   QStringLiteral("--company"), QStringLiteral("Alice & Co"), QStringLiteral("--firstname"),
                                   QStringLiteral("Alice")},
                                  operatorPassword_.toUtf8() + "\n");
    // On failure the admin tool's error output becomes the test message.
    QVERIFY2(add.exitCode == 0, add.err.constData());
    // From here on, neither the operator password nor the TURN secret may show up in logs or
    // storage.
    secrets_ << operatorPassword_ << QStringLiteral("turn-shared-secret");
}

void TstServerAccount::cleanupTestCase()
{
    // A server that crashed during any test fails here, before its log is searched.
    QVERIFY(server_.running());
    server_.stop();
    // The logs of both servers are joined, so a secret leaked by either one is caught.
    QByteArray log = server_.log();
    if (throttled_) {
        QVERIFY(throttled_->running());
        throttled_->stop();
        log += throttled_->log();
    }
    // Each collected secret, including tokens, GUIDs and computer passwords, must be absent from
    // the logs; the failure message names the secret.
    for (const QString& secret : std::as_const(secrets_))
        QVERIFY2(!log.contains(secret.toUtf8()), qPrintable(secret));
    // Nor is anything stored in clear.
    QFile db(server_.dataDir() + QStringLiteral("/corvane.db"));
    QVERIFY(db.open(QIODevice::ReadOnly));
    QByteArray stored = db.readAll();
    // Recent writes may still sit in the write-ahead file next to the database, so it is read too
    // when it exists; otherwise rows not yet checkpointed would escape the search.
    QFile wal(server_.dataDir() + QStringLiteral("/corvane.db-wal"));
    if (wal.open(QIODevice::ReadOnly))
        stored += wal.readAll();
    // Digests are skipped here because the address book stores them, as addressBookNotifications
    // shows through the groups listing.
    for (const QString& secret : std::as_const(secrets_)) {
        if (!secret.startsWith(QLatin1String("digest:")))
            QVERIFY2(!stored.contains(secret.toUtf8()), qPrintable(secret));
    }
}

ServerProcess& TstServerAccount::throttled()
{
    // Started on first use and then shared by all throttle tests: eight failures within sixty
    // seconds block for two seconds, and repeated blocks double (2, 4, ...) up to the configured
    // eight. The start result is not checked here; throttlePerSource verifies running().
    if (!throttled_) {
        throttled_ = std::make_unique<ServerProcess>();
        throttled_->start(QJsonObject{
            {QStringLiteral("throttle"),
             QJsonObject{{QStringLiteral("failures"), 8}, {QStringLiteral("window_seconds"), 60},
                         {QStringLiteral("block_seconds"), 2}, {QStringLiteral("max_block_seconds"), 8}}}});
    }
    return *throttled_;
}

std::unique_ptr<Client> TstServerAccount::computer(const QString& password, const QJsonObject& extra, ServerProcess* on)
{
    auto c = std::make_unique<Client>(on ? *on : server_);
    // The device GUID is fresh for each call, so every computer is a new record; the server must
    // also assign a non-empty id.
    if (!c->open() || !c->login(newGuid(), password, extra) || c->id.isEmpty())
        return nullptr;
    // Recorded only after a successful login, so cleanup can verify that none of these appear in
    // clear.
    secrets_ << c->deviceGuid << c->guid << password;
    return c;
}

void TstServerAccount::administration()
{
    // Runs the admin tool against the data directory of the running server; the REST logins below
    // show that its changes reach the live process.
    const QString dir = server_.dataDir();
    // Passwords come from standard input and must not be trivially short.
    QCOMPARE(admin(dir, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("alice")}, "another-password\n").exitCode, 1);
    QCOMPARE(admin(dir, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("carol")}, "short\n").exitCode, 2);
    // Empty standard input counts as a missing password.
    QCOMPARE(admin(dir, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("carol")}, "").exitCode, 2);
    // A user name containing a space is rejected like a short password.
    QCOMPARE(admin(dir, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("bad name")}, "long-enough-pw\n").exitCode, 2);
    // The password ends in CRLF; the login below with the bare password succeeds, so the whole
    // line ending is stripped.
    QCOMPARE(admin(dir, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("bob")}, "bob-password-1\r\n").exitCode, 0);
    const AdminResult list = admin(dir, {QStringLiteral("user"), QStringLiteral("list")});
    QCOMPARE(list.exitCode, 0);
    // One line per user, with name, company and first name separated by tabs; bob was added
    // without either, so his fields are empty.
    QCOMPARE(list.out, QByteArray("alice\tAlice & Co\tAlice\nbob\t\t\n"));
    QVERIFY(authlogin(QStringLiteral("bob"), QStringLiteral("bob-password-1")).status == 200);

    QCOMPARE(admin(dir, {QStringLiteral("group"), QStringLiteral("add"), QStringLiteral("Office")}).exitCode, 0);
    // Group names are unique: a second Office is refused with 1.
    QCOMPARE(admin(dir, {QStringLiteral("group"), QStringLiteral("add"), QStringLiteral("Office")}).exitCode, 1);
    QCOMPARE(admin(dir, {QStringLiteral("group"), QStringLiteral("add"), QStringLiteral("Mine"), QStringLiteral("--owner"), QStringLiteral("bob")}).exitCode, 0);
    // An owner must be an existing user.
    QCOMPARE(admin(dir, {QStringLiteral("group"), QStringLiteral("add"), QStringLiteral("X"), QStringLiteral("--owner"), QStringLiteral("nobody")}).exitCode, 1);
    // Adding a computer fails with 1 both for an unknown computer id and for an unknown group.
    QCOMPARE(admin(dir, {QStringLiteral("group"), QStringLiteral("add-computer"), QStringLiteral("Office"), QStringLiteral("123456789")}).exitCode, 1);
    QCOMPARE(admin(dir, {QStringLiteral("group"), QStringLiteral("add-computer"), QStringLiteral("Nope"), QStringLiteral("123456789")}).exitCode, 1);
    // An unknown command is a usage error and exits with 2.
    QCOMPARE(admin(dir, {QStringLiteral("bogus")}).exitCode, 2);
    QCOMPARE(admin(dir, {QStringLiteral("user"), QStringLiteral("remove"), QStringLiteral("bob")}).exitCode, 0);
    // Removing the user revokes the password login at once, with no restart.
    QCOMPARE(authlogin(QStringLiteral("bob"), QStringLiteral("bob-password-1")).status, 401);
}

void TstServerAccount::operatorLogin()
{
    const Reply ok = authlogin(QStringLiteral("alice"), operatorPassword_);
    QCOMPARE(ok.status, 200);
    const QJsonObject user = ok.json();
    // Every listed member must be a string, including level and the ids, because clients read them
    // as strings.
    for (const char* member : {"access_token", "firstname", "id_master_account", "id_user", "lastname", "level",
                               "ma_username", "roles", "username"})
        QVERIFY2(user.value(QLatin1String(member)).isString(), member);
    // The access token must have at least 40 characters.
    QVERIFY(user.value(QLatin1String("access_token")).toString().size() >= 40);
    QCOMPARE(user.value(QLatin1String("username")).toString(), QStringLiteral("alice"));
    QCOMPARE(user.value(QLatin1String("firstname")).toString(), QStringLiteral("Alice"));
    QVERIFY(!user.contains(QLatin1String("errors")));
    // Neither an error list nor the password may be echoed in a successful answer.
    QVERIFY(!user.contains(QLatin1String("password")));
    secrets_ << user.value(QLatin1String("access_token")).toString();

    // User names are not case-sensitive; passwords are.
    QCOMPARE(authlogin(QStringLiteral("ALICE"), operatorPassword_).status, 200);
    // A password differing only in the case of one letter and an unknown user both receive the
    // same 401 with a non-empty error list.
    for (const auto& [name, password] : {std::pair{QStringLiteral("alice"), QStringLiteral("S3cret-operator-pw")},
                                         std::pair{QStringLiteral("nobody"), QStringLiteral("whatever")}}) {
        const Reply refused = authlogin(name, password);
        QCOMPARE(refused.status, 401);
        QVERIFY(refused.json().value(QLatin1String("errors")).isArray());
        QVERIFY(!refused.json().value(QLatin1String("errors")).toArray().isEmpty());
    }
}

void TstServerAccount::tokensAndGroups()
{
    // Without any Authorization header the groups endpoint refuses with 401.
    QCOMPARE(server_.get(QStringLiteral("/rest/api/groups")).status, 401);
    QCOMPARE(server_.get(QStringLiteral("/rest/api/groups"), {{"Authorization", "Bearer nonsense"}}).status, 401);
    const QString token = authlogin(QStringLiteral("alice"), operatorPassword_).json().value(QLatin1String("access_token")).toString();
    secrets_ << token;
    const QByteArray bearer = "Bearer " + token.toLatin1();

    // This computer stays logged in, so its group entry shows it as connected.
    auto member = computer(QStringLiteral("909090"));
    QVERIFY(member);
    // The group is created with notes, which the listing must return as notes_group.
    QCOMPARE(admin(server_.dataDir(), {QStringLiteral("group"), QStringLiteral("add"), QStringLiteral("Servers"), QStringLiteral("--notes"), QStringLiteral("rack 2")}).exitCode, 0);
    QCOMPARE(admin(server_.dataDir(), {QStringLiteral("group"), QStringLiteral("add-computer"), QStringLiteral("Servers"), member->id}).exitCode, 0);

    const Reply groups = server_.get(QStringLiteral("/rest/api/groups"), {{"Authorization", bearer}});
    QCOMPARE(groups.status, 200);
    QJsonObject servers;
    // Other groups such as Office also exist, so the one named Servers is picked out by name.
    for (const QJsonValue& g : groups.json().value(QLatin1String("groups")).toArray()) {
        if (g.toObject().value(QLatin1String("name_group")).toString() == QLatin1String("Servers"))
            servers = g.toObject();
    }
    QCOMPARE(servers.value(QLatin1String("notes_group")).toString(), QStringLiteral("rack 2"));
    QVERIFY(servers.value(QLatin1String("id_group")).isString());
    const QJsonArray computers = servers.value(QLatin1String("computers")).toArray();
    // Exactly one computer was added to Servers.
    QCOMPARE(computers.size(), 1);
    const QJsonObject pc = computers.first().toObject();
    QCOMPARE(pc.value(QLatin1String("id_remote")).toString(), member->id);
    // A connected computer is reported as the integer 1, not as a boolean.
    QCOMPARE(pc.value(QLatin1String("is_host_connected")), QJsonValue(1));
    QCOMPARE(pc.value(QLatin1String("is_protected")), QJsonValue(0));
    QCOMPARE(pc.value(QLatin1String("ram")), QJsonValue(8192));
    QCOMPARE(pc.value(QLatin1String("computer_name")).toString(), QStringLiteral("desk"));
    QVERIFY(pc.value(QLatin1String("id")).isString());
    // Members of the Computer record have the types its reader expects.
    for (auto it = pc.begin(); it != pc.end(); ++it) {
        const bool integer = it.key() == QLatin1String("ram") || it.key() == QLatin1String("is_host_connected")
            || it.key() == QLatin1String("is_protected");
        QVERIFY2(integer ? it.value().isDouble() : (it.value().isString() || it.value().isNull()), qPrintable(it.key()));
    }
    // Closing the socket should mark the computer offline; the 300 ms wait gives the server time
    // to notice.
    member->socket().close();
    QTest::qWait(300);
    const Reply later = server_.get(QStringLiteral("/rest/api/groups"), {{"Authorization", bearer}});
    // Checked on the raw body, which must hold the member as the number 0.
    QVERIFY(later.body.contains("\"is_host_connected\":0"));

    // Renewal gives a new working token; the old one stays valid until it expires.
    const Reply renewed = server_.get(QStringLiteral("/rest/api/oauth/token"), {{"Authorization", bearer}});
    QCOMPARE(renewed.status, 200);
    const QString fresh = renewed.json().value(QLatin1String("token")).toString();
    secrets_ << fresh;
    QVERIFY(!fresh.isEmpty() && fresh != token);
    QCOMPARE(server_.get(QStringLiteral("/rest/api/groups"), {{"Authorization", "Bearer " + fresh.toLatin1()}}).status, 200);
    QCOMPARE(server_.get(QStringLiteral("/rest/api/groups"), {{"Authorization", bearer}}).status, 200);
    // Renewal with an unknown token is refused like any other request.
    QCOMPARE(server_.get(QStringLiteral("/rest/api/oauth/token"), {{"Authorization", "Bearer nonsense"}}).status, 401);
}

void TstServerAccount::signallingLoginWithOperator()
{
    // Operator credentials travel with the computer login, as extra members of the login message.
    auto withPassword = computer(QStringLiteral("101010"),
                                 QJsonObject{{QStringLiteral("operator_user"), QStringLiteral("alice")},
                                             {QStringLiteral("operator_pwd"), operatorPassword_}});
    QVERIFY(withPassword);
    Client& c = *withPassword;
    // Log in again on the same connection, to read the answer.
    const auto answer = c.login(c.deviceGuid, QStringLiteral("101010"),
                                QJsonObject{{QStringLiteral("operator_user"), QStringLiteral("alice")},
                                            {QStringLiteral("operator_pwd"), operatorPassword_}});
    QVERIFY(answer);
    const QString token = answer->value(QLatin1String("access_token")).toString();
    QVERIFY(token.size() >= 40);
    secrets_ << token;
    // A token issued over signalling works on the REST API like one from the OAuth check.
    QCOMPARE(server_.get(QStringLiteral("/rest/api/groups"), {{"Authorization", "Bearer " + token.toLatin1()}}).status, 200);

    // A valid stored token is enough and comes back as it is.
    const auto again = c.login(c.deviceGuid, QStringLiteral("101010"),
                               QJsonObject{{QStringLiteral("operator_user"), QStringLiteral("alice")},
                                           {QStringLiteral("operator_pwd"), QString()},
                                           {QStringLiteral("token"), token}});
    QVERIFY(again);
    QCOMPARE(again->value(QLatin1String("access_token")).toString(), token);

    // Wrong credentials: the computer logs in, without an operator.
    const auto wrong = c.login(c.deviceGuid, QStringLiteral("101010"),
                               QJsonObject{{QStringLiteral("operator_user"), QStringLiteral("alice")},
                                           {QStringLiteral("operator_pwd"), QStringLiteral("wrong")},
                                           {QStringLiteral("token"), QStringLiteral("forged")}});
    QVERIFY(wrong);
    QCOMPARE(wrong->value(QLatin1String("result")).toString(), QStringLiteral("authorized"));
    QVERIFY(!wrong->contains(QLatin1String("access_token")));
}

void TstServerAccount::passwordHashDoesNotStallSignalling()
{
    auto c = computer(QStringLiteral("646464"));
    QVERIFY(c);
    // Twelve operator logins: about a second of password hashing, one after the other.
    QNetworkAccessManager nam;
    // NoCookies is set as the cookie jar of this manager for the burst below.
    nam.setCookieJar(new NoCookies);
    std::vector<QNetworkReply*> replies;
    // All twelve posts are queued at once; the manager sends them while the test goes on.
    for (int i = 0; i < 12; ++i) {
        QNetworkRequest req(server_.url(QStringLiteral("/rest/api/oauth/check")));
        req.setSslConfiguration(server_.tls());
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        replies.push_back(nam.post(req, QJsonDocument(QJsonObject{{QStringLiteral("username"), QStringLiteral("alice")},
                                                                  {QStringLiteral("password"), operatorPassword_}})
                                            .toJson(QJsonDocument::Compact)));
    }
    // Gives the requests 100 ms to reach the server before counting how many are still unanswered.
    QTest::qWait(100);
    const auto pending = std::count_if(replies.begin(), replies.end(), [](QNetworkReply* r) { return !r->isFinished(); });
    // Meanwhile the signalling connection answers at once.
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 5; ++i)
        QVERIFY(c->alive());
    const qint64 pings = t.elapsed();
    // Waits up to 20 s for all logins to finish; each must succeed, and its token is added to the
    // secrets.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(replies.begin(), replies.end(), [](QNetworkReply* r) { return r->isFinished(); }), 20000);
    for (QNetworkReply* r : replies) {
        QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        secrets_ << QJsonDocument::fromJson(r->readAll()).object().value(QLatin1String("access_token")).toString();
        r->deleteLater();
    }
    // If every login had already finished before the pings, the timing says nothing about
    // concurrency, so the test is skipped rather than passed.
    if (pending == 0)
        QSKIP("the password checks ended before the pings; nothing measured");
    // Five round trips in under 250 ms in total, while the hashing goes on.
    QVERIFY2(pings < 250, qPrintable(QString::number(pings)));
}

void TstServerAccount::addressBookNotifications()
{
    const QJsonObject asAlice{{QStringLiteral("operator_user"), QStringLiteral("alice")},
                              {QStringLiteral("operator_pwd"), operatorPassword_}};
    // The viewer has alice as its operator, which adding to an address book requires.
    auto viewer = computer(QStringLiteral("121212"), asAlice);
    auto target = computer(QStringLiteral("343434"));
    // This computer declares at login that it may not be added to address books.
    auto shy = computer(QStringLiteral("565656"), QJsonObject{{QStringLiteral("notallowaddaddressbook"), QStringLiteral("1")}});
    auto anonymous = computer(QStringLiteral("787878"));
    QVERIFY(viewer && target && shy && anonymous);
    // The digest is stored by design, so it is checked against the logs only.
    secrets_ << QStringLiteral("digest:") + digestOf(QStringLiteral("343434"));

    // Sends addtobook from the given client and waits for its own addtobook notification, which
    // carries the result.
    auto addToBook = [](Client& from, const QString& id, const QString& password) {
        from.send(QJsonObject{{QStringLiteral("msg"), QStringLiteral("addtobook")},
                              {QStringLiteral("id_remote"), from.id},
                              {QStringLiteral("id_target"), id},
                              {QStringLiteral("password_target"), password}});
        return from.waitForMsg(QStringLiteral("notification"), QStringLiteral("addtobook"));
    };
    // Refusals: no operator, wrong password, a computer that does not allow it.
    auto refused = addToBook(*anonymous, target->id, QStringLiteral("343434"));
    QVERIFY(refused);
    QCOMPARE(refused->value(QLatin1String("result")).toString(), QStringLiteral("error"));
    QVERIFY(!refused->value(QLatin1String("error")).toString().isEmpty());
    // A wrong password is refused for an operator too.
    refused = addToBook(*viewer, target->id, QStringLiteral("000000"));
    QCOMPARE(refused->value(QLatin1String("result")).toString(), QStringLiteral("error"));
    // The computer that forbade it is refused even with its right password.
    refused = addToBook(*viewer, shy->id, QStringLiteral("565656"));
    QCOMPARE(refused->value(QLatin1String("result")).toString(), QStringLiteral("error"));
    // None of the refusals may notify the target; it must stay silent for 200 ms.
    QVERIFY(target->nothing([](const QString&) { return true; }, 200));

    // is_onbook is a string, "0" before the addition and "1" after it.
    QCOMPARE(whereIsTheHost(server_, *viewer, target->id, QStringLiteral("343434"), true).json().value(QLatin1String("is_onbook")).toString(), QStringLiteral("0"));
    // The addition that succeeds passes the digest of the target's password, not the password
    // itself.
    const auto added = addToBook(*viewer, target->id, digestOf(QStringLiteral("343434")));
    QVERIFY(added);
    QCOMPARE(added->value(QLatin1String("result")).toString(), QStringLiteral("ok"));
    QCOMPARE(added->value(QLatin1String("id_remote")).toString(), target->id);
    // The target learns it was added; "from" is the operator's company, and the notification
    // carries the address-book account id.
    const auto inBook = target->waitForMsg(QStringLiteral("notification"), QStringLiteral("hostinbook"));
    QVERIFY(inBook);
    QCOMPARE(inBook->value(QLatin1String("from")).toString(), QStringLiteral("Alice & Co"));
    const QString account = inBook->value(QLatin1String("id_master_account")).toString();
    QVERIFY(!account.isEmpty());
    QCOMPARE(whereIsTheHost(server_, *viewer, target->id, QStringLiteral("343434"), true).json().value(QLatin1String("is_onbook")).toString(), QStringLiteral("1"));

    // The login answer lists the account; the address book holds the computer with its digest.
    const auto relogin = target->login(target->deviceGuid, QStringLiteral("343434"));
    QVERIFY(relogin);
    const QJsonArray expectedBooks{QJsonObject{{QStringLiteral("id"), account}, {QStringLiteral("company"), QStringLiteral("Alice & Co")}}};
    QCOMPARE(relogin->value(QLatin1String("addressbooks")).toArray(), expectedBooks);
    const QString token = authlogin(QStringLiteral("alice"), operatorPassword_).json().value(QLatin1String("access_token")).toString();
    secrets_ << token;
    Reply groups = server_.get(QStringLiteral("/rest/api/groups"), {{"Authorization", "Bearer " + token.toLatin1()}});
    QVERIFY(groups.body.contains(target->id.toLatin1()));
    // The operator's groups listing includes the target and the stored digest.
    QVERIFY(groups.body.contains(digestOf(QStringLiteral("343434")).toLatin1()));

    // The computer removes itself; only with its own GUID.
    QJsonObject rem{{QStringLiteral("msg"), QStringLiteral("remfrombook")},
                    {QStringLiteral("id_remote"), target->id},
                    {QStringLiteral("id_computer"), viewer->guid},
                    {QStringLiteral("id_license"), account}};
    target->send(rem);
    // With the viewer's GUID in id_computer the request is ignored: no notification within 500 ms.
    QVERIFY(!target->waitForMsg(QStringLiteral("notification"), QStringLiteral("remfrombook"), 500));
    // Only the target's own GUID lets it remove itself.
    rem[QStringLiteral("id_computer")] = target->guid;
    target->send(rem);
    const auto removed = target->waitForMsg(QStringLiteral("notification"), QStringLiteral("remfrombook"));
    QVERIFY(removed);
    // "from" names the account it was removed from.
    QCOMPARE(removed->value(QLatin1String("from")).toString(), account);
    groups = server_.get(QStringLiteral("/rest/api/groups"), {{"Authorization", "Bearer " + token.toLatin1()}});
    QVERIFY(!groups.body.contains(target->id.toLatin1()));
    // After removal the login answer lists no address books.
    QCOMPARE(target->login(target->deviceGuid, QStringLiteral("343434"))->value(QLatin1String("addressbooks")).toArray(), QJsonArray());
}

void TstServerAccount::whois()
{
    auto c = computer(QStringLiteral("232323"));
    QVERIFY(c);
    const Reply known = server_.post(QStringLiteral("/control/api/whois"), QJsonObject{{QStringLiteral("id_remote"), c->id}});
    QCOMPARE(known.status, 200);
    const QJsonObject rec = known.json();
    QCOMPARE(rec.value(QLatin1String("id_remote")).toString(), c->id);
    QCOMPARE(rec.value(QLatin1String("device")).toString(), QStringLiteral("PC"));
    QCOMPARE(rec.value(QLatin1String("computer_name")).toString(), QStringLiteral("desk"));
    QCOMPARE(rec.value(QLatin1String("is_host_connected")), QJsonValue(1));
    // The public whois record must not expose addresses, passwords, GUIDs or the control member.
    for (const char* hidden : {"ipaddress_lan", "ipaddress_public", "password_remote", "device_guid", "guid_remote", "control"})
        QVERIFY2(!rec.contains(QLatin1String(hidden)), hidden);
    // Also served at the root, as with a control base address without a path.
    QCOMPARE(server_.post(QStringLiteral("/api/whois"), QJsonObject{{QStringLiteral("id_remote"), c->id}}).status, 200);
    // An unknown id gives 404.
    QCOMPARE(server_.post(QStringLiteral("/control/api/whois"), QJsonObject{{QStringLiteral("id_remote"), QStringLiteral("100000002")}}).status, 404);
    // A non-string id gives 422, unlike the 400 of the malformed bodies in badHttpInput.
    QCOMPARE(server_.post(QStringLiteral("/control/api/whois"), QJsonObject{{QStringLiteral("id_remote"), 5}}).status, 422);
}

void TstServerAccount::twoFactor()
{
    auto viewer = computer(QStringLiteral("616161"));
    auto target = computer(QStringLiteral("727272"));
    QVERIFY(viewer && target);

    // Enrolment: 303 with a cookie, then the provisioning URI.
    QCOMPARE(server_.post(QStringLiteral("/rest/api/computers/auth/mfa"),
                          QJsonObject{{QStringLiteral("id_remote"), target->id}, {QStringLiteral("id_pc"), viewer->guid}})
                 .status,
             403);
    const Reply start = server_.post(QStringLiteral("/rest/api/computers/auth/mfa"),
                                     QJsonObject{{QStringLiteral("id_remote"), target->id}, {QStringLiteral("id_pc"), target->guid}});
    // Enrolment answers 303, with a Location under /rest/ and an HttpOnly cookie that authorizes
    // the next steps.
    QCOMPARE(start.status, 303);
    const QByteArray location = start.header("location");
    const QByteArray cookie = start.header("set-cookie");
    QVERIFY(location.startsWith("/rest/"));
    QVERIFY(cookie.contains("HttpOnly"));
    // The cookie value is the text between the first "=" and the ";": for "n=v; HttpOnly" the
    // split yields "v".
    secrets_ << QString::fromLatin1(cookie.split(';').first().split('=').last());
    // Later requests send the cookie back and ask for JSON.
    const QList<QPair<QByteArray, QByteArray>> headers{{"Accept", "application/json"}, {"cookie", cookie}};
    // Without the cookie, the setup page is refused.
    QCOMPARE(server_.get(QString::fromLatin1(location)).status, 401);
    const Reply setup = server_.get(QString::fromLatin1(location), headers);
    QCOMPARE(setup.status, 200);
    const QUrl uri(setup.json().value(QLatin1String("auth_uri")).toString());
    QCOMPARE(uri.scheme(), QStringLiteral("otpauth"));
    QVERIFY(uri.path(QUrl::FullyDecoded).endsWith(target->id));
    QByteArray secret;
    // The provisioning URI carries a Base32 secret that must decode to 20 bytes; it seeds the
    // local code generator.
    QVERIFY(corvane::server::base32Decode(QUrlQuery(uri).queryItemValue(QStringLiteral("secret")), &secret));
    QCOMPARE(secret.size(), 20);
    secrets_ << QUrlQuery(uri).queryItemValue(QStringLiteral("secret"));

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // A code an hour ahead lies outside any accepted window, so it serves as a wrong code.
    const QString wrong = totp::code(secret, now + 3600);
    auto enable = [&](const QString& code, const QList<QPair<QByteArray, QByteArray>>& h) {
        return server_.post(QStringLiteral("/rest/api/computers/auth/mfa/enable"), QJsonObject{{QStringLiteral("validation_totp"), code}}, h);
    };
    // Enabling requires the cookie even with a right code.
    QCOMPARE(enable(totp::code(secret, now), {}).status, 401);
    QCOMPARE(enable(wrong, headers).status, 422);
    // This spends the code for the current time step, so the checks below use the next step.
    QCOMPARE(enable(totp::code(secret, now), headers).status, 200);
    // The enrolment cookie is spent.
    QCOMPARE(server_.get(QString::fromLatin1(location), headers).status, 401);

    // Connect check: a code is now required.
    Reply check = whereIsTheHost(server_, *viewer, target->id, QStringLiteral("727272"), true);
    QCOMPARE(check.status, 401);
    // The connect check now fails with MFA_REQUIRED and returns an id to run the code check with;
    // it is not the target's GUID.
    QCOMPARE(check.json().value(QLatin1String("err")).toString(), QStringLiteral("MFA_REQUIRED"));
    QString idPc = check.json().value(QLatin1String("id")).toString();
    QVERIFY(!idPc.isEmpty() && idPc != target->guid);
    // Posts a code for the given id and returns the token from the answer; a token comes back
    // whether or not the code was right.
    auto mfaCheck = [&](const QString& id, const QString& code) {
        const Reply r = server_.post(QStringLiteral("/control/rest/api/computers/auth/mfa/check"),
                                     QJsonObject{{QStringLiteral("id_pc"), id}, {QStringLiteral("id_remote"), target->id},
                                                 {QStringLiteral("validation_totp"), code}});
        return r.json().value(QLatin1String("token")).toString();
    };
    // A wrong code gives a token that the check refuses as MFA_INVALID.
    QString token = mfaCheck(idPc, wrong);
    QVERIFY(!token.isEmpty());
    check = whereIsTheHost(server_, *viewer, target->id, QStringLiteral("727272"), true, token);
    QCOMPARE(check.json().value(QLatin1String("err")).toString(), QStringLiteral("MFA_INVALID"));
    // With the check failed, the connect request is refused with 403.
    QCOMPARE(controlConnectHost(server_, *viewer, target->id).status, 403);

    // The right code (the next step; the current one was spent on enabling).
    idPc = whereIsTheHost(server_, *viewer, target->id, QStringLiteral("727272"), true).json().value(QLatin1String("id")).toString();
    // One 30-second step later: a different code from the one spent on enabling.
    const QString next = totp::code(secret, now + 30);
    token = mfaCheck(idPc, next);
    check = whereIsTheHost(server_, *viewer, target->id, QStringLiteral("727272"), true, token);
    QCOMPARE(check.status, 200);
    QCOMPARE(check.json().value(QLatin1String("err")).toString(), QString());
    // A passed check lets the viewer connect.
    QCOMPARE(controlConnectHost(server_, *viewer, target->id).status, 200);
    // Token and code are good once.
    QCOMPARE(whereIsTheHost(server_, *viewer, target->id, QStringLiteral("727272"), true, token).json().value(QLatin1String("err")).toString(),
             QStringLiteral("MFA_INVALID"));
    idPc = whereIsTheHost(server_, *viewer, target->id, QStringLiteral("727272"), true).json().value(QLatin1String("id")).toString();
    // So does the same code with a new id: each code is accepted once.
    token = mfaCheck(idPc, next);
    QCOMPARE(whereIsTheHost(server_, *viewer, target->id, QStringLiteral("727272"), true, token).json().value(QLatin1String("err")).toString(),
             QStringLiteral("MFA_INVALID"));

    // Disabling needs the right check value.
    const QString crc = QString::fromLatin1(
        QCryptographicHash::hash((target->guid + QStringLiteral("|:|") + target->id + QStringLiteral("turn-the-2fa-off!")).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .toUpper());
    auto disable = [&](const QString& guid, const QString& value) {
        return server_.post(QStringLiteral("/rest/api/computers/auth/mfa/disable"),
                            QJsonObject{{QStringLiteral("id_pc"), guid}, {QStringLiteral("id_remote"), target->id}, {QStringLiteral("crc"), value}}).status;
    };
    // Lowercases the value and swaps its first character for one that differs: for example,
    // "A3F..." becomes "03f...", so the value no longer matches.
    QCOMPARE(disable(target->guid, crc.toLower().replace(0, 1, QLatin1Char('0') == crc.at(0) ? QStringLiteral("1") : QStringLiteral("0"))), 403);
    // The right value sent with the viewer's GUID is refused as well.
    QCOMPARE(disable(viewer->guid, crc), 403);
    QCOMPARE(disable(target->guid, crc), 200);
    // Once disabled, the connect check succeeds again with no code.
    check = whereIsTheHost(server_, *viewer, target->id, QStringLiteral("727272"), true);
    QCOMPARE(check.status, 200);
    QCOMPARE(check.json().value(QLatin1String("err")).toString(), QString());
}

void TstServerAccount::throttlePerSource()
{
    ServerProcess& server = throttled();
    QVERIFY(server.running());
    // The target lives on the throttled server, so the low limit applies.
    auto target = computer(QStringLiteral("818181"), {}, &server);
    QVERIFY(target);
    const QString src = QStringLiteral("127.0.0.5");
    // Eight failures (the configured limit) from one address: guessing IDs and passwords.
    for (int i = 0; i < 8; ++i) {
        const QByteArray r = rawWhere(server, i % 2 ? target->id : QStringLiteral("10000000%1").arg(i), QStringLiteral("000000"), src);
        QCOMPARE(statusOf(r), 404);
        QVERIFY(r.contains("\"err\":\"HNOTF\""));
    }
    // Blocked, even with the right password; Retry-After tells for how long.
    QByteArray r = rawWhere(server, target->id, QStringLiteral("818181"), src);
    QCOMPARE(statusOf(r), 429);
    QVERIFY(r.contains("Retry-After: 2"));
    QVERIFY(r.contains("\"err\":\"TOO_MANY_ATTEMPTS\""));
    // Other addresses are not affected (the target had only four failures).
    QCOMPARE(statusOf(rawWhere(server, target->id, QStringLiteral("818181"), QStringLiteral("127.0.0.6"))), 200);
    // After the block: one more failure blocks again, twice as long.
    QTest::qWait(2200);
    QCOMPARE(statusOf(rawWhere(server, target->id, QStringLiteral("818181"), src)), 200);
    // A single new failure right after a block blocks again at once.
    QCOMPARE(statusOf(rawWhere(server, QStringLiteral("100000009"), QStringLiteral("0"), src)), 404);
    r = rawWhere(server, target->id, QStringLiteral("818181"), src);
    QCOMPARE(statusOf(r), 429);
    // The second block doubles to four seconds.
    QVERIFY(r.contains("Retry-After: 4"));
}

void TstServerAccount::throttlePerTarget()
{
    ServerProcess& server = throttled();
    auto target = computer(QStringLiteral("929292"), {}, &server);
    auto other = computer(QStringLiteral("939393"), {}, &server);
    QVERIFY(target && other);
    // Four wrong passwords from each of two addresses: the target is now blocked for everyone.
    for (const QString& src : {QStringLiteral("127.0.0.7"), QStringLiteral("127.0.0.8")}) {
        for (int i = 0; i < 4; ++i)
            QCOMPARE(statusOf(rawWhere(server, target->id, QStringLiteral("1234%1").arg(i), src)), 404);
    }
    // A third source with the right password is now blocked for this target.
    QCOMPARE(statusOf(rawWhere(server, target->id, QStringLiteral("929292"), QStringLiteral("127.0.0.9"))), 429);
    // The block is per target: another computer on the same server still answers.
    QCOMPARE(statusOf(rawWhere(server, other->id, QStringLiteral("939393"), QStringLiteral("127.0.0.9"))), 200);
    QTest::qWait(2200);
    // After the two-second block the right password works again.
    QCOMPARE(statusOf(rawWhere(server, target->id, QStringLiteral("929292"), QStringLiteral("127.0.0.9"))), 200);
}

void TstServerAccount::throttleOperatorPasswords()
{
    ServerProcess& server = throttled();
    const QString dave = QStringLiteral("dave-password-9");
    // Dave is created in the throttled server's data directory, so his logins count against its
    // low limit.
    QCOMPARE(admin(server.dataDir(), {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("dave")}, dave.toUtf8() + "\n").exitCode, 0);
    secrets_ << dave;
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("username"), QStringLiteral("dave")},
                                                      {QStringLiteral("password"), QStringLiteral("guess")}})
                                .toJson(QJsonDocument::Compact);
    // Sends the login by hand from a chosen source; the request carries no Content-Type header.
    auto login = [&](const QByteArray& b, const QString& from) {
        return statusOf(server.raw("POST /rest/api/oauth/check HTTP/1.1\r\nHost: x\r\nContent-Length: "
                                        + QByteArray::number(b.size()) + "\r\n\r\n" + b,
                                    QHostAddress(from)));
    };
    // Eight wrong passwords from one source reach the limit for the account.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(login(body, QStringLiteral("127.0.0.10")), 401);
    // The account is protected from every address; the right password waits too.
    const QByteArray right = QJsonDocument(QJsonObject{{QStringLiteral("username"), QStringLiteral("DAVE")},
                                                       {QStringLiteral("password"), dave}})
                                 .toJson(QJsonDocument::Compact);
    // A different source with the right password, and the name in capitals, still gets 429: the
    // count is kept per account, whatever the case of the name.
    QCOMPARE(login(right, QStringLiteral("127.0.0.11")), 429);
    QTest::qWait(2200);
    // After the block expires the same request succeeds.
    QCOMPARE(login(right, QStringLiteral("127.0.0.11")), 200);
}

void TstServerAccount::badHttpInput_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // The prefix ends at "Content-Length: ", so post() appends the body's length, a blank line and
    // the body.
    const QByteArray where = "POST /control/api/computers/whereisthehost HTTP/1.1\r\nHost: x\r\nContent-Length: ";
    auto post = [](const QByteArray& head, const QByteArray& body) { return head + QByteArray::number(body.size()) + "\r\n\r\n" + body; };
    QTest::newRow("malformed JSON") << post(where, "{\"id_remote\":") << 400;
    QTest::newRow("JSON list") << post(where, "[]") << 400;
    // Field types are checked: a numeric id is rejected with 400 here.
    QTest::newRow("id_remote a number") << post(where, "{\"id_remote\":123456789,\"password_remote\":\"x\"}") << 400;
    QTest::newRow("password an object") << post(where, "{\"id_remote\":\"123456789\",\"password_remote\":{}}") << 400;
    // Only the header announces 200000 bytes and no body follows, so the 413 is decided from
    // Content-Length alone.
    QTest::newRow("body over the limit") << where + "200000\r\n\r\n" << 413;
    // Chunked transfer encoding is not implemented, so it gets 501.
    QTest::newRow("chunked") << QByteArray("POST /rest/api/oauth/check HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 501;
    // Bytes that are not a request line at all.
    QTest::newRow("garbage") << QByteArray("\x01\x02\x03\r\n\r\n") << 400;
    QTest::newRow("unknown path") << QByteArray("GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n") << 404;
    // A path with ".." is not resolved to the whois endpoint; it gets 404.
    QTest::newRow("dot dot") << QByteArray("GET /rest/../control/api/whois HTTP/1.1\r\nHost: x\r\n\r\n") << 404;
    // whois accepts only POST, so GET gets 405 rather than 404.
    QTest::newRow("wrong method") << QByteArray("GET /control/api/whois HTTP/1.1\r\nHost: x\r\n\r\n") << 405;
    // The socket path without an upgrade request gets 426.
    QTest::newRow("socket without upgrade") << QByteArray("GET /socket/websocket HTTP/1.1\r\nHost: x\r\n\r\n") << 426;
    // A WebSocket version other than 13 also gets 426.
    QTest::newRow("upgrade, wrong version") << QByteArray("GET /socket/websocket HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 8\r\nSec-WebSocket-Key: abc\r\n\r\n") << 426;
    // A missing Sec-WebSocket-Key is a bad request.
    QTest::newRow("upgrade, no key") << QByteArray("GET /socket/websocket HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n\r\n") << 400;
    QTest::newRow("oauth, wrong types") << post("POST /rest/api/oauth/check HTTP/1.1\r\nHost: x\r\nContent-Length: ", "{\"username\":[],\"password\":1}") << 400;
    // Enabling two-factor without the enrolment cookie is unauthorized, whatever the code.
    QTest::newRow("mfa enable, no cookie") << post("POST /rest/api/computers/auth/mfa/enable HTTP/1.1\r\nHost: x\r\nContent-Length: ", "{\"validation_totp\":\"123456\"}") << 401;
    QTest::newRow("disconnect, malformed") << post("POST /control/api/controldisconnecthost HTTP/1.1\r\nHost: x\r\nContent-Length: ", "nope") << 400;
    QTest::newRow("connect, malformed") << post("POST /control/api/computers/controlconnecthost HTTP/1.1\r\nHost: x\r\nContent-Length: ", "{\"id_remote\":null}") << 400;
}

void TstServerAccount::badHttpInput()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    // Every row comes from its own source address, and the main server's limit of 100 keeps these
    // failures from blocking anything.
    const QByteArray answer = server_.raw(request, QHostAddress(QStringLiteral("127.0.0.20")));
    QCOMPARE(statusOf(answer), status);
    // After each bad request the server must still be running.
    QVERIFY(server_.running());
    // The server keeps answering.
    QCOMPARE(server_.post(QStringLiteral("/control/api/whois"), QJsonObject{{QStringLiteral("id_remote"), QStringLiteral("1")}}).status, 404);
}

void TstServerAccount::webSocketUpgradeWithShortKey()
{
    // The handshake key of the desktop client: 8 bytes in Base64, lower-cased.
    const QByteArray answer = server_.raw("GET /socket/websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                                          "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                          "Sec-WebSocket-Key: ywjmsgxhbmm=\r\n\r\n");
    // 101 means the server switched protocols and did not reject the short key.
    QVERIFY(answer.startsWith("HTTP/1.1 101 "));
    // The expected accept value is the Base64 SHA-1 of the key joined with the fixed WebSocket
    // handshake GUID, computed here without decoding the key.
    const QByteArray accept = QCryptographicHash::hash("ywjmsgxhbmm=258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    QVERIFY(answer.contains("Sec-WebSocket-Accept: " + accept + "\r\n"));
}

// Runs the tests in a QCoreApplication without a GUI, which provides the event loop that qWait and
// QNetworkAccessManager rely on.
QTEST_GUILESS_MAIN(TstServerAccount)
#include "tst_server_account.moc"
