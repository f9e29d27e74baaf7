/*
 * Replaces Qt's event dispatcher with one built on a Linux epoll set, plus an eventfd that lets
 * other threads wake a blocked wait. Socket notifiers are grouped per descriptor in watches_, and
 * update() keeps the epoll interest mask in step with which read, write and exception notifiers
 * exist. Timers live in timers_ with an absolute monotonic due time. nextTimeout() bounds the
 * epoll_wait in processEvents(), and activateTimers() fires the due timers afterwards. Each turn
 * delivers posted events, waits, sends SockAct events to ready notifiers, then fires timers.
 */
#include "EpollDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace corvane::server {

namespace {

// Milliseconds from CLOCK_MONOTONIC, so due times do not move when the wall clock is changed; e.g.
// 12 s and 345678901 ns give 12345 ms.
qint64 monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

} // namespace

EpollDispatcher::EpollDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent)
{
    // Both descriptors are close-on-exec so child processes do not inherit them; the loop cannot
    // run without either, so a failure is fatal.
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0)
        qFatal("epoll or eventfd not available");
    // The eventfd is watched for readability for the dispatcher's whole life; processEvents()
    // recognises it by its descriptor in data.fd and never treats it as a socket.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
}

EpollDispatcher::~EpollDispatcher()
{
    ::close(wake_);
    ::close(epoll_);
}

void EpollDispatcher::update(int fd, Watch& w)
{
    quint32 mask = 0;
    if (w.read)
        mask |= EPOLLIN;
    if (w.write)
        mask |= EPOLLOUT;
    if (w.exception)
        mask |= EPOLLPRI;
    if (mask == w.mask)
        return;
    epoll_event ev{};
    ev.events = mask;
    ev.data.fd = fd;
    if (mask == 0) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, &ev); // fails harmlessly for a closed descriptor
    } else if (w.mask == 0) {
        // If epoll still holds the descriptor, the add is retried as a modify.
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) < 0 && errno == EEXIST)
            epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
    } else {
        // A descriptor closed while watched left the set on its own.
        if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) < 0 && errno == ENOENT)
            epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }
    w.mask = mask;
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    // One Watch per descriptor holds at most one notifier of each type; registering a second
    // notifier of the same type replaces the first.
    const int fd = int(notifier->socket());
    Watch& w = watches_[fd];
    switch (notifier->type()) {
    case QSocketNotifier::Read: w.read = notifier; break;
    case QSocketNotifier::Write: w.write = notifier; break;
    case QSocketNotifier::Exception: w.exception = notifier; break;
    }
    update(fd, w);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    Watch& w = it.value();
    if (w.read == notifier)
        w.read = nullptr;
    if (w.write == notifier)
        w.write = nullptr;
    if (w.exception == notifier)
        w.exception = nullptr;
    update(fd, w);
    // The entry is dropped once no notifier remains, after update() has already taken the
    // descriptor out of epoll.
    if (!w.read && !w.write && !w.exception)
        watches_.erase(it);
}

void EpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object)
{
    // The first run is due one interval from now; ++timerOrder_ gives each registration a rising
    // number that breaks ties between timers due in the same millisecond. Reusing an id replaces
    // its entry.
    timers_.insert(timerId, Timer{interval, timerType, object, monotonicMs() + interval, ++timerOrder_});
}

bool EpollDispatcher::unregisterTimer(int timerId)
{
    return timers_.remove(timerId);
}

bool EpollDispatcher::unregisterTimers(QObject* object)
{
    bool any = false;
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->object == object) {
            it = timers_.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> out;
    for (auto it = timers_.cbegin(); it != timers_.cend(); ++it) {
        if (it->object == object)
            out.append(TimerInfo(it.key(), int(it->interval), it->type));
    }
    return out;
}

int EpollDispatcher::remainingTime(int timerId)
{
    const auto it = timers_.constFind(timerId);
    if (it == timers_.cend())
        return -1;
    // Milliseconds until the next run, clamped to zero for an overdue timer; -1 for an unknown id.
    return int(std::max<qint64>(0, it->due - monotonicMs()));
}

void EpollDispatcher::wakeUp()
{
    // The atomic flag collapses all wake-ups between two loop turns into one eventfd write,
    // whichever threads call it.
    if (!wakePending_.exchange(true)) {
        const quint64 one = 1;
        [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
    }
}

void EpollDispatcher::interrupt()
{
    // Setting the flag before waking makes the next processEvents() skip blocking once, even when
    // asked to wait.
    interrupted_ = true;
    wakeUp();
}

void EpollDispatcher::drainWakeUps()
{
    // Reading an eventfd returns and resets its counter, so one read clears every write since the
    // last drain; being non-blocking, it returns at once when nothing is pending.
    quint64 count = 0;
    [[maybe_unused]] const auto n = ::read(wake_, &count, sizeof count);
}

// Scans every timer for the earliest due time; -1 when there are none, meaning an unbounded wait,
// and 0 when one is already overdue.
qint64 EpollDispatcher::nextTimeout() const
{
    if (timers_.isEmpty())
        return -1;
    qint64 due = std::numeric_limits<qint64>::max();
    for (const Timer& t : timers_)
        due = std::min(due, t.due);
    return std::max<qint64>(0, due - monotonicMs());
}

int EpollDispatcher::activateTimers()
{
    const qint64 now = monotonicMs();
    // In the order they fell due, as with Qt's own dispatchers.
    struct Due {
        qint64 due;
        quint64 order;
        int id;
    };
    std::vector<Due> due;
    for (auto it = timers_.cbegin(); it != timers_.cend(); ++it) {
        if (it->due <= now)
            due.push_back({it->due, it->order, it.key()});
    }
    std::sort(due.begin(), due.end(),
              [](const Due& a, const Due& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; });
    int fired = 0;
    for (const Due& d : due) {
        const int id = d.id;
        const auto it = timers_.find(id);
        if (it == timers_.end())
            continue; // stopped by an earlier timer
        // The next run counts from the due time; a timer that fell behind skips the missed runs.
        it->due = it->interval > 0 && it->due + it->interval > now ? it->due + it->interval : now + it->interval;
        QObject* object = it->object;
        QTimerEvent event(id);
        // sendEvent runs the handler synchronously, and it may stop or add timers; stopped ones
        // are skipped by the lookup above.
        QCoreApplication::sendEvent(object, &event);
        ++fired;
    }
    return fired;
}

// One loop turn. wakePending_ is cleared before draining, so a wakeUp() during the turn writes the
// eventfd again and keeps the next wait from blocking. Returns true if anything was delivered or
// epoll reported any descriptor.
bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    emit awake();
    wakePending_ = false;
    drainWakeUps();
    QCoreApplication::sendPostedEvents();

    // The exchange consumes interrupt(), so it suppresses exactly one wait.
    const bool wait = (flags & QEventLoop::WaitForMoreEvents) && !interrupted_.exchange(false);
    const bool withTimers = !(flags & QEventLoop::X11ExcludeTimers);
    int timeout = 0;
    if (wait && !wakePending_) {
        const qint64 next = withTimers ? nextTimeout() : -1;
        // Without timers the wait is unbounded (-1); otherwise it is capped at one day so it fits
        // in an int. Example: a timer due in 250 ms gives a timeout of 250.
        timeout = next < 0 ? -1 : int(std::min<qint64>(next, 24 * 3600 * 1000));
    }
    // aboutToBlock and awake bracket only a wait that can block; a zero-timeout poll emits
    // neither.
    if (timeout != 0)
        emit aboutToBlock();
    // At most 512 ready descriptors per turn; the rest stay ready in epoll for the next call.
    epoll_event events[512];
    int n = epoll_wait(epoll_, events, 512, timeout);
    if (timeout != 0)
        emit awake();
    // A wait cut short by a signal returns -1 and counts as no events.
    if (n < 0)
        n = 0; // EINTR

    int handled = 0;
    // Descriptors and masks are copied out first, because sending SockAct events can change
    // watches_ while this loop runs.
    ready_.clear();
    readyEvents_.clear();
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == wake_) {
            wakePending_ = false;
            drainWakeUps();
            continue;
        }
        ready_.push_back(events[i].data.fd);
        readyEvents_.push_back(events[i].events);
    }
    if (!(flags & QEventLoop::ExcludeSocketNotifiers)) {
        QEvent activate(QEvent::SockAct);
        for (size_t i = 0; i < ready_.size(); ++i) {
            const int fd = ready_[i];
            const quint32 e = readyEvents_[i];
            // Each notifier is looked up again: an earlier one may have removed it.
            if (e & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                const auto it = watches_.constFind(fd);
                if (it != watches_.cend() && it->read) {
                    QCoreApplication::sendEvent(it->read, &activate);
                    ++handled;
                }
            }
            if (e & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
                const auto it = watches_.constFind(fd);
                if (it != watches_.cend() && it->write) {
                    QCoreApplication::sendEvent(it->write, &activate);
                    ++handled;
                }
            }
            if (e & EPOLLPRI) {
                const auto it = watches_.constFind(fd);
                if (it != watches_.cend() && it->exception) {
                    QCoreApplication::sendEvent(it->exception, &activate);
                    ++handled;
                }
            }
        }
    }
    if (withTimers)
        handled += activateTimers();
    // n includes the eventfd, so a wake-up alone still reports that events were processed.
    return handled > 0 || n > 0;
}

} // namespace corvane::server
