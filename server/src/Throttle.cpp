#include "Throttle.h"

#include <algorithm>

namespace corvane::server {

qint64 Throttle::blockedFor(const QString& key, qint64 nowMs) const
{
    const auto it = entries_.constFind(key);
    if (it == entries_.cend() || it->blockedUntil <= nowMs)
        return 0;
    return it->blockedUntil - nowMs;
}

void Throttle::fail(const QString& key, qint64 nowMs)
{
    Entry& e = entries_[key];
    e.lastFailure = nowMs;
    if (e.blockedUntil > nowMs)
        return; // refused while blocked: already counted
    if (e.nextBlock > 0) {
        // Blocked before and failing again: block again, twice as long.
        e.blockedUntil = nowMs + e.nextBlock;
        e.nextBlock = std::min(e.nextBlock * 2, policy_.maxBlockMs);
        return;
    }
    if (e.failures == 0 || nowMs - e.windowStart > policy_.windowMs) {
        e.failures = 0;
        e.windowStart = nowMs;
    }
    if (++e.failures >= policy_.threshold) {
        e.blockedUntil = nowMs + policy_.blockMs;
        e.nextBlock = std::min(policy_.blockMs * 2, policy_.maxBlockMs);
    }
}

void Throttle::succeed(const QString& key)
{
    entries_.remove(key);
}

void Throttle::sweep(qint64 nowMs)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        const Entry& e = it.value();
        // A key is forgotten once it has been quiet for a full maximum block.
        const bool quiet = e.blockedUntil <= nowMs && nowMs - e.lastFailure > std::max(policy_.windowMs, policy_.maxBlockMs);
        const bool windowOver = e.nextBlock == 0 && nowMs - e.windowStart > policy_.windowMs;
        if (quiet || windowOver)
            it = entries_.erase(it);
        else
            ++it;
    }
}

} // namespace corvane::server
