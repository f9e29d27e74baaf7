/*
 * Builds the line edit of the text fields. Its proxy style hides the built-in text cursor, and
 * paintEvent draws an orange bar instead, which a timer blinks. Edits, cursor moves and gaining
 * focus restart the blink in its visible phase; losing focus stops the timer.
 */
#include "components/FieldStyle.h"

#include "Theme.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>

namespace corvane {

namespace {

// Hides the built-in text cursor; the field draws its own.
class NoCursorStyle : public QProxyStyle {
public:
    // With zero width the base painting draws no cursor at all, so only the bar painted below
    // shows.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

FieldLineEdit::FieldLineEdit(QWidget* parent) : QLineEdit(parent)
{
    // The style is parented to the field so it is deleted with it, because setStyle does not take
    // ownership.
    auto* style = new NoCursorStyle;
    style->setParent(this);
    setStyle(style);
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    setFont(theme::kTitletextStyle.font());
    setMinimumHeight(40);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Window, Qt::transparent);
    p.setColor(QPalette::PlaceholderText, theme::kGrey);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Highlight, theme::kOrange);
    p.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(p);

    const int flash = QApplication::cursorFlashTime();
    // Each phase lasts half the system flash time, so one on-off cycle takes the whole time; a
    // zero or negative flash time falls back to 500 ms phases.
    blink_.setInterval(flash > 0 ? flash / 2 : 500);
    connect(&blink_, &QTimer::timeout, this, [this] {
        blinkOn_ = !blinkOn_;
        update();
    });
    connect(this, &QLineEdit::cursorPositionChanged, this, &FieldLineEdit::restartBlink);
    connect(this, &QLineEdit::textChanged, this, &FieldLineEdit::restartBlink);
}

// Makes the cursor visible at once after each move or edit. The timer only starts while the field
// has focus.
void FieldLineEdit::restartBlink()
{
    blinkOn_ = true;
    if (hasFocus())
        blink_.start();
    update();
}

void FieldLineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    restartBlink();
}

void FieldLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    blink_.stop();
    update();
}

void FieldLineEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    // No bar while text is selected, in a read-only field, or in the blink's off phase.
    if (!cursorShown() || hasSelectedText() || isReadOnly())
        return;
    QPainter p(this);
    const QRect r = cursorRect();
    // A 2 px bar just right of the centre of Qt's cursor rectangle, trimmed by 1 px at top and
    // bottom.
    const int x = r.center().x() + 1;
    p.fillRect(QRect(x, r.top() + 1, 2, r.height() - 2), theme::kOrange);
}

} // namespace corvane
