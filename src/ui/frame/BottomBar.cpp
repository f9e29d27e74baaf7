/*
 * Shows two StatusIndicators driven by ConnectViewModel. refresh recomputes both from the model on
 * every changed signal and from the retranslate callback. The permissions indicator is set up as a
 * link only while permissions are missing, and its click emits the view model's
 * permissionsDialogRequested.
 */
#include "BottomBar.h"

#include "ConnectViewModel.h"
#include "Retranslate.h"
#include "Theme.h"
#include "components/StatusIndicator.h"
#include "util/Config.h"

#include <QHBoxLayout>
#include <QPainter>

namespace corvane {

CustomBottomNavBar::CustomBottomNavBar(ConnectViewModel* vm, QWidget* parent) : QWidget(parent), vm_(vm)
{
    setObjectName(QStringLiteral("bottomBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(30, 0, 40, 0);
    signalling_ = new StatusIndicator(this);
    signalling_->setObjectName(QStringLiteral("signallingState"));
    permissions_ = new StatusIndicator(this);
    permissions_->setObjectName(QStringLiteral("permissionState"));
    row->addWidget(signalling_);
    row->addStretch(1);
    row->addWidget(permissions_);
    connect(permissions_, &StatusIndicator::clicked, vm_, [this] { emit vm_->permissionsDialogRequested(); });
    connect(vm_, &ConnectViewModel::changed, this, &CustomBottomNavBar::refresh);
    retranslate(this, [this] { refresh(); });
}

void CustomBottomNavBar::refresh()
{
    // A missing peer takes precedence: the indicator shows grey "connecting" whatever connected()
    // reports.
    if (!vm_->peerExists())
        signalling_->setState(theme::kGrey, tr_(QStringLiteral("connecting")));
    else if (vm_->connected())
        signalling_->setState(theme::kGreen, tr_(QStringLiteral("connectedfooter")) + QLatin1Char(' ')
                                                 + Config::instance().signallingDisplayAddress());
    else
        signalling_->setState(theme::kRed, tr_(QStringLiteral("notconnected")));

    // The host never sees the permissions indicator.
    permissions_->setVisible(!vm_->isHost());
    if (vm_->permissionsGranted())
        permissions_->setState(theme::kGreen, tr_(QStringLiteral("systemaccessgranted")));
    else
        permissions_->setState(theme::kRed, tr_(QStringLiteral("systemaccessnotgranted")), true);

    // The model's height is rounded to whole pixels; for example, 31.6 becomes 32.
    const int h = qRound(vm_->bottomBarHeight());
    setFixedHeight(h);
    signalling_->setVisible(h > 0);
    // At zero height both indicators are hidden, overriding the permissions visibility set above.
    if (h <= 0)
        permissions_->setVisible(false);
}

void CustomBottomNavBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // A 1-pixel light grey line along the top separates the bar from the content.
    p.fillRect(QRect(0, 0, width(), 1), QColor(0xE6, 0xE6, 0xE6));
}

} // namespace corvane
