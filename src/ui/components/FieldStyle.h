#pragma once

#include <QLineEdit>
#include <QTimer>

namespace corvane {

// The line edit of the text fields: frameless, transparent, black 14 text,
// grey 14 hint, no spelling help, and an orange text cursor.
class FieldLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit FieldLineEdit(QWidget* parent = nullptr);

    // Whether the orange cursor is drawn right now (blink phase).
    bool cursorShown() const { return blinkOn_ && hasFocus(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void restartBlink();
    QTimer blink_;
    bool blinkOn_ = true;
};

} // namespace corvane
