/*
 * Runs the two windowless commands: printing this computer's remote ID, logging in once when none
 * is stored, and storing a custom access password read from one input line. Both open the settings
 * store through openSettings, which reuses a store that is already open. Both report errors as one
 * "corvane: " line on stderr and return the exit status. runGetId runs a local QEventLoop that
 * ends on login, on socket close or on a timeout. It then stops the Peer's timers and closes the
 * socket before printing.
 */
#include "cli/Cli.h"

#include "controllers/ConnectController.h"
#include "log/Logger.h"
#include "models/Peer.h"
#include "net/SimpleWebSocket.h"
#include "settings/SettingsService.h"
#include "util/Config.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace corvane {

namespace {

// Whole wait for the login answer: 20 s, shown to the user as "20 seconds".
constexpr int kLoginTimeoutMs = 20000;

void printErr(const QString& text)
{
    std::fprintf(stderr, "corvane: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool openSettings()
{
    SettingsService& settings = SettingsService::instance();
    if (settings.isOpen())
        return true;
    QString error;
    if (!settings.init(&error)) {
        printErr(QStringLiteral("cannot open the settings store: ") + error);
        return false;
    }
    return true;
}

} // namespace

int runGetId()
{
    if (!openSettings())
        return 1;
    Peer& peer = Peer::instance();
    if (!peer.idRemote().isEmpty()) {
        std::printf("%s\n", peer.idRemote().toUtf8().constData());
        std::fflush(stdout);
        return 0;
    }

    ConnectController::collectFacts(peer, 1);
    ConnectController::takeOperator(peer);
    peer.storeIdentity();

    QEventLoop loop;
    QString failure;
    QObject::connect(&peer, &Peer::loggedIn, &loop, [&] { loop.exit(0); });
    // The first refusal is final here: a script can try again.
    peer.socket().onClose = [&](int code, const QString& reason) {
        failure = QStringLiteral("%1 (%2)").arg(reason).arg(code);
        loop.exit(2);
    };
    QTimer::singleShot(kLoginTimeoutMs, &loop, [&] {
        failure = QStringLiteral("no answer to the login within %1 seconds").arg(kLoginTimeoutMs / 1000);
        loop.exit(3);
    });
    peer.socket().connect();
    // Loop status becomes the exit status: 0 logged in, 2 socket closed (a refusal), 3 no answer
    // in time.
    const int status = loop.exec();
    // Cleared before close so the lambdas, which capture this function's locals, cannot run after
    // it returns.
    peer.socket().onClose = nullptr;
    peer.stopTimers();
    peer.socket().close();

    if (status != 0 || peer.idRemote().isEmpty()) {
        printErr(QStringLiteral("cannot log in to the signalling server %1: %2")
                     .arg(Config::instance().signallingUrl(), failure));
        // A login that gives no ID also fails, with status 3.
        return status != 0 ? status : 3;
    }
    std::printf("%s\n", peer.idRemote().toUtf8().constData());
    std::fflush(stdout);
    return 0;
}

int runSetPassword(QTextStream& in)
{
    QString password = in.readLine();
    if (password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    // An empty line or end of input both count as no password.
    if (password.isEmpty()) {
        printErr(QStringLiteral("no password on standard input (one line expected)"));
        return 1;
    }
    // A tab or other control character rejects the whole line before anything is stored.
    for (const QChar c : password) {
        if (c.category() == QChar::Other_Control) {
            printErr(QStringLiteral("the password must not contain control characters"));
            return 1;
        }
    }
    // The settings store is opened only after the input has passed the checks.
    if (!openSettings())
        return 1;
    Peer& peer = Peer::instance();
    peer.setCustomPassword(true);
    peer.setPasswordRemote(password);
    if (!peer.storeIdentity()) {
        printErr(QStringLiteral("the password could not be stored (see the log)"));
        return 1;
    }
    log().info(QStringLiteral("custom password set from the command line"));
    std::printf("custom password stored\n");
    std::fflush(stdout);
    return 0;
}

} // namespace corvane
