#pragma once

#include "dialogs/ModalOverlay.h"

#include <functional>

class QLabel;
class QPushButton;

namespace corvane {

class RoundedButton;
class RoundedPasswordField;

// Asks for a password or a two-factor code: a password field with the
// show/hide button, "connect" and "close". The result is the text typed, or
// "0" when the dialog was closed.
class PasswordComputerDialog : public ModalOverlay {
    Q_OBJECT
public:
    // An empty title shows `insertpasswordlabel`.
    PasswordComputerDialog(QWidget* window, const QString& title);

    QLabel* titleLabel() const { return title_; }
    RoundedPasswordField* field() const { return field_; }
    RoundedButton* connectButton() const { return connect_; }
    QPushButton* closeButton() const { return close_; }
    QString result() const { return result_; }

    // The connect button (and Return): an empty text shows
    // `credentialsnotvalid` and keeps the dialog open.
    void submit();
    // The close button: the result is "0".
    void cancel();

signals:
    void answered(const QString& result);

protected:
    QColor cardColor() const override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QString customTitle_;
    QString kept_;
    QString result_ = QStringLiteral("0");
    QLabel* title_;
    RoundedPasswordField* field_;
    RoundedButton* connect_;
    QPushButton* close_;
};

// Opens the dialog over window and calls done with the text typed or "0".
PasswordComputerDialog* passwordComputerDialog(QWidget* window, const QString& title,
                                               std::function<void(const QString&)> done);

} // namespace corvane
