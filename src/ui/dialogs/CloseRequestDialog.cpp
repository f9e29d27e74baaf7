/*
 * Builds an acknowledgement card on a ModalOverlay: a warning icon, a wrapped centred message and
 * a single OK button. Clicking OK or pressing Escape, Return or Enter all end in finish, which
 * hides the overlay and deletes it later. The label and button texts are set inside a retranslate
 * callback.
 */
#include "dialogs/CloseRequestDialog.h"

#include "Icons.h"
#include "Retranslate.h"
#include "Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this file-level helper registers the
// toolbar resources before the icon is requested.
static void initToolbarResourcesForDialogs()
{
    Q_INIT_RESOURCE(toolbar);
}

namespace corvane {

CloseRequestDialog::CloseRequestDialog(QWidget* window) : ModalOverlay(window)
{
    initToolbarResourcesForDialogs();
    setObjectName(QStringLiteral("closeRequestDialog"));
    QWidget* c = card();
    auto* col = new QVBoxLayout(c);
    col->setContentsMargins(28, 24, 28, 16);
    col->setSpacing(14);
    auto* icon = new QLabel(c);
    // The pixmap is rendered at the widget's device pixel ratio so it stays sharp on high-DPI
    // screens.
    icon->setPixmap(icons::pixmap(QStringLiteral("tb-warning"), theme::kOrange, {48, 48}, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    text_ = new QLabel(c);
    text_->setObjectName(QStringLiteral("closeRequestText"));
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignCenter);
    // A fixed width gives the word-wrapped message a stable line length, which in turn sizes the
    // card.
    text_->setFixedWidth(340);
    theme::TextStyle{Qt::black, 15}.applyTo(text_);
    ok_ = new QPushButton(c);
    ok_->setObjectName(QStringLiteral("closeRequestOk"));
    ok_->setCursor(Qt::PointingHandCursor);
    ok_->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: #FF5F15; border: none; padding: 8px 18px;"
        " font-size: 14px; font-weight: 600; border-radius: 5px; }"
        "QPushButton:hover { background: #FFF1EA; }"));
    col->addWidget(icon);
    col->addWidget(text_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok_);
    col->addLayout(row);
    retranslate(this, [this] {
        text_->setText(tr_(QStringLiteral("avoidclosing")));
        ok_->setText(tr_(QStringLiteral("oklabel")));
    });
    connect(ok_, &QPushButton::clicked, this, &ModalOverlay::finish);
    // ModalOverlay::open focuses the card, and this proxy passes that focus on to the OK button.
    c->setFocusProxy(ok_);
}

void CloseRequestDialog::keyPressEvent(QKeyEvent* e)
{
    // Every confirming or cancelling key has the same effect, because the dialog offers only one
    // answer.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        finish();
        return;
    }
    ModalOverlay::keyPressEvent(e);
}

} // namespace corvane
