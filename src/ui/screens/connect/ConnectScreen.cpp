/*
 * Stacks the app bar, session bar, a page stack and the bottom bar, with a floating button on top
 * that toggles the view model's barsHidden. Page 0 of the stack is the ConnectBody, and page i + 1
 * is the page widget of remote view i in the view model. syncPages makes the stack match the view
 * list after remoteViewsChanged. showPage records the wanted page in the view model. refresh runs
 * on every change: it slides the stack to that page, hides the app bar when the bars are hidden
 * over a remote view, and updates the button's count and icon.
 */
#include "ConnectScreen.h"

#include "ConnectViewModel.h"
#include "Icons.h"
#include "SizeConfig.h"
#include "Theme.h"
#include "frame/AppBar.h"
#include "frame/BottomBar.h"
#include "frame/SessionBar.h"
#include "screens/connect/ConnectBody.h"

#include <QGraphicsDropShadowEffect>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace corvane {

ConnectScreen::ConnectScreen(const UiContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx)
{
    setObjectName(QStringLiteral("connectScreen"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    appBar_ = customAppBar(ctx.vm, this);
    sessionBar_ = new SessionBar(ctx.vm, this);
    pages_ = new QStackedWidget(this);
    pages_->setAutoFillBackground(true);
    QPalette pal = pages_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pages_->setPalette(pal);
    body_ = new ConnectBody(ctx, pages_);
    pages_->addWidget(body_);
    bottomBar_ = new CustomBottomNavBar(ctx.vm, this);
    col->addWidget(appBar_);
    col->addWidget(sessionBar_);
    col->addWidget(pages_, 1);
    col->addWidget(bottomBar_);

    fab_ = new QPushButton(this);
    fab_->setObjectName(QStringLiteral("barsButton"));
    fab_->setCursor(Qt::PointingHandCursor);
    fab_->setIconSize({18, 18});
    fab_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #FF5F15; color: white; border: none; border-radius: 22px;"
        " padding: 0 18px; font-size: 15px; font-weight: 600; }"
        "QPushButton:hover { background: #F0560F; }"));
    fab_->setFixedHeight(44);
    auto* shadow = new QGraphicsDropShadowEffect(fab_);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 70));
    fab_->setGraphicsEffect(shadow);
    // The button only flips the view-model flag. refresh then reacts through the changed signal.
    connect(fab_, &QPushButton::clicked, ctx.vm, [vm = ctx.vm] { vm->setBarsHidden(!vm->barsHidden()); });

    // Session bar indices count views from 0, while pages count from 1.
    connect(sessionBar_, &SessionBar::viewRequested, this, [this](int i) { showPage(i + 1); });
    connect(sessionBar_, &SessionBar::connectPageRequested, this, [this] { showPage(0); });
    connect(ctx.vm, &ConnectViewModel::remoteViewsChanged, this, &ConnectScreen::syncPages);
    connect(ctx.vm, &ConnectViewModel::changed, this, &ConnectScreen::refresh);
    syncPages();
}

void ConnectScreen::syncPages()
{
    const auto& views = ctx_.vm->remoteViews();
    // Drop pages of closed views.
    for (int i = pages_->count() - 1; i >= 1; --i) {
        // Walks down to index 1, so removals don't shift pages not yet checked and the connect
        // page at 0 is never removed.
        QWidget* w = pages_->widget(i);
        if (ctx_.vm->indexOfRemoteView(w) < 0)
            pages_->removeWidget(w);
    }
    for (int i = 0; i < views.size(); ++i) {
        QWidget* page = views[i].page;
        if (!page)
            continue;
        const int at = pages_->indexOf(page);
        // For example, view 2 must be page 3. A page found elsewhere is taken out and inserted
        // there.
        if (at != i + 1) {
            if (at >= 0)
                pages_->removeWidget(page);
            pages_->insertWidget(i + 1, page);
        }
    }
    // The view in front stays in front when others close before it.
    if (ctx_.vm->currentPage() > 0 && shown_) {
        // If view 0 closes while view 1 (page 2) is shown, that view becomes index 0 and page 1 at
        // once, with no slide.
        const int at = ctx_.vm->indexOfRemoteView(shown_);
        if (at >= 0) {
            nextDuration_ = 0;
            ctx_.vm->setCurrentPage(at + 1);
        }
    }
    // A current page past the last view falls back to the connect page.
    if (ctx_.vm->currentPage() > views.size())
        ctx_.vm->setCurrentPage(0);
    refresh();
}

void ConnectScreen::showPage(int n, int durationMs)
{
    const auto& views = ctx_.vm->remoteViews();
    // Valid pages run from 0 to the number of views. Any other n is ignored.
    if (n < 0 || n > views.size())
        return;
    nextDuration_ = durationMs;
    if (n >= 1) {
        ctx_.vm->setCurrentPage(n);
        ctx_.vm->setCurrentRemoteId(views[n - 1].remoteId);
    } else {
        ctx_.vm->setCurrentPage(0);
    }
    refresh();
}

void ConnectScreen::slideTo(int index, int duration)
{
    const int from = pages_->currentIndex();
    if (from == index)
        return;
    QWidget* next = pages_->widget(index);
    // The index is switched first. The slide is only a visual offset, skipped when hidden, for a
    // missing page or for a duration of 0 or less.
    pages_->setCurrentIndex(index);
    if (!isVisible() || !next || duration <= 0)
        return;
    const int dir = index > from ? 1 : -1;
    // The new page moves in from the right when going forward and from the left when going back.
    // It is parented to the page and deleted when it stops.
    auto* a = new QPropertyAnimation(next, "pos", next);
    a->setDuration(duration);
    a->setStartValue(QPoint(dir * pages_->width(), 0));
    a->setEndValue(QPoint(0, 0));
    a->setEasingCurve(QEasingCurve::OutCubic);
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void ConnectScreen::refresh()
{
    ConnectViewModel* vm = ctx_.vm;
    const int page = qBound(0, vm->currentPage(), int(vm->remoteViews().size()));
    // An explicit duration is used once. Otherwise the slide takes 400 ms to the connect page and
    // 300 ms to a remote view.
    const int duration = nextDuration_ >= 0 ? nextDuration_ : (page == 0 ? 400 : 300);
    nextDuration_ = -1;
    if (pages_->currentIndex() != page)
        slideTo(page, duration);
    // Remembered so syncPages can keep the same view in front when others close.
    shown_ = page > 0 ? pages_->widget(page) : nullptr;
    // With the bars hidden and a remote view current the bar is left out.
    appBar_->setVisible(!(vm->barsHidden() && page > 0));

    const int open = int(vm->remoteViews().size());
    // The button appears only while views are open and shows their count, for example "3".
    fab_->setVisible(open > 0);
    if (open > 0) {
        fab_->setText(QString::number(open));
        fab_->setIcon(icons::icon(vm->barsHidden() ? QStringLiteral("bars-hidden") : QStringLiteral("bars-shown"),
                                  Qt::white, {18, 18}));
        fab_->adjustSize();
        placeFab();
        // The button is outside the layout, so it is raised above the pages and placed by hand.
        fab_->raise();
    }
}

void ConnectScreen::placeFab()
{
    const int bottom = bottomBar_->isVisible() ? bottomBar_->height() : 0;
    // Sits 20 px from the right edge and 16 px above the bottom bar, or above the bottom edge when
    // that bar is hidden.
    fab_->move(width() - fab_->width() - 20, height() - bottom - fab_->height() - 16);
}

void ConnectScreen::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    SizeConfig::init(this);
    placeFab();
}

} // namespace corvane
