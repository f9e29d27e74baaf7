/*
 * Builds the strip under the top bar: one checkable button per open remote view, a downloads
 * button and an add-connection button. ConnectionsButtonContainer rebuilds its buttons whenever
 * the view model's remote views change, re-checks them whenever the model changes, and emits
 * viewRequested with the clicked button's index. SessionBar passes that signal on and hides itself
 * while there are no remote views. It also animates its fixed height between 0 and 50 when the
 * model's bars-hidden flag flips. Both classes read the same ConnectViewModel and stay in step
 * through its changed signal.
 */
#include "SessionBar.h"

#include "ConnectViewModel.h"
#include "Icons.h"
#include "Retranslate.h"
#include "Theme.h"
#include "util/Helpers.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVariantAnimation>

namespace corvane {

ConnectionsButtonContainer::ConnectionsButtonContainer(ConnectViewModel* vm, QWidget* parent)
    : QWidget(parent), vm_(vm)
{
    // The 40 px side margins inset the scroll area; the strip scrolls sideways when the buttons
    // outgrow it, and never vertically.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(40, 0, 40, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    strip_ = new QWidget;
    strip_->setStyleSheet(QStringLiteral("background: transparent;"));
    row_ = new QHBoxLayout(strip_);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(6);
    // The trailing stretch keeps the buttons packed to the left, because rebuild() inserts each
    // button before it by index.
    row_->addStretch(1);
    scroll_->setWidget(strip_);
    outer->addWidget(scroll_);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    connect(vm_, &ConnectViewModel::remoteViewsChanged, this, &ConnectionsButtonContainer::rebuild);
    connect(vm_, &ConnectViewModel::changed, this, &ConnectionsButtonContainer::select);
    // Builds the first set of buttons so the strip is filled before any model signal arrives.
    rebuild();
}

void ConnectionsButtonContainer::rebuild()
{
    // Every old button is deleted before new ones are made, so button positions always match
    // indices in remoteViews().
    qDeleteAll(buttons_);
    buttons_.clear();
    const auto& views = vm_->remoteViews();
    for (int i = 0; i < views.size(); ++i) {
        const auto& v = views[i];
        // An empty label falls back to an ellipsis so a button is never blank.
        const QString label = v.label.isEmpty() ? QStringLiteral("...") : v.label;
        auto* b = new QPushButton(label, strip_);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(QStringLiteral(
            "QPushButton { background: white; color: black; border: 1px solid #E2E2E2; border-radius: 3px;"
            " padding: 5px 12px; font-size: 11px; font-weight: 300; }"
            "QPushButton:hover { background: #FFF1EA; }"
            "QPushButton:checked { background: #FF5F15; color: white; border-color: #FF5F15; }"));
        // The group id equals the view index, and the lambda below captures that same index for
        // viewRequested.
        group_->addButton(b, i);
        row_->insertWidget(i, b);
        buttons_ << b;
        connect(b, &QPushButton::clicked, this, [this, i] { emit viewRequested(i); });
    }
    select();
}

void ConnectionsButtonContainer::select()
{
    // Page 0 is the connect page, so page n maps to button n - 1. For example, currentPage 2
    // checks button 1, and currentPage 0 gives -1, which checks none.
    const int i = vm_->currentPage() - 1;
    for (int k = 0; k < buttons_.size(); ++k)
        buttons_[k]->setChecked(k == i);
    // An exclusive group will not let its checked button be unchecked, so exclusivity is lifted
    // while every button is cleared and then restored.
    if (i < 0) {
        // No view selected: let the group hold none.
        group_->setExclusive(false);
        for (auto* b : buttons_)
            b->setChecked(false);
        group_->setExclusive(true);
    }
}

SessionBar::SessionBar(ConnectViewModel* vm, QWidget* parent) : QWidget(parent), vm_(vm)
{
    setObjectName(QStringLiteral("sessionBar"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto* row = new QHBoxLayout(this);
    // 10 above the session buttons and the buttons at the right alike.
    row->setContentsMargins(0, 10, 30, 0);
    row->setSpacing(8);
    sessions_ = new ConnectionsButtonContainer(vm_, this);
    row->addWidget(sessions_, 1);
    downloads_ = new QPushButton(this);
    downloads_->setCursor(Qt::PointingHandCursor);
    downloads_->setIcon(icons::icon(QStringLiteral("downloads"), theme::kDarkGrey, {16, 16}));
    downloads_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #EFEFEF; border: none; border-radius: 15px; padding: 6px 14px;"
        " font-size: 12px; color: black; }"
        "QPushButton:hover { background: #E4E4E4; }"));
    add_ = new QToolButton(this);
    add_->setCursor(Qt::PointingHandCursor);
    add_->setIcon(icons::icon(QStringLiteral("add-connection"), theme::kDarkGrey, {18, 18}));
    add_->setIconSize({18, 18});
    add_->setFixedSize(32, 32);
    add_->setStyleSheet(QStringLiteral(
        "QToolButton { background: #EFEFEF; border: none; border-radius: 16px; }"
        "QToolButton:hover { background: #E4E4E4; }"));
    row->addWidget(downloads_, 0, Qt::AlignVCenter);
    row->addWidget(add_, 0, Qt::AlignVCenter);
    // The downloads click is re-emitted as the view model's own signal rather than as a SessionBar
    // signal.
    connect(downloads_, &QPushButton::clicked, vm_, [this] { emit vm_->showDownloadsRequested(); });
    connect(add_, &QToolButton::clicked, this, &SessionBar::connectPageRequested);
    connect(sessions_, &ConnectionsButtonContainer::viewRequested, this, &SessionBar::viewRequested);
    retranslate(this, [this] {
        downloads_->setText(tr_(QStringLiteral("showdownloadslabel")));
        add_->setToolTip(tr_(QStringLiteral("addremoteconnectionlabel")));
    });

    // Drives the bar's fixed height over 250 ms, and each animated value is applied straight
    // through setFixedHeight.
    heightAnim_ = new QVariantAnimation(this);
    heightAnim_->setDuration(250);
    connect(heightAnim_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setFixedHeight(v.toInt()); });
    connect(vm_, &ConnectViewModel::changed, this, &SessionBar::refresh);
    // Starts collapsed. targetHeight_ begins at -1, so the refresh() below never takes its early
    // return and always sets a target.
    setFixedHeight(0);
    refresh();
}

void SessionBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // Paints the white background and a one-pixel light grey line along the bottom edge.
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor(0xE6, 0xE6, 0xE6));
}

void SessionBar::refresh()
{
    const bool any = !vm_->remoteViews().isEmpty();
    setVisible(any);
    // The bar is shown only while at least one remote view exists. Its target height is 50, or 0
    // when the model hides the bars.
    const int target = vm_->barsHidden() ? 0 : 50;
    // A changed signal that brings no new target returns here, so a running animation is not
    // restarted.
    if (target == targetHeight_)
        return;
    targetHeight_ = target;
    heightAnim_->stop();
    // A bar that is not visible jumps straight to the target instead of animating, so it reappears
    // at the right height.
    if (!isVisible()) {
        setFixedHeight(target);
        return;
    }
    // The animation starts from the current height, so reversing part-way continues from wherever
    // the bar is.
    heightAnim_->setStartValue(height());
    heightAnim_->setEndValue(target);
    heightAnim_->start();
}

} // namespace corvane
