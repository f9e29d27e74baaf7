/*
 * Introduction carousel. A PageView of SplashContent pages (logo, translated text, picture) sits
 * above a lower area with page dots, a skip checkbox and a continue button. The view's
 * currentChanged moves the dots and dot clicks move the view; this does not loop, because setting
 * the dots emits nothing. Continue stores the checkbox under "skipsplash" and replaces the route
 * with "/connect". AnimatedPicture plays GIF assets through QMovie and draws any other asset as a
 * still image.
 */
#include "SplashScreen.h"

#include "Icons.h"
#include "Retranslate.h"
#include "Router.h"
#include "SizeConfig.h"
#include "Theme.h"
#include "components/RoundedButton.h"
#include "log/Logger.h"
#include "screens/splash/PageDots.h"
#include "screens/splash/PageView.h"
#include "settings/SettingsService.h"

#include <QCheckBox>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane {

// ---------------------------------------------------------------------------

AnimatedPicture::AnimatedPicture(const QString& asset, QWidget* parent) : QWidget(parent)
{
    // The resources must be registered before the ":/" path below can be opened.
    theme::initResources();
    const QString path = QStringLiteral(":/") + asset;
    if (asset.endsWith(QLatin1String(".gif"), Qt::CaseInsensitive)) {
        movie_ = new QMovie(path, QByteArray(), this);
        // CacheAll keeps the decoded frames, so looping does not decode the file again.
        movie_->setCacheMode(QMovie::CacheAll);
        connect(movie_, &QMovie::frameChanged, this, [this] { update(); });
        // Loading frame 0 now gives paintEvent an image before the movie starts.
        movie_->jumpToFrame(0);
    } else {
        still_.load(path);
    }
    // Width follows the layout; SplashContent fixes the height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

bool AnimatedPicture::isNull() const
{
    // A movie counts as null when it is not valid, a still when its file failed to load.
    return movie_ ? !movie_->isValid() : still_.isNull();
}

void AnimatedPicture::showEvent(QShowEvent*)
{
    // start() also resumes a movie that hideEvent paused.
    if (movie_ && movie_->isValid())
        movie_->start();
}

void AnimatedPicture::hideEvent(QHideEvent*)
{
    // Pausing keeps a hidden picture from advancing frames.
    if (movie_)
        movie_->setPaused(true);
}

void AnimatedPicture::paintEvent(QPaintEvent*)
{
    const QImage img = movie_ ? movie_->currentImage() : still_;
    if (img.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF s = img.size();
    // The image is fitted with its aspect ratio kept: 400x300 in a 600x280 widget becomes about
    // 373x280, centred horizontally.
    s.scale(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    p.drawImage(target, img);
}

// ---------------------------------------------------------------------------

SplashContent::SplashContent(const QString& textKey, const QString& image, QWidget* parent)
    : QWidget(parent), key_(textKey)
{
    auto* col = new QVBoxLayout(this);
    // These 20 px side margins are the 40 subtracted in resizeEvent.
    col->setContentsMargins(20, 0, 20, 0);
    col->setSpacing(0);
    logo_ = new QLabel(this);
    logo_->setObjectName(QStringLiteral("corvaneLogo"));
    logo_->setPixmap(icons::image(QStringLiteral("Corvane-remote-logo-brand.png"), 250, 2.0));
    logo_->setAlignment(Qt::AlignCenter);
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    theme::TextStyle{QColor(0x42, 0x42, 0x42), 15}.applyTo(text_);
    picture_ = new AnimatedPicture(image, this);
    col->addWidget(logo_, 0, Qt::AlignHCenter);
    col->addSpacing(10);
    col->addWidget(text_);
    col->addStretch(1);
    col->addWidget(picture_);
    // The label text is the tr_ lookup of key_, registered with retranslate for this widget.
    retranslate(this, [this] { text_->setText(tr_(key_)); });
}

void SplashContent::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The picture height comes from getProportionateScreenHeight, so it scales with the screen
    // size SizeConfig holds.
    picture_->setFixedHeight(qRound(getProportionateScreenHeight(280)));
    // Keep the lines of the text at a readable length.
    const int side = qMax(0, (width() - 40 - 600) / 2);
    text_->setContentsMargins(side, 0, side, 0);
}

// ---------------------------------------------------------------------------

const QList<SplashScreen::Page>& SplashScreen::pages()
{
    // The list is built once, on the first call. Its order sets the page order and the number of
    // dots.
    static const QList<Page> list{
        {QStringLiteral("splash1"), QStringLiteral("assets/images/remote-support-software.gif")},
        {QStringLiteral("splash2"), QStringLiteral("assets/images/remote-work-from-home.jpg")},
        {QStringLiteral("splash3"), QStringLiteral("assets/images/remote-file-transfer-sharing.gif")},
        {QStringLiteral("splash4"), QStringLiteral("assets/images/unattended-remote-access.gif")},
    };
    return list;
}

SplashScreen::SplashScreen(const UiContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx)
{
    setObjectName(QStringLiteral("splashScreen"));
    // Auto-fill with a white window colour paints a white background behind the pages.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(30, 30, 30, 0);
    col->setSpacing(0);

    view_ = new PageView(this);
    for (const Page& page : pages())
        view_->addPage(new SplashContent(page.text, page.image));
    // Stretch 2 against 1 for the lower area gives the pages about two thirds of the spare height.
    col->addWidget(view_, 2);

    lower_ = new QWidget(this);
    auto* lowerCol = new QVBoxLayout(lower_);
    lowerCol->setSpacing(14);
    lowerCol->addStretch(1);
    // The dot count comes from the same list, so dots and pages match.
    dots_ = new PageDots(int(pages().size()), lower_);
    lowerCol->addWidget(dots_);
    skip_ = new QCheckBox(lower_);
    skip_->setObjectName(QStringLiteral("skipSplash"));
    skip_->setCursor(Qt::PointingHandCursor);
    skip_->setFont(theme::kbodyTextStyle.font());
    skip_->setStyleSheet(QStringLiteral(
        "QCheckBox { color: black; spacing: 10px; }"
        "QCheckBox::indicator { width: 16px; height: 16px; border: 2px solid #9E9E9E; border-radius: 3px;"
        " background: white; }"
        "QCheckBox::indicator:hover { border-color: #FF5F15; }"
        "QCheckBox::indicator:checked { background: #FF5F15; border-color: #FF5F15;"
        " image: url(:/assets/icons/check.svg); }"));
    lowerCol->addWidget(skip_, 0, Qt::AlignHCenter);
    continue_ = new RoundedButton(QString(), theme::kOrange, lower_);
    continue_->setObjectName(QStringLiteral("continueButton"));
    continue_->setMaximumWidth(420);
    lowerCol->addWidget(continue_, 0, Qt::AlignHCenter);
    lowerCol->addStretch(1);
    col->addWidget(lower_, 1);

    connect(view_, &PageView::currentChanged, dots_, &PageDots::setCurrentIndex);
    // A dot click animates the view, and the view's currentChanged then moves the dots.
    connect(dots_, &PageDots::dotClicked, view_, [this](int i) { view_->setCurrentIndex(i); });
    connect(continue_, &RoundedButton::clicked, this, &SplashScreen::onContinue);
    retranslate(this, [this] {
        skip_->setText(tr_(QStringLiteral("skipinfo")));
        continue_->setText(tr_(QStringLiteral("continuebutton")));
    });
    // Focus given to the screen goes to the view, so the arrow keys page through it.
    setFocusProxy(view_);
}

int SplashScreen::currentPage() const
{
    return view_->currentIndex();
}

void SplashScreen::onContinue()
{
    // The choice is stored whether the box is checked or not. A failed store is only logged, and
    // navigation still happens.
    const bool skip = skip_->isChecked();
    if (!SettingsService::instance().set(QStringLiteral("skipsplash"), skip))
        log().warning(QStringLiteral("skipsplash not stored"));
    // Without a router, nothing navigates.
    if (ctx_.router)
        ctx_.router->replace(QStringLiteral("/connect"));
}

void SplashScreen::resizeEvent(QResizeEvent* e)
{
    // SizeConfig is refreshed from this widget before any size derived from it is used.
    SizeConfig::init(this);
    // The side margin scales at 20 px per 375 px of width: 750 px gives 40.
    const int side = qRound(20.0 / 375.0 * width());
    lower_->layout()->setContentsMargins(side, 0, side, 0);
    // Continue fills the width inside the margins, up to 420 px: a 375 px screen gives 375 - 40 =
    // 335.
    continue_->setFixedWidth(qMin(420, width() - 2 * side));
    QWidget::resizeEvent(e);
}

} // namespace corvane
