#include "Database.h"

#include <QFile>
#include <QJsonDocument>

#include <sqlite3.h>

namespace corvane::server {

// Holds a cached statement only for one query: the cache owns it, and a given SQL text must not be
// driven by two Stmt objects at once because both would share one sqlite3_stmt.
class Database::Stmt {
public:
    Stmt(Database& db, const char* sql) : db_(db), s_(db.prepare(sql)) {}
    ~Stmt()
    {
        // Reset and cleared bindings leave the cached statement ready for its next user, with no
        // stale row or parameter carried over.
        if (s_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    bool ok() const { return s_ != nullptr; }
    sqlite3_stmt* get() const { return s_; }

    Stmt& bind(int i, const QString& v)
    {
        if (s_) {
            const QByteArray u = v.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because u is freed when
            // this block ends.
            sqlite3_bind_text(s_, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        }
        return *this;
    }
    Stmt& bind(int i, qint64 v)
    {
        if (s_)
            sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Stmt& bindBlob(int i, const QByteArray& v)
    {
        if (s_) {
            // An empty array binds a zero-length blob rather than NULL, so NOT NULL blob columns
            // accept it.
            if (v.isEmpty())
                sqlite3_bind_zeroblob(s_, i, 0);
            else
                sqlite3_bind_blob(s_, i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        }
        return *this;
    }
    Stmt& bindNull(int i)
    {
        if (s_)
            sqlite3_bind_null(s_, i);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step()
    {
        // A statement that failed to prepare makes every bind a no-op and step an error, with
        // lastError_ already set by prepare.
        if (!s_)
            return SQLITE_ERROR;
        const int rc = sqlite3_step(s_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            db_.lastError_ = QString::fromUtf8(sqlite3_errmsg(db_.db_));
        return rc;
    }
    bool run()
    {
        const int rc = step();
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    QString text(int c) const
    {
        // The text is fetched before its byte count, the order SQLite needs for the count to match
        // the returned UTF-8.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(s_, c)) : QString();
    }
    qint64 integer(int c) const { return sqlite3_column_int64(s_, c); }
    QByteArray blob(int c) const
    {
        const void* p = sqlite3_column_blob(s_, c);
        return p ? QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(s_, c)) : QByteArray();
    }
    bool isNull(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }

private:
    Database& db_;
    sqlite3_stmt* s_;
};

Database::~Database()
{
    close();
}

void Database::close()
{
    // Every cached statement is finalized before closing, since SQLite refuses to close a
    // connection with unfinalized statements.
    for (sqlite3_stmt* s : std::as_const(cache_))
        sqlite3_finalize(s);
    cache_.clear();
    if (db_) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

sqlite3_stmt* Database::prepare(const char* sql)
{
    if (sqlite3_stmt* s = cache_.value(sql, nullptr))
        return s;
    sqlite3_stmt* s = nullptr;
    // PERSISTENT hints that the statement stays alive for the connection's lifetime, which the
    // cache ensures.
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
        lastError_ = QString::fromUtf8(sqlite3_errmsg(db_));
        return nullptr;
    }
    cache_.insert(sql, s);
    return s;
}

bool Database::exec(const char* sql)
{
    char* err = nullptr;
    // sqlite3_exec runs each statement in the text in turn, which lets migrate pass the whole
    // schema in one call.
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        lastError_ = QString::fromUtf8(err ? err : "unknown error");
        sqlite3_free(err);
        return false;
    }
    return true;
}

// IMMEDIATE takes the write lock at the start, so writes inside the transaction do not later fail
// for a lock held by another connection.
bool Database::begin() { return exec("BEGIN IMMEDIATE"); }
bool Database::commit() { return exec("COMMIT"); }

bool Database::open(const QString& path, QString* error)
{
    // Closing first lets open be called again on the same object without leaking the previous
    // handle.
    close();
    const QByteArray file = QFile::encodeName(path);
    if (sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr)
        != SQLITE_OK) {
        if (error)
            *error = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("cannot open %1").arg(path);
        close();
        return false;
    }
    // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // foreign_keys must be on for every connection, or the ON DELETE CASCADE rules on tokens and
    // group_computers do nothing.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") || !exec("PRAGMA foreign_keys=ON")
        || !migrate()) {
        if (error)
            *error = lastError_;
        close();
        return false;
    }
    return true;
}

bool Database::migrate()
{
    // Every statement is guarded with IF NOT EXISTS, so running this on each open leaves existing
    // data untouched. Owner 0 marks a group shared by all operators, and
    // group_computers.computer_id has no foreign key, so an entry can name a computer with no row.
    // NOCASE on username makes lookups and uniqueness ignore case.
    static const char* schema = R"SQL(
CREATE TABLE IF NOT EXISTS computers(
  id TEXT PRIMARY KEY,
  device_hash BLOB NOT NULL UNIQUE,
  guid_hash BLOB NOT NULL UNIQUE,
  verifier BLOB,
  facts TEXT NOT NULL DEFAULT '{}',
  online INTEGER NOT NULL DEFAULT 0,
  totp_secret BLOB,
  last_login INTEGER NOT NULL DEFAULT 0,
  last_address TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  firstname TEXT NOT NULL DEFAULT '',
  lastname TEXT NOT NULL DEFAULT '',
  company TEXT NOT NULL DEFAULT '',
  level TEXT NOT NULL DEFAULT '',
  roles TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens(
  hash BLOB PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created INTEGER NOT NULL,
  expires INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS tokens_user ON tokens(user_id, created);
CREATE TABLE IF NOT EXISTS address_groups(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  notes TEXT NOT NULL DEFAULT '',
  owner INTEGER NOT NULL DEFAULT 0,
  UNIQUE(owner, name));
CREATE TABLE IF NOT EXISTS group_computers(
  group_id INTEGER NOT NULL REFERENCES address_groups(id) ON DELETE CASCADE,
  computer_id TEXT NOT NULL,
  password_digest TEXT,
  description TEXT NOT NULL DEFAULT '',
  added INTEGER NOT NULL,
  PRIMARY KEY(group_id, computer_id));
CREATE INDEX IF NOT EXISTS group_computers_computer ON group_computers(computer_id);
CREATE TABLE IF NOT EXISTS sessions(
  id INTEGER PRIMARY KEY,
  viewer TEXT NOT NULL,
  target TEXT NOT NULL,
  started INTEGER NOT NULL,
  ended INTEGER,
  effective_time INTEGER,
  address TEXT NOT NULL DEFAULT '');
PRAGMA user_version = 1;
)SQL";
    return exec(schema);
}

Database::Computer Database::readComputer(sqlite3_stmt* s)
{
    Computer c;
    // Column indexes follow the order of COMPUTER_COLUMNS, which every query passing its rows here
    // selects first.
    auto text = [s](int col) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(s, col)) : QString();
    };
    auto blob = [s](int col) {
        const void* p = sqlite3_column_blob(s, col);
        return p ? QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(s, col)) : QByteArray();
    };
    c.id = text(0);
    c.deviceHash = blob(1);
    c.guidHash = blob(2);
    c.verifier = blob(3);
    // Facts that are not a JSON object read as an empty object.
    c.facts = QJsonDocument::fromJson(text(4).toUtf8()).object();
    c.online = sqlite3_column_int(s, 5) != 0;
    c.totpSecret = blob(6);
    c.lastLogin = sqlite3_column_int64(s, 7);
    c.lastAddress = text(8);
    return c;
}

#define COMPUTER_COLUMNS "id, device_hash, guid_hash, verifier, facts, online, totp_secret, last_login, last_address"

std::optional<Database::Computer> Database::computerByDevice(const QByteArray& deviceHash)
{
    Stmt s(*this, "SELECT " COMPUTER_COLUMNS " FROM computers WHERE device_hash = ?1");
    s.bindBlob(1, deviceHash);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return readComputer(s.get());
}

std::optional<Database::Computer> Database::computerById(const QString& id)
{
    Stmt s(*this, "SELECT " COMPUTER_COLUMNS " FROM computers WHERE id = ?1");
    s.bind(1, id);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return readComputer(s.get());
}

std::optional<Database::Computer> Database::computerByGuid(const QByteArray& guidHash)
{
    Stmt s(*this, "SELECT " COMPUTER_COLUMNS " FROM computers WHERE guid_hash = ?1");
    s.bindBlob(1, guidHash);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return readComputer(s.get());
}

bool Database::computerIdTaken(const QString& id)
{
    Stmt s(*this, "SELECT 1 FROM computers WHERE id = ?1");
    s.bind(1, id);
    return s.step() == SQLITE_ROW;
}

bool Database::insertComputer(const Computer& c)
{
    Stmt s(*this,
           "INSERT INTO computers(id, device_hash, guid_hash, verifier, facts, online, last_login, last_address, created)"
           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?7)");
    s.bind(1, c.id)
        .bindBlob(2, c.deviceHash)
        .bindBlob(3, c.guidHash)
        .bindBlob(4, c.verifier)
        .bind(5, QString::fromUtf8(QJsonDocument(c.facts).toJson(QJsonDocument::Compact)))
        .bind(6, qint64(c.online ? 1 : 0))
        .bind(7, c.lastLogin)
        .bind(8, c.lastAddress);
    return s.run();
}

bool Database::updateLogin(const Computer& c)
{
    // device_hash, totp_secret and created are left as they are; the call succeeds even if no row
    // has the id, since only the step result is checked.
    Stmt s(*this,
           "UPDATE computers SET guid_hash = ?2, verifier = ?3, facts = ?4, online = ?5, last_login = ?6,"
           " last_address = ?7 WHERE id = ?1");
    s.bind(1, c.id)
        .bindBlob(2, c.guidHash)
        .bindBlob(3, c.verifier)
        .bind(4, QString::fromUtf8(QJsonDocument(c.facts).toJson(QJsonDocument::Compact)))
        .bind(5, qint64(c.online ? 1 : 0))
        .bind(6, c.lastLogin)
        .bind(7, c.lastAddress);
    return s.run();
}

bool Database::setOnline(const QString& id, bool online)
{
    Stmt s(*this, "UPDATE computers SET online = ?2 WHERE id = ?1");
    s.bind(1, id).bind(2, qint64(online ? 1 : 0));
    return s.run();
}

bool Database::setAllOffline()
{
    // The WHERE clause limits the write to rows that are actually marked online.
    return exec("UPDATE computers SET online = 0 WHERE online <> 0");
}

bool Database::setTotpSecret(const QString& id, const QByteArray& sealed)
{
    Stmt s(*this, "UPDATE computers SET totp_secret = ?2 WHERE id = ?1");
    s.bind(1, id);
    // An empty secret stores NULL; the change count of 1 confirms the id existed.
    if (sealed.isEmpty())
        s.bindNull(2);
    else
        s.bindBlob(2, sealed);
    return s.run() && sqlite3_changes(db_) == 1;
}

QStringList Database::onlineIds()
{
    QStringList ids;
    Stmt s(*this, "SELECT id FROM computers WHERE online <> 0 ORDER BY id");
    while (s.step() == SQLITE_ROW)
        ids << s.text(0);
    return ids;
}

#define USER_COLUMNS "id, username, password_hash, firstname, lastname, company, level, roles, created"

namespace {
// Templated so it reads from a Stmt through its text and integer accessors.
template<typename S>
Database::User readUser(const S& s)
{
    Database::User u;
    u.id = s.integer(0);
    u.username = s.text(1);
    u.passwordHash = s.text(2);
    u.firstname = s.text(3);
    u.lastname = s.text(4);
    u.company = s.text(5);
    u.level = s.text(6);
    u.roles = s.text(7);
    u.created = s.integer(8);
    return u;
}
} // namespace

std::optional<Database::User> Database::userByName(const QString& username)
{
    // The username column's NOCASE collation applies to this comparison, so "Admin" finds "admin".
    Stmt s(*this, "SELECT " USER_COLUMNS " FROM users WHERE username = ?1");
    s.bind(1, username);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return readUser(s);
}

std::optional<Database::User> Database::userById(qint64 id)
{
    Stmt s(*this, "SELECT " USER_COLUMNS " FROM users WHERE id = ?1");
    s.bind(1, id);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return readUser(s);
}

bool Database::addUser(const User& u)
{
    Stmt s(*this,
           "INSERT INTO users(username, password_hash, firstname, lastname, company, level, roles, created)"
           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    s.bind(1, u.username)
        .bind(2, u.passwordHash)
        .bind(3, u.firstname)
        .bind(4, u.lastname)
        .bind(5, u.company)
        .bind(6, u.level)
        .bind(7, u.roles)
        .bind(8, u.created);
    return s.run();
}

bool Database::setUserPassword(qint64 id, const QString& passwordHash)
{
    Stmt s(*this, "UPDATE users SET password_hash = ?2 WHERE id = ?1");
    s.bind(1, id).bind(2, passwordHash);
    // The change count is checked before the token delete runs, because sqlite3_changes reports
    // only the most recent statement.
    if (!s.run() || sqlite3_changes(db_) != 1)
        return false;
    // A new password ends every session of the account.
    Stmt t(*this, "DELETE FROM tokens WHERE user_id = ?1");
    t.bind(1, id);
    return t.run();
}

bool Database::removeUser(qint64 id)
{
    // Owned groups are deleted first, and their entries follow by cascade; deleting the user then
    // cascades to its tokens.
    Stmt g(*this, "DELETE FROM address_groups WHERE owner = ?1");
    g.bind(1, id);
    Stmt s(*this, "DELETE FROM users WHERE id = ?1");
    s.bind(1, id);
    // The change count read here belongs to the users delete, which ran last; it is 1 only if the
    // user existed.
    return g.run() && s.run() && sqlite3_changes(db_) == 1;
}

QList<Database::User> Database::users()
{
    QList<User> out;
    Stmt s(*this, "SELECT " USER_COLUMNS " FROM users ORDER BY username");
    while (s.step() == SQLITE_ROW)
        out << readUser(s);
    return out;
}

bool Database::addToken(const QByteArray& hash, qint64 userId, qint64 created, qint64 expires)
{
    Stmt s(*this, "INSERT INTO tokens(hash, user_id, created, expires) VALUES(?1, ?2, ?3, ?4)");
    s.bindBlob(1, hash).bind(2, userId).bind(3, created).bind(4, expires);
    return s.run();
}

std::optional<Database::Token> Database::token(const QByteArray& hash)
{
    Stmt s(*this, "SELECT user_id, created, expires FROM tokens WHERE hash = ?1");
    s.bindBlob(1, hash);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return Token{s.integer(0), s.integer(1), s.integer(2)};
}

bool Database::pruneTokens(qint64 now, qint64 grace, qint64 userId, int keep)
{
    // Drops tokens expired more than grace ago. With now 1000 and grace 60, a token expiring at
    // 930 goes (990 < 1000) and one expiring at 950 stays (1010).
    Stmt s(*this, "DELETE FROM tokens WHERE expires + ?2 < ?1");
    s.bind(1, now).bind(2, grace);
    if (!s.run())
        return false;
    // A negative userId skips the per-user cap.
    if (userId < 0)
        return true;
    // Keeps the user's keep newest tokens by creation time and deletes the rest.
    Stmt t(*this,
           "DELETE FROM tokens WHERE user_id = ?1 AND hash NOT IN"
           " (SELECT hash FROM tokens WHERE user_id = ?1 ORDER BY created DESC LIMIT ?2)");
    t.bind(1, userId).bind(2, qint64(keep));
    return t.run();
}

qint64 Database::addGroup(const QString& name, const QString& notes, qint64 owner)
{
    Stmt s(*this, "INSERT INTO address_groups(name, notes, owner) VALUES(?1, ?2, ?3)");
    s.bind(1, name).bind(2, notes).bind(3, owner);
    // A name already used by the same owner breaks UNIQUE(owner, name), so this returns -1.
    if (!s.run())
        return -1;
    return sqlite3_last_insert_rowid(db_);
}

std::optional<Database::Group> Database::groupByName(const QString& name, qint64 owner)
{
    Stmt s(*this, "SELECT id, name, notes, owner FROM address_groups WHERE name = ?1 AND owner = ?2");
    s.bind(1, name).bind(2, owner);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return Group{s.integer(0), s.text(1), s.text(2), s.integer(3)};
}

QList<Database::Group> Database::groups()
{
    QList<Group> out;
    Stmt s(*this, "SELECT id, name, notes, owner FROM address_groups ORDER BY owner, name");
    while (s.step() == SQLITE_ROW)
        out << Group{s.integer(0), s.text(1), s.text(2), s.integer(3)};
    return out;
}

QList<Database::Group> Database::groupsFor(qint64 userId)
{
    QList<Group> out;
    // Returns the shared groups and the user's own, with owner 0 sorting ahead of any positive
    // user id.
    Stmt s(*this,
           "SELECT id, name, notes, owner FROM address_groups WHERE owner = 0 OR owner = ?1"
           " ORDER BY owner, name");
    s.bind(1, userId);
    while (s.step() == SQLITE_ROW)
        out << Group{s.integer(0), s.text(1), s.text(2), s.integer(3)};
    return out;
}

bool Database::addToGroup(qint64 groupId, const QString& computerId, const QString& passwordDigest,
                          const QString& description, qint64 added)
{
    // Adding an existing pair updates only the password digest, and only when a new one is given;
    // description and added stay from the first insert.
    Stmt s(*this,
           "INSERT INTO group_computers(group_id, computer_id, password_digest, description, added)"
           " VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(group_id, computer_id) DO UPDATE SET"
           " password_digest = COALESCE(excluded.password_digest, password_digest)");
    s.bind(1, groupId).bind(2, computerId);
    // An empty digest binds NULL, which COALESCE turns into keeping the stored digest.
    if (passwordDigest.isEmpty())
        s.bindNull(3);
    else
        s.bind(3, passwordDigest);
    s.bind(4, description).bind(5, added);
    return s.run();
}

QList<Database::Entry> Database::groupEntries(qint64 groupId)
{
    QList<Entry> out;
    Stmt s(*this,
           "SELECT g.group_id, g.computer_id, g.password_digest, g.description,"
           " c.id, c.device_hash, c.guid_hash, c.verifier, c.facts, c.online, c.totp_secret, c.last_login,"
           " c.last_address"
           " FROM group_computers g LEFT JOIN computers c ON c.id = g.computer_id"
           " WHERE g.group_id = ?1 ORDER BY g.added, g.computer_id");
    s.bind(1, groupId);
    while (s.step() == SQLITE_ROW) {
        Entry e;
        e.groupId = s.integer(0);
        e.computerId = s.text(1);
        e.passwordDigest = s.isNull(2) ? QString() : s.text(2);
        e.description = s.text(3);
        // A NULL c.id means the joined computer row does not exist, so the entry is kept without
        // computer data.
        if (!s.isNull(4)) {
            Computer c;
            c.id = s.text(4);
            c.facts = QJsonDocument::fromJson(s.text(8).toUtf8()).object();
            c.online = s.integer(9) != 0;
            c.totpSecret = s.blob(10);
            c.lastLogin = s.integer(11);
            e.computer = c;
        }
        out << e;
    }
    return out;
}

QList<qint64> Database::ownersHolding(const QString& computerId)
{
    QList<qint64> out;
    Stmt s(*this,
           "SELECT DISTINCT a.owner FROM group_computers g JOIN address_groups a ON a.id = g.group_id"
           " WHERE g.computer_id = ?1 ORDER BY a.owner");
    s.bind(1, computerId);
    while (s.step() == SQLITE_ROW)
        out << s.integer(0);
    return out;
}

bool Database::inBookOf(qint64 userId, const QString& computerId)
{
    Stmt s(*this,
           "SELECT 1 FROM group_computers g JOIN address_groups a ON a.id = g.group_id"
           " WHERE g.computer_id = ?1 AND (a.owner = ?2 OR a.owner = 0) LIMIT 1");
    s.bind(1, computerId).bind(2, userId);
    return s.step() == SQLITE_ROW;
}

int Database::removeFromBook(qint64 owner, const QString& computerId)
{
    // Only groups of the given owner lose the entry; the return is the number of rows deleted, and
    // 0 also on error.
    Stmt s(*this,
           "DELETE FROM group_computers WHERE computer_id = ?1 AND group_id IN"
           " (SELECT id FROM address_groups WHERE owner = ?2)");
    s.bind(1, computerId).bind(2, owner);
    if (!s.run())
        return 0;
    return sqlite3_changes(db_);
}

qint64 Database::addSession(const QString& viewer, const QString& target, qint64 started, const QString& address)
{
    Stmt s(*this, "INSERT INTO sessions(viewer, target, started, address) VALUES(?1, ?2, ?3, ?4)");
    s.bind(1, viewer).bind(2, target).bind(3, started).bind(4, address);
    if (!s.run())
        return -1;
    return sqlite3_last_insert_rowid(db_);
}

bool Database::endSession(qint64 id, qint64 ended, std::optional<qint64> effectiveTime)
{
    // The ended IS NULL condition makes ending a session one-time: a second call changes no row
    // yet still returns true.
    Stmt s(*this, "UPDATE sessions SET ended = ?2, effective_time = ?3 WHERE id = ?1 AND ended IS NULL");
    s.bind(1, id).bind(2, ended);
    if (effectiveTime)
        s.bind(3, *effectiveTime);
    else
        s.bindNull(3);
    return s.run();
}

std::optional<Database::Session> Database::session(qint64 id)
{
    Stmt s(*this, "SELECT id, viewer, target, started, ended, effective_time FROM sessions WHERE id = ?1");
    s.bind(1, id);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    // A session still running reads back with ended 0; a NULL effective time stays nullopt.
    Session r{s.integer(0), s.text(1), s.text(2), s.integer(3), s.isNull(4) ? 0 : s.integer(4), std::nullopt};
    if (!s.isNull(5))
        r.effectiveTime = s.integer(5);
    return r;
}

} // namespace corvane::server
