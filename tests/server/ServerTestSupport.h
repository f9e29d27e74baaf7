/*
 * Test helpers that run the server binary as a child process and drive it over HTTPS and
 * WebSocket. ServerProcess owns a temporary folder, optionally writes server.json, launches the
 * binary on an OS-chosen port, reads that port from its standard output and loads the certificate
 * it generated. Its tls() configuration is then shared by request(), raw() and every Client.
 * Client wraps one QWebSocket, buffers each text it receives and lets a test wait for matching
 * messages while the event loop runs; login() stores the id, guid and password that whereIsTheHost
 * and controlConnectHost read later. start() must succeed before any request or Client::open,
 * since the port and certificate stay unset until then.
 */
#pragma once

// Starts the real corvane-server binary on a free loopback port with a fresh
// data folder and talks to it as clients do: WebSocket (QWebSocket) and HTTPS
// (QNetworkAccessManager), trusting only the server's own certificate.

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QCryptographicHash>

#include <functional>
#include <memory>

namespace servertest {

// The path comes from a macro that the build must define as a string literal; without it this
// header does not compile.
inline QString serverBinary()
{
    return QStringLiteral(CORVANE_SERVER_BIN);
}

// SHA-256 over the UTF-8 bytes of password followed by salt, as lowercase hex, so the result is
// always 64 characters; login() sends it as "control", and whereIsTheHost sends it as the password
// when hashed is set.
inline QString digestOf(const QString& password, const QString& salt = QStringLiteral("qzmvhtrkbwnpxdlca"))
{
    return QString::fromLatin1(
        QCryptographicHash::hash((password + salt).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Snapshot of one finished HTTP exchange; status also stays 0 when request() gave up after its
// timeout.
struct Reply {
    int status = 0; // 0: no exchange
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    // A body that is not a JSON object yields an empty object, so an invalid body and "{}" look
    // the same here.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    // Case-insensitive linear search in which the first match wins; a missing header and an empty
    // one both return an empty array.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
};

// Runs an administration command on a data folder; returns exit code and output.
struct AdminResult {
    // Set to -1 when the process crashed or was killed, because exitCode() is meaningless then.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Prepends "--data dataDir" to args, feeds input on standard input and waits up to 60 seconds for
// the command to end.
inline AdminResult admin(const QString& dataDir, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(serverBinary(), QStringList{QStringLiteral("--data"), dataDir} + args);
    p.waitForStarted();
    p.write(input);
    // Closing the write channel gives the command end-of-file, so a command that reads standard
    // input does not wait forever.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// Keeps no cookies: requests carry only the headers a test gives them.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    // Returning false stores nothing, so a Set-Cookie from one reply never reaches the next
    // request; a test that needs a cookie passes it as a raw header.
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Owns one server child process and its temporary folder; the destructor stops the process before
// the members are destroyed, so the folder is removed only after the server has exited.
class ServerProcess {
public:
    // The manager takes ownership of the jar and deletes it with itself.
    ServerProcess() { nam_.setCookieJar(new NoCookies); }

    // settings: members written into server.json before the start.
    bool start(const QJsonObject& settings = {})
    {
        // A temporary folder that could not be created makes start fail without launching
        // anything.
        if (!dir_.isValid())
            return false;
        // With empty settings no server.json is written; otherwise the data folder is created
        // first because it does not exist before the first start, and the file is closed at the
        // end of this block, before launch.
        if (!settings.isEmpty()) {
            QDir().mkpath(dataDir());
            QFile f(dataDir() + QStringLiteral("/server.json"));
            if (!f.open(QIODevice::WriteOnly))
                return false;
            f.write(QJsonDocument(settings).toJson());
        }
        return launch();
    }
    // Keeps the same data folder, so server state survives; the port and certificate are read
    // again because the server listens on port 0 each time.
    bool restart()
    {
        stop();
        return launch();
    }
    // Sends a polite terminate, allows 10 seconds, then kills and waits 5 more; this also works
    // when launch never ran, since process_ is then null.
    void stop()
    {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->terminate();
            if (!process_->waitForFinished(10000))
                process_->kill();
            process_->waitForFinished(5000);
        }
        // Collecting standard error here keeps the server's output available through log() after
        // the process is gone.
        if (process_)
            log_ += process_->readAllStandardError();
    }
    ~ServerProcess() { stop(); }

    QString dataDir() const { return dir_.path() + QStringLiteral("/data"); }
    // 0 until a launch has succeeded.
    quint16 port() const { return port_; }
    bool running() const { return process_ && process_->state() == QProcess::Running; }
    QSslCertificate certificate() const { return certificate_; }
    // Everything the server wrote to standard error so far.
    QByteArray log()
    {
        // log_ is never cleared, so output accumulates across restarts and failed launches.
        if (process_)
            log_ += process_->readAllStandardError();
        return log_;
    }

    QSslConfiguration tls() const
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setCaCertificates({certificate_});
        return c;
    }
    QUrl socketUrl() const { return QUrl(QStringLiteral("wss://127.0.0.1:%1/socket/websocket").arg(port_)); }
    QUrl url(const QString& path) const { return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path)); }

    // Synchronous call: a nested event loop runs until the reply finishes or 15 seconds pass.
    // Redirects are not followed, so tests see the 3xx status and its headers themselves.
    Reply request(const QByteArray& method, const QString& path, const QByteArray& body = {},
                  const QList<QPair<QByteArray, QByteArray>>& headers = {}, bool json = true)
    {
        QNetworkRequest req(url(path));
        req.setSslConfiguration(tls());
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (json)
            req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
        for (const auto& h : headers)
            req.setRawHeader(h.first, h.second);
        QNetworkReply* reply = nam_.sendCustomRequest(req, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The loop is the timer's context, so a timeout that fires after the loop is gone calls
        // nothing.
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        loop.exec();
        Reply r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
        r.headers = reply->rawHeaderPairs();
        // Deleted later, when the event loop next processes deferred deletions.
        reply->deleteLater();
        return r;
    }
    Reply post(const QString& path, const QJsonObject& body, const QList<QPair<QByteArray, QByteArray>>& headers = {})
    {
        return request("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
    }
    // Sends no body and, with json false, no Content-Type header.
    Reply get(const QString& path, const QList<QPair<QByteArray, QByteArray>>& headers = {})
    {
        return request("GET", path, {}, headers, false);
    }

    // One HTTP/1.1 exchange on a fresh TLS connection from a chosen loopback
    // source address (127.0.0.x); returns the raw answer.
    QByteArray raw(const QByteArray& request, const QHostAddress& from = QHostAddress(QStringLiteral("127.0.0.1")))
    {
        // Goes around the network access manager so a test controls every request byte and the
        // source address; binding to 127.0.0.x lets one test appear as several clients.
        QSslSocket s;
        s.setSslConfiguration(tls());
        s.setPeerVerifyName(QStringLiteral("127.0.0.1"));
        // A failed bind or TLS handshake returns an empty array, which no real answer is.
        if (!s.bind(from))
            return {};
        s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port_);
        if (!s.waitForEncrypted(10000))
            return {};
        s.write(request);
        QByteArray answer;
        QElapsedTimer t;
        t.start();
        // Reads until the peer closes, until 10 seconds pass, or until the full body has arrived.
        // Example: headers ending at offset 100 with Content-Length 20 stop once 124 bytes are in.
        // Without a Content-Length header, it stops as soon as the header end has arrived.
        while (t.elapsed() < 10000) {
            // A 500 ms wait with no data on a connection that is still open just loops again; only
            // a closed connection ends the loop here.
            if (!s.waitForReadyRead(500) && s.state() != QAbstractSocket::ConnectedState)
                break;
            answer += s.readAll();
            const qsizetype head = answer.indexOf("\r\n\r\n");
            if (head >= 0) {
                const QRegularExpression len(QStringLiteral("Content-Length: (\\d+)"),
                                             QRegularExpression::CaseInsensitiveOption);
                // Only the header part is searched, so body text that happens to contain
                // "Content-Length" cannot match.
                const auto m = len.match(QString::fromLatin1(answer.left(head)));
                if (!m.hasMatch() || answer.size() >= head + 4 + m.captured(1).toInt())
                    break;
            }
        }
        return answer;
    }

private:
    bool launch()
    {
        process_ = std::make_unique<QProcess>();
        process_->start(serverBinary(),
                        {QStringLiteral("--data"), dataDir(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        if (!process_->waitForStarted(10000))
            return false;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        while (t.elapsed() < 30000) {
            process_->waitForReadyRead(200);
            // Output is accumulated because the line can be split across reads.
            out += process_->readAllStandardOutput();
            const auto m = listening.match(QString::fromLatin1(out));
            if (m.hasMatch()) {
                port_ = quint16(m.captured(1).toUInt());
                // The certificate is read only after the listening line, so the server must have
                // written tls/server.crt by then.
                const auto certs = QSslCertificate::fromPath(dataDir() + QStringLiteral("/tls/server.crt"));
                if (certs.isEmpty())
                    return false;
                certificate_ = certs.first();
                return true;
            }
            // Stops early when the server exited before announcing its port, instead of waiting
            // out the 30 seconds.
            if (process_->state() == QProcess::NotRunning)
                break;
        }
        log_ += process_->readAllStandardError();
        qWarning("server did not start: %s", log_.constData());
        return false;
    }

    // Removed with its contents when the ServerProcess is destroyed.
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QSslCertificate certificate_;
    // One manager serves every request(); its cookie jar keeps nothing.
    QNetworkAccessManager nam_;
    QByteArray log_;
};

// A signalling client: a QWebSocket that keeps every text it receives.
class Client {
public:
    // Holds a reference, so the ServerProcess must outlive the Client. Messages are recorded only
    // while the event loop runs, for example inside waitFor, open or alive.
    explicit Client(ServerProcess& server) : server_(server)
    {
        socket_.setSslConfiguration(server.tls());
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, &socket_,
                         [this](const QString& m) { received_ << m; });
    }

    bool open()
    {
        // The spy is created before open(), so a connection made right away is not missed.
        QSignalSpy connected(&socket_, &QWebSocket::connected);
        socket_.open(server_.socketUrl());
        // The state check covers a connection that completed before the spy's wait began.
        return connected.wait(10000) || socket_.state() == QAbstractSocket::ConnectedState;
    }
    QWebSocket& socket() { return socket_; }
    bool isOpen() const { return socket_.state() == QAbstractSocket::ConnectedState; }

    void send(const QJsonObject& o) { socket_.sendTextMessage(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact))); }
    void sendText(const QString& text) { socket_.sendTextMessage(text); }

    // Waits for a received text that matches; removes and returns it.
    std::optional<QString> waitFor(const std::function<bool(const QString&)>& match, int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            for (qsizetype i = 0; i < received_.size(); ++i) {
                if (match(received_[i]))
                    return received_.takeAt(i);
            }
            if (t.elapsed() > ms)
                return std::nullopt;
            QTest::qWait(10);
        }
    }
    // Texts that are not a JSON object never match; the matching text is parsed a second time to
    // return it.
    std::optional<QJsonObject> waitForJson(const std::function<bool(const QJsonObject&)>& match, int ms = 5000)
    {
        const auto text = waitFor(
            [&](const QString& s) {
                const QJsonDocument d = QJsonDocument::fromJson(s.toUtf8());
                return d.isObject() && match(d.object());
            },
            ms);
        if (!text)
            return std::nullopt;
        return QJsonDocument::fromJson(text->toUtf8()).object();
    }
    // An empty type accepts any type; for example, ("response", "login") matches only the login
    // answer.
    std::optional<QJsonObject> waitForMsg(const QString& msg, const QString& type = {}, int ms = 5000)
    {
        return waitForJson(
            [&](const QJsonObject& o) {
                return o.value(QLatin1String("msg")).toString() == msg
                    && (type.isEmpty() || o.value(QLatin1String("type")).toString() == type);
            },
            ms);
    }
    // True when nothing matching arrives within ms.
    bool nothing(const std::function<bool(const QString&)>& match, int ms = 600)
    {
        return !waitFor(match, ms).has_value();
    }
    // A round trip that proves the connection still works: WebSocket ping/pong.
    bool alive()
    {
        // A pong within 5 seconds proves the connection works both ways without sending any
        // application message.
        QSignalSpy pong(&socket_, &QWebSocket::pong);
        socket_.ping("alive?");
        return pong.wait(5000);
    }
    // Returned by mutable reference so a test can inspect or clear the buffer.
    QStringList& received() { return received_; }

    // Logs in as a computer; returns the login answer.
    std::optional<QJsonObject> login(const QString& deviceGuid, const QString& password, const QJsonObject& extra = {})
    {
        QJsonObject o{
            {QStringLiteral("msg"), QStringLiteral("login")},
            {QStringLiteral("control"), digestOf(password)},
            {QStringLiteral("id_remote"), QString()},
            {QStringLiteral("password_remote"), password},
            {QStringLiteral("username"), QStringLiteral("tester")},
            {QStringLiteral("country"), QStringLiteral("Italia")},
            {QStringLiteral("ipaddress_lan"), QStringLiteral("192.168.1.20")},
            {QStringLiteral("ipaddress_public"), QString()},
            {QStringLiteral("os_version_number"), QStringLiteral("Linux")},
            {QStringLiteral("os_version_full"), QStringLiteral("Linux Debian 12")},
            {QStringLiteral("computer_name"), QStringLiteral("desk")},
            {QStringLiteral("computer_descr"), QStringLiteral("the desk")},
            {QStringLiteral("organization_name"), QStringLiteral("ACME")},
            {QStringLiteral("language"), QJsonValue::Null},
            {QStringLiteral("version_remote"), QStringLiteral("0.1.0")},
            {QStringLiteral("service"), QStringLiteral("0")},
            {QStringLiteral("screen_width"), QStringLiteral("1920")},
            {QStringLiteral("screen_height"), QStringLiteral("1080")},
            {QStringLiteral("operator_user"), QString()},
            {QStringLiteral("operator_pwd"), QString()},
            {QStringLiteral("device"), QStringLiteral("PC")},
            {QStringLiteral("device_guid"), deviceGuid},
            {QStringLiteral("remote_guid"), QString()},
            {QStringLiteral("is_onbook"), QStringLiteral("0")},
            {QStringLiteral("id_user"), QString()},
            {QStringLiteral("pc_ram"), QStringLiteral("8192")},
            {QStringLiteral("pc_cpu"), QStringLiteral("x86_64")},
            {QStringLiteral("version"), QStringLiteral("12")},
            {QStringLiteral("num_monitor"), QStringLiteral("1")},
            {QStringLiteral("allowonlyviewing"), QStringLiteral("0")},
            {QStringLiteral("notallowaddaddressbook"), QStringLiteral("0")},
            {QStringLiteral("active_monitor"), QStringLiteral("0")},
        };
        // insert replaces existing keys, so extra can override any default field as well as add
        // new ones.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            o.insert(it.key(), it.value());
        send(o);
        auto answer = waitForMsg(QStringLiteral("response"), QStringLiteral("login"));
        if (answer && answer->value(QLatin1String("result")).toString() == QLatin1String("authorized")) {
            id = answer->value(QLatin1String("id_remote")).toString();
            guid = answer->value(QLatin1String("guid_remote")).toString();
            this->deviceGuid = deviceGuid;
            this->password = password;
        }
        return answer;
    }

    // id, guid, deviceGuid and password stay empty until an authorized login; whereIsTheHost and
    // controlConnectHost read them to act as this viewer.
    QString id;
    QString guid;
    QString deviceGuid;
    QString password;

private:
    ServerProcess& server_;
    QWebSocket socket_;
    QStringList received_;
};

// The text form has no braces, in the 8-4-4-4-12 hex group layout.
inline QString newGuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The connect check and session registration a viewer makes before "init".
inline Reply whereIsTheHost(ServerProcess& s, const Client& viewer, const QString& target, const QString& password,
                            bool hashed, const QString& token = {})
{
    // With hashed set, this sends the digest and hashed_password "1"; otherwise it sends the plain
    // password and "0". The viewer must have logged in, since its guid becomes id_computer.
    return s.post(QStringLiteral("/control/api/computers/whereisthehost"),
                  QJsonObject{{QStringLiteral("id_remote"), target},
                              {QStringLiteral("password_remote"), hashed ? digestOf(password) : password},
                              {QStringLiteral("id_computer"), viewer.guid},
                              {QStringLiteral("hashed_password"), hashed ? QStringLiteral("1") : QStringLiteral("0")},
                              {QStringLiteral("token"), token}});
}

inline Reply controlConnectHost(ServerProcess& s, const Client& viewer, const QString& target)
{
    // Authenticates as the viewer with the plain password stored by login(), naming the host to
    // reach in target_host_id.
    return s.post(QStringLiteral("/control/api/computers/controlconnecthost"),
                  QJsonObject{{QStringLiteral("id_remote"), viewer.id},
                              {QStringLiteral("password_remote"), viewer.password},
                              {QStringLiteral("gateway_id"), QStringLiteral("1")},
                              {QStringLiteral("target_host_id"), target},
                              {QStringLiteral("version_remote"), QStringLiteral("0.1.0")},
                              {QStringLiteral("device"), QStringLiteral("PC")},
                              {QStringLiteral("device_guid"), viewer.deviceGuid},
                              {QStringLiteral("remote_guid"), viewer.guid},
                              {QStringLiteral("master_account_id"), QString()},
                              {QStringLiteral("username"), QStringLiteral("tester")},
                              {QStringLiteral("id_user"), QString()}});
}

// Builds a routed "message" from one id to another; payload defaults to an empty string, and only
// "init" also carries a device field.
inline QJsonObject envelope(const QString& type, const QString& from, const QString& to, const QString& payload = {})
{
    QJsonObject o{{QStringLiteral("msg"), QStringLiteral("message")},
                  {QStringLiteral("from"), from},
                  {QStringLiteral("to"), to},
                  {QStringLiteral("type"), type},
                  {QStringLiteral("payload"), payload}};
    if (type == QLatin1String("init"))
        o.insert(QStringLiteral("device"), QStringLiteral("PC"));
    return o;
}

// A matcher for waitFor and nothing() that checks msg, type and sender but not the recipient; a
// text that is not valid JSON parses to an empty object and never matches.
inline std::function<bool(const QString&)> isMessage(const QString& type, const QString& from)
{
    return [type, from](const QString& s) {
        const QJsonObject o = QJsonDocument::fromJson(s.toUtf8()).object();
        return o.value(QLatin1String("msg")).toString() == QLatin1String("message")
            && o.value(QLatin1String("type")).toString() == type && o.value(QLatin1String("from")).toString() == from;
    };
}

} // namespace servertest
