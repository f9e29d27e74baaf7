/*
 * Puts an optional icon and a FieldLineEdit into the container's row. The edit's text changes and
 * Return are forwarded as the field's own signals, and focus given to the field goes to the edit.
 * When shown, the field moves the keyboard focus into its edit.
 */
#include "RoundedInputField.h"

#include "Icons.h"
#include "Theme.h"
#include "components/FieldStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace corvane {

RoundedInputField::RoundedInputField(const QString& hint, const QString& icon, QWidget* parent)
    : TextFieldContainer(parent)
{
    icon_ = new QLabel(this);
    if (icon.isEmpty()) {
        // Without an icon a 1 px wide empty label keeps the icon's slot in the row.
        icon_->setFixedWidth(1);
    } else {
        icon_->setPixmap(icons::pixmap(icon, theme::kDarkGrey, {20, 20}, devicePixelRatioF()));
        icon_->setFixedSize(22, 22);
    }
    edit_ = new FieldLineEdit(this);
    edit_->setPlaceholderText(hint);
    row()->addWidget(icon_);
    row()->addWidget(edit_, 1);
    setFocusProxy(edit_);
    connect(edit_, &QLineEdit::textChanged, this, &RoundedInputField::changed);
    connect(edit_, &QLineEdit::returnPressed, this, &RoundedInputField::submitted);
}

void RoundedInputField::setHint(const QString& hint)
{
    edit_->setPlaceholderText(hint);
}

QString RoundedInputField::text() const
{
    return edit_->text();
}

void RoundedInputField::setText(const QString& text)
{
    // Setting equal text is skipped, so it emits no changed signal and leaves the cursor where it
    // is.
    if (edit_->text() != text)
        edit_->setText(text);
}

void RoundedInputField::showEvent(QShowEvent* event)
{
    TextFieldContainer::showEvent(event);
    // Takes the focus when shown.
    QTimer::singleShot(0, edit_, [e = edit_] {
        if (e->isVisible() && e->window()->isActiveWindow())
            e->setFocus(Qt::OtherFocusReason);
        else if (e->isVisible())
            e->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace corvane
