/*
 * Draws the top strip in a colour taken from the view model and shows an update button when one
 * applies. refresh runs once in the constructor and again on every ConnectViewModel::changed,
 * reading authenticated, updateReady, peerExists and barsHidden. A click on the button is
 * forwarded as the view model's updateAppRequested signal.
 */
#include "AppBar.h"

#include "ConnectViewModel.h"
#include "Icons.h"
#include "Retranslate.h"
#include "Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

namespace corvane {

AppBar::AppBar(ConnectViewModel* vm, QWidget* parent) : QWidget(parent), vm_(vm)
{
    setObjectName(QStringLiteral("appBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(30, 0, 30, 0);
    row->addStretch(1);
    update_ = new QToolButton(this);
    update_->setObjectName(QStringLiteral("updateButton"));
    update_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    update_->setIcon(icons::icon(QStringLiteral("update"), theme::kOrange, {16, 16}));
    update_->setIconSize({16, 16});
    update_->setCursor(Qt::PointingHandCursor);
    update_->setStyleSheet(QStringLiteral(
        "QToolButton { background: white; color: black; border: none; border-radius: 12px;"
        " padding: 3px 12px 3px 8px; font-size: 12px; font-weight: 500; }"
        "QToolButton:hover { background: #FFF1EA; }"));
    row->addWidget(update_, 0, Qt::AlignVCenter);
    connect(update_, &QToolButton::clicked, vm_, [this] { emit vm_->updateAppRequested(); });
    retranslate(this, [this] { update_->setText(tr_(QStringLiteral("newversionlabel"))); });
    connect(vm_, &ConnectViewModel::changed, this, &AppBar::refresh);
    // The initial call sets colour, button visibility and height before any changed signal
    // arrives.
    refresh();
}

void AppBar::refresh()
{
    const QColor c = vm_->authenticated() ? theme::kOrange : theme::kDarkGrey;
    // The repaint is requested only when the colour actually changes.
    if (c != color_) {
        color_ = c;
        update();
    }
    // The button needs both a ready update and an existing peer.
    update_->setVisible(vm_->updateReady() && vm_->peerExists());
    // A fixed height of 0 collapses the bar in the parent layout while the widget itself stays
    // visible.
    setFixedHeight(vm_->barsHidden() ? 0 : 40);
}

void AppBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), color_);
}

AppBar* customAppBar(ConnectViewModel* vm, QWidget* parent)
{
    return new AppBar(vm, parent);
}

} // namespace corvane
