#pragma once

#include <QHash>
#include <QString>

namespace corvane::server {

// Failed-attempt blacklist: after `threshold` failures within `windowMs` a key
// is blocked for `blockMs`; every further failure once a block has run out
// blocks it again for twice as long (up to `maxBlockMs`). A success forgets
// the key. Times are monotonic milliseconds supplied by the caller.
class Throttle {
public:
    struct Policy {
        int threshold = 5;
        qint64 windowMs = 60'000;
        qint64 blockMs = 60'000;
        qint64 maxBlockMs = 3'600'000;
    };

    Throttle() = default;
    explicit Throttle(Policy policy) : policy_(policy) {}
    void setPolicy(Policy policy) { policy_ = policy; }
    const Policy& policy() const { return policy_; }

    // Milliseconds until the key may try again; 0 when it is not blocked.
    qint64 blockedFor(const QString& key, qint64 nowMs) const;
    void fail(const QString& key, qint64 nowMs);
    void succeed(const QString& key);
    // Drops keys whose failures and blocks have run out.
    void sweep(qint64 nowMs);
    qsizetype size() const { return entries_.size(); }

private:
    struct Entry {
        int failures = 0;
        qint64 windowStart = 0;
        qint64 blockedUntil = 0;
        qint64 nextBlock = 0;
        qint64 lastFailure = 0;
    };
    Policy policy_;
    QHash<QString, Entry> entries_;
};

} // namespace corvane::server
