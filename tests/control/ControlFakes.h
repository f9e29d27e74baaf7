/*
 * Three recording fakes stand in for the desktop, the session's message sink and the Host, and
 * each appends a short text to one shared QStringList for every call it receives, so a test can
 * compare the whole sequence of effects at once. recordHooks points every hook of a ParseMessages
 * at the same list and runs delayed steps synchronously. Rig wires it all together: it installs a
 * FakeDesktop as the platform desktop, gives the parser the FakeHost and the hooks, and removes
 * the desktop again on destruction. Tests feed messages through text or binary and then read
 * effects.
 */
#pragma once

// Recording stand-ins for the desktop, the session and the Host of the
// control-message interpreter. Every call lands in one event list, in order.

#include "control/HostContext.h"
#include "control/ParseMessages.h"
#include "platform/Desktop.h"
#include "platform/Platform.h"
#include "session/MessageSink.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvane::testing {

class FakeDesktop : public Desktop {
public:
    // The list is borrowed and must outlive the fake; Rig resets the platform desktop in its
    // destructor body, before its own event list is destroyed.
    explicit FakeDesktop(QStringList* events) : events_(events) {}

    // Returned as is by getMouseCoords; tests set other texts, such as "100.5:-0.5" or "left:top",
    // to exercise how the interpreter reads this answer.
    QString mouseCoords = QStringLiteral("10:20");
    // std::nullopt makes getMousePath return an error, which tests use for the case where no
    // folder is found.
    std::optional<QString> mousePath = QStringLiteral("/Users/bob/Drop");
    // Two entries, so only screen indices 0 and 1 exist; the second entry's numbers match the size
    // and left edge that FakeHost::changeScreen sets.
    QStringList screens = {QStringLiteral("A@800:600:0:0"), QStringLiteral("B@1920:1080:800:0")};
    // When true, every input call still records its event but then returns an error.
    bool failInput = false;

    DesktopResult<void> keyboardClick(int key, const QString& type) override
    {
        return record(QStringLiteral("key %1 %2").arg(key).arg(type));
    }
    DesktopResult<void> clickMouse(int x, int y, const QString& type, const QString& button) override
    {
        return record(QStringLiteral("click %1 %2 %3 %4").arg(x).arg(y).arg(type, button));
    }
    DesktopResult<void> moveMouse(int x, int y) override { return record(QStringLiteral("move %1 %2").arg(x).arg(y)); }
    DesktopResult<void> dragMouse(int x, int y) override { return record(QStringLiteral("drag %1 %2").arg(x).arg(y)); }
    DesktopResult<void> wheelMouse(int x, int y, int delta) override
    {
        return record(QStringLiteral("wheel %1 %2 %3").arg(x).arg(y).arg(delta));
    }
    DesktopResult<QString> getMouseCoords() override { return mouseCoords; }
    DesktopResult<QString> getMousePath() override
    {
        if (!mousePath)
            return DesktopError{QStringLiteral("no folder")};
        return *mousePath;
    }
    DesktopResult<QStringList> screenList() override { return screens; }
    DesktopResult<QString> screenSize() override { return QStringLiteral("800:600"); }
    DesktopResult<bool> hasAXIsProcessTrusted() override { return true; }
    DesktopResult<bool> hasScreenAccess() override { return true; }
    DesktopResult<bool> getFinderControl() override { return true; }
    DesktopResult<void> setAXIsProcessTrusted() override { return {}; }
    DesktopResult<void> setScreenAccess() override { return {}; }
    DesktopResult<void> setFullAccessDisk() override { return {}; }
    std::optional<int> getPlatformThemeAutomatic() override { return 0; }
    DesktopResult<QString> clipboardText() override { return clipboard; }
    // Stores the text as well as recording it, so a test can check the clipboard either directly
    // or through the event list.
    DesktopResult<void> setClipboardText(const QString& text) override
    {
        clipboard = text;
        events_->append(QStringLiteral("clip ") + text);
        return {};
    }

    // Holds the last text set; it stays empty until setClipboardText runs.
    QString clipboard;

private:
    // The event is appended before the failure check, so refused input still shows up in the
    // sequence.
    DesktopResult<void> record(const QString& e)
    {
        events_->append(e);
        if (failInput)
            return DesktopError{QStringLiteral("injection refused")};
        return {};
    }
    QStringList* events_;
};

class FakeSink : public MessageSink {
public:
    explicit FakeSink(QStringList* events) : events_(events) {}
    void RTCsendMessage(const QString& text) override { events_->append(QStringLiteral("send ") + text); }
    // Only the byte count is recorded, which keeps binary payloads out of the event texts.
    void RTCSendFile(const QByteArray& bytes) override { events_->append(QStringLiteral("sendfile %1").arg(bytes.size())); }

private:
    QStringList* events_;
};

class FakeHost : public HostContext {
public:
    // The sink shares the same list, so messages sent through the session interleave with desktop
    // and host events in true order.
    explicit FakeHost(QStringList* events) : sink(events), events_(events) {}

    FakeSink sink;
    // When false, session() returns null, as if there were no session.
    bool hasSession = true;
    bool isControlled = true;
    // The device kind reported to the interpreter; key tests set "PC", "ADR", "IOS" or an empty
    // string.
    QString kind = QStringLiteral("MAC");
    int width = 800;
    int height = 600;
    int left = 0;
    int top = 0;
    int index = 0;
    QStringList dropped;
    QString grabError;
    // changeScreen finishes at once unless this is set; then the test calls it.
    bool holdScreenChange = false;
    // Holds the finishing step while holdScreenChange is set; calling it applies the new screen
    // and then runs the interpreter's callback.
    std::function<void()> pendingScreenChange;
    // Runs inside closeHost after the event is recorded, so a test can destroy the parser in the
    // middle of that call.
    std::function<void()> onCloseHost;

    QString peerId() const override { return QStringLiteral("812"); }
    bool controlled() const override { return isControlled; }
    QString device() const override { return kind; }
    MessageSink* session() override { return hasSession ? &sink : nullptr; }
    int screenWidth() const override { return width; }
    int screenHeight() const override { return height; }
    void setScreenWidth(int w) override
    {
        width = w;
        events_->append(QStringLiteral("width %1").arg(w));
    }
    void setScreenHeight(int h) override
    {
        height = h;
        events_->append(QStringLiteral("height %1").arg(h));
    }
    int screenLeft() const override { return left; }
    int screenTop() const override { return top; }
    int screenIndex() const override { return index; }
    // The event is recorded at once, but index, size and left edge change only when finish runs,
    // so anything queued until then still sees the old screen.
    void changeScreen(int i, std::function<void()> done) override
    {
        events_->append(QStringLiteral("changeScreen %1").arg(i));
        // The lambda may run after changeScreen has returned, so this FakeHost must still exist
        // when it does.
        auto finish = [this, i, done] {
            index = i;
            width = 1920;
            height = 1080;
            left = 800;
            done();
        };
        if (holdScreenChange)
            pendingScreenChange = finish;
        else
            finish();
    }
    void closeHost() override
    {
        events_->append(QStringLiteral("closeHost"));
        if (onCloseHost)
            onCloseHost();
    }
    // Writes *error only on failure, that is when grabError is non-empty.
    bool closeGrabVideo(QString* error) override
    {
        events_->append(QStringLiteral("closeGrabVideo"));
        if (grabError.isEmpty())
            return true;
        *error = grabError;
        return false;
    }
    QStringList droppedFiles() const override { return dropped; }

private:
    QStringList* events_;
};

// Gives the names used in event texts; a value outside the six listed cases yields an empty
// string.
inline QString fileCommandName(ParseMessages::FileCommand c)
{
    switch (c) {
    case ParseMessages::FileCommand::DeleteFile: return QStringLiteral("DeleteFile");
    case ParseMessages::FileCommand::ListFiles: return QStringLiteral("ListFiles");
    case ParseMessages::FileCommand::RenameFile: return QStringLiteral("RenameFile");
    case ParseMessages::FileCommand::Listing: return QStringLiteral("Listing");
    case ParseMessages::FileCommand::DeleteFolders: return QStringLiteral("DeleteFolders");
    case ParseMessages::FileCommand::MakeDir: return QStringLiteral("MakeDir");
    }
    return QString();
}

// Sets every hook of `p` to record into `events`; timers run at once.
inline void recordHooks(ParseMessages& p, QStringList* events, bool* viewOnly)
{
    auto& h = p.hooks();
    // Records each message with its kind; the bytes are shown decoded as UTF-8.
    h.parseFiles = [events](const QByteArray& data, bool binary) {
        events->append(QStringLiteral("files %1 ").arg(binary ? "bin" : "text") + QString::fromUtf8(data));
    };
    h.parseChatMessages = [events](const QString& text) { events->append(QStringLiteral("chat ") + text); };
    h.fileCommand = [events](ParseMessages::FileCommand c, const QString& text) {
        events->append(QStringLiteral("file %1 ").arg(fileCommandName(c)) + text);
    };
    h.resetHostChat = [events] { events->append(QStringLiteral("resetChat")); };
    h.reboot = [events] { events->append(QStringLiteral("reboot")); };
    h.updateApp = [events] { events->append(QStringLiteral("update")); };
    h.hostGone = [events](int s) { events->append(QStringLiteral("hostGone %1").arg(s)); };
    h.closedByHost = [events] { events->append(QStringLiteral("closedByHost")); };
    h.sendFile = [events](const QString& path, const QString& folder) {
        events->append(QStringLiteral("sendFile %1 %2").arg(path, folder));
    };
    // Reads the flag at each call, so a test can change viewOnly after the hooks are set.
    h.allowOnlyViewing = [viewOnly] { return *viewOnly; };
    // Records the delay and then runs the step at once, so a delayed sequence finishes inside the
    // call that started it.
    h.later = [events](int ms, std::function<void()> then) {
        events->append(QStringLiteral("wait %1").arg(ms));
        then();
    };
}

// The interpreter, its Host and the desktop, installed as the platform's.
struct Rig {
    // Declared before host, which receives its address when it is constructed.
    QStringList events;
    bool viewOnly = false;
    FakeDesktop* desktop = nullptr;
    FakeHost host{&events};
    // Declared after host, so it is destroyed first and never outlives the Host it points at.
    std::unique_ptr<ParseMessages> parser = std::make_unique<ParseMessages>();

    Rig()
    {
        // The platform takes ownership; desktop keeps a non-owning pointer for tests to adjust.
        auto d = std::make_unique<FakeDesktop>(&events);
        desktop = d.get();
        Platform::instance().desktop = std::move(d);
        parser->setHost(&host);
        recordHooks(*parser, &events, &viewOnly);
    }
    // Removes the fake from the platform singleton so no later test sees a desktop that writes
    // into this Rig's list.
    ~Rig() { Platform::instance().desktop.reset(); }
    // Copying would duplicate pointers into this Rig's own members.
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // The flag tells the interpreter whether the bytes arrived as a binary message; the dispatch
    // table shows which kinds it obeys in each case.
    void text(const QString& t) { parser->parseRTCMessages(t.toUtf8(), false); }
    void binary(const QString& t) { parser->parseRTCMessages(t.toUtf8(), true); }

    // The events without the file and chat hand-over every message gets.
    QStringList effects() const
    {
        QStringList out;
        for (const QString& e : events)
            if (!e.startsWith(QLatin1String("files ")) && !e.startsWith(QLatin1String("chat ")))
                out << e;
        return out;
    }
};

} // namespace corvane::testing
