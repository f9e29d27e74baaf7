#pragma once

#include <QWidget>

namespace corvane {

class ConnectViewModel;
class StatusIndicator;

// The bar under the pages: state of the signalling connection on the left,
// of the system permissions on the right.
class CustomBottomNavBar : public QWidget {
    Q_OBJECT
public:
    explicit CustomBottomNavBar(ConnectViewModel* vm, QWidget* parent = nullptr);

    StatusIndicator* signalling() const { return signalling_; }
    StatusIndicator* permissions() const { return permissions_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    ConnectViewModel* vm_;
    StatusIndicator* signalling_;
    StatusIndicator* permissions_;
};

} // namespace corvane
