// The epoll event dispatcher of corvane-server, installed as this test's
// main-thread dispatcher: timers, socket notifiers (also removed while a turn
// of the loop is dispatching), posted events and wake-ups from other threads.
#include "EpollDispatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

using corvane::server::EpollDispatcher;

class TstServerDispatcher : public QObject {
    Q_OBJECT

private slots:
    void isInstalled();
    void timers();
    void timerStoppedByAnother();
    void notifiers();
    void notifierRemovedDuringDispatch();
    void postedEventsAndDeleteLater();
    void wakeUpFromAnotherThread();
    void tcpRoundTrip();
};

void TstServerDispatcher::isInstalled()
{
    QVERIFY(qobject_cast<EpollDispatcher*>(QAbstractEventDispatcher::instance()));
}

void TstServerDispatcher::timers()
{
    int single = 0, repeats = 0, zero = 0;
    QTimer::singleShot(30, [&] { ++single; });
    QTimer repeating;
    QObject::connect(&repeating, &QTimer::timeout, [&] { ++repeats; });
    repeating.start(20);
    QTimer idle;
    idle.setInterval(0);
    QObject::connect(&idle, &QTimer::timeout, [&] {
        if (++zero == 5)
            idle.stop();
    });
    idle.start();
    QElapsedTimer t;
    t.start();
    QTest::qWait(210);
    repeating.stop();
    const qint64 elapsed = t.elapsed();
    QCOMPARE(single, 1);
    QCOMPARE(zero, 5);
    // Repeats, and never more often than its interval allows.
    QVERIFY2(repeats >= 2 && repeats <= elapsed / 20 + 1, qPrintable(QString::number(repeats)));
    // A stopped timer does not fire; remaining time is known.
    const int before = repeats;
    QTest::qWait(60);
    QCOMPARE(repeats, before);
    QTimer later;
    later.start(500);
    QVERIFY(later.remainingTime() > 400 && later.remainingTime() <= 500);
    // Waiting with only a far timer does not spin: a blocking wait ends by its deadline.
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    t.restart();
    loop.exec();
    QVERIFY(t.elapsed() >= 49 && t.elapsed() < 500);
}

void TstServerDispatcher::timerStoppedByAnother()
{
    // Two timers due in the same turn fire in the order they were started; the
    // first stops (and deletes) the second.
    auto* second = new QTimer;
    int fired = 0;
    QObject::connect(second, &QTimer::timeout, [&] { ++fired; });
    QTimer first;
    first.setSingleShot(true);
    QObject::connect(&first, &QTimer::timeout, [&] { delete second; second = nullptr; });
    first.start(20);
    second->start(20);
    QTest::qWait(100);
    QCOMPARE(fired, 0);
    QVERIFY(!second);
}

void TstServerDispatcher::notifiers()
{
    int fds[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    int reads = 0, writes = 0;
    QSocketNotifier readable(fds[0], QSocketNotifier::Read);
    QSocketNotifier writable(fds[0], QSocketNotifier::Write);
    QObject::connect(&readable, &QSocketNotifier::activated, [&] {
        char buf[16];
        while (::read(fds[0], buf, sizeof buf) > 0)
            ++reads;
    });
    QObject::connect(&writable, &QSocketNotifier::activated, [&] {
        ++writes;
        writable.setEnabled(false); // writable all the time: once is enough
    });
    QTest::qWait(50);
    QCOMPARE(writes, 1);
    QCOMPARE(reads, 0);
    QCOMPARE(::write(fds[1], "x", 1), 1);
    QTRY_COMPARE(reads, 1);
    // Disabled: no activation; enabled again: the pending data is reported.
    readable.setEnabled(false);
    QCOMPARE(::write(fds[1], "y", 1), 1);
    QTest::qWait(50);
    QCOMPARE(reads, 1);
    readable.setEnabled(true);
    QTRY_COMPARE(reads, 2);
    // The peer closing counts as readable.
    bool hangup = false;
    QObject::connect(&readable, &QSocketNotifier::activated, [&] { hangup = true; });
    ::close(fds[1]);
    QTRY_VERIFY(hangup);
    readable.setEnabled(false);
    ::close(fds[0]);
}

void TstServerDispatcher::notifierRemovedDuringDispatch()
{
    // Both descriptors are readable in the same turn; the first handler deletes
    // the other notifier, whose descriptor number is then reused at once.
    int a[2], b[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, a), 0);
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, b), 0);
    auto* na = new QSocketNotifier(a[0], QSocketNotifier::Read);
    auto* nb = new QSocketNotifier(b[0], QSocketNotifier::Read);
    int calls = 0;
    int replacementFd = -1;
    auto killOther = [&](QSocketNotifier*& other, int otherFd) {
        ++calls;
        delete other;
        other = nullptr;
        ::close(otherFd);
        int r[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, r) == 0);
        replacementFd = r[0]; // most likely otherFd again
        ::close(r[1]);
    };
    QObject::connect(na, &QSocketNotifier::activated, [&] { if (nb) killOther(nb, b[0]); });
    QObject::connect(nb, &QSocketNotifier::activated, [&] { if (na) killOther(na, a[0]); });
    QCOMPARE(::write(a[1], "1", 1), 1);
    QCOMPARE(::write(b[1], "1", 1), 1);
    QTest::qWait(50);
    QCOMPARE(calls, 1);
    delete na;
    delete nb;
    ::close(a[1]);
    ::close(b[1]);
    if (replacementFd >= 0)
        ::close(replacementFd);
}

void TstServerDispatcher::postedEventsAndDeleteLater()
{
    bool ran = false;
    QMetaObject::invokeMethod(this, [&] { ran = true; }, Qt::QueuedConnection);
    auto* doomed = new QObject;
    bool destroyed = false;
    QObject::connect(doomed, &QObject::destroyed, [&] { destroyed = true; });
    doomed->deleteLater();
    QTRY_VERIFY(ran);
    QTRY_VERIFY(destroyed);
    // A queued call posted from a queued call runs without waiting for anything else.
    int chain = 0;
    std::function<void()> step = [&] {
        if (++chain < 100)
            QMetaObject::invokeMethod(this, step, Qt::QueuedConnection);
    };
    QElapsedTimer t;
    t.start();
    QMetaObject::invokeMethod(this, step, Qt::QueuedConnection);
    QTRY_COMPARE(chain, 100);
    QVERIFY(t.elapsed() < 1000);
}

void TstServerDispatcher::wakeUpFromAnotherThread()
{
    // The main loop blocks with no timer; a call queued from a thread wakes it.
    QEventLoop loop;
    QElapsedTimer t;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QThread::msleep(50);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    }));
    t.start();
    thread->start();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] { loop.exit(1); });
    guard.start(5000);
    QCOMPARE(loop.exec(), 0);
    QVERIFY(t.elapsed() < 1000);
    thread->wait();
}

void TstServerDispatcher::tcpRoundTrip()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket* peer = server.nextPendingConnection();
    QObject::connect(peer, &QTcpSocket::readyRead, [peer] { peer->write(peer->readAll()); });
    QByteArray echoed;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { echoed += client.readAll(); });
    const QByteArray data(300'000, 'e');
    client.write(data);
    QTRY_COMPARE(echoed.size(), data.size());
    QCOMPARE(echoed, data);
}

int main(int argc, char* argv[])
{
    QCoreApplication::setEventDispatcher(new EpollDispatcher);
    QCoreApplication app(argc, argv);
    TstServerDispatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_server_dispatcher.moc"
