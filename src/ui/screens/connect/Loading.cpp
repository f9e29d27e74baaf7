/*
 * Semi-transparent white overlay with a centred spinner and a cancel button. Each time it is shown
 * it raises itself above its siblings, sizes the button and gives it focus. A click asks the view
 * model to cancel the connection attempt.
 */
#include "Loading.h"

#include "ConnectViewModel.h"
#include "Retranslate.h"
#include "SizeConfig.h"
#include "Theme.h"
#include "components/RoundedButton.h"
#include "components/Spinner.h"

#include <QPainter>
#include <QVBoxLayout>

namespace corvane {

Loading::Loading(ConnectViewModel* vm, QWidget* parent) : QWidget(parent), vm_(vm)
{
    setObjectName(QStringLiteral("loading"));
    auto* col = new QVBoxLayout(this);
    col->addStretch(1);
    auto* spinner = new Spinner(theme::kDarkGrey, 5, this);
    spinner->setFixedSize(50, 50);
    col->addWidget(spinner, 0, Qt::AlignHCenter);
    col->addSpacing(10);
    cancel_ = new RoundedButton(QString(), theme::kDarkGrey, this);
    cancel_->setObjectName(QStringLiteral("cancelConnection"));
    col->addWidget(cancel_, 0, Qt::AlignHCenter);
    col->addStretch(1);
    retranslate(this, [this] { cancel_->setText(tr_(QStringLiteral("annullaconnessionelabel"))); });
    // The view model is the context object, so this connection ends when the view model is
    // destroyed.
    connect(cancel_, &RoundedButton::clicked, vm_, [this] { emit vm_->cancelConnectingRequested(); });
}

void Loading::resizeEvent(QResizeEvent*)
{
    // Width is 26.67% of the screen width but never under 140 px: 375 px gives 100, so 140; 1200
    // px gives 320.
    cancel_->setFixedWidth(qMax(140, int(0.2667 * SizeConfig::screenWidth)));
}

void Loading::showEvent(QShowEvent*)
{
    // Raising on every show keeps the overlay above sibling widgets added after it.
    raise();
    cancel_->setFixedWidth(qMax(140, int(0.2667 * SizeConfig::screenWidth)));
    cancel_->setFocus();
}

void Loading::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Alpha 128 lets the screen beneath show through at half strength.
    p.fillRect(rect(), QColor(255, 255, 255, 128));
}

} // namespace corvane
