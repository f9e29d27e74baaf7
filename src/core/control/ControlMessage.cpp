/*
 * Implements the control-message text format: a strict integer parser, a field reader over a split
 * message, and builders that join fields with the separator and append the trailing one. Each
 * builder fixes the channel digit and the leading words, so it returns a ready message string.
 * Fixed messages come straight from the marker constants or from literals that already hold their
 * trailing separator.
 */
#include "control/ControlMessage.h"

#include <limits>

namespace corvane::control {

std::optional<int> parseInt(QStringView text)
{
    // A leading "-" is consumed first. "" and a lone "-" both give none.
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == QLatin1Char('-')) {
        negative = true;
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number: its range is one larger.
    constexpr long long kMin = std::numeric_limits<int>::min();
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Building the value as a negative number lets "-2147483648" reach the int minimum without
        // overflowing. Each digit is checked at once, so a long input stops at the first digit
        // that goes too far.
        value = value * 10 - (c - u'0');
        if (value < kMin)
            return std::nullopt;
    }
    if (!negative) {
        // For positive text, "2147483648" accumulates to -2147483648; its negation exceeds the int
        // maximum, so the result is none.
        if (-value > std::numeric_limits<int>::max())
            return std::nullopt;
        value = -value;
    }
    return int(value);
}

// split keeps empty fields, so "3|Mouse|Move|10|20|" gives six fields, the last one empty.
Fields::Fields(const QString& text)
    : fields_(text.split(kSeparator))
{
}

std::optional<QString> Fields::text(qsizetype index) const
{
    // Any index outside the list, negative ones included, gives none instead of failing.
    if (index < 0 || index >= fields_.size())
        return std::nullopt;
    return fields_.at(index);
}

std::optional<int> Fields::integer(qsizetype index) const
{
    if (index < 0 || index >= fields_.size())
        return std::nullopt;
    // Uses the same bounds check, then the strict parse, so a field "" or " 5" gives none.
    return parseInt(fields_.at(index));
}

QString build(const QStringList& fields)
{
    // {"0","Exec","CCall"} gives "0|Exec|CCall|". An empty list gives just "|".
    return fields.join(kSeparator) + kSeparator;
}

namespace {

QString n(int value)
{
    return QString::number(value);
}

QString pointer(const char* kind, int x, int y)
{
    // mouseMove(10, 20) gives "3|Mouse|Move|10|20|".
    return build({QStringLiteral("3"), QStringLiteral("Mouse"), QLatin1String(kind), n(x), n(y)});
}

QString button(const char* kind, int x, int y, const QString& b)
{
    return build({QStringLiteral("3"), QStringLiteral("Mouse"), QLatin1String(kind), n(x), n(y), b});
}

QString key(QLatin1String type, const QStringList& rest)
{
    // The type follows "Key": keyDown(65) gives "3|Key|Down|65|".
    return build(QStringList{QStringLiteral("3"), QStringLiteral("Key"), type} + rest);
}

QString command(const QString& word)
{
    // command("lockdc") gives "0|lockdc|". Both hostGone and deviceCommand are built this way.
    return build({QStringLiteral("0"), word});
}

} // namespace

QString mouseDown(int x, int y, const QString& b) { return button("Down", x, y, b); }
QString mouseUp(int x, int y, const QString& b) { return button("Up", x, y, b); }
QString mouseMove(int x, int y) { return pointer("Move", x, y); }
QString mouseDrag(int x, int y) { return pointer("Drag", x, y); }

QString mouseWheel(int x, int y, int amount)
{
    return build({QStringLiteral("3"), QStringLiteral("Mouse"), QStringLiteral("Wheel"), n(x), n(y), n(amount)});
}

QString mouseTrap(int x, int y)
{
    return build({QStringLiteral("3"), QStringLiteral("MouseTrap"), n(x), n(y)});
}

QString keyDown(int code) { return key(kDown, {n(code)}); }
QString keyUp(int code) { return key(kUp, {n(code)}); }
// keyPress("a") gives "3|Key|Press|0|a|": 0 in the code field and the character in the name field.
QString keyPress(const QString& character) { return key(kPress, {QStringLiteral("0"), character}); }

QString keyDownAndroid(int code, const QString& name)
{
    // keyDownAndroid(-1, "a") gives "3|Key|Down|-1|a|IT|".
    return key(kDown, {n(code), name, QStringLiteral("IT")});
}

QString keyUpAndroid(int code, const QString& name)
{
    return key(kUp, {n(code), name, QStringLiteral("IT")});
}

// These fixed strings hold their trailing separator themselves instead of going through build.
QString windowsKeyDown() { return QStringLiteral("3|KeySYS|Down|91|"); }
QString windowsKeyUp() { return QStringLiteral("3|KeySYS|Up|91|"); }
QString showDesktop() { return marker::kShowDesktop; }
QString taskView() { return marker::kTaskView; }
QString securityScreen() { return QStringLiteral("3|SpecialKey|CTRLATLCANC|"); }

QString reqScreen() { return marker::kReqScreen; }

QString infoScreen(int width, int height, int screenIndex)
{
    return build({QStringLiteral("0"), QStringLiteral("Info"), QStringLiteral("Screen"), n(width), n(height),
                  QStringLiteral("0"), n(screenIndex)});
}

QString gui() { return marker::kGui; }

QString changeActiveMonitor(int index)
{
    return build({QStringLiteral("0"), QStringLiteral("ChangeActiveMonitor"), n(index)});
}

QString monitorChanged() { return marker::kMonitorChanged; }
QString getClip() { return marker::kGetClip; }
// No separator is added after the channel digit: clipboard("a|b") gives "4a|b", which the receiver
// reads back by dropping only the first character.
QString clipboard(const QString& text) { return channel::kClipboard + text; }

QString exec(const QString& cmd)
{
    return build({QStringLiteral("0"), QStringLiteral("Exec"), cmd});
}

QString execCall() { return marker::kExecCall; }
QString closeSession() { return marker::kClose; }
QString freeze() { return marker::kFreeze; }
// hostGone("CCloseTU") gives "0|CCloseTU|", which the interpreter's kCloseTU marker matches.
QString hostGone(const QString& kind) { return command(kind); }
QString reconnect() { return marker::kReconnect; }

QString dropPath(const QString& folder)
{
    return build({QStringLiteral("0"), QStringLiteral("DropPath"), folder});
}

QString deviceCommand(const QString& word) { return command(word); }

} // namespace corvane::control
