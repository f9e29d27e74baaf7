#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

namespace corvane {

class HostContext;

// The interpreter of every control message that arrives on the data channels
// of one session. One per Host; the same class serves both roles: on the
// controlled side it injects input, answers screen requests, switches the
// captured monitor and obeys session commands; on the viewer side it keeps
// the remote screen size, takes the remote clipboard and reacts to the remote
// side closing the session.
//
// A malformed message is dropped at the first field that is missing or not an
// integer where one is read; what the handler did before stays done.
class ParseMessages : public QObject {
    Q_OBJECT
public:
    // File commands that the file transfer handles, in dispatch order.
    enum class FileCommand {
        DeleteFile,    // "0|DFile|" (controlled side)
        ListFiles,     // "0|GListFile|" (controlled side)
        RenameFile,    // "0|RFile|" (controlled side)
        Listing,       // leading "2L" or "7L" (viewer side)
        DeleteFolders, // leading "7R" (controlled side)
        MakeDir,       // "0|MkDir|" (controlled side)
    };

    // Where the interpreter hands over to the rest of the application. An
    // unset hook logs that the feature is not available.
    struct Hooks {
        // Every message, first and as it arrived (file transfer).
        std::function<void(const QByteArray& data, bool binary)> parseFiles;
        // Every text message and every binary message that is UTF-8 (chat).
        std::function<void(const QString& text)> parseChatMessages;
        // The file commands above, with the whole text.
        std::function<void(FileCommand command, const QString& text)> fileCommand;

        // Controlled side: the viewer closed the session; reset the chat of
        // this computer's side before the session ends.
        std::function<void()> resetHostChat;
        // Controlled side: restart this computer through the update service.
        std::function<void()> reboot;
        // Controlled side: update the application without asking.
        std::function<void()> updateApp;

        // Viewer side: the host goes away; reconnect every `seconds` and
        // close the remote view's route.
        std::function<void(int seconds)> hostGone;
        // Viewer side: the host ended the session; close the remote view.
        std::function<void()> closedByHost;
        // Viewer side: upload a dropped local file into the remote folder.
        std::function<void(const QString& path, const QString& folder)> sendFile;

        // This computer's preference "allowonlyviewing" is "1". Unset: read
        // from the local identity record in the settings ("me").
        std::function<bool()> allowOnlyViewing;
        // Runs `then` after `ms` milliseconds. Unset: a single-shot timer.
        std::function<void(int ms, std::function<void()> then)> later;
    };

    explicit ParseMessages(QObject* parent = nullptr);
    ~ParseMessages() override;

    // Set by the Host right after it creates the interpreter. Not owned.
    void setHost(HostContext* host) { host_ = host; }
    HostContext* host() const { return host_; }
    Hooks& hooks() { return hooks_; }

    // One data-channel message: a text message (data is its UTF-8 text) or a
    // binary one. Never fails; returns before any waiting step has finished.
    void parseRTCMessages(const QByteArray& data, bool binary);

    // Screen width over `width`, rounded to two decimals; the current ratio
    // when `width` is not positive.
    double aspectRatio(int width) const;

    double ratio() const { return ratio_; }
    bool buttonHeld() const { return buttonHeld_; }
    bool capsLockParity() const { return capsLockParity_; }

    static const QString kNoDropFolder;

private:
    void parseBinary(const QString& text);
    void parseText(const QString& text);

    // Controlled side.
    void wheel(const QString& text);
    void move(const QString& text);
    void drag(const QString& text);
    void click(const QString& text);
    void key(const QString& text);
    void injectKey(int key, const QString& type);
    void mouseTrap();
    void mouseTrapDrop();
    void screenRequest();
    void answerScreen();
    void changeMonitor(const QString& text);
    void viewerClosed();
    void reboot();
    void update();
    void stopCapture();

    // Viewer side.
    void screenSize(const QString& text);
    void hostGone(const QString& text);
    void closedByHost();
    void monitorChanged();
    void dropFolder(const QString& text);

    void clipboard(const QString& text);
    void fileCommand(FileCommand command, const QString& text);
    bool allowOnlyViewing() const;
    bool controlled() const;
    void send(const QString& message);
    void later(int ms, std::function<void()> then);
    // Reads the reference width of a pointer message and maps (x, y) to the
    // desktop; false when the width field is missing or not an integer.
    bool mapPosition(int x, int y, const QString* widthField, int* outX, int* outY);

    HostContext* host_ = nullptr;
    Hooks hooks_;
    double ratio_ = 1;
    bool buttonHeld_ = false;
    bool capsLockParity_ = false;
    // Monitor changes under way; screen requests wait for them.
    int screenChanges_ = 0;
    int screenRequestsWaiting_ = 0;
};

} // namespace corvane
