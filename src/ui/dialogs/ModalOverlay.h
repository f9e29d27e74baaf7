#pragma once

#include <QWidget>

namespace corvane {

// A dialog inside the main window: a dimmed layer over the whole window that
// takes every click (a click outside the card does nothing) and a card in
// its middle. Deletes itself when finished.
class ModalOverlay : public QWidget {
    Q_OBJECT
public:
    explicit ModalOverlay(QWidget* window);

    QWidget* card() const { return card_; }
    // Shows the layer over the window and gives the card the focus.
    void open();
    // Removes the layer; finished() follows.
    void finish();

signals:
    void finished();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    // The card's background colour.
    virtual QColor cardColor() const;

private:
    void place();
    QWidget* card_;
    bool done_ = false;
};

} // namespace corvane
