#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>

#include <atomic>
#include <vector>

namespace corvane::server {

// An event dispatcher on epoll: waiting costs the same with ten thousand idle
// sockets as with ten (Qt's own dispatchers hand every socket to poll() on
// every turn of the loop). Install it before QCoreApplication is created:
//   QCoreApplication::setEventDispatcher(new EpollDispatcher);
// Timers are precise to the millisecond whatever their type.
class EpollDispatcher final : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollDispatcher(QObject* parent = nullptr);
    ~EpollDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
        QSocketNotifier* exception = nullptr;
        quint32 mask = 0; // events registered with epoll
    };
    struct Timer {
        qint64 interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        qint64 due = 0; // monotonic ms
        quint64 order = 0; // registration order, for timers due together
    };
    void update(int fd, Watch& w);
    void drainWakeUps();
    int activateTimers();
    qint64 nextTimeout() const;

    int epoll_ = -1;
    int wake_ = -1;
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> interrupted_{false};
    QHash<int, Watch> watches_;
    QHash<int, Timer> timers_;
    quint64 timerOrder_ = 0;
    std::vector<int> ready_;
    std::vector<quint32> readyEvents_;
};

} // namespace corvane::server
