#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QToolButton;

namespace corvane {

class ConnectViewModel;
class Router;
struct UiContext;

// The white bar with the account label and the navigation buttons.
class TopBar : public QWidget {
    Q_OBJECT
public:
    explicit TopBar(const UiContext& ctx, QWidget* parent = nullptr);

    enum Button { Connect, Recent, AddressBook, Administration, Invitations, Settings };
    QToolButton* button(Button b) const { return buttons_.value(b); }
    QLabel* accountLabel() const { return account_; }
    QWidget* navigation() const { return nav_; }
    bool isHighlighted(Button b) const;

signals:
    // The account label was clicked while logged in (the logout sheet).
    void logoutSheetRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void retranslateUi();
    void paintButtons();
    void go(const QString& route);

    ConnectViewModel* vm_;
    Router* router_;
    QWidget* window_;
    QLabel* account_;
    QWidget* nav_;
    QList<QToolButton*> buttons_;
    QList<bool> highlighted_;
};

// customTopBar(controller, context)
TopBar* customTopBar(const UiContext& ctx, QWidget* parent = nullptr);

} // namespace corvane
