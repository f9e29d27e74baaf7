/*
 * Defines the application's text styles and turns them into fonts and label palettes, and sets the
 * application-wide look. apply() registers the compiled-in assets, then sets the style, base font,
 * palette and a style sheet on the running QApplication. Text styles are plain values: a widget
 * takes one through font() or applyTo().
 */
#include "Theme.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace, so this helper sits at file scope and is
// called from inside the theme namespace.
static void initAssetResources()
{
    Q_INIT_RESOURCE(assets);
}

namespace corvane::theme {

const TextStyle kHeaderTextStyle{Qt::white, 14};
const TextStyle kHeaderTextStyleLink{Qt::white, 14, false, true};
const TextStyle kFadeTextStyle{kGrey, 12};
const TextStyle kbodyTextStyle{Qt::black, 13};
const TextStyle kbodyTextStyleBold{Qt::black, 13, true};
const TextStyle kHintTextStyle{kGrey, 14};
const TextStyle kTitletextStyle{Qt::black, 14};
const TextStyle kBadgeTextStyle{Qt::white, 12};
const TextStyle kUnderlinetextStyle{Qt::black, 14, false, true};
const TextStyle kLinkedtextStyle{kOrange, 16, true};
const TextStyle kLinkedFootertextStyle{kOrange, 12, true, true};

// Example: width 599 gives size 14, width 600 gives 16.
TextStyle kMessagetextStyle(int screenWidth)
{
    return TextStyle{Qt::black, screenWidth < 600 ? 14 : 16};
}

QFont TextStyle::font() const
{
    QFont f(kFontFamily);
    f.setPixelSize(size);
    // bold wins over weight, so a bold style is always QFont::Bold whatever weight holds.
    f.setWeight(bold ? QFont::Bold : weight);
    f.setUnderline(underline);
    return f;
}

void TextStyle::applyTo(QLabel* label) const
{
    // Both WindowText and Text get the colour, so the label shows it whichever of the two roles
    // its style paints with.
    label->setFont(font());
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    label->setPalette(p);
}

void initResources()
{
    // call_once registers the resources once, even if several threads call this or apply() runs
    // repeatedly.
    static std::once_flag once;
    std::call_once(once, [] { initAssetResources(); });
}

void apply()
{
    initResources();
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Without a QApplication, for example under a plain QCoreApplication, there is no widget style
    // or palette to set, so only the resources get registered.
    if (!app)
        return;
    // If the Fusion style can't be created, the current style stays.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app->setStyle(fusion);

    QFont font(kFontFamily);
    font.setPixelSize(14);
    font.setHintingPreference(QFont::PreferNoHinting);
    app->setFont(font);

    QPalette p;
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, kPageBackground);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::PlaceholderText, kGrey);
    p.setColor(QPalette::Button, Qt::white);
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::Highlight, kOrange);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, kOrange);
    p.setColor(QPalette::ToolTipBase, kDarkGrey);
    p.setColor(QPalette::ToolTipText, Qt::white);
    // Disabled text in the three text roles turns grey; the other roles set above have no separate
    // disabled colour here.
    p.setColor(QPalette::Disabled, QPalette::Text, kGrey);
    p.setColor(QPalette::Disabled, QPalette::WindowText, kGrey);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, kGrey);
    app->setPalette(p);

    // The style sheet shapes what the palette cannot: tooltip padding and corners, menu items, and
    // thin scroll bars without arrow buttons.
    app->setStyleSheet(QStringLiteral(
        "QToolTip { color: white; background-color: #303030; border: none; padding: 5px 8px;"
        "  border-radius: 4px; font-size: 12px; }"
        "QMenu { background: white; border: 1px solid #E2E2E2; padding: 4px; }"
        "QMenu::item { padding: 6px 22px; border-radius: 3px; }"
        "QMenu::item:selected { background: #FFE6DA; color: black; }"
        "QScrollBar:vertical { width: 8px; background: transparent; }"
        "QScrollBar::handle:vertical { background: #C9C9C9; border-radius: 4px; min-height: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
        "QScrollBar:horizontal { height: 8px; background: transparent; }"
        "QScrollBar::handle:horizontal { background: #C9C9C9; border-radius: 4px; min-width: 24px; }"));
}

// The box is square, so the same call spaces items in rows and in columns; it belongs to parent,
// or to the caller when parent is null.
QWidget* useGap(int x, QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setFixedSize(x, x);
    return w;
}

} // namespace corvane::theme
