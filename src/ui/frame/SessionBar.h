#pragma once

#include <QList>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVariantAnimation;

namespace corvane {

class ConnectViewModel;

// One radio button per open remote view; the one of the current page is
// selected.
class ConnectionsButtonContainer : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionsButtonContainer(ConnectViewModel* vm, QWidget* parent = nullptr);
    QList<QPushButton*> buttons() const { return buttons_; }

signals:
    // Button i was pressed: show page i + 1.
    void viewRequested(int index);

private:
    void rebuild();
    void select();
    ConnectViewModel* vm_;
    QScrollArea* scroll_;
    QWidget* strip_;
    QHBoxLayout* row_;
    QButtonGroup* group_;
    QList<QPushButton*> buttons_;
};

// The white bar over the pages while remote views are open: session buttons,
// the downloads button and the button back to the connect page.
class SessionBar : public QWidget {
    Q_OBJECT
public:
    explicit SessionBar(ConnectViewModel* vm, QWidget* parent = nullptr);
    ConnectionsButtonContainer* sessions() const { return sessions_; }

signals:
    void viewRequested(int index);
    void connectPageRequested();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    ConnectViewModel* vm_;
    ConnectionsButtonContainer* sessions_;
    QPushButton* downloads_;
    QToolButton* add_;
    QVariantAnimation* heightAnim_;
    int targetHeight_ = -1;
};

} // namespace corvane
