// The clients against the real corvane-server over TLS on 127.0.0.1.
#include "NetTestSupport.h"

#include "controllers/ConnectController.h"
#include "models/Computer.h"
#include "models/Group.h"
#include "models/Peer.h"
#include "models/User.h"
#include "net/SimpleWebSocket.h"
#include "providers/ControlProvider.h"
#include "providers/GroupProvider.h"
#include "providers/HostProvider.h"
#include "util/Helpers.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtEndian>

using namespace corvane;
using namespace nettest;

namespace {

// corvane-server in a data folder of its own.
class ServerProcess {
public:
    // Each server keeps its own data folder, so a second server starts with no accounts or failure
    // counts of its own.
    explicit ServerProcess(QString dataDir) : dataDir_(std::move(dataDir)) {}
    ~ServerProcess() { stop(); }

    // With port 0 the server chooses a port. start reads the real port from the "listening on"
    // line. Passing the old port back lets a restarted server take the same address that clients
    // already use.
    bool start(quint16 port = 0)
    {
        proc_ = std::make_unique<QProcess>();
        proc_->setProcessChannelMode(QProcess::MergedChannels);
        proc_->start(QStringLiteral(SERVER_BIN),
                     {"--data", dataDir_, "--listen", QStringLiteral("127.0.0.1:%1").arg(port)});
        static const QRegularExpression re("listening on 127\\.0\\.0\\.1:(\\d+)");
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            proc_->waitForReadyRead(200);
            // Output is gathered across reads, and the pattern is matched against the whole
            // buffer, because the listening line may arrive in more than one piece.
            out += proc_->readAll();
            const auto m = re.match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                port_ = quint16(m.captured(1).toUInt());
                return true;
            }
            // A server that exits early ends the wait at once instead of after 20 seconds.
            if (proc_->state() == QProcess::NotRunning)
                break;
        }
        qWarning("server did not start: %s", out.constData());
        return false;
    }
    // A hard kill stands in for a crash: the server gets no chance to close its sockets.
    void kill()
    {
        if (proc_) {
            proc_->kill();
            proc_->waitForFinished(5000);
        }
    }
    // Asks the server to terminate, and kills it if it has not finished within five seconds. The
    // destructor calls this.
    void stop()
    {
        if (proc_ && proc_->state() != QProcess::NotRunning) {
            proc_->terminate();
            if (!proc_->waitForFinished(5000))
                kill();
        }
    }
    // Runs an administration command with stdinText on standard input.
    int admin(const QStringList& args, const QByteArray& stdinText = {})
    {
        QProcess p;
        // Runs the server binary on the same data folder, so accounts and groups it adds are seen
        // by the running server.
        p.start(QStringLiteral(SERVER_BIN), QStringList{"--data", dataDir_} + args);
        p.write(stdinText);
        // Closing the write channel gives the command end of input after stdinText.
        p.closeWriteChannel();
        p.waitForFinished(10000);
        return p.exitCode();
    }
    quint16 port() const { return port_; }
    QString certificate() const { return dataDir_ + "/tls/server.crt"; }
    QString wsUrl() const { return QStringLiteral("wss://127.0.0.1:%1/socket/websocket").arg(port_); }
    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }

    // Points the client configuration at this server and pins its certificate.
    void useIt() const
    {
        // These variables and the reload affect this test process, so the in-process peers and
        // providers use this server. Tests that point elsewhere call it again afterwards to
        // restore it.
        qputenv("CORVANE_SIGNALLING_URL", wsUrl().toUtf8());
        qputenv("CORVANE_CONTROL_URL", (base() + "/control").toUtf8());
        qputenv("CORVANE_REST_URL", (base() + "/rest").toUtf8());
        qputenv("CORVANE_PINNED_CERT", certificate().toUtf8());
        Config::instance().reload();
    }

private:
    QString dataDir_;
    std::unique_ptr<QProcess> proc_;
    quint16 port_ = 0;
};

// A headless client process.
class ClientProcess {
public:
    // A child process gets the same four settings through its own environment, leaving this
    // process's environment untouched.
    ClientProcess(const QString& dataDir, const ServerProcess& server) : dataDir_(dataDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVANE_SIGNALLING_URL", server.wsUrl());
        env.insert("CORVANE_CONTROL_URL", server.base() + "/control");
        env.insert("CORVANE_REST_URL", server.base() + "/rest");
        env.insert("CORVANE_PINNED_CERT", server.certificate());
        proc.setProcessEnvironment(env);
    }
    ~ClientProcess()
    {
        if (proc.state() != QProcess::NotRunning) {
            // "quit" lets the client end its event loop and close its socket. It is killed only if
            // it has not exited within three seconds.
            proc.write("quit\n");
            if (!proc.waitForFinished(3000))
                proc.kill();
            proc.waitForFinished(3000);
        }
    }
    void start(const QString& command)
    {
        proc.start(QStringLiteral(CLIENT_BIN), {"--data", dataDir_, command});
    }
    // Waits for a line starting with prefix; returns it ("" on time-out).
    QString waitLine(const QString& prefix, int timeoutMs = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            while (proc.canReadLine()) {
                const QString line = QString::fromUtf8(proc.readLine()).trimmed();
                lines << line;
                if (line.startsWith(prefix))
                    return line;
            }
            proc.waitForReadyRead(100);
            QCoreApplication::processEvents();
        }
        return QString();
    }
    QProcess proc;
    QStringList lines;

private:
    QString dataDir_;
};

// RFC 6238 code of a base32 secret at unixTime.
QString totpCode(const QString& base32, qint64 unixTime)
{
    QByteArray key;
    quint64 buffer = 0;
    int bits = 0;
    for (QChar c : base32.toUpper()) {
        // Letters map to 0 to 25 and the digits 2 to 7 map to 26 to 31. Anything else, such as
        // padding '=', is skipped.
        const int v = c.isLetter() ? c.unicode() - 'A' : (c >= '2' && c <= '7') ? c.unicode() - '2' + 26 : -1;
        if (v < 0)
            continue;
        // Each character adds 5 bits, and each full byte is taken from the top of the unread bits.
        // For "MY", M is 12 and Y is 24, which gives 10 bits, 408. Shifting right by 2 yields
        // 0x66, and 2 bits are left over.
        buffer = (buffer << 5) | quint64(v);
        bits += 5;
        if (bits >= 8) {
            key += char((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    QByteArray counter(8, 0);
    // The counter is the count of 30-second steps, stored as 8 big-endian bytes. Times 59 and 60
    // give steps 1 and 2.
    qToBigEndian(quint64(unixTime / 30), counter.data());
    const QByteArray h = QMessageAuthenticationCode::hash(counter, key, QCryptographicHash::Sha1);
    // The low 4 bits of the last byte choose an offset from 0 to 15. A SHA-1 digest has 20 bytes,
    // so o + 3 stays within it. The 0x7f mask clears the top bit of the 31-bit value.
    const int o = h[h.size() - 1] & 0x0f;
    const quint32 bin = ((quint32(quint8(h[o])) & 0x7f) << 24) | (quint32(quint8(h[o + 1])) << 16)
        | (quint32(quint8(h[o + 2])) << 8) | quint32(quint8(h[o + 3]));
    // The value is reduced to six decimal digits and zero-padded, so 42 becomes "000042".
    return QStringLiteral("%1").arg(bin % 1000000, 6, 10, QChar('0'));
}

// Turns a callback call into a blocking one by spinning the event loop for up to 15 seconds. On
// time-out it returns a default ApiAnswer, so the caller's checks fail.
ApiAnswer wait(const std::function<void(AuthProvider::Callback)>& call)
{
    std::optional<ApiAnswer> r;
    call([&r](const ApiAnswer& a) { r = a; });
    QTest::qWaitFor([&r] { return r.has_value(); }, 15000);
    return r.value_or(ApiAnswer());
}

QString errOf(const ApiAnswer& a)
{
    // Empty when the body is not an object or has no "err" key, which is why the tests compare
    // against "" for success.
    return a.body.toObject().value("err").toString();
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private:
    // One temporary folder holds the client settings, the servers' data and the client processes'
    // folders, and is removed when the test ends.
    QTemporaryDir root_;
    std::unique_ptr<ServerProcess> server_;

    // A logged-in in-process Peer with an identity of its own.
    std::unique_ptr<Peer> loggedInPeer()
    {
        SettingsService& s = SettingsService::instance();
        s.erase();
        auto p = std::make_unique<Peer>(s, Config::instance().signallingUrl());
        ConnectController::collectFacts(*p, 1);
        QSignalSpy in(p.get(), &Peer::loggedIn);
        p->socket().connect();
        if (!in.wait(15000))
            qWarning("no login answer");
        return p;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        openSettings(root_.path() + "/client");
        server_ = std::make_unique<ServerProcess>(root_.path() + "/server");
        QVERIFY(server_->start());
        server_->useIt();
    }

    // First login gets an ID; a restart keeps it; a server killed and
    // restarted sees the client back within about five seconds.
    void loginRestartAndServerRestart()
    {
        SettingsService& s = SettingsService::instance();
        s.erase();
        auto p = std::make_unique<Peer>(s, Config::instance().signallingUrl());
        QSignalSpy in(p.get(), &Peer::loggedIn);
        p->socket().connect();
        QVERIFY(in.wait(15000));
        const QString id = p->idRemote();
        QVERIFY2(QRegularExpression("^[0-9]{6,12}$").match(id).hasMatch(), qPrintable(id));
        QVERIFY(!p->remoteGuid().isEmpty());
        // The first peer is destroyed, so the second one starts from the stored record alone.
        p.reset();

        p = std::make_unique<Peer>(s, Config::instance().signallingUrl());
        QCOMPARE(p->idRemote(), id); // from the stored record
        QSignalSpy again(p.get(), &Peer::loggedIn);
        p->socket().connect();
        QVERIFY(again.wait(15000));
        QCOMPARE(p->idRemote(), id);

        // The port is kept so that the restarted server listens where the peer's URL still points.
        const quint16 port = server_->port();
        server_->kill();
        // The peer must first see the connection drop; otherwise the later login signal could come
        // from the old connection.
        QTRY_VERIFY_WITH_TIMEOUT(!p->isconnected(), 15000);
        QVERIFY(server_->start(port));
        QElapsedTimer t;
        t.start();
        // The spy already holds the earlier login, so wait returns only on a new emission, the
        // login after the restart.
        QVERIFY(again.wait(15000));
        QVERIFY2(t.elapsed() < 7000, qPrintable(QString::number(t.elapsed())));
        qInfo("logged in again %lld ms after the server restarted", qint64(t.elapsed()));
        QCOMPARE(p->idRemote(), id);
    }

    void foreignCertificateRefused()
    {
        // Pins a certificate other than this server's, so the TLS handshake must fail. The socket
        // then closes with code 500 and never opens.
        pinCertificate("b");
        SimpleWebSocket socket(server_->wsUrl());
        std::optional<int> code;
        socket.onClose = [&code](int c, const QString&) { code = c; };
        bool opened = false;
        socket.onOpen = [&opened] { opened = true; };
        socket.connect();
        QTRY_VERIFY_WITH_TIMEOUT(code.has_value(), 10000);
        QCOMPARE(*code, 500);
        QVERIFY(!opened);
        // Restores this server's URLs and pinned certificate for the tests that follow.
        server_->useIt();
    }

    // Connect check (plain and digest, right and wrong), registration,
    // whois, operator login and groups with the bearer token.
    void accountOperations()
    {
        auto host = loggedInPeer();
        auto viewer = loggedInPeer();
        QVERIFY(!host->idRemote().isEmpty() && !viewer->idRemote().isEmpty());
        QVERIFY(host->idRemote() != viewer->idRemote());
        ControlProvider c;

        // The fourth argument is "0" with the plain password here and "1" with passwordDigest
        // below. Both must pass without an "err" or a warning.
        ApiAnswer a = wait([&](auto cb) {
            c.whereisthehost(host->idRemote(), host->passwordRemote(), viewer->remoteGuid(), "0", std::nullopt,
                             std::nullopt, cb);
        });
        QCOMPARE(a.status.value_or(0), 200);
        QCOMPARE(errOf(a), QString(""));
        QCOMPARE(a.body.toObject().value("warning").toString(), QString(""));

        a = wait([&](auto cb) {
            c.whereisthehost(host->idRemote(), passwordDigest(host->passwordRemote()), viewer->remoteGuid(), "1",
                             std::nullopt, std::nullopt, cb);
        });
        QCOMPARE(errOf(a), QString(""));
        QVERIFY(a.isSuccess());

        // Registration returns a session ID and an active monitor. The session ID is then used to
        // disconnect, with 3 as the last argument.
        a = wait([&](auto cb) {
            c.controlconnecthost(*viewer, host->idRemote(), cb);
        });
        QVERIFY2(a.isSuccess(), qPrintable(a.statusText + " " + a.bodyText));
        const QString session = a.body.toObject().value("idsession").toString();
        QVERIFY(!session.isEmpty());
        QVERIFY(a.body.toObject().value("active_monitor").isString());

        a = wait([&](auto cb) { c.controldisconnecthost(*viewer, host->idRemote(), session, 3, cb); });
        QVERIFY2(a.isSuccess(), qPrintable(a.bodyText));

        HostProvider h;
        std::optional<ApiAnswer> who;
        // whois takes a success callback and a failure callback. The answer body must parse as a
        // Computer.
        h.whois(viewer->idRemote(), [&who](const ApiAnswer& x) { who = x; }, [](const QString&) {});
        QTRY_VERIFY(who.has_value());
        QVERIFY(who->bodyIsObject());
        QVERIFY(Computer::fromJson(who->body.toObject()).has_value());

        a = wait([&](auto cb) {
            c.whereisthehost(host->idRemote(), "wrong", viewer->remoteGuid(), "0", std::nullopt, std::nullopt, cb);
        });
        QCOMPARE(errOf(a), QString("HNOTF"));

        // Operator account and address book.
        QCOMPARE(server_->admin({"user", "add", "ann", "--firstname", "Ann"}, "ann-password\n"), 0);
        QCOMPARE(server_->admin({"group", "add", "Office", "--owner", "ann"}), 0);
        QCOMPARE(server_->admin({"group", "add-computer", "Office", host->idRemote(), "--owner", "ann"}), 0);
        // The outer optional is set when the callback runs. The inner one holds the answer text
        // and is empty on failure, which value_or turns into empty JSON.
        std::optional<std::optional<QString>> login;
        c.authlogin("ann", "nope", [&login](const std::optional<QString>& t) { login = t; });
        QTRY_VERIFY(login.has_value());
        QVERIFY(!QJsonDocument::fromJson(login->value_or("").toUtf8()).object().value("errors").isNull());
        login.reset();
        c.authlogin("ann", "ann-password", [&login](const std::optional<QString>& t) { login = t; });
        QTRY_VERIFY(login.has_value());
        const auto user = User::fromJson(QJsonDocument::fromJson(login->value_or("").toUtf8()).object());
        QVERIFY(user && user->accessToken && !user->accessToken->isEmpty());

        // The access token goes into the settings under "token". The groups request below is
        // expected to carry it, since an invalid token gives 401.
        SettingsService::instance().set("token", *user->accessToken);
        GroupProvider groups;
        groups.onInit();
        a = wait([&](auto cb) { groups.fetchGroups(cb); });
        QCOMPARE(a.status.value_or(0), 200);
        const auto list = Group::groupFromMap(a.body);
        // Exactly one group, Office, is expected, with the host's computer first in it.
        QVERIFY(list && list->size() == 1);
        QCOMPARE(list->at(0).computers.at(0).idRemote, host->idRemote());

        SettingsService::instance().set("token", QString("not-a-token"));
        a = wait([&](auto cb) { groups.fetchGroups(cb); });
        QCOMPARE(a.status.value_or(0), 401);
    }

    // Enrolment, then the connect check asks for a code, then disabling.
    void twoFactor()
    {
        auto host = loggedInPeer();
        auto viewer = loggedInPeer();
        ControlProvider c;
        std::optional<QString> uri;
        // The enrolment URI must be an otpauth TOTP address, and its "secret" query item feeds
        // totpCode.
        c.getQRcode(*host, [&uri](const QString& s) { uri = s; });
        QTRY_VERIFY_WITH_TIMEOUT(uri.has_value(), 10000);
        QVERIFY2(uri->startsWith("otpauth://totp/"), qPrintable(*uri));
        const QString secret = QUrlQuery(QUrl(*uri).query()).queryItemValue("secret");
        QVERIFY(!secret.isEmpty());

        std::optional<bool> saved;
        ControlProvider other;
        other.saveQRcode(totpCode(secret, QDateTime::currentSecsSinceEpoch()), [&saved](bool ok) { saved = ok; });
        QTRY_VERIFY(saved.has_value());
        QVERIFY(!*saved); // the enrolment cookie is on the other object
        saved.reset();
        c.saveQRcode(totpCode(secret, QDateTime::currentSecsSinceEpoch()), [&saved](bool ok) { saved = ok; });
        QTRY_VERIFY(saved.has_value());
        QVERIFY(*saved);

        // Once two-factor is enabled, a check without a code is answered with MFA_REQUIRED and an
        // "id". That id is passed back with a code.
        ApiAnswer a = wait([&](auto cb) {
            c.whereisthehost(host->idRemote(), host->passwordRemote(), viewer->remoteGuid(), "0", std::nullopt,
                             std::nullopt, cb);
        });
        QCOMPARE(errOf(a), QString("MFA_REQUIRED"));
        QString idPc = a.body.toObject().value("id").toString();
        QVERIFY(!idPc.isEmpty());

        a = wait([&](auto cb) {
            c.whereisthehost(host->idRemote(), host->passwordRemote(), viewer->remoteGuid(), "0", QString("000000"),
                             idPc, cb);
        });
        QCOMPARE(errOf(a), QString("MFA_INVALID"));

        // A fresh check gives a new id for the next attempt with a code.
        a = wait([&](auto cb) {
            c.whereisthehost(host->idRemote(), host->passwordRemote(), viewer->remoteGuid(), "0", std::nullopt,
                             std::nullopt, cb);
        });
        idPc = a.body.toObject().value("id").toString();
        // The next time step: the enabling code's step cannot be used again.
        const QString code = totpCode(secret, QDateTime::currentSecsSinceEpoch() + 30);
        a = wait([&](auto cb) {
            c.whereisthehost(host->idRemote(), host->passwordRemote(), viewer->remoteGuid(), "0", code, idPc, cb);
        });
        QCOMPARE(errOf(a), QString(""));
        QVERIFY(a.isSuccess());

        std::optional<bool> removed;
        // After removal, the plain check succeeds again without a code.
        c.remove2FA(*host, [&removed](bool ok) { removed = ok; });
        QTRY_VERIFY(removed.has_value());
        QVERIFY(*removed);
        a = wait([&](auto cb) {
            c.whereisthehost(host->idRemote(), host->passwordRemote(), viewer->remoteGuid(), "0", std::nullopt,
                             std::nullopt, cb);
        });
        QCOMPARE(errOf(a), QString(""));
    }

    // Two client processes: distinct, stable IDs; an envelope from one
    // reaches the other through the server.
    void twoClientProcesses()
    {
        const QString dirA = root_.path() + "/procA";
        const QString dirB = root_.path() + "/procB";
        QDir().mkpath(dirA);
        QDir().mkpath(dirB);
        QString idA, idB, pwB;
        {
            // The inner scope destroys both clients, and each receives "quit" before client A is
            // started again from the same folder.
            ClientProcess a(dirA, *server_), b(dirB, *server_);
            a.start("login");
            b.start("login");
            // A login line is "ID <id> <password>", so three words are expected. The second word
            // is the ID and the third is the password.
            const QStringList la = a.waitLine("ID ").split(' ');
            const QStringList lb = b.waitLine("ID ").split(' ');
            QCOMPARE(la.size(), 3);
            QCOMPARE(lb.size(), 3);
            idA = la[1];
            idB = lb[1];
            pwB = lb[2];
            QVERIFY(idA != idB);
            // A runs the host check and registration with B's ID and password. B must then see A's
            // "init" envelope, and B's "offer" must reach A.
            a.proc.write(QStringLiteral("connect %1 %2\n").arg(idB, pwB).toUtf8());
            QVERIFY2(!a.waitLine("REGISTERED").isEmpty(), qPrintable(a.lines.join('|')));
            QCOMPARE(b.waitLine("GOT "), QStringLiteral("GOT %1 init").arg(idA));
            b.proc.write(QStringLiteral("send %1 offer\n").arg(idA).toUtf8());
            QCOMPARE(a.waitLine("GOT "), QStringLiteral("GOT %1 offer").arg(idB));
        }
        ClientProcess again(dirA, *server_);
        again.start("login");
        // A new process on the same folder must get the same ID.
        QCOMPARE(again.waitLine("ID ").split(' ').value(1), idA);
    }

    void commandLine()
    {
        const QString dir = root_.path() + "/cli";
        QDir().mkpath(dir);
        ClientProcess setPw(dir, *server_);
        // The password is read from standard input, so the write channel is closed to give end of
        // input.
        setPw.start("set-password");
        setPw.proc.write("my unattended pw\n");
        setPw.proc.closeWriteChannel();
        QVERIFY(setPw.proc.waitForFinished(10000));
        QCOMPARE(setPw.proc.exitCode(), 0);
        // The settings file must not hold the password in plain text.
        QVERIFY(!readFile(dir + "/settings.json").contains("my unattended pw"));

        QString id;
        // Two separate get-id runs on the same folder must print the same ID.
        for (int run = 0; run < 2; ++run) {
            ClientProcess getId(dir, *server_);
            getId.start("get-id");
            QVERIFY(getId.proc.waitForFinished(30000));
            QCOMPARE(getId.proc.exitCode(), 0);
            // The ID is the last line (the settings store announces its log folder first).
            const QString out = QString::fromUtf8(getId.proc.readAllStandardOutput()).trimmed().split('\n').last();
            QVERIFY2(QRegularExpression("^[0-9]{6,12}$").match(out).hasMatch(), qPrintable(out));
            if (run == 0)
                id = out;
            QCOMPARE(out, id);
        }
        // The custom password is this computer's password: online again, the
        // server accepts it.
        ClientProcess online(dir, *server_);
        online.start("login");
        QCOMPARE(online.waitLine("ID ").split(' ').value(1), id);
        auto viewer = loggedInPeer();
        ControlProvider c;
        const ApiAnswer a = wait([&](auto cb) {
            c.whereisthehost(id, "my unattended pw", viewer->remoteGuid(), "0", std::nullopt, std::nullopt, cb);
        });
        QCOMPARE(errOf(a), QString(""));

        // No server: a clear failure.
        const QString fresh = root_.path() + "/cli2";
        QDir().mkpath(fresh);
        ClientProcess getId(fresh, *server_);
        QProcessEnvironment env = getId.proc.processEnvironment();
        // Port 1 on the loopback address has no server, so get-id must fail with a non-zero exit
        // and the message on standard error.
        env.insert("CORVANE_SIGNALLING_URL", "wss://127.0.0.1:1/socket/websocket");
        getId.proc.setProcessEnvironment(env);
        getId.start("get-id");
        QVERIFY(getId.proc.waitForFinished(30000));
        QVERIFY(getId.proc.exitCode() != 0);
        QVERIFY(QString::fromUtf8(getId.proc.readAllStandardError()).contains("cannot log in to the signalling server"));
    }

    // Wrong passwords from one source are throttled (fresh server).
    void throttling()
    {
        // A server with a new data folder, so failures from earlier tests do not count. It stops
        // when this object leaves scope.
        ServerProcess fresh(root_.path() + "/server2");
        QVERIFY(fresh.start());
        fresh.useIt();
        auto host = loggedInPeer();
        auto viewer = loggedInPeer();
        ControlProvider c;
        QStringList errs;
        // Seven wrong passwords in a row: the first gets HNOTF, and the last must be a different,
        // non-empty error.
        for (int i = 0; i < 7; ++i) {
            const ApiAnswer a = wait([&](auto cb) {
                c.whereisthehost(host->idRemote(), "wrong", viewer->remoteGuid(), "0", std::nullopt, std::nullopt, cb);
            });
            errs << errOf(a);
        }
        QCOMPARE(errs.first(), QString("HNOTF"));
        QVERIFY2(errs.last() != "HNOTF" && !errs.last().isEmpty(), qPrintable(errs.join(',')));
        const ApiAnswer right = wait([&](auto cb) {
            c.whereisthehost(host->idRemote(), host->passwordRemote(), viewer->remoteGuid(), "0", std::nullopt,
                             std::nullopt, cb);
        });
        QVERIFY(errOf(right) != ""); // blocked for now, even with the right password
        // Points the in-process configuration back at the shared server after the fresh one.
        server_->useIt();
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
