/*
 * Builds a row holding a fixed 11-pixel Dot and a QLabel. setState pushes the colour, text and
 * link flag into both children and restyles the label. Clicks are detected through an event filter
 * installed on the label: only in link mode does a left-button release inside the label emit
 * clicked.
 */
#include "StatusIndicator.h"

#include "Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace corvane {

// The owner must assign color and call update(). The widget fills its whole area with a faint
// halo, then paints a solid disc inset by 2 pixels.
class StatusIndicator::Dot : public QWidget {
public:
    using QWidget::QWidget;
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor halo = color;
        // Alpha 60 of 255 gives a pale ring of the same hue; at the 11x11 size set below, the
        // solid disc is 7x7 at (2,2).
        halo.setAlpha(60);
        p.setBrush(halo);
        p.drawEllipse(QRectF(0, 0, width(), height()));
        p.setBrush(color);
        p.drawEllipse(QRectF(2, 2, width() - 4, height() - 4));
    }
};

StatusIndicator::StatusIndicator(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    dotWidget_ = new Dot(this);
    dotWidget_->setFixedSize(11, 11);
    label_ = new QLabel(this);
    // Without this filter, eventFilter would never see the label's mouse releases, so clicked
    // could not fire.
    label_->installEventFilter(this);
    row->addWidget(dotWidget_);
    row->addWidget(label_);
}

QString StatusIndicator::text() const
{
    return label_->text();
}

void StatusIndicator::setState(const QColor& dot, const QString& text, bool link)
{
    // dot_ and link_ mirror the state for the getters, and link_ gates click handling in
    // eventFilter.
    dot_ = dot;
    link_ = link;
    dotWidget_->color = dot;
    dotWidget_->update();
    label_->setText(text);
    const theme::TextStyle style =
        link ? theme::TextStyle{theme::kOrange, 12, false, true, QFont::Medium} : theme::TextStyle{Qt::black, 12};
    style.applyTo(label_);
    label_->setCursor(link ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool StatusIndicator::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == label_ && link_ && event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        // Checking the release point against the label's rect drops clicks where the press was
        // dragged off the label before release.
        if (me->button() == Qt::LeftButton && label_->rect().contains(me->position().toPoint()))
            emit clicked();
    }
    // The event is never swallowed, so the label still processes it normally.
    return QWidget::eventFilter(watched, event);
}

} // namespace corvane
