/*
 * Builds a framed screen with a grey icon over a title, centred a little above the middle. The
 * route is looked up in kLooks. An unknown route gets the "nav-connect" icon and an empty title.
 * The title is set inside retranslate, so it follows language changes.
 */
#include "PlaceholderScreen.h"

#include "Icons.h"
#include "Retranslate.h"
#include "Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvane {

namespace {

struct RouteLook {
    const char* route;
    const char* icon;
    const char* titleKey;
};

// Route, icon name and translation key of the title. Routes not listed here fall back to the
// defaults below.
const RouteLook kLooks[] = {
    {"/lastConnections", "nav-recent", "lastsessionheader"},
    {"/connectionList", "nav-addressbook", "addressbook"},
    {"/profile", "nav-settings", "settingslabel"},
    {"/login", "nav-connect", "loginbutton"},
};

} // namespace

PlaceholderScreen::PlaceholderScreen(const UiContext& ctx, const QString& route, QWidget* parent)
    : FramedScreen(ctx, parent), route_(route)
{
    setObjectName(QStringLiteral("placeholder:%1").arg(route));
    QString icon = QStringLiteral("nav-connect");
    QString key;
    for (const auto& look : kLooks) {
        // Every entry is compared, so if a route were listed twice the last match would win.
        if (route == QLatin1String(look.route)) {
            icon = QLatin1String(look.icon);
            key = QLatin1String(look.titleKey);
        }
    }
    auto* col = new QVBoxLayout(content());
    // Stretch 1 above and 2 below puts one third of the free height over the content.
    col->addStretch(1);
    auto* pic = new QLabel(content());
    pic->setPixmap(icons::pixmap(icon, QColor(0xC4, 0xC4, 0xC4), {64, 64}, devicePixelRatioF()));
    col->addWidget(pic, 0, Qt::AlignHCenter);
    title_ = new QLabel(content());
    theme::TextStyle{QColor(0x9E, 0x9E, 0x9E), 18, false, false, QFont::Medium}.applyTo(title_);
    col->addWidget(title_, 0, Qt::AlignHCenter);
    col->addStretch(2);
    // An empty key gives an empty title instead of a lookup.
    retranslate(this, [this, key] { title_->setText(key.isEmpty() ? QString() : tr_(key)); });
}

} // namespace corvane
