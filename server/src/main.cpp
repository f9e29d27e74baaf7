// corvane-server: signalling and account server of Corvane Remote Desktop.
#include "Admin.h"
#include "EpollDispatcher.h"
#include "Server.h"
#include "ServerConfig.h"

#include "log/Logger.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Write end is used by the signal handler, read end by the QSocketNotifier set up in main; both
// stay -1 when socketpair fails, and then no handler is installed.
int signalPipe[2] = {-1, -1};

// Writes only one byte, which is allowed inside a signal handler; the logging and quit happen
// later on the event loop, when the notifier sees the byte. The write result is ignored.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

// Lifts the soft limit on open descriptors to the hard limit so more client sockets can be open at
// once; if either call fails the limit stays as it was.
void raiseFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

const char* kUsage =
    "usage: corvane-server --data DIR [--listen ADDRESS:PORT]      run the server\n"
    "       corvane-server --data DIR COMMAND ...                 administer it\n"
    "\n"
    "The data folder holds server.json (settings), corvane.db, secret.key and tls/.\n"
    "--listen 127.0.0.1:0 picks a free port; the chosen one is printed as\n"
    "\"listening on ADDRESS:PORT\" once the server accepts connections.\n"
    "\n";

} // namespace

// umask 077 makes every file the process creates readable and writable by its owner only.
int main(int argc, char* argv[])
{
    ::umask(077);
    raiseFileLimit();
    // epoll: Qt's own dispatchers poll() every socket on every turn of the loop.
    QCoreApplication::setEventDispatcher(new corvane::server::EpollDispatcher);
    // The epoll dispatcher takes effect only because it is installed before this object exists and
    // creates its own dispatcher.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));

    // Options are removed from args as they are read, so what is left is an admin command: "--data
    // /srv user add" leaves args = [user, add].
    QStringList args = app.arguments().mid(1);
    QString dataDir;
    QString listen;
    // i advances only past unknown words, because remove() shifts the rest into place. A final
    // "--data" without a value is not removed and ends up in the admin command.
    for (qsizetype i = 0; i < args.size();) {
        const QString a = args.at(i);
        if ((a == QLatin1String("--data") || a == QLatin1String("--listen")) && i + 1 < args.size()) {
            (a == QLatin1String("--data") ? dataDir : listen) = args.at(i + 1);
            args.remove(i, 2);
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            // Calls runAdmin with no data folder and no arguments, with both output streams on
            // stdout; the exit status is 0 whatever it returns.
            corvane::server::runAdmin(QString(), {}, stdin, stdout, stdout);
            return 0;
        } else if (a == QLatin1String("--version")) {
            std::printf("corvane-server %s\n", CORVANE_VERSION);
            return 0;
        } else {
            ++i;
        }
    }
    if (dataDir.isEmpty())
        dataDir = qEnvironmentVariable("CORVANE_SERVER_DATA");
    if (dataDir.isEmpty()) {
        std::fputs(kUsage, stderr);
        std::fputs("--data DIR is required\n", stderr);
        // Status 2 for usage errors, 1 when the server cannot start.
        return 2;
    }
    // Any word left over means admin mode, and the server is not started.
    if (!args.isEmpty())
        return corvane::server::runAdmin(dataDir, args, stdin, stdout, stderr);

    corvane::server::ServerConfig config;
    QString error;
    if (!config.load(dataDir, &error)) {
        corvane::log().error(QStringLiteral("corvane-server cannot start"), error);
        return 1;
    }
    // --listen wins over the address loaded from the data folder.
    if (!listen.isEmpty())
        config.listen = listen;

    corvane::server::Server server(config);
    if (!server.start(&error)) {
        corvane::log().error(QStringLiteral("corvane-server cannot start"), error);
        return 1;
    }

    // If socketpair fails, SIGINT and SIGTERM keep their default action and end the process at
    // once.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            corvane::log().info(QStringLiteral("corvane-server stopping"));
            QCoreApplication::quit();
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    // With SIGPIPE ignored, writing to a socket the client has closed returns an error instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    const QHostAddress address = server.listenAddress();
    // IPv6 addresses get brackets so the printed line splits cleanly at the last colon, e.g.
    // "[::1]:7000".
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
        : address.toString();
    std::printf("certificate %s sha256 %s\n", qPrintable(server.certificatePath()),
                qPrintable(server.certificateFingerprint()));
    std::printf("listening on %s:%u\n", qPrintable(host), unsigned(server.listenPort()));
    // Flushed because stdout may be a pipe read by a script waiting for the "listening on" line.
    std::fflush(stdout);
    return app.exec();
}
