/*
 * Interprets every data-channel message of one host. Each message first goes to the file and chat
 * hooks. Binary-channel text is then checked for clipboard and input commands, and text-channel
 * messages for session, screen and file commands; each command is obeyed only on the side the
 * HostContext's role allows. Input becomes desktop events, with viewer coordinates scaled by a
 * ratio kept between messages and shifted to the captured screen's origin. Files, chat, reboot,
 * update, timers and viewer notifications come through the hooks_ callbacks. Because a hook or the
 * host may destroy this object, each call that can do so is followed by a QPointer check.
 */
#include "control/ParseMessages.h"

#include "control/ControlMessage.h"
#include "control/HostContext.h"
#include "keys/KeyCodeMapping.h"
#include "log/Logger.h"
#include "platform/CorvaneRemoteDesktopEvents.h"
#include "session/MessageSink.h"
#include "settings/SettingsService.h"
#include "util/MessageBus.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>

#include <cmath>
#include <limits>

namespace corvane {

using namespace control;

// Shown when the folder under the pointer cannot be found or cannot be sent.
const QString ParseMessages::kNoDropFolder = QStringLiteral("Non trovo il path di destinazione");

namespace {

// Half away from zero, kept inside the int range.
int roundToInt(double v)
{
    v = std::round(v);
    // A NaN fails the >= comparison and so becomes int min. Both clamps keep the cast below from
    // ever receiving a value outside int.
    if (!(v >= double(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();
    if (v > double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(v);
}

bool isOneOf(int code, std::initializer_list<int> codes)
{
    for (int c : codes)
        if (c == code)
            return true;
    return false;
}

std::optional<QString> decodeUtf8(const QByteArray& data)
{
    // Decodes the whole buffer in one stateless pass, and ConvertInitialBom drops a leading
    // byte-order mark. Any invalid byte sequence sets hasError, and the message is then discarded.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void notAvailable(const char* what)
{
    log().debug(QStringLiteral("%1: not handled in this build").arg(QLatin1String(what)));
}

} // namespace

ParseMessages::ParseMessages(QObject* parent)
    : QObject(parent)
{
}

ParseMessages::~ParseMessages() = default;

void ParseMessages::parseRTCMessages(const QByteArray& data, bool binary)
{
    // The hooks may delete this interpreter (for example by ending the session), so every later
    // step checks the guard first.
    QPointer<ParseMessages> self(this);
    if (hooks_.parseFiles)
        hooks_.parseFiles(data, binary);
    if (!self)
        return;

    if (binary) {
        // Binary messages that are not valid UTF-8 are dropped, whereas text messages below are
        // decoded leniently by fromUtf8.
        const std::optional<QString> text = decodeUtf8(data);
        if (!text)
            return;
        if (hooks_.parseChatMessages)
            hooks_.parseChatMessages(*text);
        if (self)
            parseBinary(*text);
        return;
    }
    const QString text = QString::fromUtf8(data);
    log().debug(QStringLiteral("received : ") + text);
    if (hooks_.parseChatMessages)
        hooks_.parseChatMessages(text);
    if (self)
        parseText(text);
}

void ParseMessages::parseBinary(const QString& text)
{
    // Clipboard text is accepted before the host check and on either side.
    if (text.startsWith(channel::kClipboard)) {
        clipboard(text);
        return;
    }
    if (!host_)
        return;
    const bool input = text.startsWith(marker::kMouseTrap) || text.startsWith(marker::kMouse)
        || text.startsWith(marker::kKey) || text.startsWith(marker::kShowDesktop)
        || text.startsWith(marker::kTaskView);
    if (input) {
        // Input is obeyed only by the side being controlled, and not at all
        // while this computer allows only viewing.
        if (!controlled() || allowOnlyViewing())
            return;
        // Wheel, Move and Drag are tested before the generic "3|Mouse|" they all start with, so
        // anything else under that prefix is a click.
        if (text.startsWith(marker::kMouseTrap))
            mouseTrap();
        else if (text.startsWith(marker::kMouseWheel))
            wheel(text);
        else if (text.startsWith(marker::kMouseMove))
            move(text);
        else if (text.startsWith(marker::kMouseDrag))
            drag(text);
        else if (text.startsWith(marker::kMouse))
            click(text);
        else if (text.startsWith(marker::kKey))
            key(text);
        else if (text.startsWith(marker::kShowDesktop))
            injectKey(103, kPress);
        else
            injectKey(101, kPress);
        return;
    }
    // "6CUSTOM" (an image from another kind of host) is accepted and not used.
}

void ParseMessages::parseText(const QString& text)
{
    // Without a host nothing is done, since every command below needs the role or the session.
    if (!host_)
        return;
    // Markers are searched anywhere in the text. Each branch returns even when the role does not
    // match, so a message starts at most one command; only the close and drop-path branches below
    // fall through.
    if (text.contains(marker::kReqScreen)) {
        if (controlled())
            screenRequest();
        return;
    }
    if (text.contains(marker::kInfoScreen)) {
        if (!controlled())
            screenSize(text);
        return;
    }
    if (text.contains(marker::kCloseTU) || text.contains(marker::kCloseTR) || text.contains(marker::kCloseIS)) {
        if (!controlled())
            hostGone(text);
        return;
    }
    if (text.contains(marker::kExecCall)) {
        if (controlled())
            viewerClosed();
        return;
    }
    if (text.contains(marker::kExecReboot)) {
        if (controlled())
            reboot();
        return;
    }
    if (text.contains(marker::kExecAutoUpdate)) {
        if (controlled())
            update();
        return;
    }
    if (text.contains(marker::kFreeze)) {
        if (controlled())
            stopCapture();
        return;
    }
    // A close from the host does not return: after the hook, the text is still checked against the
    // markers below, unless the interpreter was destroyed.
    if (text.startsWith(marker::kClose) && !controlled()) {
        QPointer<ParseMessages> self(this);
        closedByHost();
        if (!self)
            return;
    }
    if (text.startsWith(marker::kReconnect))
        return;
    if (text.contains(marker::kMonitorChanged)) {
        if (!controlled())
            monitorChanged();
        return;
    }
    if (text.contains(marker::kChangeMonitor)) {
        if (controlled())
            changeMonitor(text);
        return;
    }
    if (text.contains(marker::kDeleteFile)) {
        fileCommand(FileCommand::DeleteFile, text);
        return;
    }
    // A drop path on the viewer side also falls through after its handler. On the controlled side
    // the text simply goes on to the file checks.
    if (text.contains(marker::kDropPath) && !controlled()) {
        QPointer<ParseMessages> self(this);
        dropFolder(text);
        if (!self)
            return;
    }
    // Listings and folder deletions are recognised by their leading text, the other file commands
    // anywhere in the message.
    if (text.contains(marker::kListFiles))
        fileCommand(FileCommand::ListFiles, text);
    else if (text.contains(marker::kRenameFile))
        fileCommand(FileCommand::RenameFile, text);
    else if (text.startsWith(marker::kListing2) || text.startsWith(marker::kListing7))
        fileCommand(FileCommand::Listing, text);
    else if (text.startsWith(marker::kDeleteFolders))
        fileCommand(FileCommand::DeleteFolders, text);
    else if (text.contains(marker::kMakeDir))
        fileCommand(FileCommand::MakeDir, text);
}

// ---- pointer and keyboard (controlled side) ----

double ParseMessages::aspectRatio(int width) const
{
    // Without a usable width or a host, the previous ratio_ is kept.
    if (width <= 0 || !host_)
        return ratio_;
    const double r = double(host_->screenWidth()) / double(width);
    // The ratio is rounded to two decimals through text: 1920 / 1366 = 1.4055… gives "1.41", so
    // 1.41.
    return QString::number(r, 'f', 2).toDouble();
}

// Example: screen width 1920 and sent width 960 give ratio 2, so x = 100 on a screen whose left
// edge is 1920 becomes 1920 + 200 = 2120.
bool ParseMessages::mapPosition(int x, int y, const QString* widthField, int* outX, int* outY)
{
    // A missing width field (a message too short) rejects the event, while a present but empty one
    // keeps the current ratio.
    if (!widthField)
        return false;
    if (!widthField->isEmpty()) {
        const std::optional<int> width = parseInt(*widthField);
        if (!width)
            return false;
        // A width of 0 or below names no coordinate space: keep the ratio.
        if (*width > 0)
            ratio_ = aspectRatio(*width);
    }
    *outX = roundToInt(double(host_->screenLeft()) + std::round(double(x) * ratio_));
    *outY = roundToInt(double(host_->screenTop()) + std::round(double(y) * ratio_));
    return true;
}

void ParseMessages::wheel(const QString& text)
{
    const Fields f(text);
    // Fields 3, 4 and 5 are x, y and the amount. Any of them missing or not an integer drops the
    // wheel event.
    const auto x = f.integer(3);
    if (!x)
        return;
    const auto y = f.integer(4);
    if (!y)
        return;
    const auto amount = f.integer(5);
    if (!amount)
        return;
    // The amount is divided by 200 and rounded: 1200 gives 6, 100 gives 1 (0.5 rounds away from
    // zero), 99 gives 0.
    CorvaneRemoteDesktopEvents::wheelMouse(*x, *y, roundToInt(double(*amount) / 200.0));
}

void ParseMessages::move(const QString& text)
{
    const Fields f(text);
    const auto xText = f.text(3);
    // An x of literally "null" is ignored without any log.
    if (!xText || *xText == QLatin1String("null"))
        return;
    const auto x = parseInt(*xText);
    if (!x)
        return;
    const auto y = f.integer(4);
    if (!y)
        return;
    const auto width = f.text(5);
    int mx = 0;
    int my = 0;
    if (!mapPosition(*x, *y, width ? &*width : nullptr, &mx, &my))
        return;
    // While a click has left a button down, moves are injected as drags.
    if (buttonHeld_)
        CorvaneRemoteDesktopEvents::dragMouse(mx, my);
    else
        CorvaneRemoteDesktopEvents::moveMouse(mx, my);
}

void ParseMessages::drag(const QString& text)
{
    const Fields f(text);
    const auto x = f.integer(3);
    if (!x)
        return;
    const auto y = f.integer(4);
    if (!y)
        return;
    const auto width = f.text(5);
    int mx = 0;
    int my = 0;
    if (!mapPosition(*x, *y, width ? &*width : nullptr, &mx, &my))
        return;
    CorvaneRemoteDesktopEvents::dragMouse(mx, my);
}

void ParseMessages::click(const QString& text)
{
    const Fields f(text);
    const auto xText = f.text(3);
    if (!xText || *xText == QLatin1String("null"))
        return;
    // Field 2 always exists here, because the text starts with "3|Mouse|" and so splits into at
    // least three fields.
    const QString type = *f.text(2);
    const auto x = parseInt(*xText);
    if (!x)
        return;
    const auto y = f.integer(4);
    if (!y)
        return;
    const auto button = f.text(5);
    if (!button)
        return;
    const auto width = f.text(6);
    int mx = 0;
    int my = 0;
    if (!mapPosition(*x, *y, width ? &*width : nullptr, &mx, &my))
        return;
    CorvaneRemoteDesktopEvents::clickMouse(mx, my, type, *button);
    // Only the Down and Up types change the held state.
    if (type == kDown)
        buttonHeld_ = true;
    else if (type == kUp)
        buttonHeld_ = false;
}

// Field 2 is the type, 3 the code and 4 the name. How they become a key depends on the other
// party's device kind; an unknown device injects nothing.
void ParseMessages::key(const QString& text)
{
    const Fields f(text);
    const auto type = f.text(2);
    if (!type)
        return;
    const auto code = f.integer(3);
    if (!code)
        return;
    const auto nameField = f.text(4);
    if (!nameField)
        return;
    QString name = *nameField;
    const QString device = host_->device();

    if (device == device::kMac) {
        int key = -1;
        // For a Mac, a press takes its key from field 5. A type other than Press, Down or Up
        // injects -1.
        if (*type == kPress) {
            const auto k = f.integer(5);
            if (!k)
                return;
            key = *k;
        } else if (*type == kDown || *type == kUp) {
            key = *code;
        }
        injectKey(key, *type);
    } else if (device == device::kIos || device == device::kAndroid) {
        int key = -1;
        if (*type == kPress) {
            // For a mobile party, a press with an empty or "0" name takes its key from field 5;
            // otherwise the name is mapped.
            if (name.isEmpty() || name == QLatin1String("0")) {
                const auto k = f.integer(5);
                if (!k)
                    return;
                key = *k;
            } else {
                key = KeyCodeMapping::getKeyCodeOf(name);
            }
        } else if (*type == kDown || *type == kUp) {
            key = *code;
            // An empty name, or code 8 or 36, makes the code's character (lower-cased) the name to
            // map. A code with no character drops the message.
            if (name.isEmpty() || *code == 8 || *code == 36) {
                const auto ascii = KeyCodeMapping::getStringOfAscii(*code);
                if (!ascii)
                    return;
                key = KeyCodeMapping::getKeyCodeOf(ascii->toLower());
            }
        }
        injectKey(key, *type);
    } else if (device == device::kPc) {
        // An empty name, or one of the listed codes, replaces the name with the code's character.
        // The lower-cased name is then mapped to a key.
        if (name.isEmpty() || isOneOf(*code, {8, 9, 13, 18, 27, 90, 160, 161, 163, 164, 219})) {
            const auto ascii = KeyCodeMapping::getStringOfAscii(*code);
            if (!ascii)
                return;
            name = *ascii;
        }
        const int key = KeyCodeMapping::getKeyCodeOf(name.toLower());
        // A PC viewer sends Caps Lock as press and release on every toggle;
        // this side toggles on a press, so every other release is swallowed.
        if (key == 57 && *type == kUp) {
            // The parity flips on every release and a release is injected only when it ends up
            // false, so of two successive releases one is injected and one swallowed.
            capsLockParity_ = !capsLockParity_;
            if (capsLockParity_)
                return;
        }
        injectKey(key, *type);
    }
}

void ParseMessages::injectKey(int key, const QString& type)
{
    // A failed injection is only logged.
    const DesktopResult<void> r = CorvaneRemoteDesktopEvents::keyboardClick(key, type);
    if (!r)
        log().debug(QStringLiteral("Failed to get keyboardClick: '%1'.").arg(r.error()));
}

void ParseMessages::mouseTrap()
{
    const DesktopResult<QString> coords = CorvaneRemoteDesktopEvents::getMouseCoords();
    if (!coords) {
        log().error(QStringLiteral("getMouseCoords failed"), coords.error());
        return;
    }
    // The coordinates arrive as "x:y" text. Fewer than two parts, non-numbers or infinities drop
    // the request.
    const QStringList parts = coords.value().split(QLatin1Char(':'));
    if (parts.size() < 2)
        return;
    bool okX = false;
    bool okY = false;
    const double rx = parts.at(0).toDouble(&okX);
    const double ry = parts.at(1).toDouble(&okY);
    if (!okX || !okY || !std::isfinite(rx) || !std::isfinite(ry))
        return;
    const int x = roundToInt(rx);
    const int y = roundToInt(ry);
    // Click at the pointer so the folder under it comes to the front, then ask
    // which folder that is.
    CorvaneRemoteDesktopEvents::clickMouse(x, y, kDown, kLeft);
    // Both steps run through later, which does nothing after destruction: the release comes 200 ms
    // after the press, and the folder is asked 400 ms after that.
    later(200, [this, x, y] {
        CorvaneRemoteDesktopEvents::clickMouse(x, y, kUp, kLeft);
        later(400, [this] { mouseTrapDrop(); });
    });
}

void ParseMessages::mouseTrapDrop()
{
    const std::optional<QString> path = CorvaneRemoteDesktopEvents::getMousePath();
    if (!path) {
        showMessage(kNoDropFolder, 1, 5);
        return;
    }
    QString folder = *path;
    if (folder.isEmpty()) {
        const QString docs = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        // An empty path means the Desktop next to Documents: "/home/u/Documents" gives
        // "/home/u/Desktop/".
        folder = QFileInfo(docs).absolutePath() + QStringLiteral("/Desktop/");
    }
    // A field cannot hold the separator: the viewer would upload elsewhere.
    if (folder.contains(kSeparator)) {
        log().warning(QStringLiteral("drop folder not sent, its path contains \"|\": ") + folder);
        showMessage(kNoDropFolder, 1, 5);
        return;
    }
    send(control::dropPath(folder));
}

// ---- session commands (controlled side) ----

void ParseMessages::screenRequest()
{
    // Hold the answer while the captured screen changes, so that it gives the
    // size of the new screen.
    if (screenChanges_ > 0) {
        // Each held request is counted so it gets its own answer once the change ends.
        ++screenRequestsWaiting_;
        return;
    }
    answerScreen();
}

void ParseMessages::answerScreen()
{
    if (!host_->session())
        return;
    // The session is checked again before the second send, because the first send may end it.
    host_->session()->RTCsendMessage(control::infoScreen(host_->screenWidth(), host_->screenHeight(), host_->screenIndex()));
    if (host_->session())
        host_->session()->RTCsendMessage(control::gui());
}

void ParseMessages::changeMonitor(const QString& text)
{
    const Fields f(text);
    const auto index = f.integer(2);
    if (!index)
        return;
    if (!host_->session())
        return;
    // An index outside the screen list would change nothing but the answers.
    if (*index < 0)
        return;
    // The screen list is read on each request. A failing list or an index at or past its size does
    // nothing, so no monitorChanged is sent either.
    const DesktopResult<QStringList> screens = CorvaneRemoteDesktopEvents::screenList();
    if (!screens || *index >= screens.value().size())
        return;
    // The viewer is told before the change starts, and screenChanges_ is raised before
    // changeScreen so that requests arriving meanwhile are held.
    send(control::monitorChanged());
    ++screenChanges_;
    QPointer<ParseMessages> self(this);
    HostContext* host = host_;
    // done may run after this object is gone, hence the QPointer. The > 0 check keeps an extra
    // call from driving the count negative. At zero every held request is answered (two held give
    // two answers), stopping early if an answer destroys this.
    host->changeScreen(*index, [self] {
        if (!self)
            return;
        if (self->screenChanges_ > 0 && --self->screenChanges_ == 0) {
            const int waiting = std::exchange(self->screenRequestsWaiting_, 0);
            for (int i = 0; i < waiting && self; ++i)
                self->answerScreen();
        }
    });
}

void ParseMessages::viewerClosed()
{
    // The host is copied before the hook runs, because the hook may destroy this interpreter.
    HostContext* host = host_;
    QPointer<ParseMessages> self(this);
    if (hooks_.resetHostChat)
        hooks_.resetHostChat();
    // closeHost may end this interpreter: nothing of it is used afterwards.
    if (self)
        host->closeHost();
}

void ParseMessages::reboot()
{
    // Reboot and update are refused in view-only mode and when their hook is absent; either
    // refusal is only logged.
    if (allowOnlyViewing()) {
        log().info(QStringLiteral("reboot request ignored: this computer allows only viewing"));
        return;
    }
    if (!hooks_.reboot) {
        log().warning(QStringLiteral("reboot request ignored: the update service is not available"));
        return;
    }
    hooks_.reboot();
}

void ParseMessages::update()
{
    if (allowOnlyViewing()) {
        log().info(QStringLiteral("update request ignored: this computer allows only viewing"));
        return;
    }
    if (!hooks_.updateApp) {
        log().warning(QStringLiteral("update request ignored: the update service is not available"));
        return;
    }
    hooks_.updateApp();
}

void ParseMessages::stopCapture()
{
    QString error;
    // A failure is logged and the session stays up.
    if (!host_->closeGrabVideo(&error))
        log().error(QStringLiteral("closeGrabVideo"), error);
}

// ---- viewer side ----

void ParseMessages::screenSize(const QString& text)
{
    const Fields f(text);
    // The width is set even when the height then turns out missing or invalid.
    const auto width = f.integer(3);
    if (!width)
        return;
    host_->setScreenWidth(*width);
    const auto height = f.integer(4);
    if (!height)
        return;
    host_->setScreenHeight(*height);
}

void ParseMessages::hostGone(const QString& text)
{
    // "CCloseTU" passes 10 seconds to the hook, the other two kinds pass 6.
    const int seconds = text.contains(QLatin1String("CCloseTU")) ? 10 : 6;
    if (!hooks_.hostGone) {
        notAvailable("host gone");
        return;
    }
    hooks_.hostGone(seconds);
}

void ParseMessages::closedByHost()
{
    if (!hooks_.closedByHost) {
        notAvailable("session closed by the host");
        return;
    }
    hooks_.closedByHost();
}

void ParseMessages::monitorChanged()
{
    if (!host_->session())
        return;
    host_->session()->RTCsendMessage(control::reqScreen());
}

void ParseMessages::dropFolder(const QString& text)
{
    const Fields f(text);
    const auto folder = f.text(2);
    if (!folder)
        return;
    const QStringList files = host_->droppedFiles();
    QPointer<ParseMessages> self(this);
    for (const QString& file : files) {
        log().debug(QStringLiteral("Drop File: ") + file);
        // The hook is checked for each file, so without it the loop stops at the first file. An
        // empty drop list does nothing.
        if (!hooks_.sendFile) {
            notAvailable("file upload");
            return;
        }
        hooks_.sendFile(file, *folder);
        // sendFile may destroy this interpreter; the remaining files are then not sent.
        if (!self)
            return;
    }
}

// ---- either side ----

void ParseMessages::clipboard(const QString& text)
{
    // The first character is the channel digit "4". The rest, "|" included, becomes the clipboard
    // text.
    const DesktopResult<void> r = CorvaneRemoteDesktopEvents::setClipboardText(text.mid(1));
    if (!r)
        log().error(QStringLiteral("clipboard not set"), r.error());
}

void ParseMessages::fileCommand(FileCommand command, const QString& text)
{
    // Listings answer this side's requests; everything else asks this
    // computer to read or change its files.
    const bool forViewer = command == FileCommand::Listing;
    // A listing arriving on the controlled side, or a file request arriving on the viewer side, is
    // dropped.
    if (forViewer == controlled())
        return;
    if (!hooks_.fileCommand) {
        notAvailable("file command");
        return;
    }
    hooks_.fileCommand(command, text);
}

bool ParseMessages::allowOnlyViewing() const
{
    // The hook overrides the setting. Otherwise "allowonlyviewing" of the "me" object must be "1",
    // and a store that is not open counts as false.
    if (hooks_.allowOnlyViewing)
        return hooks_.allowOnlyViewing();
    SettingsService& settings = SettingsService::instance();
    if (!settings.isOpen())
        return false;
    return settings.get(QStringLiteral("me")).toObject().value(QStringLiteral("allowonlyviewing")).toString()
        == QLatin1String("1");
}

bool ParseMessages::controlled() const
{
    // Without a host the side counts as not controlled.
    return host_ && host_->controlled();
}

void ParseMessages::send(const QString& message)
{
    // Without a session the message is dropped silently.
    if (MessageSink* session = host_->session())
        session->RTCsendMessage(message);
}

void ParseMessages::later(int ms, std::function<void()> then)
{
    // The hook's callback is wrapped in a QPointer check so it does nothing after destruction.
    // Without the hook, singleShot uses this as its context, and Qt cancels the call if this is
    // destroyed.
    if (hooks_.later) {
        QPointer<ParseMessages> self(this);
        hooks_.later(ms, [self, then = std::move(then)] {
            if (self)
                then();
        });
        return;
    }
    QTimer::singleShot(ms, this, std::move(then));
}

} // namespace corvane
