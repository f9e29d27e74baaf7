#pragma once

// The text format of control messages and the builders of every message the
// two sides exchange (apart from the file and chat messages, which have their
// own builders). Both the viewer and the host use it.
//
// A message starts with its channel digit. Fielded messages (channels "0" and
// "3") separate fields by "|" without escaping and end with "|", so a split
// yields one more, empty, field; "0|Req|Screen" is the one message without the
// trailing separator.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace corvane::control {

inline constexpr QChar kSeparator = QLatin1Char('|');

// Channel digits.
namespace channel {
inline constexpr QChar kCommand = QLatin1Char('0');
inline constexpr QChar kFileFrame = QLatin1Char('1');
inline constexpr QChar kListing = QLatin1Char('2');
inline constexpr QChar kInput = QLatin1Char('3');
inline constexpr QChar kClipboard = QLatin1Char('4');
inline constexpr QChar kChat = QLatin1Char('5');
inline constexpr QChar kCustomImage = QLatin1Char('6');
inline constexpr QChar kDirectory = QLatin1Char('7');
} // namespace channel

// Strict decimal integer: an optional "-", then one or more ASCII digits, and
// nothing else (no "+", no blanks, no grouping); none when the text is not
// such a number or does not fit an int.
std::optional<int> parseInt(QStringView text);

// The fields of a received fielded message, addressed by index from 0.
// Reading a field the text does not have, or a non-integer where an integer
// is read, gives none: the handler stops there.
class Fields {
public:
    explicit Fields(const QString& text);

    qsizetype size() const { return fields_.size(); }
    std::optional<QString> text(qsizetype index) const;
    std::optional<int> integer(qsizetype index) const;

private:
    QStringList fields_;
};

// Joins the fields with "|" and appends the trailing "|".
QString build(const QStringList& fields);

// Leading texts and markers the interpreter recognises.
namespace marker {
inline constexpr QLatin1String kMouseTrap("3|MouseTrap");
inline constexpr QLatin1String kMouseWheel("3|Mouse|Wheel");
inline constexpr QLatin1String kMouseMove("3|Mouse|Move");
inline constexpr QLatin1String kMouseDrag("3|Mouse|Drag");
inline constexpr QLatin1String kMouse("3|Mouse|");
inline constexpr QLatin1String kKey("3|Key|");
inline constexpr QLatin1String kShowDesktop("3|SpecialKey|ShowDesktop|");
inline constexpr QLatin1String kTaskView("3|SpecialKey|WINTAB|");
inline constexpr QLatin1String kCustomImage("6CUSTOM");

inline constexpr QLatin1String kReqScreen("0|Req|Screen");
inline constexpr QLatin1String kInfoScreen("0|Info|Screen|");
inline constexpr QLatin1String kCloseTU("0|CCloseTU|");
inline constexpr QLatin1String kCloseTR("0|CCloseTR|");
inline constexpr QLatin1String kCloseIS("0|CCloseIS|");
inline constexpr QLatin1String kExecCall("0|Exec|CCall|");
inline constexpr QLatin1String kExecReboot("0|Exec|CReboot|");
inline constexpr QLatin1String kExecAutoUpdate("0|Exec|CAutoUpdate|");
inline constexpr QLatin1String kFreeze("0|UAreFreezed|");
inline constexpr QLatin1String kClose("0|CClose|");
inline constexpr QLatin1String kReconnect("0|CReconnect|");
inline constexpr QLatin1String kMonitorChanged("0|CHMon|");
inline constexpr QLatin1String kChangeMonitor("0|ChangeActiveMonitor|");
inline constexpr QLatin1String kDropPath("0|DropPath");
inline constexpr QLatin1String kGui("0|GUI|");
inline constexpr QLatin1String kGetClip("0|GetClip|");

// File commands, handled by the file transfer.
inline constexpr QLatin1String kDeleteFile("0|DFile|");
inline constexpr QLatin1String kListFiles("0|GListFile|");
inline constexpr QLatin1String kRenameFile("0|RFile|");
inline constexpr QLatin1String kMakeDir("0|MkDir|");
inline constexpr QLatin1String kListing2("2L");
inline constexpr QLatin1String kListing7("7L");
inline constexpr QLatin1String kDeleteFolders("7R");
} // namespace marker

// Mouse buttons and key types as they travel.
inline constexpr QLatin1String kLeft("Left");
inline constexpr QLatin1String kRight("Right");
inline constexpr QLatin1String kDown("Down");
inline constexpr QLatin1String kUp("Up");
inline constexpr QLatin1String kPress("Press");

// Device kinds of a Computer record.
namespace device {
inline constexpr QLatin1String kMac("MAC");
inline constexpr QLatin1String kPc("PC");
inline constexpr QLatin1String kIos("IOS");
inline constexpr QLatin1String kAndroid("ADR");
} // namespace device

// Pointer input, viewer to host. Coordinates are pixels of the remote screen;
// this system sends no reference width (the empty field after the trailing
// separator).
QString mouseDown(int x, int y, const QString& button);
QString mouseUp(int x, int y, const QString& button);
QString mouseMove(int x, int y);
QString mouseDrag(int x, int y);
// amount: 10 times the vertical scroll distance, already rounded.
QString mouseWheel(int x, int y, int amount);
QString mouseTrap(int x, int y);

// Keyboard input, viewer to host.
// "MAC" targets (macOS key code) and "PC" targets (the codes of keyDown/Up).
QString keyDown(int code);
QString keyUp(int code);
// "PC" targets: a typed character.
QString keyPress(const QString& character);
// "ADR" targets: code (-1 for a character key), key name, layout "IT".
QString keyDownAndroid(int code, const QString& name);
QString keyUpAndroid(int code, const QString& name);
// The Windows key around a keyPress ("PC" targets).
QString windowsKeyDown();
QString windowsKeyUp();
QString showDesktop();
QString taskView();
// Ctrl+Alt+Del ("PC" targets).
QString securityScreen();

// Session commands and answers.
QString reqScreen();
QString infoScreen(int width, int height, int screenIndex);
QString gui();
QString changeActiveMonitor(int index);
QString monitorChanged();
QString getClip();
// "4" followed by the text; any text, "|" included.
QString clipboard(const QString& text);
// "0|Exec|" + command + "|": "CCall", "CReboot", "CAutoUpdate".
QString exec(const QString& command);
QString execCall();
QString closeSession();
QString freeze();
// The host goes away: "CCloseTU", "CCloseTR" or "CCloseIS".
QString hostGone(const QString& kind);
QString reconnect();
QString dropPath(const QString& folder);
// Device commands to a mobile host: "lockdc", "unlockdc", "homedc", "backdc",
// "recentsdc", "settingsdc", "powerdc".
QString deviceCommand(const QString& word);

} // namespace corvane::control
