#pragma once

#include "UiContext.h"

#include <QWidget>

class QLabel;
class QToolButton;

namespace corvane {

class ConnectViewModel;
class DashedDivider;
class IdCard;
class Loading;
class RoundedButton;
class RoundedInputField;
class RoundedPasswordField;
class ToggleSwitch;
class TopBar;

// The incoming connection controlling this computer, with a button to end it.
class OpenConnectionRow : public QWidget {
    Q_OBJECT
public:
    explicit OpenConnectionRow(ConnectViewModel* vm, QWidget* parent = nullptr);
    QToolButton* closeButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void refresh();
    ConnectViewModel* vm_;
    QWidget* marker_;
    QLabel* title_;
    QLabel* subtitle_;
    QToolButton* close_;
    bool hover_ = false;
};

// The form to control another computer.
class ControlForm : public QWidget {
    Q_OBJECT
public:
    explicit ControlForm(ConnectViewModel* vm, QWidget* parent = nullptr);

    RoundedInputField* remoteIdField() const { return id_; }
    RoundedPasswordField* passwordField() const { return password_; }
    RoundedButton* connectButton() const { return connect_; }

    // The connect button's action; nothing while offline.
    void submit();

private:
    void refresh();
    ConnectViewModel* vm_;
    QLabel* title_;
    RoundedInputField* id_;
    RoundedPasswordField* password_;
    RoundedButton* connect_;
};

// Page 0 of the main window: this computer's ID card and start-at-login
// switch on the left, the control form on the right.
class ConnectBody : public QWidget {
    Q_OBJECT
public:
    explicit ConnectBody(const UiContext& ctx, QWidget* parent = nullptr);

    TopBar* topBar() const { return topBar_; }
    IdCard* idCard() const { return card_; }
    ControlForm* controlForm() const { return form_; }
    ToggleSwitch* runAtLoadSwitch() const { return runAtLoad_; }
    OpenConnectionRow* openConnectionRow() const { return openRow_; }
    Loading* loading() const { return loading_; }
    // Where the address-book entries of this computer go.
    QWidget* addressBookSlot() const { return addressBook_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void refresh();
    ConnectViewModel* vm_;
    TopBar* topBar_;
    IdCard* card_;
    OpenConnectionRow* openRow_;
    ToggleSwitch* runAtLoad_;
    QLabel* runAtLoadText_;
    QWidget* addressBook_;
    DashedDivider* divider_;
    QWidget* formColumn_;
    ControlForm* form_;
    Loading* loading_;
};

} // namespace corvane
