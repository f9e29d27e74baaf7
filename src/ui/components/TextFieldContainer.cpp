/*
 * Paints a white rounded box behind the widgets laid out in its row and switches the border to a
 * thicker orange while focus is inside. Each widget added as a direct child gets this object as
 * its event filter, so their focus changes update the focused_ flag and trigger a repaint only
 * when it flips.
 */
#include "TextFieldContainer.h"

#include "Theme.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace corvane {

TextFieldContainer::TextFieldContainer(QWidget* parent) : QWidget(parent)
{
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(10, 2, 10, 2);
    row_->setSpacing(8);
    setMinimumHeight(46);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TextFieldContainer::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
}

bool TextFieldContainer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        // On FocusOut the newly focused widget may be another child; the ancestor check keeps the
        // border orange in that case.
        const bool has = isAncestorOf(QApplication::focusWidget()) || event->type() == QEvent::FocusIn;
        if (has != focused_) {
            focused_ = has;
            update();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TextFieldContainer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1-pixel pen on whole pixels so the edge stroke is not
    // clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    p.fillPath(path, Qt::white);
    QPen pen(focused_ ? theme::kOrange : theme::kLightGrey, focused_ ? 1.4 : 1.0);
    p.setPen(pen);
    p.drawPath(path);
}

} // namespace corvane
