/*
 * Builds the password prompt on a ModalOverlay card: a title, a RoundedPasswordField, and close
 * and connect buttons. The field's changed signal copies the text into kept_, and submit reads
 * only kept_. A non-empty submit stores the text in result_, emits answered and finishes, while
 * cancel (close button or Escape) does the same with "0". passwordComputerDialog creates the
 * dialog, attaches an optional callback to answered, opens it and focuses the line edit.
 */
#include "dialogs/PasswordComputerDialog.h"

#include "Retranslate.h"
#include "Theme.h"
#include "components/RoundedButton.h"
#include "components/RoundedPasswordField.h"
#include "util/MessageBus.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

PasswordComputerDialog::PasswordComputerDialog(QWidget* window, const QString& title)
    : ModalOverlay(window), customTitle_(title)
{
    setObjectName(QStringLiteral("passwordComputerDialog"));
    QWidget* c = card();
    auto* col = new QVBoxLayout(c);
    col->setContentsMargins(24, 22, 24, 16);
    col->setSpacing(14);
    auto* content = new QWidget(c);
    // The fixed width gives the word-wrapping title a stable line length.
    content->setFixedWidth(350);
    content->setMinimumHeight(90);
    auto* contentCol = new QVBoxLayout(content);
    contentCol->setContentsMargins(0, 0, 0, 0);
    contentCol->setSpacing(12);
    title_ = new QLabel(content);
    title_->setObjectName(QStringLiteral("dialogTitle"));
    title_->setWordWrap(true);
    theme::TextStyle{Qt::black, 16}.applyTo(title_);
    field_ = new RoundedPasswordField(QString(), true, content);
    field_->setObjectName(QStringLiteral("dialogPassword"));
    contentCol->addWidget(title_);
    contentCol->addWidget(field_);
    col->addWidget(content);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    close_ = new QPushButton(c);
    close_->setObjectName(QStringLiteral("dialogClose"));
    close_->setCursor(Qt::PointingHandCursor);
    close_->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: black; border: none; padding: 8px 16px;"
        " font-size: 14px; border-radius: 5px; }"
        "QPushButton:hover { background: rgba(0,0,0,18); }"));
    connect_ = new RoundedButton(QString(), theme::kOrange, c);
    connect_->setObjectName(QStringLiteral("dialogConnect"));
    connect_->setFixedWidth(150);
    connect_->setCursor(Qt::PointingHandCursor);
    actions->addWidget(close_);
    actions->addWidget(connect_);
    col->addLayout(actions);

    retranslate(this, [this] {
        // A non-empty custom title always wins; an empty one falls back to the translated default.
        title_->setText(customTitle_.isEmpty() ? tr_(QStringLiteral("insertpasswordlabel")) : customTitle_);
        field_->setHint(tr_(QStringLiteral("passwordText")));
        connect_->setText(tr_(QStringLiteral("connect")));
        close_->setText(tr_(QStringLiteral("close")));
    });
    // kept_ changes with every edit, so submit sees whatever the last changed signal carried.
    connect(field_, &RoundedPasswordField::changed, this, [this](const QString& text) { kept_ = text; });
    // Return in the field and the connect button share submit, so both go through the same empty
    // check.
    connect(field_, &RoundedPasswordField::submitted, this, &PasswordComputerDialog::submit);
    connect(connect_, &RoundedButton::clicked, this, &PasswordComputerDialog::submit);
    connect(close_, &QPushButton::clicked, this, &PasswordComputerDialog::cancel);
    // With this proxy, the card focus set by ModalOverlay::open lands in the line edit.
    c->setFocusProxy(field_->lineEdit());
}

QColor PasswordComputerDialog::cardColor() const
{
    return theme::kPageBackground;
}

void PasswordComputerDialog::submit()
{
    // Empty input shows the message with argument 3, puts focus back in the field and returns
    // without emitting answered or closing.
    if (kept_.isEmpty()) {
        showMessage(tr_(QStringLiteral("credentialsnotvalid")), 3);
        field_->lineEdit()->setFocus();
        return;
    }
    // result_ is set before emitting, so slots that call result() during answered already see the
    // text.
    result_ = kept_;
    emit answered(result_);
    finish();
}

void PasswordComputerDialog::cancel()
{
    // Closing reports through the same answered signal as submitting, with "0" as the value.
    result_ = QStringLiteral("0");
    emit answered(result_);
    finish();
}

void PasswordComputerDialog::keyPressEvent(QKeyEvent* e)
{
    // Escape goes through cancel rather than plain finish, so answered still fires; other keys
    // reach the base class.
    if (e->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    ModalOverlay::keyPressEvent(e);
}

PasswordComputerDialog* passwordComputerDialog(QWidget* window, const QString& title,
                                               std::function<void(const QString&)> done)
{
    auto* d = new PasswordComputerDialog(window, title);
    // An empty std::function is not connected. Using d as the context ties the connection to the
    // dialog's lifetime.
    if (done)
        QObject::connect(d, &PasswordComputerDialog::answered, d, [done](const QString& r) { done(r); });
    d->open();
    d->field()->lineEdit()->setFocus();
    // The returned pointer stays valid only until finish's deleteLater runs.
    return d;
}

} // namespace corvane
