#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace corvane {

class MessageSink;

// What the control-message interpreter needs of its remote party (the Host):
// the role of this side, the other party's device kind, the session to answer
// on, the screen geometry and the few operations the commands start.
class HostContext {
public:
    virtual ~HostContext() = default;

    // The key under which this party is kept (its remote ID, or this
    // computer's own ID on the side being controlled).
    virtual QString peerId() const = 0;

    // True when this computer is the one being controlled in this session
    // (the side that captured its screen and sent the offer); false on the
    // viewer side. Input, screen and session commands are obeyed only on the
    // controlled side, viewer answers only on the viewer side.
    virtual bool controlled() const = 0;

    // The device of the other party's Computer record: "MAC", "PC", "IOS",
    // "ADR", or "" when unknown.
    virtual QString device() const = 0;

    // The session's channels; null while there is no session.
    virtual MessageSink* session() = 0;

    // Captured screen (controlled side) or remote screen (viewer side).
    virtual int screenWidth() const = 0;
    virtual int screenHeight() const = 0;
    virtual void setScreenWidth(int width) = 0;
    virtual void setScreenHeight(int height) = 0;
    // Origin of the captured screen on this desktop and its index in the
    // screen list (controlled side).
    virtual int screenLeft() const = 0;
    virtual int screenTop() const = 0;
    virtual int screenIndex() const = 0;

    // Captures screen `index` of the screen list instead of the current one:
    // sets the screen index, captures the screen, takes over its width,
    // height, left and top, and replaces the video track of the connection.
    // `done` must be called exactly once when that has finished, failed or
    // been abandoned; screen requests wait for it.
    virtual void changeScreen(int index, std::function<void()> done) = 0;

    // Ends the session (Host.closeHost).
    virtual void closeHost() = 0;
    // Stops every track of the screen capture; false with the reason when
    // that failed.
    virtual bool closeGrabVideo(QString* error) = 0;

    // Local files dropped onto the remote view, waiting for the remote folder
    // (viewer side).
    virtual QStringList droppedFiles() const = 0;
};

} // namespace corvane
