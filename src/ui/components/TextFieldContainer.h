#pragma once

#include <QWidget>

class QHBoxLayout;

namespace corvane {

// A white box with a light grey border and rounded corners around an input;
// the border turns orange while the input inside has the focus.
class TextFieldContainer : public QWidget {
    Q_OBJECT
public:
    explicit TextFieldContainer(QWidget* parent = nullptr);
    QHBoxLayout* row() const { return row_; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    QHBoxLayout* row_;
    bool focused_ = false;
};

} // namespace corvane
