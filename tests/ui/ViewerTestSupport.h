/*
 * Fakes that replace the network and the real window, so the viewer's session controller can be
 * tested without either. RecordingHost supplies a fixed computer description and screen size and
 * hands out a RecordingSession, whose sent list collects every message text; take() drains it.
 * NullHostServices answers every query with nothing and only counts unregistrations.
 * RecordingWindow keeps its state in plain fields and logs each call as a short string, so a test
 * can compare the calls as text.
 */
#pragma once

// Stand-ins for the viewer side of a session: a Host whose session records
// every control message, and a main window that records what the session
// logic asks of it.

#include "controllers/AppWindow.h"
#include "net/OrderedJson.h"
#include "session/Host.h"
#include "session/Session.h"

#include <QJsonArray>
#include <QStringList>

namespace corvane::test {

// A session that keeps the messages instead of sending them.
class RecordingSession : public Session {
public:
    using Session::Session;
    QStringList sent;
    // Messages are stored in sent instead of being transmitted.
    void RTCsendMessage(const QString& text) override { sent << text; }
    // Returns the messages so far and empties the list, so each check sees only what happened
    // since the previous take.
    QStringList take()
    {
        QStringList out = sent;
        sent.clear();
        return out;
    }
};

// Host services without a network; hosts are not kept.
class NullHostServices : public HostServices {
public:
    QJsonArray iceServers() const override { return {}; }
    void sendMessage(const OrderedJson&) override {}
    void registerHost(Host*) override {}
    // Counts the calls and remembers the last host, so a test can check when, and for which host,
    // unregistration happened.
    void unregisterHost(Host* host) override { ++unregistered; last = host; }
    bool isHost() const override { return false; }
    // Calls done at once with no result, so a lookup never waits on anything.
    void whois(const QString&, std::function<void(std::optional<QJsonObject>)> done) override { done(std::nullopt); }
    std::optional<QStringList> screenList() override { return std::nullopt; }
    int unregistered = 0;
    Host* last = nullptr;
};

// The remote party of a view, with a recording session (none while
// hasSession is false).
class RecordingHost : public Host {
public:
    RecordingHost(HostServices& services, const QString& id, const QString& device, int w = 1920, int h = 1080)
        : Host(services, id)
    {
        computerconnected.device = device;
        computerconnected.idRemote = id;
        computerconnected.computerName = QStringLiteral("box-") + id;
        computerconnected.numMonitor = QStringLiteral("1");
        setScreenWidth(w);
        setScreenHeight(h);
        // The recording session is created at once and kept even while hasSession is false.
        recorder = new RecordingSession(this);
    }
    // With hasSession false the host reports no session, which is how tests make a controller run
    // without one.
    Session* session() override { return hasSession ? recorder : nullptr; }
    RecordingSession* recorder;
    bool hasSession = true;
};

// The main window as a list of calls.
class RecordingWindow : public AppWindow {
public:
    QStringList calls;
    QString route = QStringLiteral("/connect");
    int page = 0;
    bool fullScreen = false;
    bool resizableOn = false;
    bool prevent = false;
    QSize size{800, 600};
    double aspect = 0;
    QList<std::function<void()>> dismissers;

    // Booleans are logged as numbers, e.g. "resizable 1".
    void setResizable(bool r) override { resizableOn = r; calls << QStringLiteral("resizable %1").arg(r); }
    bool resizable() const override { return resizableOn; }
    void setPreventClose(bool on) override { prevent = on; calls << QStringLiteral("preventClose %1").arg(on); }
    bool preventClose() const override { return prevent; }
    void moveToTopLeft() override { calls << QStringLiteral("topLeft"); }
    // Runs done at once, so anything chained after the resize happens synchronously; an animated
    // resize adds " animated" to the entry.
    void resizeTo(QSize s, bool animated, std::function<void()> done) override
    {
        size = s;
        calls << QStringLiteral("resize %1x%2%3").arg(s.width()).arg(s.height()).arg(animated ? " animated" : "");
        if (done)
            done();
    }
    void setAspectRatio(double r) override
    {
        aspect = r;
        // Logged with three decimals: 1280 / 950 appears as "aspect 1.347" and 0 as "aspect
        // 0.000".
        calls << QStringLiteral("aspect %1").arg(r, 0, 'f', 3);
    }
    void center() override { calls << QStringLiteral("center"); }
    void setFullScreen(bool on) override { fullScreen = on; calls << QStringLiteral("fullScreen %1").arg(on); }
    bool isFullScreen() const override { return fullScreen; }
    QString currentRoute() const override { return route; }
    void replaceRoute(const QString& r) override { route = r; calls << QStringLiteral("route ") + r; }
    int shownPage() const override { return page; }
    void showPage(int p, int ms) override
    {
        page = p;
        calls << QStringLiteral("page %1 %2").arg(p).arg(ms);
    }
    // The dismissal callback is kept in dismissers so that a test can call it in place of the
    // dialog's button.
    void showCloseDialog(std::function<void()> dismissed) override
    {
        calls << QStringLiteral("closeDialog");
        dismissers << std::move(dismissed);
    }
    void closeAndExit() override { calls << QStringLiteral("closeAndExit"); }
};

} // namespace corvane::test
