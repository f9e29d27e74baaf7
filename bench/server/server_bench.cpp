// Load generator for corvane-server on loopback: starts the server binary
// with a fresh data folder, holds N logged-in signalling connections and
// measures the server's memory per connection, then relays "candidate"
// envelopes inside P control sessions (both ways, a window of W envelopes in
// flight per direction) and measures envelopes per second, latency and the
// server's CPU time per envelope.
//
//   corvane-server-bench [--server PATH] [--connections N] [--pairs P]
//                        [--window W] [--seconds S]

#include "Crypto.h"
#include "EpollDispatcher.h"
#include "WsCodec.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace corvane::server;

namespace {

// Envelope timestamps are written and read back in this same process, so latency is a plain
// difference of two readings in ns.
qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Resident memory of a process, in KiB.
qint64 rssKiB(qint64 pid)
{
    // Returns the number on the VmRSS line, which is in kB, or −1 when the process is gone or the
    // line is missing.
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// User + system CPU time of a process, in microseconds.
qint64 cpuMicros(qint64 pid)
{
    // Parses /proc/<pid>/stat the same way as the RTC benchmark: after the last ')', indices 11
    // and 12 are utime and stime in ticks, converted to µs. Returns −1 if unreadable.
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    return ticks * 1'000'000 / sysconf(_SC_CLK_TCK);
}

// Time a process spent runnable but waiting for a CPU, in microseconds.
qint64 runDelayMicros(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The second field of schedstat is the run-queue wait in ns; dividing by 1000 gives µs.
    return f.readAll().split(' ').value(1).toLongLong() / 1000;
}

// Pumps the event loop, blocking up to 50 ms per round, until done() holds or timeoutMs passes.
// With a predicate that is always false, it acts as a sleep of about timeoutMs during which every
// socket keeps being served.
void waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// A minimal signalling client: TLS, the upgrade, masked text frames.
class Conn : public QObject {
public:
    // Once TLS completes, Nagle's algorithm is switched off and the upgrade request is sent with a
    // random 16-byte base64 key. A disconnect or any socket error sets failed, and nothing
    // retries.
    Conn(const QSslConfiguration& tls, quint16 port) : parser_(false, 4 * 1024 * 1024)
    {
        socket_.setSslConfiguration(tls);
        connect(&socket_, &QSslSocket::encrypted, this, [this] {
            socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            socket_.write("GET /socket/websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                          "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                          + randomBytes(16).toBase64() + "\r\n\r\n");
        });
        connect(&socket_, &QSslSocket::readyRead, this, [this] { read(); });
        connect(&socket_, &QSslSocket::disconnected, this, [this] { failed = true; });
        connect(&socket_, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { failed = true; });
        socket_.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }

    void send(const QByteArray& text) { socket_.write(ws::frame(ws::Text, text, true)); }
    void ping() { socket_.write(ws::frame(ws::Ping, QByteArray(), true)); }

    // open turns true when the 101 response has arrived, and failed never resets. id and guid are
    // filled from the login answer, so an empty id means not logged in.
    bool open = false;
    bool failed = false;
    QString id;
    QString guid;
    QString deviceGuid;
    std::function<void(const QByteArray&)> onText;
    std::function<void()> onOpen;

private:
    // Until the connection is open, bytes collect until the blank line that ends the response
    // head, and any status other than HTTP/1.1 101 marks failure. Bytes after the head are already
    // WebSocket data and are parsed in the same call, so a frame arriving with the response is not
    // lost.
    void read()
    {
        QByteArray data = socket_.readAll();
        if (!open) {
            head_ += data;
            const qsizetype end = head_.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            if (!head_.startsWith("HTTP/1.1 101")) {
                failed = true;
                return;
            }
            data = head_.mid(end + 4);
            head_.clear();
            open = true;
            if (onOpen)
                onOpen();
        }
        events_.clear();
        // events_ is reused across reads. Text frames go to onText, pings get a pong with the same
        // payload, and other events are ignored.
        parser_.feed(data.constData(), data.size(), events_);
        for (const ws::Event& e : events_) {
            if (e.kind == ws::Event::Text && onText)
                onText(e.payload);
            else if (e.kind == ws::Event::Ping)
                socket_.write(ws::frame(ws::Pong, e.payload, true));
        }
    }

    QSslSocket socket_;
    QByteArray head_;
    ws::Parser parser_;
    std::vector<ws::Event> events_;
};

QByteArray loginMessage(const QString& deviceGuid)
{
    // "control" holds the hex SHA-256 of the password followed by a fixed suffix. password_remote
    // carries the plain password, the same literal used later in the connect checks. device_guid
    // comes from the caller and differs per connection.
    const QString password = QStringLiteral("123456");
    return QJsonDocument(QJsonObject{
                             {QStringLiteral("msg"), QStringLiteral("login")},
                             {QStringLiteral("control"),
                              QString::fromLatin1(QCryptographicHash::hash((password + QStringLiteral("qzmvhtrkbwnpxdlca")).toUtf8(),
                                                                           QCryptographicHash::Sha256)
                                                      .toHex())},
                             {QStringLiteral("id_remote"), QString()},
                             {QStringLiteral("password_remote"), password},
                             {QStringLiteral("computer_name"), QStringLiteral("bench")},
                             {QStringLiteral("device"), QStringLiteral("PC")},
                             {QStringLiteral("device_guid"), deviceGuid},
                             {QStringLiteral("screen_width"), QStringLiteral("1920")},
                             {QStringLiteral("screen_height"), QStringLiteral("1080")},
                             {QStringLiteral("active_monitor"), QStringLiteral("0")},
                         })
        .toJson(QJsonDocument::Compact);
}

// These defaults apply when the matching flag is absent.
struct Options {
    QString server;
    int connections = 10000;
    int pairs = 200;
    int window = 32;
    int seconds = 10;
};

} // namespace

int main(int argc, char* argv[])
{
    // Raises the soft open-file limit to the hard one. If getrlimit fails, limit stays zeroed and
    // the check below rejects the run.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // The dispatcher is installed before the application object exists, so the application's event
    // loop uses it.
    QCoreApplication::setEventDispatcher(new EpollDispatcher);
    QCoreApplication app(argc, argv);
    Options o;
    o.server = QStringLiteral(CORVANE_SERVER_BIN);
    const QStringList args = app.arguments();
    // Arguments are taken as flag/value pairs, and an unknown flag is skipped together with its
    // value.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const QString& a = args[i];
        if (a == QLatin1String("--server"))
            o.server = args[i + 1];
        else if (a == QLatin1String("--connections"))
            o.connections = args[i + 1].toInt();
        else if (a == QLatin1String("--pairs"))
            o.pairs = args[i + 1].toInt();
        else if (a == QLatin1String("--window"))
            o.window = args[i + 1].toInt();
        else if (a == QLatin1String("--seconds"))
            o.seconds = args[i + 1].toInt();
    }
    // Each pair uses two connections, so 10000 connections allow at most 5000 pairs.
    o.pairs = std::min(o.pairs, o.connections / 2);
    // Each connection needs one descriptor, and 100 more are kept spare.
    if (qint64(limit.rlim_cur) < o.connections + 100) {
        std::fprintf(stderr, "RLIMIT_NOFILE is %llu; %d connections need more\n",
                     static_cast<unsigned long long>(limit.rlim_cur), o.connections);
        return 1;
    }

    QTemporaryDir dir;
    {
        // The configuration goes in the temporary data folder handed to the server with --data;
        // max_connections leaves 1000 above the planned load.
        QFile cfg(dir.path() + QStringLiteral("/server.json"));
        cfg.open(QIODevice::WriteOnly);
        cfg.write(QJsonDocument(QJsonObject{{QStringLiteral("max_connections"), o.connections + 1000},
                                            {QStringLiteral("idle_timeout_seconds"), 3600}})
                      .toJson());
    }
    QProcess server;
    server.setStandardErrorFile(dir.path() + QStringLiteral("/server.log"));
    server.start(o.server, {QStringLiteral("--data"), dir.path(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    quint16 port = 0;
    {
        QByteArray out;
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QElapsedTimer t;
        t.start();
        while (!port && t.elapsed() < 30000 && server.state() != QProcess::NotRunning) {
            server.waitForReadyRead(200);
            out += server.readAllStandardOutput();
            const auto m = listening.match(QString::fromLatin1(out));
            if (m.hasMatch())
                port = quint16(m.captured(1).toUInt());
        }
    }
    if (!port) {
        std::fprintf(stderr, "%s did not start\n", qPrintable(o.server));
        return 1;
    }
    const qint64 pid = server.processId();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Only the certificate at tls/server.crt in the data folder is trusted; it replaces the
    // default CA list.
    tls.setCaCertificates(QSslCertificate::fromPath(dir.path() + QStringLiteral("/tls/server.crt")));

    std::printf("corvane-server load test on 127.0.0.1:%u (server pid %lld, %ld cores)\n", unsigned(port),
                static_cast<long long>(pid), sysconf(_SC_NPROCESSORS_ONLN));
    // A short pause and an event pass come before the idle RSS baseline is taken.
    QThread::msleep(300);
    QCoreApplication::processEvents();
    const qint64 rssBefore = rssKiB(pid);

    // Phase 1: N logged-in connections, at most 200 being set up at a time.
    std::vector<std::unique_ptr<Conn>> conns;
    conns.reserve(size_t(o.connections));
    const qint64 setupCpuStart = cpuMicros(pid);
    const qint64 setupOwnCpuStart = cpuMicros(QCoreApplication::applicationPid());
    int loggedIn = 0;
    int failed = 0;
    QElapsedTimer phase;
    phase.start();
    // Connections are opened so that at most 200 are pending, meaning neither logged in nor
    // failed. With the defaults, the first pass opens 200 and later passes top up as logins
    // finish. The phase ends when every connection has an outcome or after 300 s.
    while (loggedIn + failed < o.connections && phase.elapsed() < 300'000) {
        while (int(conns.size()) < o.connections && int(conns.size()) - loggedIn - failed < 200) {
            auto c = std::make_unique<Conn>(tls, port);
            Conn* raw = c.get();
            raw->deviceGuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            raw->onOpen = [raw] { raw->send(loginMessage(raw->deviceGuid)); };
            raw->onText = [raw, &loggedIn](const QByteArray& text) {
                // Only the first "authorized" answer counts. The substring test avoids parsing
                // every message as JSON.
                if (raw->id.isEmpty() && text.contains("\"authorized\"")) {
                    const QJsonObject answer = QJsonDocument::fromJson(text).object();
                    raw->id = answer.value(QLatin1String("id_remote")).toString();
                    raw->guid = answer.value(QLatin1String("guid_remote")).toString();
                    ++loggedIn;
                }
            };
            conns.push_back(std::move(c));
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        // failed is recounted on every pass. A connection that drops after logging in stays
        // counted as logged in.
        failed = int(std::count_if(conns.begin(), conns.end(), [](const auto& c) { return c->failed && c->id.isEmpty(); }));
    }
    const double setupSeconds = double(phase.elapsed()) / 1000.0;
    const qint64 setupCpu = cpuMicros(pid) - setupCpuStart;
    const qint64 setupOwnCpu = cpuMicros(QCoreApplication::applicationPid()) - setupOwnCpuStart;
    QThread::msleep(500);
    QCoreApplication::processEvents();
    const qint64 rssAfter = rssKiB(pid);
    // Server CPU per login is the CPU delta divided by loggedIn, in ms; the division is skipped
    // when no connection logged in.
    std::printf("connections: %d logged in (%d failed) in %.1f s (%.0f/s); server CPU %.2f ms per connection "
                "(TLS handshake, upgrade, login), load generator %.2f ms\n",
                loggedIn, failed, setupSeconds, loggedIn / setupSeconds,
                loggedIn ? double(setupCpu) / 1000.0 / loggedIn : 0.0,
                loggedIn ? double(setupOwnCpu) / 1000.0 / loggedIn : 0.0);
    // Memory per connection is (after − before) / loggedIn in KiB. For example, 50 MiB of growth
    // over 10000 connections gives about 5.1 KiB.
    std::printf("server memory: RSS %.1f MiB idle -> %.1f MiB with %d connections: %.1f KiB per connection\n",
                double(rssBefore) / 1024.0, double(rssAfter) / 1024.0, loggedIn,
                loggedIn ? double(rssAfter - rssBefore) / loggedIn : 0.0);
    std::printf("load generator memory: RSS %.1f MiB\n", double(rssKiB(QCoreApplication::applicationPid())) / 1024.0);
    std::fflush(stdout);

    // Idle: every connection pings every 5 seconds, as the desktop client does.
    {
        QTimer pinger;
        size_t next = 0;
        // Pings go round-robin, perTick per 50 ms tick. With 10000 connections that is 100 per
        // tick, so each one is pinged every 100 ticks, or 5 s. Below 100 connections it is 1 per
        // tick, so each is pinged more often: 50 connections → every 2.5 s.
        const int perTick = std::max(1, int(conns.size()) / 100); // 100 ticks of 50 ms = 5 s
        QObject::connect(&pinger, &QTimer::timeout, [&] {
            for (int i = 0; i < perTick && !conns.empty(); ++i) {
                conns[next]->ping();
                next = (next + 1) % conns.size();
            }
        });
        pinger.start(50);
        // The first 2 s are ignored, then server CPU is measured over 10 s. cpuShare divides CPU
        // µs by elapsed ms × 1000.
        waitUntil([] { return false; }, 2000);
        const qint64 cpuStart = cpuMicros(pid);
        QElapsedTimer t;
        t.start();
        waitUntil([] { return false; }, 10000);
        const double cpuShare = double(cpuMicros(pid) - cpuStart) / double(t.elapsed() * 1000);
        std::printf("idle: %zu connections pinging every 5 s: server CPU %.1f%% of a core\n", conns.size(),
                    100.0 * cpuShare);
        std::fflush(stdout);
    }

    // Phase 2: a control session per pair (connect check, registration, "init"),
    // then "candidate" envelopes both ways, W in flight per direction.
    QNetworkAccessManager nam;
    // Requests go out together (the access manager runs six at a time per host).
    auto postAll = [&](const QString& path, const std::vector<QJsonObject>& bodies) {
        // Every post is issued before waiting, and the wait lasts up to 60 s. A reply without an
        // HTTP status reports 0. Statuses keep the order of bodies, and replies are freed on a
        // later event pass.
        std::vector<QNetworkReply*> replies;
        for (const QJsonObject& body : bodies) {
            QNetworkRequest req(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(path)));
            req.setSslConfiguration(tls);
            req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            replies.push_back(nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact)));
        }
        waitUntil([&] { return std::all_of(replies.begin(), replies.end(), [](QNetworkReply* r) { return r->isFinished(); }); },
                  60000);
        std::vector<int> status;
        for (QNetworkReply* r : replies) {
            status.push_back(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
            r->deleteLater();
        }
        return status;
    };
    struct Pair {
        Conn* viewer;
        Conn* host;
    };
    std::vector<Pair> candidates;
    // Neighbouring connections form a pair: the even index is the viewer and the odd index the
    // host. Both must be logged in and not failed, and pairing stops at o.pairs.
    for (size_t i = 0; i + 1 < conns.size() && int(candidates.size()) < o.pairs; i += 2) {
        if (!conns[i]->id.isEmpty() && !conns[i + 1]->id.isEmpty() && !conns[i]->failed && !conns[i + 1]->failed)
            candidates.push_back(Pair{conns[i].get(), conns[i + 1].get()});
    }
    std::vector<QJsonObject> checks, registrations;
    for (const Pair& p : candidates) {
        checks.push_back(QJsonObject{{QStringLiteral("id_remote"), p.host->id},
                                     {QStringLiteral("password_remote"), QStringLiteral("123456")},
                                     {QStringLiteral("id_computer"), p.viewer->guid},
                                     {QStringLiteral("hashed_password"), QStringLiteral("0")},
                                     {QStringLiteral("token"), QString()}});
        registrations.push_back(QJsonObject{{QStringLiteral("id_remote"), p.viewer->id},
                                            {QStringLiteral("target_host_id"), p.host->id},
                                            {QStringLiteral("device_guid"), p.viewer->deviceGuid},
                                            {QStringLiteral("remote_guid"), p.viewer->guid}});
    }
    // Every connect check completes before any registration is posted. Index i in both results
    // belongs to candidates[i].
    const std::vector<int> checked = postAll(QStringLiteral("/control/api/computers/whereisthehost"), checks);
    const std::vector<int> registered = postAll(QStringLiteral("/control/api/computers/controlconnecthost"), registrations);
    std::vector<Pair> pairs;
    int inits = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (checked[i] != 200 || registered[i] != 200) {
            std::fprintf(stderr, "session setup failed: %d %d\n", checked[i], registered[i]);
            continue;
        }
        const Pair p = candidates[i];
        // The host's login handler is replaced: it now counts messages mentioning "init", which
        // the server relays from the viewer's envelope below.
        p.host->onText = [&inits](const QByteArray& text) {
            if (text.contains("\"init\""))
                ++inits;
        };
        p.viewer->send(QJsonDocument(QJsonObject{{QStringLiteral("msg"), QStringLiteral("message")},
                                                 {QStringLiteral("to"), p.host->id},
                                                 {QStringLiteral("from"), p.viewer->id},
                                                 {QStringLiteral("type"), QStringLiteral("init")},
                                                 {QStringLiteral("payload"), QString()},
                                                 {QStringLiteral("device"), QStringLiteral("PC")}})
                           .toJson(QJsonDocument::Compact));
        pairs.push_back(p);
    }
    // Waits up to 30 s for every session's init. Aborting otherwise also guarantees that pairs[0]
    // exists below.
    waitUntil([&] { return inits == int(pairs.size()); }, 30000);
    if (pairs.empty() || inits != int(pairs.size())) {
        std::fprintf(stderr, "only %d of %zu sessions started\n", inits, pairs.size());
        return 1;
    }

    // The payload is an escaped JSON string left open after " t=". Each sender appends its send
    // time in ns, then "\"}" closes the payload string and the envelope. The receiver finds " t="
    // and reads the digits up to the next quote.
    const QByteArray candidate = "{\\\"label\\\":0,\\\"id\\\":\\\"0\\\",\\\"candidate\\\":\\\"candidate:1 1 udp 2122260223 "
                                 "192.168.1.20 54321 typ host generation 0\\\"} t=";
    auto envelope = [&candidate](const QString& from, const QString& to) {
        return "{\"msg\":\"message\",\"from\":\"" + from.toLatin1() + "\",\"type\":\"candidate\",\"to\":\""
            + to.toLatin1() + "\",\"payload\":\"" + candidate;
    };
    const qsizetype envelopeBytes = envelope(pairs[0].viewer->id, pairs[0].host->id).size() + 22;

    // Envelopes both ways in the first `sessions` sessions, `window` in flight per
    // direction: each one received sends the next.
    auto runRelay = [&](size_t sessions, int window, int seconds) {
        // The handlers below capture these locals by reference.
        quint64 received = 0;
        bool counting = false;
        bool running = true;
        std::vector<qint64> latencies;
        latencies.reserve(1 << 20);
        for (size_t i = 0; i < sessions; ++i) {
            const Pair& p = pairs[i];
            // When one side receives an envelope, the other side sends a fresh one in the same
            // direction. For example, when the host receives from the viewer, the viewer sends to
            // the host again. Each direction therefore keeps the window envelopes seeded below in
            // circulation, as long as none is lost.
            auto handler = [&](Conn* next, const QByteArray& prefix) {
                return [&, next, prefix](const QByteArray& text) {
                    const qsizetype at = text.indexOf(" t=");
                    if (at < 0 || !running)
                        return;
                    if (counting) {
                        ++received;
                        // With window 1, every envelope's latency is kept. Otherwise only every
                        // 16th is kept ((received & 15) == 0), which bounds the vector at high
                        // rates.
                        if (window == 1 || (received & 15) == 0)
                            latencies.push_back(nowNs() - text.mid(at + 3, text.indexOf('"', at) - at - 3).toLongLong());
                    }
                    next->send(prefix + QByteArray::number(nowNs()) + "\"}");
                };
            };
            const QByteArray toHost = envelope(p.viewer->id, p.host->id);
            const QByteArray toViewer = envelope(p.host->id, p.viewer->id);
            p.host->onText = handler(p.viewer, toHost);
            p.viewer->onText = handler(p.host, toViewer);
            // Seeds window envelopes in each direction for every session.
            for (int w = 0; w < window; ++w) {
                p.viewer->send(toHost + QByteArray::number(nowNs()) + "\"}");
                p.host->send(toViewer + QByteArray::number(nowNs()) + "\"}");
            }
        }
        // During the 1 s warm-up, envelopes circulate but are not counted.
        waitUntil([] { return false; }, 1000); // warm-up
        const qint64 cpuStart = cpuMicros(pid);
        const qint64 ownCpuStart = cpuMicros(QCoreApplication::applicationPid());
        const qint64 delayStart = runDelayMicros(pid);
        const qint64 ownDelayStart = runDelayMicros(QCoreApplication::applicationPid());
        counting = true;
        QElapsedTimer run;
        run.start();
        waitUntil([] { return false; }, seconds * 1000);
        counting = false;
        const double elapsed = double(run.elapsed()) / 1000.0;
        const qint64 cpu = cpuMicros(pid) - cpuStart;
        const qint64 ownCpu = cpuMicros(QCoreApplication::applicationPid()) - ownCpuStart;
        const qint64 delay = runDelayMicros(pid) - delayStart;
        const qint64 ownDelay = runDelayMicros(QCoreApplication::applicationPid()) - ownDelayStart;
        // Once running is false, incoming envelopes are dropped instead of answered, so traffic
        // dies out during the 1 s drain. The handlers are then cleared, because they refer to this
        // lambda's locals, which end when runRelay returns.
        running = false;
        waitUntil([] { return false; }, 1000); // drain
        for (size_t i = 0; i < sessions; ++i) {
            pairs[i].viewer->onText = nullptr;
            pairs[i].host->onText = nullptr;
        }
        std::sort(latencies.begin(), latencies.end());
        auto pct = [&latencies](double q) {
            // Picks element floor(q·(n−1)) of the sorted ns samples and gives it in ms; for n =
            // 101, p99 is element 99.
            return latencies.empty() ? 0.0 : double(latencies[size_t(q * double(latencies.size() - 1))]) / 1e6;
        };
        std::printf("relay, %zu session(s), window %d each way, %d connections in all:\n", sessions, window, loggedIn);
        std::printf("  %.0f envelopes/s over %.1f s (%llu); latency p50 %.2f ms, p90 %.2f ms, p99 %.2f ms\n",
                    double(received) / elapsed, elapsed, static_cast<unsigned long long>(received), pct(0.5), pct(0.9),
                    pct(0.99));
        // Server µs per envelope is the CPU delta divided by received. A share of a core is a µs
        // delta divided by elapsed × 1e6, and the run-queue waits are scaled the same way.
        std::printf("  CPU: server %.1f us per envelope (%.0f%% of a core), load generator %.0f%% of a core; "
                    "waiting for a CPU: server %.0f%%, load generator %.0f%% of the time\n",
                    received ? double(cpu) / double(received) : 0.0, 100.0 * double(cpu) / (elapsed * 1e6),
                    100.0 * double(ownCpu) / (elapsed * 1e6), 100.0 * double(delay) / (elapsed * 1e6),
                    100.0 * double(ownDelay) / (elapsed * 1e6));
        std::fflush(stdout);
    };

    std::printf("envelopes: \"candidate\", %lld bytes\n", static_cast<long long>(envelopeBytes));
    // First, one session with window 1 for at most 3 s: each envelope is sent only after the
    // previous one arrives, and every latency is sampled. Then all pairs run with --window.
    runRelay(1, 1, std::min(o.seconds, 3));
    runRelay(pairs.size(), o.window, o.seconds);
    std::printf("server memory under load: RSS %.1f MiB\n", double(rssKiB(pid)) / 1024.0);
    std::fflush(stdout);

    // The server is asked to terminate and given up to 30 s, and only afterwards are the client
    // connections destroyed.
    server.terminate();
    server.waitForFinished(30000);
    conns.clear();
    return 0;
}
