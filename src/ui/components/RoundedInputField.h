#pragma once

#include "TextFieldContainer.h"

class QLabel;
class QLineEdit;

namespace corvane {

// A one-line text field in a TextFieldContainer, with an icon at the left.
// changed(text) follows every edit; submitted() is Return.
class RoundedInputField : public TextFieldContainer {
    Q_OBJECT
public:
    // icon: the name of an icon of the application, "" for none.
    explicit RoundedInputField(const QString& hint = {}, const QString& icon = {}, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return edit_; }
    void setHint(const QString& hint);
    QString text() const;
    void setText(const QString& text);

signals:
    void changed(const QString& text);
    void submitted();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* edit_;
    QLabel* icon_;
};

} // namespace corvane
