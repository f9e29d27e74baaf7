#pragma once

#include <QWidget>

class QToolButton;

namespace corvane {

class ConnectViewModel;

// The bar across the top: orange while an account is logged in, dark grey
// otherwise; offers the update when one is ready.
class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(ConnectViewModel* vm, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    QToolButton* updateButton() const { return update_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    ConnectViewModel* vm_;
    QToolButton* update_;
    QColor color_;
};

// customAppBar(context, controller)
AppBar* customAppBar(ConnectViewModel* vm, QWidget* parent = nullptr);

} // namespace corvane
