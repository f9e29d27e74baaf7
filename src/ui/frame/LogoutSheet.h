#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace corvane {

class ConnectViewModel;
class RoundedButton;

// The sheet rising from the bottom with the logout button. finished() gives
// "0" after logging out and "" when the sheet is dismissed.
class LogoutSheet : public QWidget {
    Q_OBJECT
public:
    LogoutSheet(QWidget* window, ConnectViewModel* vm);

    RoundedButton* logoutButton() const { return logout_; }
    void dismiss(const QString& result = {});

signals:
    void finished(const QString& result);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QWidget* sheet_;
    RoundedButton* logout_;
    ConnectViewModel* vm_;
    QVariantAnimation* anim_;
    double shown_ = 0; // 0 hidden .. 1 fully raised
    bool closing_ = false;
};

// showBottom(): opens the logout sheet over the window.
LogoutSheet* showBottom(QWidget* window, ConnectViewModel* vm);

} // namespace corvane
