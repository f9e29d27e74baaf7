/*
 * Builds a password field: a lock icon, a FieldLineEdit in password echo mode and either an eye
 * toggle or an empty box of the same size. Text changes and Return are forwarded as the field's
 * own signals, and focus given to the field goes to the edit. setObscured switches the echo mode
 * and, when the toggle exists, its icon.
 */
#include "RoundedPasswordField.h"

#include "Icons.h"
#include "Theme.h"
#include "components/FieldStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace corvane {

RoundedPasswordField::RoundedPasswordField(const QString& hint, bool showToggle, QWidget* parent)
    : TextFieldContainer(parent)
{
    auto* lock = new QLabel(this);
    lock->setPixmap(icons::pixmap(QStringLiteral("lock"), theme::kDarkGrey, {20, 20}, devicePixelRatioF()));
    lock->setFixedSize(22, 22);
    edit_ = new FieldLineEdit(this);
    edit_->setPlaceholderText(hint);
    edit_->setEchoMode(QLineEdit::Password);
    row()->addWidget(lock);
    row()->addWidget(edit_, 1);
    if (showToggle) {
        toggle_ = new QToolButton(this);
        toggle_->setCursor(Qt::PointingHandCursor);
        toggle_->setAutoRaise(true);
        // The toggle never takes focus, so clicking it leaves the keyboard focus and cursor in the
        // edit.
        toggle_->setFocusPolicy(Qt::NoFocus);
        toggle_->setIconSize({20, 20});
        toggle_->setStyleSheet(QStringLiteral(
            "QToolButton { border: none; border-radius: 14px; padding: 4px; }"
            "QToolButton:hover { background: #F2F2F2; }"));
        row()->addWidget(toggle_);
        connect(toggle_, &QToolButton::clicked, this, [this] { setObscured(!obscured_); });
    } else {
        // Keeps the place of the toggle.
        auto* dot = new QWidget(this);
        // 28 px matches the toggle's 20 px icon plus 4 px padding on each side, so both variants
        // line up.
        dot->setFixedSize(28, 28);
        row()->addWidget(dot);
    }
    setFocusProxy(edit_);
    // Runs after the toggle exists, so that it also sets the toggle's first icon.
    setObscured(true);
    connect(edit_, &QLineEdit::textChanged, this, &RoundedPasswordField::changed);
    connect(edit_, &QLineEdit::returnPressed, this, &RoundedPasswordField::submitted);
}

void RoundedPasswordField::setHint(const QString& hint)
{
    edit_->setPlaceholderText(hint);
}

QString RoundedPasswordField::text() const
{
    return edit_->text();
}

void RoundedPasswordField::setText(const QString& text)
{
    // Equal text is skipped, so no changed signal is emitted and the cursor stays.
    if (edit_->text() != text)
        edit_->setText(text);
}

void RoundedPasswordField::setObscured(bool obscured)
{
    obscured_ = obscured;
    edit_->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    // The toggle is null in fields built without it; only the echo mode changes then.
    if (toggle_) {
        // The icon shows what a click does.
        toggle_->setIcon(icons::icon(obscured ? QStringLiteral("eye") : QStringLiteral("eye-off"),
                                     theme::kDarkGrey, {20, 20}));
    }
}

} // namespace corvane
