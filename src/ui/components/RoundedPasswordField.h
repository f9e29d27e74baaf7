#pragma once

#include "TextFieldContainer.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace corvane {

// An obscured text field with a lock icon; with the show toggle an eye button
// switches between obscured and plain text.
class RoundedPasswordField : public TextFieldContainer {
    Q_OBJECT
public:
    explicit RoundedPasswordField(const QString& hint = {}, bool showToggle = true, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* toggleButton() const { return toggle_; }
    void setHint(const QString& hint);
    QString text() const;
    void setText(const QString& text);
    bool obscured() const { return obscured_; }
    void setObscured(bool obscured);

signals:
    void changed(const QString& text);
    void submitted();

private:
    QLineEdit* edit_;
    QToolButton* toggle_ = nullptr;
    bool obscured_ = true;
};

} // namespace corvane
