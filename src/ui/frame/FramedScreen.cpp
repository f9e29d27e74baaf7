/*
 * Stacks the app bar, top bar, content area and bottom bar in a column with no margins or spacing.
 * Only the content has stretch factor 1, so it takes all the height the bars leave.
 */
#include "FramedScreen.h"

#include "Theme.h"
#include "frame/AppBar.h"
#include "frame/BottomBar.h"
#include "frame/TopBar.h"

#include <QVBoxLayout>

namespace corvane {

FramedScreen::FramedScreen(const UiContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    appBar_ = customAppBar(ctx.vm, this);
    topBar_ = customTopBar(ctx, this);
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("content"));
    // Without autoFillBackground, the Window colour set in the palette below would not be painted
    // behind the content.
    content_->setAutoFillBackground(true);
    QPalette pal = content_->palette();
    pal.setColor(QPalette::Window, theme::kPageBackground);
    content_->setPalette(pal);
    bottomBar_ = new CustomBottomNavBar(ctx.vm, this);
    col->addWidget(appBar_);
    col->addWidget(topBar_);
    col->addWidget(content_, 1);
    col->addWidget(bottomBar_);
}

} // namespace corvane
