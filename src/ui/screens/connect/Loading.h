#pragma once

#include <QWidget>

namespace corvane {

class ConnectViewModel;
class RoundedButton;

// The waiting overlay while a connection is being set up.
class Loading : public QWidget {
    Q_OBJECT
public:
    explicit Loading(ConnectViewModel* vm, QWidget* parent = nullptr);
    RoundedButton* cancelButton() const { return cancel_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    ConnectViewModel* vm_;
    RoundedButton* cancel_;
};

} // namespace corvane
