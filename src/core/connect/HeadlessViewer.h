#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace corvane {

class ConnectController;
class Host;
class VideoReceiver;

// The viewer side of one session without a window: logs in to the
// signalling server, runs the connect flow of the ConnectController (with
// its retry timer), waits for the first decoded picture and ends the session
// as closing a remote view does. For scripts (corvane --connect) and tests.
// Needs the settings store open.
class HeadlessViewer : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString idRemote;
        QString password;
        // "0": password as typed; "1": its digest.
        QString isHashed = QStringLiteral("0");
        // Attempts (first one and retries) before giving up.
        int attempts = 3;
        int retrySeconds = 5;
        int loginTimeoutMs = 20000;
        // From the video's arrival to its first decoded picture.
        int firstFrameTimeoutMs = 20000;
        // Asked for a two-factor code when the target demands one; "" or
        // "0" cancels. Unset: cancelled.
        std::function<QString(const QString& title)> twoFactorCode;
    };

    explicit HeadlessViewer(Options options, QObject* parent = nullptr);
    ~HeadlessViewer() override;

    // Logs in and connects; firstFrame() (a complete picture) or failed()
    // follows.
    void start();
    // From the first decoded picture to the one delivered (firstFrame()).
    static constexpr int kSettleMs = 400;
    // How long finish() waits for the channels to open.
    static constexpr int kChannelOpenTimeoutMs = 5000;

    // Ends the session: tells the account server, sends "0|Exec|CCall|",
    // closes the connection a second later; done() then. Safe to call in
    // any state (without a session it only ends the attempt).
    void finish(std::function<void()> done);

    ConnectController& controller() { return *controller_; }
    Host* host() const;
    VideoReceiver* video() const;
    // Milliseconds from start() to the login answer, the video's arrival,
    // the first decoded picture and the picture delivered (-1 until then).
    qint64 loginMs() const { return loginMs_; }
    qint64 videoMs() const { return videoMs_; }
    qint64 decodedMs() const { return decodedMs_; }
    qint64 firstFrameMs() const { return firstFrameMs_; }

signals:
    void firstFrame();
    // Why the session could not be opened, in the words the window would
    // show; nothing more follows.
    void failed(const QString& reason);
    // The remote computer ended the session that was open.
    void closedByHost();

private:
    void loggedIn();
    void attemptStarted();
    void attemptRefused(const QString& message, bool final);
    void viewReady(const QString& peerId);
    void watchVideo(VideoReceiver* video);
    void fail(const QString& reason);

    Options options_;
    std::unique_ptr<ConnectController> controller_;
    QPointer<Host> host_;
    QPointer<VideoReceiver> video_;
    QElapsedTimer clock_;
    qint64 loginMs_ = -1;
    qint64 videoMs_ = -1;
    qint64 decodedMs_ = -1;
    qint64 firstFrameMs_ = -1;
    int attemptsStarted_ = 0;
    QString lastRefusal_;
    bool done_ = false;
    bool viewing_ = false;
    QPointer<QObject> watchdog_;
};

} // namespace corvane
