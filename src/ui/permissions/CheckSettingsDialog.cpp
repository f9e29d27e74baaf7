/*
 * Shows a modal dialog that deletes itself when closed and lists four permissions. Each permission
 * sits in a grey box with a StatusIndicator and a request button that calls the matching
 * PermissionsController method. The static open() keeps at most one dialog alive through the gOpen
 * guard, raising the existing one instead of making a second. All text is set in the retranslate
 * callback, which also calls refresh(). refresh() also runs on each of the controller's
 * permission-changed signals and paints every row green or red. Both the close button and the
 * title's refresh button ask the controller to re-check trusted permissions, then accept the
 * dialog.
 */
#include "permissions/CheckSettingsDialog.h"

#include "Icons.h"
#include "Retranslate.h"
#include "Theme.h"
#include "components/RoundedButton.h"
#include "components/StatusIndicator.h"
#include "permissions/PermissionsController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Guarded pointer to the open dialog. It becomes null once that dialog is destroyed, and only then
// does open() build a new one.
QPointer<CheckSettingsDialog> gOpen;

// Builds an orange-outlined flat button; its text is set later by the retranslate callback.
QPushButton* requestButton(QWidget* parent)
{
    auto* b = new QPushButton(parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    b->setStyleSheet(QStringLiteral("QPushButton { color: #FF5F15; font-weight: bold; padding: 4px 10px;"
                                    " border: 1px solid #FF5F15; border-radius: 5px; background: white; }"
                                    "QPushButton:hover { background: #FFF1EA; }"));
    return b;
}

} // namespace

CheckSettingsDialog::CheckSettingsDialog(PermissionsController* permissions, QWidget* parent)
    : QDialog(parent)
    , permissions_(permissions)
{
    setObjectName(QStringLiteral("checkSettingsDialog"));
    setModal(true);
    // With WA_DeleteOnClose, closing destroys the dialog, and gOpen is cleared with it.
    setAttribute(Qt::WA_DeleteOnClose);
    setMaximumSize(600, 550);
    setMinimumWidth(520);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 20);
    root->setSpacing(10);

    // Title: shield, text, refresh.
    auto* titleRow = new QHBoxLayout;
    auto* shield = new QLabel(this);
    shield->setPixmap(icons::pixmap(QStringLiteral("shield"), theme::kOrange, {26, 26}, devicePixelRatioF()));
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("title"));
    theme::TextStyle{Qt::black, 18, true}.applyTo(title);
    auto* refresh = new QToolButton(this);
    refresh->setObjectName(QStringLiteral("refresh"));
    refresh->setAutoRaise(true);
    refresh->setCursor(Qt::PointingHandCursor);
    refresh->setIcon(icons::icon(QStringLiteral("refresh"), theme::kDarkGrey, {20, 20}));
    connect(refresh, &QToolButton::clicked, this, &CheckSettingsDialog::closeAndRefresh);
    titleRow->addWidget(shield);
    titleRow->addSpacing(6);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(refresh);
    root->addLayout(titleRow);

    auto* explanation = new QLabel(this);
    explanation->setObjectName(QStringLiteral("explanation"));
    explanation->setWordWrap(true);
    theme::kbodyTextStyle.applyTo(explanation);
    root->addWidget(explanation);
    root->addSpacing(6);

    // Each section pairs translation keys with the controller method its request button calls. A
    // null subtitle means no subtitle label is made.
    struct Section {
        const char* title;
        const char* subtitle;
        void (PermissionsController::*request)();
    };
    // The order fixes the index used by rows_, statusRow() and the granted array in refresh(), so
    // all three must list the permissions the same way.
    static const Section sections[4] = {
        {"screenrecordinglabel", nullptr, &PermissionsController::requestScreenAccess},
        {"accessibilitylabel", nullptr, &PermissionsController::requestAccessibility},
        {"fileandfolderlabel", nullptr, &PermissionsController::requestFullDiskAccess},
        {"automationlabel", "automationsubtitle", &PermissionsController::requestFinderControl},
    };
    QList<QLabel*> titles;
    QList<QLabel*> subtitles;
    QList<QPushButton*> buttons;
    for (int i = 0; i < 4; ++i) {
        const Section& s = sections[i];
        auto* box = new QWidget(this);
        box->setObjectName(QStringLiteral("section%1").arg(i));
        // The id selector limits the background and rounded corners to the box itself, so the
        // labels and buttons inside do not take them on.
        box->setStyleSheet(QStringLiteral("#section%1 { background: #F7F7F7; border-radius: 6px; }").arg(i));
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(14, 10, 14, 10);
        v->setSpacing(4);
        auto* t = new QLabel(box);
        theme::kbodyTextStyleBold.applyTo(t);
        v->addWidget(t);
        titles << t;
        QLabel* sub = nullptr;
        if (s.subtitle) {
            sub = new QLabel(box);
            theme::TextStyle{theme::kDarkGrey, 14}.applyTo(sub);
            v->addWidget(sub);
        }
        // A null entry is stored too, which keeps subtitles index-aligned with sections.
        subtitles << sub;
        auto* row = new QHBoxLayout;
        rows_[i] = new StatusIndicator(box);
        rows_[i]->setObjectName(QStringLiteral("status%1").arg(i));
        auto* request = requestButton(box);
        request->setObjectName(QStringLiteral("request%1").arg(i));
        auto method = s.request;
        // The lambda captures the member-function pointer and calls it on permissions_ when the
        // button is clicked.
        connect(request, &QPushButton::clicked, this, [this, method] { (permissions_->*method)(); });
        buttons << request;
        row->addWidget(rows_[i], 1);
        row->addWidget(request);
        v->addLayout(row);
        root->addWidget(box);
    }

    root->addSpacing(8);
    auto* close = new RoundedButton(QString(), theme::kOrange, this);
    close->setObjectName(QStringLiteral("close"));
    close->setMaximumWidth(100);
    connect(close, &QAbstractButton::clicked, this, &CheckSettingsDialog::closeAndRefresh);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(close);
    root->addLayout(actions);

    // The widget pointers are captured by value, so the callback can refill every text whenever
    // the language changes.
    retranslate(this, [=, this] {
        setWindowTitle(tr_(QStringLiteral("accesscontroltitle")));
        title->setText(tr_(QStringLiteral("accesscontroltitle")));
        explanation->setText(tr_(QStringLiteral("authorizationlabel")));
        for (int i = 0; i < 4; ++i) {
            titles[i]->setText(tr_(QLatin1String(sections[i].title)));
            if (subtitles[i])
                subtitles[i]->setText(tr_(QLatin1String(sections[i].subtitle)));
            buttons[i]->setText(tr_(QStringLiteral("requestaccesslabel")));
        }
        close->setText(tr_(QStringLiteral("close")));
        refresh->setToolTip(tr_(QStringLiteral("accesscontroltitle")));
        // The explicit this-> is needed because the local QToolButton named refresh hides the
        // member function here. The call also re-translates the status texts.
        this->refresh();
    });

    // Any one of the four change signals repaints all four rows.
    connect(permissions_, &PermissionsController::screenRecordingAllowedChanged, this, &CheckSettingsDialog::refresh);
    connect(permissions_, &PermissionsController::accessibilityAllowedChanged, this, &CheckSettingsDialog::refresh);
    connect(permissions_, &PermissionsController::filesAndFoldersAllowedChanged, this, &CheckSettingsDialog::refresh);
    connect(permissions_, &PermissionsController::finderControlChanged, this, &CheckSettingsDialog::refresh);
}

void CheckSettingsDialog::refresh()
{
    // Finder control is reported as a string and counts as granted only when it equals "1".
    const bool granted[4] = {
        permissions_->screenRecordingAllowed(),
        permissions_->accessibilityAllowed(),
        permissions_->filesAndFoldersAllowed(),
        permissions_->finderControl() == QLatin1String("1"),
    };
    for (int i = 0; i < 4; ++i) {
        // Each row gets its colour and translated label together: green with allowed, or red with
        // notallowed.
        rows_[i]->setState(granted[i] ? theme::kGreen : theme::kRed,
                           tr_(granted[i] ? QStringLiteral("allowed") : QStringLiteral("notallowed")));
    }
}

void CheckSettingsDialog::closeAndRefresh()
{
    // Permissions are re-checked before the dialog closes, so a change made in the system settings
    // is picked up at that moment.
    permissions_->checkTrustedPermissions();
    accept();
}

CheckSettingsDialog* CheckSettingsDialog::open(PermissionsController* permissions, QWidget* window)
{
    // An open dialog is raised, focused and returned as it is; the permissions argument is not
    // used in that case.
    if (gOpen) {
        gOpen->raise();
        gOpen->activateWindow();
        return gOpen;
    }
    auto* dialog = new CheckSettingsDialog(permissions, window);
    gOpen = dialog;
    // show() rather than exec(), so open() returns at once while the modal dialog stays up.
    dialog->show();
    return dialog;
}

} // namespace corvane
