#pragma once

#include <QWidget>

class QLabel;

namespace corvane {

class ConnectViewModel;

// This computer's remote ID and password on an orange card while the
// signalling connection is up, on a grey one otherwise.
class IdCard : public QWidget {
    Q_OBJECT
public:
    explicit IdCard(ConnectViewModel* vm, QWidget* parent = nullptr);

    QColor color() const { return color_; }
    QLabel* idLabel() const { return id_; }
    QLabel* passwordLabel() const { return password_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    ConnectViewModel* vm_;
    QLabel* idTitle_;
    QLabel* id_;
    QLabel* passwordTitle_;
    QLabel* password_;
    QColor color_;
};

} // namespace corvane
