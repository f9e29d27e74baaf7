/*
 * Runs one administration command against the data folder's configuration and database and returns
 * a process exit status: 0 on success, 1 when the command fails, 2 for bad usage or bad input.
 * runAdmin first removes every known "--option value" pair from the arguments, wherever they
 * appear. It then creates and loads the data folder and opens the database before it looks at the
 * command itself. Next it dispatches on the first word (online, user, group) and the second word,
 * checking the exact number of arguments left. Results go to out, and errors and the password
 * prompt go to err.
 */
#include "Admin.h"

#include "Crypto.h"
#include "Database.h"
#include "ServerConfig.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

#include <termios.h>
#include <unistd.h>

namespace corvane::server {

namespace {

// Flushes after each line so that lines on out and err appear in the order they were printed, even
// when both streams share a terminal.
void print(FILE* f, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

// One line from in, without its line end; echo off when in is a terminal.
bool readPassword(FILE* in, FILE* err, QString* out)
{
    // Only a terminal gets the prompt and has echo turned off; piped input is read silently as it
    // is.
    const int fd = ::fileno(in);
    const bool tty = ::isatty(fd);
    termios saved{};
    if (tty) {
        // The prompt goes to err so that out carries only command results.
        std::fputs("Password: ", err);
        std::fflush(err);
        ::tcgetattr(fd, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(fd, TCSANOW, &quiet);
    }
    QByteArray line;
    int ch;
    while ((ch = std::fgetc(in)) != EOF && ch != '\n')
        line += char(ch);
    // Echo is restored before the newline is printed, because the Enter key the user typed was not
    // echoed.
    if (tty) {
        ::tcsetattr(fd, TCSANOW, &saved);
        std::fputc('\n', err);
    }
    // Strips the carriage return of a CRLF line end. For example, "secret12\r" from a
    // Windows-style file becomes "secret12".
    if (line.endsWith('\r'))
        line.chop(1);
    *out = QString::fromUtf8(line);
    // An empty line, or EOF before any character, counts as no password.
    return !out->isEmpty();
}

// Takes "--name value" options out of args.
QString takeOption(QStringList& args, const QString& name, bool* bad)
{
    // Only the first occurrence is taken. A repeated option stays in args and then fails the
    // argument count checks, which leads to the usage text.
    const qsizetype i = args.indexOf(name);
    if (i < 0)
        return {};
    // An option name with no value after it sets *bad. For example, {"group","add","g","--owner"}
    // sets bad and prints the usage.
    if (i + 1 >= args.size()) {
        *bad = true;
        return {};
    }
    const QString v = args.at(i + 1);
    args.remove(i, 2);
    return v;
}

const char* kUsage =
    "Commands:\n"
    "  user add NAME [--firstname F] [--lastname L] [--company C]   password from standard input\n"
    "  user passwd NAME                                             password from standard input\n"
    "  user remove NAME\n"
    "  user list\n"
    "  group add NAME [--owner USER] [--notes TEXT]\n"
    "  group add-computer GROUP ID [--owner USER]\n"
    "  group list\n"
    "  online                                                       online IDs, one a line\n";

} // namespace

int runAdmin(const QString& dataDir, const QStringList& argsIn, FILE* in, FILE* out, FILE* err)
{
    // Options are removed before dispatch. {"user","add","alice","--company","Acme"} leaves
    // {"user","add","alice"} with company set to "Acme". An option that the chosen command does
    // not use is accepted and ignored.
    QStringList args = argsIn;
    bool bad = false;
    const QString owner = takeOption(args, QStringLiteral("--owner"), &bad);
    const QString notes = takeOption(args, QStringLiteral("--notes"), &bad);
    const QString firstname = takeOption(args, QStringLiteral("--firstname"), &bad);
    const QString lastname = takeOption(args, QStringLiteral("--lastname"), &bad);
    const QString company = takeOption(args, QStringLiteral("--company"), &bad);
    if (bad || args.isEmpty()) {
        std::fputs(kUsage, err);
        return 2;
    }

    ServerConfig config;
    QString why;
    if (!QDir().mkpath(dataDir) || !config.load(dataDir, &why)) {
        // Prints the loader's own reason when it gives one; otherwise it prints a generic message
        // naming the folder.
        print(err, why.isEmpty() ? QStringLiteral("cannot use %1").arg(dataDir) : why);
        return 1;
    }
    Database db;
    if (!db.open(config.databasePath(), &why)) {
        print(err, QStringLiteral("database %1: %2").arg(config.databasePath(), why));
        return 1;
    }
    // One timestamp serves as both the user creation time and the time a computer is added to a
    // group.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString cmd = args.takeFirst();
    const QString sub = args.isEmpty() ? QString() : args.takeFirst();

    // An empty --owner yields owner id 0, which group list shows as "(shared)". An unknown owner
    // name prints an error and makes the caller return 1.
    auto ownerId = [&](qint64* id) {
        *id = 0;
        if (owner.isEmpty())
            return true;
        const auto u = db.userByName(owner);
        if (!u) {
            print(err, QStringLiteral("no user %1").arg(owner));
            return false;
        }
        *id = u->id;
        return true;
    };

    if (cmd == QLatin1String("online") && sub.isEmpty()) {
        for (const QString& id : db.onlineIds())
            print(out, id);
        return 0;
    }
    if (cmd == QLatin1String("user")) {
        if (sub == QLatin1String("list") && args.isEmpty()) {
            for (const Database::User& u : db.users())
                print(out, QStringLiteral("%1\t%2\t%3").arg(u.username, u.company, (u.firstname + QLatin1Char(' ') + u.lastname).trimmed()));
            return 0;
        }
        if ((sub == QLatin1String("add") || sub == QLatin1String("passwd") || sub == QLatin1String("remove"))
            && args.size() == 1) {
            const QString name = args.first();
            // Accepts 1 to 64 characters with no whitespace and no colon. For example, "bob"
            // passes, while "bob smith" and "bob:x" fail.
            static const QRegularExpression valid(QStringLiteral("^[^\\s:]{1,64}$"));
            if (!valid.match(name).hasMatch()) {
                print(err, QStringLiteral("a user name is 1 to 64 characters without blanks or \":\""));
                return 2;
            }
            const auto existing = db.userByName(name);
            if (sub == QLatin1String("remove")) {
                // A lookup miss and a failed removal both report the same "no user" message.
                if (!existing || !db.removeUser(existing->id)) {
                    print(err, QStringLiteral("no user %1").arg(name));
                    return 1;
                }
                return 0;
            }
            // Existence is checked before the password is read, so a wrong name fails without a
            // prompt.
            if (sub == QLatin1String("add") && existing) {
                print(err, QStringLiteral("user %1 exists").arg(name));
                return 1;
            }
            if (sub == QLatin1String("passwd") && !existing) {
                print(err, QStringLiteral("no user %1").arg(name));
                return 1;
            }
            QString password;
            // The length is counted in QString code units after the line end is stripped, so
            // "1234567" is rejected and "12345678" is accepted.
            if (!readPassword(in, err, &password) || password.size() < 8) {
                print(err, QStringLiteral("a password of at least 8 characters is expected on standard input"));
                return 2;
            }
            if (sub == QLatin1String("passwd")) {
                if (!db.setUserPassword(existing->id, hashPassword(password))) {
                    print(err, db.lastError());
                    return 1;
                }
                return 0;
            }
            Database::User u;
            u.username = name;
            u.passwordHash = hashPassword(password);
            u.firstname = firstname;
            u.lastname = lastname;
            u.company = company;
            // New users always start with the operator level and role.
            u.level = QStringLiteral("operator");
            u.roles = QStringLiteral("operator");
            u.created = now;
            if (!db.addUser(u)) {
                print(err, db.lastError());
                return 1;
            }
            return 0;
        }
    }
    if (cmd == QLatin1String("group")) {
        qint64 oid = 0;
        if (sub == QLatin1String("list") && args.isEmpty()) {
            for (const Database::Group& g : db.groups()) {
                QStringList ids;
                for (const Database::Entry& e : db.groupEntries(g.id))
                    ids << e.computerId;
                // Owner 0 means a shared group. If the owner id no longer resolves to a user, the
                // raw number is shown instead.
                QString ownerName = QStringLiteral("(shared)");
                if (g.owner != 0) {
                    const auto u = db.userById(g.owner);
                    ownerName = u ? u->username : QString::number(g.owner);
                }
                print(out, QStringLiteral("%1\t%2\t%3").arg(g.name, ownerName, ids.join(QLatin1Char(' '))));
            }
            return 0;
        }
        if (sub == QLatin1String("add") && args.size() == 1) {
            if (!ownerId(&oid))
                return 1;
            // Group names are unique per owner, since the lookup is scoped by oid. The same name
            // can exist once as a shared group and once for each owner.
            if (args.first().trimmed().isEmpty() || db.groupByName(args.first(), oid)) {
                print(err, QStringLiteral("group %1 exists or has no name").arg(args.first()));
                return 1;
            }
            if (db.addGroup(args.first(), notes, oid) < 0) {
                print(err, db.lastError());
                return 1;
            }
            return 0;
        }
        // The group is looked up within the --owner scope. Without --owner, only shared groups are
        // found.
        if (sub == QLatin1String("add-computer") && args.size() == 2) {
            if (!ownerId(&oid))
                return 1;
            const auto g = db.groupByName(args.at(0), oid);
            if (!g) {
                print(err, QStringLiteral("no group %1").arg(args.at(0)));
                return 1;
            }
            // Spaces are removed so that an ID typed in groups matches. For example, "123 456 789"
            // becomes "123456789".
            const QString id = QString(args.at(1)).remove(QLatin1Char(' '));
            if (!db.computerById(id)) {
                print(err, QStringLiteral("no computer %1 (it must have logged in once)").arg(id));
                return 1;
            }
            if (!db.addToGroup(g->id, id, QString(), QString(), now)) {
                print(err, db.lastError());
                return 1;
            }
            return 0;
        }
    }
    // Any command, subcommand or argument count that no branch above accepted ends here with the
    // usage text.
    std::fputs(kUsage, err);
    return 2;
}

} // namespace corvane::server
