#pragma once

#include "dialogs/ModalOverlay.h"

class QLabel;
class QPushButton;

namespace corvane {

// The warning that remote connections are open while the window is asked to
// close: a warning icon, `avoidclosing` and `oklabel`.
class CloseRequestDialog : public ModalOverlay {
    Q_OBJECT
public:
    explicit CloseRequestDialog(QWidget* window);
    QLabel* textLabel() const { return text_; }
    QPushButton* okButton() const { return ok_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    QLabel* text_;
    QPushButton* ok_;
};

} // namespace corvane
