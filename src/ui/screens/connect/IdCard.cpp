/*
 * Shows this computer's ID and password on a 200 px rounded card. The card is orange while the
 * view model reports a connection and grey otherwise. refresh reads everything from the
 * ConnectViewModel and runs on each changed signal and on each retranslation, where the two titles
 * are upper-cased. paintEvent draws the card background and a partial ring clipped to the card.
 */
#include "IdCard.h"

#include "ConnectViewModel.h"
#include "Retranslate.h"
#include "Theme.h"
#include "util/Helpers.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Shown instead of a custom password.
const QString kPasswordMask = QStringLiteral("*******");

QLabel* whiteLabel(QWidget* parent, int size, bool bold)
{
    auto* l = new QLabel(parent);
    // Plain text, so IDs and passwords are never read as rich text.
    l->setTextFormat(Qt::PlainText);
    theme::TextStyle{Qt::white, size, bold, false, QFont::Normal}.applyTo(l);
    return l;
}

} // namespace

IdCard::IdCard(ConnectViewModel* vm, QWidget* parent) : QWidget(parent), vm_(vm)
{
    setObjectName(QStringLiteral("idCard"));
    setFixedHeight(200);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(25, 25, 25, 25);
    col->setSpacing(2);
    idTitle_ = whiteLabel(this, 16, false);
    id_ = whiteLabel(this, 30, true);
    id_->setObjectName(QStringLiteral("remoteId"));
    passwordTitle_ = whiteLabel(this, 16, false);
    password_ = whiteLabel(this, 25, true);
    password_->setObjectName(QStringLiteral("remotePassword"));
    col->addWidget(idTitle_);
    col->addWidget(id_);
    col->addSpacing(20);
    col->addWidget(passwordTitle_);
    col->addWidget(password_);
    col->addStretch(1);
    connect(vm_, &ConnectViewModel::changed, this, &IdCard::refresh);
    retranslate(this, [this] {
        idTitle_->setText(tr_(QStringLiteral("yourid")).toUpper());
        passwordTitle_->setText(tr_(QStringLiteral("passwordText")).toUpper());
        refresh();
    });
}

void IdCard::refresh()
{
    const bool up = vm_->connected();
    const QColor c = up ? theme::kOrange : theme::kLightGrey;
    // A repaint is requested only when the colour changes.
    if (c != color_) {
        color_ = c;
        update();
    }
    const Qt::TextInteractionFlags selectable = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    if (up) {
        id_->setText(displayId(vm_->idRemote()));
        theme::TextStyle{Qt::white, 30, true}.applyTo(id_);
        id_->setTextInteractionFlags(selectable);
        id_->setCursor(Qt::IBeamCursor);
    } else {
        // While offline the translated "notconnected" text is shown at 20 instead of 30, and it
        // cannot be selected.
        id_->setText(tr_(QStringLiteral("notconnected")));
        theme::TextStyle{Qt::white, 20, true}.applyTo(id_);
        id_->setTextInteractionFlags(Qt::NoTextInteraction);
        id_->unsetCursor();
    }
    // The minimum height stays at the 30-point line, so switching to the 20-point offline text
    // doesn't move the rows below.
    id_->setMinimumHeight(QFontMetrics(theme::TextStyle{Qt::white, 30, true}.font()).height());

    if (vm_->customPassword()) {
        // A custom password is never shown.
        password_->setText(kPasswordMask);
        theme::TextStyle{Qt::white, 25, false}.applyTo(password_);
        password_->setTextInteractionFlags(Qt::NoTextInteraction);
        password_->unsetCursor();
    } else {
        // The generated password is shown in bold and can be selected and copied; the mask cannot.
        password_->setText(vm_->passwordRemote());
        theme::TextStyle{Qt::white, 25, true}.applyTo(password_);
        password_->setTextInteractionFlags(selectable);
        password_->setCursor(Qt::IBeamCursor);
    }
}

void IdCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 5, 5);
    p.fillPath(card, color_);
    // The brand ring as a watermark in the corner.
    p.setClipPath(card);
    // The 34 px white ring is fainter on orange (alpha 34) than on grey (alpha 70).
    QPen ring(QColor(255, 255, 255, color_ == theme::kOrange ? 34 : 70), 34, Qt::SolidLine, Qt::RoundCap);
    p.setPen(ring);
    // The 190 px box starts 150 px from the right and 130 px from the bottom, so 40 px and 60 px
    // of it fall outside and are clipped.
    const QRectF r(width() - 150, height() - 130, 190, 190);
    // Qt angles are in sixteenths of a degree. The arc starts at 45° and spans 270°, leaving a 90°
    // gap.
    p.drawArc(r, 45 * 16, 270 * 16);
}

} // namespace corvane
