#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::server {

// The server's SQLite store (WAL). Every statement is prepared with bound
// parameters; prepared statements are cached per SQL text.
class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool open(const QString& path, QString* error);
    void close();
    QString lastError() const { return lastError_; }

    struct Computer {
        QString id;
        QByteArray deviceHash;
        QByteArray guidHash;
        QByteArray verifier;
        QJsonObject facts;
        bool online = false;
        QByteArray totpSecret; // sealed; empty when two-factor is off
        qint64 lastLogin = 0;
        QString lastAddress;
    };
    std::optional<Computer> computerByDevice(const QByteArray& deviceHash);
    std::optional<Computer> computerById(const QString& id);
    std::optional<Computer> computerByGuid(const QByteArray& guidHash);
    bool computerIdTaken(const QString& id);
    bool insertComputer(const Computer& c);
    bool updateLogin(const Computer& c);
    bool setOnline(const QString& id, bool online);
    bool setAllOffline();
    bool setTotpSecret(const QString& id, const QByteArray& sealed);
    QStringList onlineIds();

    struct User {
        qint64 id = 0;
        QString username;
        QString passwordHash;
        QString firstname;
        QString lastname;
        QString company;
        QString level;
        QString roles;
        qint64 created = 0;
    };
    std::optional<User> userByName(const QString& username);
    std::optional<User> userById(qint64 id);
    bool addUser(const User& u);
    bool setUserPassword(qint64 id, const QString& passwordHash);
    bool removeUser(qint64 id);
    QList<User> users();

    bool addToken(const QByteArray& hash, qint64 userId, qint64 created, qint64 expires);
    struct Token {
        qint64 userId = 0;
        qint64 created = 0;
        qint64 expires = 0;
    };
    std::optional<Token> token(const QByteArray& hash);
    // Removes tokens past expires + grace, and all but the newest `keep` of userId.
    bool pruneTokens(qint64 now, qint64 grace, qint64 userId = -1, int keep = 50);

    struct Group {
        qint64 id = 0;
        QString name;
        QString notes;
        qint64 owner = 0; // 0: shared by every operator
    };
    // -1 on failure.
    qint64 addGroup(const QString& name, const QString& notes, qint64 owner);
    std::optional<Group> groupByName(const QString& name, qint64 owner);
    QList<Group> groups();
    // Groups an operator sees: its own and the shared ones.
    QList<Group> groupsFor(qint64 userId);
    bool addToGroup(qint64 groupId, const QString& computerId, const QString& passwordDigest,
                    const QString& description, qint64 added);
    // Computers of a group, in the order they were added.
    struct Entry {
        qint64 groupId = 0;
        QString computerId;
        QString passwordDigest;
        QString description;
        std::optional<Computer> computer;
    };
    QList<Entry> groupEntries(qint64 groupId);
    // Owners (0 = shared) of the groups that hold a computer.
    QList<qint64> ownersHolding(const QString& computerId);
    bool inBookOf(qint64 userId, const QString& computerId);
    // Removes the computer from the groups of owner; the number of entries removed.
    int removeFromBook(qint64 owner, const QString& computerId);

    // -1 on failure.
    qint64 addSession(const QString& viewer, const QString& target, qint64 started, const QString& address);
    bool endSession(qint64 id, qint64 ended, std::optional<qint64> effectiveTime);
    struct Session {
        qint64 id = 0;
        QString viewer;
        QString target;
        qint64 started = 0;
        qint64 ended = 0;
        std::optional<qint64> effectiveTime;
    };
    std::optional<Session> session(qint64 id);

    bool begin();
    bool commit();

private:
    class Stmt;
    sqlite3_stmt* prepare(const char* sql);
    bool exec(const char* sql);
    bool migrate();
    Computer readComputer(sqlite3_stmt* s);

    sqlite3* db_ = nullptr;
    QHash<const char*, sqlite3_stmt*> cache_;
    QString lastError_;
};

} // namespace corvane::server
