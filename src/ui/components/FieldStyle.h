#pragma once

class QLineEdit;

namespace corvane {

// Frameless, transparent line edit with black 14 text, grey 14 hint and no
// spelling help: the look of the text fields inside a TextFieldContainer.
void styleFieldEdit(QLineEdit* edit);

} // namespace corvane
