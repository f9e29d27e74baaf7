/*
 * Builds the connect page. The left panel holds the IdCard, the OpenConnectionRow, the
 * run-at-login switch and an empty address-book slot. The right side holds a dashed divider and
 * the ControlForm. A Loading overlay covers the whole body. Each part listens to the shared
 * ConnectViewModel's changed signal and redraws from it. User actions go back as view-model
 * setters or emitted request signals such as closeControlRequested, reconnectRequested and
 * setPlistRequested. ConnectBody::refresh decides what is visible: the open-connection row only
 * when this computer is host with a controlling peer, the form only when it is not host, and the
 * overlay only while connecting.
 */
#include "ConnectBody.h"

#include "ConnectViewModel.h"
#include "Icons.h"
#include "Retranslate.h"
#include "SizeConfig.h"
#include "Theme.h"
#include "components/DashedDivider.h"
#include "components/RoundedButton.h"
#include "components/RoundedInputField.h"
#include "components/RoundedPasswordField.h"
#include "components/ToggleSwitch.h"
#include "frame/TopBar.h"
#include "screens/connect/IdCard.h"
#include "screens/connect/Loading.h"
#include "util/Helpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// A dot that pulses while the connection is open.
class BlinkingMarker : public QWidget {
public:
    explicit BlinkingMarker(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(14, 14);
        // The state flips every 600 ms, so one full pulse takes 1.2 s.
        timer_.setInterval(600);
        connect(&timer_, &QTimer::timeout, this, [this] {
            on_ = !on_;
            update();
        });
        timer_.start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor halo = theme::kOrange;
        // The halo fills the whole 14 px square, more opaque in the "on" phase (alpha 70) than in
        // the "off" phase (alpha 20).
        halo.setAlpha(on_ ? 70 : 20);
        p.setBrush(halo);
        p.drawEllipse(rect());
        p.setBrush(on_ ? theme::kOrange : theme::kOrange.lighter(130));
        // The 7 px dot is centred in the 14 px widget: (14 - 7) / 2 = 3.5.
        p.drawEllipse(QRectF(3.5, 3.5, 7, 7));
    }

private:
    QTimer timer_;
    bool on_ = true;
};

} // namespace

// ---------------------------------------------------------------------------

OpenConnectionRow::OpenConnectionRow(ConnectViewModel* vm, QWidget* parent) : QWidget(parent), vm_(vm)
{
    setObjectName(QStringLiteral("openConnection"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 8, 6);
    row->setSpacing(12);
    marker_ = new BlinkingMarker(this);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    title_ = new QLabel(this);
    theme::kbodyTextStyle.applyTo(title_);
    subtitle_ = new QLabel(this);
    theme::TextStyle{QColor(0, 0, 0, 222), 12, true}.applyTo(subtitle_);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    close_ = new QToolButton(this);
    close_->setIcon(icons::icon(QStringLiteral("close"), Qt::black, {18, 18}));
    close_->setIconSize({18, 18});
    close_->setAutoRaise(true);
    close_->setCursor(Qt::PointingHandCursor);
    row->addWidget(marker_);
    row->addLayout(texts, 1);
    row->addWidget(close_);
    // The button does not end anything itself. It emits the view model's request, which
    // attachRemoteViews forwards to the controller's closeControl.
    connect(close_, &QToolButton::clicked, vm_, [this] { emit vm_->closeControlRequested(); });
    connect(vm_, &ConnectViewModel::changed, this, &OpenConnectionRow::refresh);
    refresh();
}

void OpenConnectionRow::refresh()
{
    // Text comes only from the view model, so every changed signal rewrites the ID, the computer
    // name and the tooltip.
    const QString id = displayId(vm_->controlPeerId());
    title_->setText(id);
    subtitle_->setText(vm_->controlComputerName());
    close_->setToolTip(QStringLiteral("Close connection to ") + id);
}

void OpenConnectionRow::enterEvent(QEnterEvent* e)
{
    // hover_ is read only by paintEvent, so the update() call is what makes the hover show.
    hover_ = true;
    update();
    QWidget::enterEvent(e);
}

void OpenConnectionRow::leaveEvent(QEvent* e)
{
    hover_ = false;
    update();
    QWidget::leaveEvent(e);
}

void OpenConnectionRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The hovered row takes the page background colour; otherwise it is drawn white with 5 px
    // rounded corners.
    p.setBrush(hover_ ? theme::kPageBackground : QColor(Qt::white));
    p.drawRoundedRect(QRectF(rect()), 5, 5);
}

// ---------------------------------------------------------------------------

ControlForm::ControlForm(ConnectViewModel* vm, QWidget* parent) : QWidget(parent), vm_(vm)
{
    setObjectName(QStringLiteral("controlForm"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    theme::TextStyle{Qt::black, 16}.applyTo(title_);
    id_ = new RoundedInputField(QString(), QStringLiteral("remote-id"), this);
    id_->setObjectName(QStringLiteral("remoteIdField"));
    password_ = new RoundedPasswordField(QString(), true, this);
    password_->setObjectName(QStringLiteral("passwordField"));
    connect_ = new RoundedButton(QString(), theme::kLightGrey, this);
    connect_->setObjectName(QStringLiteral("connectButton"));
    col->addWidget(title_);
    col->addSpacing(6);
    col->addWidget(id_);
    col->addWidget(password_);
    col->addSpacing(4);
    col->addWidget(connect_);

    // Tab moves from the ID's line edit to the password's line edit, then to the button.
    setTabOrder(id_->lineEdit(), password_->lineEdit());
    setTabOrder(password_->lineEdit(), connect_);

    // The texts live in the view model, so they survive moving between screens.
    id_->setText(vm_->remoteIdField());
    // The field edits are written to the view model, and refresh writes the model back into the
    // fields. A value set elsewhere, such as connectOnStart's setRemoteIdField, therefore appears
    // in the form.
    password_->setText(vm_->passwordField());
    connect(id_, &RoundedInputField::changed, vm_, &ConnectViewModel::setRemoteIdField);
    connect(password_, &RoundedPasswordField::changed, vm_, &ConnectViewModel::setPasswordField);
    // Enter in the ID field moves to the password. Enter in the password submits, just like the
    // button.
    connect(id_, &RoundedInputField::submitted, this, [this] { password_->lineEdit()->setFocus(Qt::TabFocusReason); });
    connect(password_, &RoundedPasswordField::submitted, this, &ControlForm::submit);
    connect(connect_, &RoundedButton::clicked, this, &ControlForm::submit);
    connect(vm_, &ConnectViewModel::changed, this, &ControlForm::refresh);
    retranslate(this, [this] {
        title_->setText(tr_(QStringLiteral("controlremotecomputer")));
        id_->setHint(tr_(QStringLiteral("remoteIDText")));
        password_->setHint(tr_(QStringLiteral("passwordText")));
        connect_->setText(tr_(QStringLiteral("connect")));
    });
    refresh();
}

void ControlForm::refresh()
{
    const bool up = vm_->connected();
    // While offline the button is greyed, disabled and shows the arrow cursor.
    connect_->setEnabled(up);
    connect_->setColor(up ? theme::kOrange : theme::kLightGrey);
    connect_->setCursor(up ? Qt::PointingHandCursor : Qt::ArrowCursor);
    id_->setText(vm_->remoteIdField());
    password_->setText(vm_->passwordField());
}

void ControlForm::submit()
{
    // Enter in the password field reaches submit even while the button is disabled, so offline is
    // checked here too.
    if (!vm_->connected())
        return;
    static const QRegularExpression space(QStringLiteral("\\s"));
    QString id = id_->text();
    // Only the ID is stripped of whitespace ("123 456" sends "123456"). The password is sent as
    // typed.
    id.remove(space);
    // Sends a retry interval of 5, the view model's remote GUID and "0" as the last argument.
    emit vm_->reconnectRequested(5, id, password_->text(), vm_->remoteGuid(), QStringLiteral("0"));
}

// ---------------------------------------------------------------------------

ConnectBody::ConnectBody(const UiContext& ctx, QWidget* parent) : QWidget(parent), vm_(ctx.vm)
{
    setObjectName(QStringLiteral("connectBody"));
    // Without auto-fill the palette's Window colour would not be painted behind the page.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::kPageBackground);
    setPalette(pal);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    topBar_ = customTopBar(ctx, this);
    col->addWidget(topBar_);
    col->addSpacing(50);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(0);
    row->addStretch(1);

    // Left panel
    auto* left = new QWidget(this);
    left->setObjectName(QStringLiteral("leftPanel"));
    // The left panel stays between 340 and 400 px wide. Outer stretches of 1 around the two
    // panels' 4 and 4 centre them on wide windows.
    left->setMinimumWidth(340);
    left->setMaximumWidth(400);
    left->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* leftCol = new QVBoxLayout(left);
    leftCol->setContentsMargins(0, 0, 0, 0);
    leftCol->setSpacing(14);
    card_ = new IdCard(vm_, left);
    openRow_ = new OpenConnectionRow(vm_, left);
    auto* runRow = new QWidget(left);
    runRow->setFixedWidth(300);
    auto* runLayout = new QHBoxLayout(runRow);
    runLayout->setContentsMargins(0, 0, 0, 0);
    runLayout->setSpacing(10);
    runAtLoad_ = new ToggleSwitch(runRow);
    runAtLoad_->setObjectName(QStringLiteral("runAtLoadSwitch"));
    runAtLoadText_ = new QLabel(runRow);
    runAtLoadText_->setWordWrap(true);
    theme::kbodyTextStyle.applyTo(runAtLoadText_);
    // Caps the wrapped label at two text lines plus 2 px.
    runAtLoadText_->setMaximumHeight(QFontMetrics(runAtLoadText_->font()).lineSpacing() * 2 + 2);
    runLayout->addWidget(runAtLoad_);
    runLayout->addWidget(runAtLoadText_, 1);
    // The switch only emits a request. Its checked state is set again from the view model in
    // refresh.
    connect(runAtLoad_, &ToggleSwitch::clicked, vm_, [this](bool on) { emit vm_->setPlistRequested(on); });
    addressBook_ = new QWidget(left);
    addressBook_->setObjectName(QStringLiteral("addressBookSlot"));
    auto* abLayout = new QVBoxLayout(addressBook_);
    abLayout->setContentsMargins(0, 0, 0, 0);
    leftCol->addWidget(card_);
    leftCol->addWidget(openRow_);
    leftCol->addWidget(runRow);
    leftCol->addWidget(addressBook_);
    leftCol->addStretch(1);
    row->addWidget(left, 4);

    // Divider and control form
    formColumn_ = new QWidget(this);
    auto* formRow = new QHBoxLayout(formColumn_);
    formRow->setContentsMargins(0, 0, 0, 0);
    formRow->setSpacing(0);
    formRow->addSpacing(22);
    divider_ = new DashedDivider(300, formColumn_);
    formRow->addWidget(divider_, 0, Qt::AlignTop);
    formRow->addSpacing(36);
    form_ = new ControlForm(vm_, formColumn_);
    form_->setMinimumWidth(280);
    form_->setMaximumWidth(350);
    auto* formWrap = new QVBoxLayout;
    formWrap->setContentsMargins(0, 18, 0, 0);
    formWrap->addWidget(form_);
    formWrap->addStretch(1);
    formRow->addLayout(formWrap, 1);
    formRow->addSpacing(16);
    // The maximum width is the sum of the fixed spacings, the divider and the form's maximum
    // width. With a 2 px divider it is 22 + 2 + 36 + 350 + 16 = 426.
    formColumn_->setMaximumWidth(22 + divider_->width() + 36 + 350 + 16);
    row->addWidget(formColumn_, 4);
    row->addStretch(1);
    col->addLayout(row, 1);

    // The overlay is not in any layout. Its geometry is set by hand to cover the body.
    loading_ = new Loading(vm_, this);
    loading_->hide();

    connect(vm_, &ConnectViewModel::changed, this, &ConnectBody::refresh);
    retranslate(this, [this] { runAtLoadText_->setText(tr_(QStringLiteral("runatload"))); });
    refresh();
}

void ConnectBody::refresh()
{
    // The row needs both a controlling peer ID and host mode. The form shows only when this
    // computer is not host.
    openRow_->setVisible(!vm_->controlPeerId().isEmpty() && vm_->isHost());
    formColumn_->setVisible(!vm_->isHost());
    runAtLoad_->setChecked(vm_->runAtLoad());
    runAtLoad_->setEnabled(vm_->runAtLoadAvailable());
    const bool wait = vm_->connecting();
    // The overlay is resized and toggled only when the connecting state actually changes. When it
    // goes away and the form is visible, focus returns to the ID field.
    if (wait != loading_->isVisible()) {
        loading_->setGeometry(rect());
        loading_->setVisible(wait);
        if (!wait && form_->isVisible())
            form_->remoteIdField()->lineEdit()->setFocus();
    }
}

void ConnectBody::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    SizeConfig::init(this);
    // Keeps the overlay covering the body after every resize.
    loading_->setGeometry(rect());
}

} // namespace corvane
