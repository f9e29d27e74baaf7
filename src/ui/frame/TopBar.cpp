/*
 * Builds the 60 px top bar: a clickable account label on the left and six navigation buttons on
 * the right, indexed by the Button enum. Navigation clicks go through the Router. Administration
 * instead opens the console URL from Config in the desktop browser, and Invitations is disabled.
 * refresh() rewrites the account text from the view model on each changed signal, and
 * paintButtons() recolours the buttons on each route change. A click on the account label opens
 * the logout sheet when signed in, and the login page otherwise.
 */
#include "TopBar.h"

#include "ConnectViewModel.h"
#include "Icons.h"
#include "Retranslate.h"
#include "Router.h"
#include "Theme.h"
#include "UiContext.h"
#include "frame/LogoutSheet.h"
#include "util/Config.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QUrl>

namespace corvane {

namespace {

// Icon names in Button enum order. paintButtons() indexes this by button position, so the order
// must match the enum.
const char* const kIcons[] = {"nav-connect", "nav-recent", "nav-addressbook",
                              "nav-admin", "nav-invite", "nav-settings"};

// %1 is the normal background and %2 the hover background; disabled buttons stay white.
const QString kButtonStyle = QStringLiteral(
    "QToolButton { border: none; border-radius: 8px; background: %1; }"
    "QToolButton:hover { background: %2; }"
    "QToolButton:disabled { background: white; }");

} // namespace

TopBar::TopBar(const UiContext& ctx, QWidget* parent)
    : QWidget(parent), vm_(ctx.vm), router_(ctx.router), window_(ctx.window)
{
    setObjectName(QStringLiteral("topBar"));
    setFixedHeight(60);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(30, 0, 30, 0);
    row->setSpacing(0);
    account_ = new QLabel(this);
    account_->setObjectName(QStringLiteral("accountLabel"));
    account_->setCursor(Qt::PointingHandCursor);
    account_->setTextFormat(Qt::PlainText);
    // A QLabel has no click signal, so clicks on it are caught by this object's eventFilter().
    account_->installEventFilter(this);
    row->addWidget(account_);
    row->addStretch(1);

    nav_ = new QWidget(this);
    auto* navRow = new QHBoxLayout(nav_);
    navRow->setContentsMargins(0, 0, 0, 0);
    navRow->setSpacing(6);
    // Creates one button per enum value from Connect through Settings, six in all. highlighted_
    // grows alongside, so both lists share indices.
    for (int i = 0; i <= Settings; ++i) {
        auto* b = new QToolButton(nav_);
        b->setFixedSize(38, 38);
        b->setIconSize({22, 22});
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);
        navRow->addWidget(b);
        buttons_ << b;
        highlighted_ << false;
    }
    row->addWidget(nav_);

    // The button is disabled before the first paintButtons(), and that is what gives it a grey
    // icon.
    buttons_[Invitations]->setEnabled(false);
    connect(buttons_[Connect], &QToolButton::clicked, this, [this] { go(QStringLiteral("/connect")); });
    connect(buttons_[Recent], &QToolButton::clicked, this, [this] { go(QStringLiteral("/lastConnections")); });
    connect(buttons_[AddressBook], &QToolButton::clicked, this, [this] { go(QStringLiteral("/connectionList")); });
    connect(buttons_[Settings], &QToolButton::clicked, this, [this] { go(QStringLiteral("/profile")); });
    connect(buttons_[Administration], &QToolButton::clicked, this, [] {
        QDesktopServices::openUrl(QUrl(Config::instance().consoleUrl()));
    });

    connect(vm_, &ConnectViewModel::changed, this, &TopBar::refresh);
    // Without a router, navigation clicks do nothing and no button is ever highlighted.
    if (router_)
        connect(router_, &Router::routeChanged, this, &TopBar::paintButtons);
    retranslate(this, [this] { retranslateUi(); });
    paintButtons();
}

void TopBar::go(const QString& route)
{
    // Replaces the route rather than pushing it, and skips the call when the route is already
    // current.
    if (router_ && router_->current() != route)
        router_->replace(route);
}

bool TopBar::isHighlighted(Button b) const
{
    // value() returns false for an index outside the list.
    return highlighted_.value(b);
}

void TopBar::retranslateUi()
{
    buttons_[Recent]->setToolTip(tr_(QStringLiteral("lastsessionheader")));
    buttons_[AddressBook]->setToolTip(tr_(QStringLiteral("addressbook")));
    buttons_[Administration]->setToolTip(tr_(QStringLiteral("administrationlabel")));
    buttons_[Invitations]->setToolTip(tr_(QStringLiteral("sessioninvitationlabel")));
    buttons_[Settings]->setToolTip(tr_(QStringLiteral("settingslabel")));
    // Re-runs refresh() so the translated not-logged-in text also follows a language change.
    refresh();
}

void TopBar::refresh()
{
    QString text;
    if (vm_->authenticated()) {
        // When first and last name are equal, only one is shown, followed by the login name
        // without parentheses. For first F, last F and login u the label is "F u"; for first F,
        // last L it is "F L (u)".
        if (vm_->firstName() == vm_->lastName())
            text = vm_->firstName() + QLatin1Char(' ') + vm_->usernameLogin();
        else
            text = vm_->firstName() + QLatin1Char(' ') + vm_->lastName() + QStringLiteral(" (")
                + vm_->usernameLogin() + QLatin1Char(')');
        theme::kTitletextStyle.applyTo(account_);
    } else {
        text = tr_(QStringLiteral("notlogged")) + QStringLiteral(" (") + tr_(QStringLiteral("loginbutton"))
            + QLatin1Char(')');
        theme::kUnderlinetextStyle.applyTo(account_);
    }
    account_->setText(text);
    // The navigation buttons are hidden whenever the view model reports isHost().
    nav_->setVisible(!vm_->isHost());
}

void TopBar::paintButtons()
{
    const QString route = router_ ? router_->current() : QString();
    // One flag per button in enum order. The root route also counts as Connect, and Administration
    // and Invitations are never highlighted.
    const bool on[] = {
        route == QLatin1String("/connect") || route == QLatin1String("/"),
        route == QLatin1String("/lastConnections"),
        route == QLatin1String("/connectionList"),
        false,
        false,
        route == QLatin1String("/profile"),
    };
    for (int i = 0; i < buttons_.size(); ++i) {
        QToolButton* b = buttons_[i];
        highlighted_[i] = on[i];
        // A disabled button gets a grey icon, the highlighted one a white icon on orange, and the
        // rest a black icon on white.
        const QColor iconColor = !b->isEnabled() ? QColor(0xBD, 0xBD, 0xBD) : on[i] ? QColor(Qt::white) : QColor(Qt::black);
        b->setIcon(icons::icon(QString::fromLatin1(kIcons[i]), iconColor, {22, 22}));
        b->setStyleSheet(on[i] ? kButtonStyle.arg(QStringLiteral("#FF5F15"), QStringLiteral("#F0560F"))
                               : kButtonStyle.arg(QStringLiteral("white"), QStringLiteral("#F2F2F2")));
    }
}

bool TopBar::eventFilter(QObject* watched, QEvent* event)
{
    // Only a left-button release on the account label is handled here; every other event goes on
    // to QWidget.
    if (watched == account_ && event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton) {
            if (vm_->authenticated()) {
                emit logoutSheetRequested();
                if (window_)
                    showBottom(window_, vm_);
            } else if (router_ && router_->current() != QLatin1String("/login")) {
                router_->push(QStringLiteral("/login"));
            }
            // The release is consumed, so the label does no further handling of it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

TopBar* customTopBar(const UiContext& ctx, QWidget* parent)
{
    return new TopBar(ctx, parent);
}

} // namespace corvane
