/*
 * Slides a bottom sheet holding the app logo and a logout button up over the whole window and dims
 * the area above it. A single QVariantAnimation drives shown_ from 0 to 1 on construction and back
 * to 0 on dismiss, and each step repositions the sheet and repaints the dimming. The constructor
 * itself shows and focuses the sheet, so showBottom only allocates it. After the closing animation
 * ends, the sheet emits finished with its result and deletes itself.
 */
#include "LogoutSheet.h"

#include "ConnectViewModel.h"
#include "Icons.h"
#include "Retranslate.h"
#include "Theme.h"
#include "components/RoundedButton.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The application icon on an orange circle.
class LogoBadge : public QWidget {
public:
    LogoBadge(int radius, QWidget* parent) : QWidget(parent), radius_(radius)
    {
        // The badge is a square of twice the radius; for example, radius 30 gives 60x60.
        setFixedSize(2 * radius, 2 * radius);
        logo_ = icons::image(QStringLiteral("Corvane-remote-logo.png"), int(radius * 1.5), 2.0);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::kOrange);
        p.drawEllipse(rect());
        const QSizeF s = logo_.deviceIndependentSize();
        // Centring uses the device-independent size, so a high-resolution pixmap is centred in
        // logical pixels.
        p.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), logo_);
    }

private:
    int radius_;
    QPixmap logo_;
};

} // namespace

LogoutSheet::LogoutSheet(QWidget* window, ConnectViewModel* vm) : QWidget(window), vm_(vm)
{
    setObjectName(QStringLiteral("logoutSheet"));
    // StrongFocus lets the overlay take focus, so keyPressEvent receives Escape.
    setFocusPolicy(Qt::StrongFocus);
    sheet_ = new QWidget(this);
    // Presses on the sheet stop there instead of reaching this widget's mousePressEvent, which
    // would dismiss it.
    sheet_->setAttribute(Qt::WA_NoMousePropagation);
    auto* col = new QVBoxLayout(sheet_);
    col->setContentsMargins(30, 28, 30, 30);
    col->setSpacing(22);
    // The radius is chosen from the window width once, at construction.
    const int radius = window->width() < 600 ? 30 : 32;
    col->addWidget(new LogoBadge(radius, sheet_), 0, Qt::AlignHCenter);
    logout_ = new RoundedButton(QString(), theme::kOrange, sheet_);
    logout_->setObjectName(QStringLiteral("logoutButton"));
    logout_->setFixedWidth(240);
    col->addWidget(logout_, 0, Qt::AlignHCenter);
    retranslate(this, [this] { logout_->setText(tr_(QStringLiteral("logout"))); });
    connect(logout_, &RoundedButton::clicked, this, [this] {
        emit vm_->logoutRequested();
        // After the logout request is emitted, the sheet closes with result "0".
        dismiss(QStringLiteral("0"));
    });

    window->installEventFilter(this);
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(250);
    anim_->setEasingCurve(QEasingCurve::OutCubic);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shown_ = v.toDouble();
        place();
        update();
    });
    // Geometry and place run while shown_ is 0, so the sheet starts just below the bottom edge
    // before the first frame.
    setGeometry(window->rect());
    place();
    show();
    raise();
    setFocus();
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    anim_->start();
}

void LogoutSheet::place()
{
    const int h = sheet_->sizeHint().height() + 10;
    // The sheet's height is its hint plus 10; for example, a 150 hint gives 160, and at shown_ 0.5
    // the top sits at height()-80.
    sheet_->setGeometry(0, height() - int(h * shown_), width(), h);
}

void LogoutSheet::dismiss(const QString& result)
{
    // This guard keeps repeated Escape presses or clicks from restarting the slide or attaching a
    // second finished handler.
    if (closing_)
        return;
    closing_ = true;
    anim_->stop();
    anim_->setEasingCurve(QEasingCurve::InCubic);
    anim_->setDuration(200);
    // Starting from the current shown_ lets a dismiss during the opening slide reverse from where
    // the sheet is.
    anim_->setStartValue(shown_);
    anim_->setEndValue(0.0);
    // The handler is attached only here, so the end of the opening animation does not emit
    // finished or delete the sheet.
    connect(anim_, &QVariantAnimation::finished, this, [this, result] {
        emit finished(result);
        deleteLater();
    });
    anim_->start();
}

void LogoutSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The dimming alpha follows the slide, from 0 up to 100 when fully shown.
    p.fillRect(rect(), QColor(0, 0, 0, int(100 * shown_)));
    QPainterPath path;
    const QRectF r = sheet_->geometry();
    // The path extends 20 pixels below the widget, so only the top corners appear rounded.
    path.addRoundedRect(r.adjusted(0, 0, 0, 20), 10, 10);
    p.fillPath(path, Qt::white);
}

void LogoutSheet::mousePressEvent(QMouseEvent*)
{
    // A press outside the sheet dismisses it; the sheet itself takes its own.
    dismiss();
}

void LogoutSheet::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape)
        dismiss();
    else
        QWidget::keyPressEvent(e);
}

bool LogoutSheet::eventFilter(QObject* watched, QEvent* event)
{
    // The overlay follows every window resize and re-places the sheet at the current shown_.
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        place();
    }
    return QWidget::eventFilter(watched, event);
}

LogoutSheet* showBottom(QWidget* window, ConnectViewModel* vm)
{
    return new LogoutSheet(window, vm);
}

} // namespace corvane
