// A headless signalling client for the end-to-end tests.
//
//   net_client --data DIR login          log in, print "ID <id>", then obey
//                                        standard input: "connect <to> <pw>"
//                                        (check, registration and "init"),
//                                        "send <to> <type>", "quit";
//                                        print "GOT <from> <type>"
//   net_client --data DIR get-id         runGetId()
//   net_client --data DIR set-password   runSetPassword(standard input)
//
// The settings store lives in DIR with a file keychain.
#include "NetTestSupport.h"

#include "cli/Cli.h"
#include "controllers/ConnectController.h"
#include "models/Peer.h"
#include "net/SimpleWebSocket.h"
#include "providers/ControlProvider.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace corvane;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The flag may appear anywhere among the arguments, but the directory and the command must
    // follow it directly. For "net_client --data /tmp/x login", d is 1 and there are 4 arguments,
    // so 3 < 4 passes; without "login" there are 3 arguments and 3 >= 3 fails.
    const qsizetype d = args.indexOf("--data");
    if (d < 0 || d + 2 >= args.size()) {
        std::fputs("usage: net_client --data DIR login|get-id|set-password\n", stderr);
        // Exit status 64 tells a wrong command line apart from the commands' own results.
        return 64;
    }
    const QString dir = args[d + 1];
    const QString command = args[d + 2];
    // Configuration is reloaded at start-up, as the test's useIt does after it sets its
    // environment, before the settings store is opened.
    Config::instance().reload();
    nettest::openSettings(dir);

    // get-id and set-password return here, before any handler or socket is set up.
    if (command == "get-id")
        return runGetId();
    if (command == "set-password") {
        QTextStream in(stdin);
        return runSetPassword(in);
    }

    // The peer is prepared and every handler is attached before the socket connects at the end of
    // main, so no login answer or message can arrive unhandled.
    Peer& peer = Peer::instance();
    ConnectController::collectFacts(peer, 1);
    ConnectController::takeOperator(peer);
    peer.storeIdentity();
    // Prints "ID <id> <password>", three space-separated words that the test splits. The flush is
    // needed because standard output to a pipe is buffered, and the test would otherwise wait for
    // a line that never arrives.
    QObject::connect(&peer, &Peer::loggedIn, &app, [&peer] {
        std::printf("ID %s %s\n", qPrintable(peer.idRemote()), qPrintable(peer.passwordRemote()));
        std::fflush(stdout);
    });
    // Every negotiation message is printed by its "from" and "type" fields, whatever its payload.
    QObject::connect(&peer, &Peer::negotiationMessage, &app, [](const QString&, const QJsonObject& m) {
        std::printf("GOT %s %s\n", qPrintable(m.value("from").toString()), qPrintable(m.value("type").toString()));
        std::fflush(stdout);
    });
    ControlProvider control;
    // Watching standard input lets the event loop read commands between socket events instead of
    // blocking in a read.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[512];
        // fgets returns null at end of input, for example when the test closes the pipe, and the
        // client then quits. A line longer than 511 bytes is read in pieces.
        if (!std::fgets(line, sizeof line, stdin)) {
            app.quit();
            return;
        }
        // Words are split on single spaces, so a password that contains a space gives more than
        // three words and the command is ignored.
        const QStringList words = QString::fromUtf8(line).trimmed().split(' ');
        if (words.value(0) == "quit") {
            app.quit();
        } else if (words.value(0) == "connect" && words.size() == 3) {
            const QString to = words[1];
            // Two steps in order: the host check, then registration only if the check succeeded
            // with an empty "err", then the "init" envelope and finally the REGISTERED line.
            control.whereisthehost(to, words[2], peer.remoteGuid(), "0", std::nullopt, std::nullopt,
                                   [&, to](const ApiAnswer& a) {
                const QJsonObject b = a.body.toObject();
                if (!a.isSuccess() || b.value("err").toString() != "") {
                    // REFUSED carries the HTTP status, or 0 if there was none, and the server's
                    // "err" text.
                    std::printf("REFUSED %d %s\n", a.status.value_or(0), qPrintable(b.value("err").toString()));
                    std::fflush(stdout);
                    return;
                }
                // "to" is captured by value because both callbacks run after this input handler
                // has returned. control, peer and app live until main returns.
                control.controlconnecthost(peer, to, [&, to](const ApiAnswer& r) {
                    if (!r.isSuccess()) {
                        std::printf("REFUSED %d %s\n", r.status.value_or(0), qPrintable(r.bodyText));
                        std::fflush(stdout);
                        return;
                    }
                    // The "init" envelope is sent before REGISTERED is printed, so by the time the
                    // test sees REGISTERED the envelope is already on its way to the other client.
                    peer.sendMessage(OrderedJson{{"msg", "message"}, {"to", to}, {"from", peer.idRemote()},
                                                 {"type", "init"}, {"payload", ""}, {"device", "MAC"}});
                    std::printf("REGISTERED %s\n", qPrintable(r.body.toObject().value("idsession").toString()));
                    std::fflush(stdout);
                });
            });
        } else if (words.value(0) == "send" && words.size() == 3) {
            // Builds the same envelope as "init", but with the type taken from the command, such
            // as "offer".
            OrderedJson m{{"msg", "message"}, {"to", words[1]}, {"from", peer.idRemote()},
                          {"type", words[2]}, {"payload", ""}, {"device", "MAC"}};
            peer.sendMessage(m);
        }
    });
    peer.socket().connect();
    const int status = app.exec();
    // Runs once the event loop has ended through "quit" or end of input.
    peer.stopTimers();
    peer.socket().close();
    return status;
}
