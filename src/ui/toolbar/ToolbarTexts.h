#pragma once

#include <QString>

namespace corvane::toolbar {

// Tooltips the text table has no entry for, in the language in force.
QString screenshotText();
QString backText();
// The file transfer button's tooltip.
QString fileTransferText();

} // namespace corvane::toolbar
