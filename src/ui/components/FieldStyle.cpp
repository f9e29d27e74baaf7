#include "components/FieldStyle.h"

#include "Theme.h"

#include <QLineEdit>

namespace corvane {

void styleFieldEdit(QLineEdit* edit)
{
    edit->setFrame(false);
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    edit->setFont(theme::kTitletextStyle.font());
    edit->setMinimumHeight(40);
    edit->setStyleSheet(QStringLiteral(
        "QLineEdit { background: transparent; border: none; color: black;"
        " selection-background-color: #FF5F15; selection-color: white; }"));
    QPalette p = edit->palette();
    p.setColor(QPalette::PlaceholderText, theme::kGrey);
    p.setColor(QPalette::Text, Qt::black);
    edit->setPalette(p);
}

} // namespace corvane
