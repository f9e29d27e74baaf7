/*
 * Builds two fixed lookup tables once and answers lookups in them. One maps the key codes a viewer
 * sends to key names, and the other maps key names to the codes used on this side. Each table is
 * built by its builder on the first call of its accessor and then kept in a function-local static,
 * so all later calls share one instance. getStringOfAscii reads the first table and reports an
 * absent code as nullopt. getKeyCodeOf lower-cases a name before reading the second table and
 * turns an absent name into 0.
 */
#include "keys/KeyCodeMapping.h"

namespace corvane {

namespace {

QHash<int, QString> buildAsciicodes()
{
    QHash<int, QString> t;
    // The names are read as UTF-8 because some of them, like "ß" and "è", are not ASCII.
    // QHash::insert replaces an existing value, so a code put twice would keep the later name.
    const auto put = [&t](int code, const char* name) { t.insert(code, QString::fromUtf8(name)); };
    // Code 0 has an entry, so getStringOfAscii(0) returns this text rather than nullopt.
    put(0, "That key has no keycode");
    put(3, "break");
    put(8, "backspace");
    put(9, "tab");
    put(12, "clear");
    put(13, "enter");
    put(16, "shift");
    put(17, "ctrl");
    put(18, "alt");
    put(19, "pause/break");
    put(20, "caps lock");
    put(21, "hangul");
    put(23, "@");
    put(25, "hanja");
    put(27, "escape");
    put(28, "conversion");
    put(29, "non-conversion");
    put(32, "spacebar");
    put(33, "page up");
    put(34, "page down");
    put(35, "end");
    put(36, "enter");
    put(37, "leftarrow");
    put(38, "uparrow");
    put(39, "rightarrow");
    put(40, "downarrow");
    put(41, ".");
    put(42, "print");
    put(43, ",");
    put(44, "Print Screen");
    put(45, "insert");
    put(46, "delete");
    put(47, "help");
    // Both runs map to digit names: 48..57 and 96..105 each give "0".."9". For example, 50 and 98
    // both give "2".
    for (int i = 0; i <= 9; ++i) {
        t.insert(48 + i, QString::number(i));
        t.insert(96 + i, QString::number(i));
    }
    put(58, ":");
    put(59, ";");
    put(60, "<");
    put(61, "=");
    put(63, "ß");
    put(64, "@");
    // Codes 65..90 give "a".."z" in lower case; for example, 72 gives "h".
    for (int i = 0; i < 26; ++i)
        t.insert(65 + i, QString(QChar(u'a' + i)));
    put(91, "Windows Key");
    put(92, "right window key");
    put(93, "Windows Menu / Right ⌘");
    put(95, "sleep");
    put(106, "*");
    put(107, "+");
    put(108, ".");
    put(109, "-");
    put(110, ".");
    put(111, "/");
    // Codes 112..143 give "f1".."f32"; for example, 111 + 12 = 123 gives "f12".
    for (int i = 1; i <= 32; ++i)
        t.insert(111 + i, QStringLiteral("f%1").arg(i));
    put(144, "num lock");
    put(145, "scroll lock");
    put(151, "airplane mode");
    put(160, "shift");
    put(161, "shift");
    put(162, "ctrl");
    put(163, "#");
    put(164, "alt");
    put(165, "altgr");
    put(166, "page backward");
    put(167, "page forward");
    put(168, "refresh");
    put(169, "closing paren (AZERTY)");
    put(170, "*");
    put(171, "~ + * key");
    put(172, "home key");
    put(173, "minus (firefox), mute/unmute");
    put(174, "decrease volume level");
    put(175, "increase volume level");
    put(176, "next");
    put(177, "previous");
    put(178, "stop");
    put(179, "play/pause");
    put(180, "e-mail");
    put(181, "mute/unmute (firefox)");
    put(182, "decrease volume level (firefox)");
    put(183, "increase volume level (firefox)");
    put(186, "è");
    put(187, "+");
    put(188, ",");
    put(189, "-");
    put(190, ".");
    put(191, "ù");
    put(192, "ò");
    put(193, "?, / or °");
    put(194, ".");
    put(219, "?");
    put(220, "\\");
    put(221, "ì");
    put(222, "à");
    put(223, "`");
    put(224, "left or right ⌘ key (firefox)");
    put(225, "altgr");
    put(226, "left back slash");
    put(230, "GNOME Compose Key");
    put(231, "ç");
    put(233, "XF86Forward");
    put(234, "XF86Back");
    put(235, "non-conversion");
    put(240, "alphanumeric");
    put(242, "hiragana/katakana");
    put(243, "half-width/full-width");
    put(244, "kanji");
    put(251, "unlock trackpad (Chrome/Edge)");
    put(255, "toggle touchpad");
    put(256, "option");
    return t;
}

QHash<QString, int> buildKeyCode()
{
    QHash<QString, int> t;
    // Keys must be written in lower case or as symbols, because getKeyCodeOf lower-cases its
    // argument before the lookup. An entry containing a capital letter could never be found.
    const auto put = [&t](const char* name, int code) { t.insert(QString::fromUtf8(name), code); };
    put("1", 18);
    put("2", 19);
    put("3", 20);
    put("4", 21);
    put("5", 23);
    put("6", 22);
    put("7", 26);
    put("8", 28);
    put("9", 25);
    put("0", 29);
    // getKeyCodeOf also returns 0 for an unknown name, so the result for "a" looks the same as a
    // miss.
    put("a", 0);
    put("b", 11);
    put("c", 8);
    put("d", 2);
    put("e", 14);
    put("f", 3);
    put("g", 5);
    put("h", 4);
    put("i", 34);
    put("j", 38);
    put("k", 40);
    put("l", 37);
    put("m", 46);
    put("n", 45);
    put("o", 31);
    put("p", 35);
    put("q", 12);
    put("r", 15);
    put("s", 1);
    put("t", 17);
    put("u", 32);
    put("v", 9);
    put("w", 13);
    put("x", 7);
    put("y", 16);
    put("z", 6);
    put("@", 41);
    put("#", 39);
    put("$", 21);
    put("%", 23);
    put("escape", 53);
    put("dash", 27);
    // Several names share one code, like "delete" and "backspace" here, so the table maps many
    // names to one code and cannot be inverted.
    put("delete", 51);
    put("backspace", 51);
    put("tab", 48);
    put("[", 33);
    put("]", 30);
    put("altgr", 41);
    put("open bracket", 25);
    put("close bracket", 29);
    put("back slash", 42);
    put("caps lock", 57);
    put("enter", 76);
    put("return", 36);
    put("shift", 56);
    put(";", 43);
    put(":", 47);
    put("comma", 43);
    put("\"", 39);
    put("left back slash", 43);
    put(",", 43);
    put("!", 18);
    put("period", 47);
    put("point", 47);
    put(".", 47);
    put("decimal point", 47);
    put("right back slash", 47);
    put("/", 26);
    put("?", 27);
    put("fn", 63);
    put("ctrl", 55);
    put("alt", 55);
    put("option", 256);
    put("command", 55);
    put(" ", 49);
    put("spacebar", 49);
    put("uparrow", 126);
    put("downarrow", 125);
    put("leftarrow", 123);
    put("rightarrow", 124);
    put("multiply", 28);
    put("*", 30);
    put("add", 30);
    put("+", 30);
    put("numpad period (firefox)", 44);
    put("subtract", 44);
    put("-", 44);
    put("_", 44);
    put("divide", 26);
    put("^", 24);
    put("(", 28);
    put(")", 25);
    put("=", 29);
    put("&", 22);
    put("£", 20);
    put("è", 33);
    put("ù", 42);
    put("à", 39);
    put("ò", 41);
    return t;
}

} // namespace

const QHash<int, QString>& KeyCodeMapping::asciicodes()
{
    // Built on the first call. C++ runs this initialisation once even with concurrent first
    // callers, and the reference stays valid for the process.
    static const QHash<int, QString> table = buildAsciicodes();
    return table;
}

const QHash<QString, int>& KeyCodeMapping::keyCode()
{
    static const QHash<QString, int> table = buildKeyCode();
    return table;
}

std::optional<QString> KeyCodeMapping::getStringOfAscii(int code)
{
    const auto& t = asciicodes();
    const auto it = t.constFind(code);
    if (it == t.constEnd())
        return std::nullopt;
    return *it;
}

int KeyCodeMapping::getKeyCodeOf(const QString& name)
{
    // For example, "Escape" and "ESCAPE" both become "escape" and find its entry, while "Esc"
    // finds nothing and gives 0.
    return keyCode().value(name.toLower(), 0);
}

} // namespace corvane
