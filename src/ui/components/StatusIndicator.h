#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

namespace corvane {

// A small coloured dot followed by a text; as a link the text is orange,
// underlined and clickable.
class StatusIndicator : public QWidget {
    Q_OBJECT
public:
    explicit StatusIndicator(QWidget* parent = nullptr);

    void setState(const QColor& dot, const QString& text, bool link = false);
    QColor dotColor() const { return dot_; }
    QString text() const;
    bool isLink() const { return link_; }
    QLabel* label() const { return label_; }

signals:
    void clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Dot;
    Dot* dotWidget_;
    QLabel* label_;
    QColor dot_;
    bool link_ = false;
};

} // namespace corvane
