#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;
class QLabel;

namespace corvane::theme {

// Colours of the application.
inline const QColor kOrange{0xFF, 0x5F, 0x15};        // seed colour: buttons, links, accents
inline const QColor kPageBackground{0xEF, 0xEF, 0xEF};
inline const QColor kDarkGrey{48, 48, 48};
inline const QColor kLightGrey{0xE2, 0xE2, 0xE2};     // borders, inactive buttons, offline card
inline const QColor kDotGrey{0xD8, 0xD8, 0xD8};
inline const QColor kGrey{0x9E, 0x9E, 0x9E};
inline const QColor kGreen{0x2E, 0xB6, 0x7D};
inline const QColor kRed{0xE5, 0x39, 0x35};
inline const QColor kBlue{0x21, 0x96, 0xF3};
inline const QColor kYellow{0xFF, 0xD9, 0x00};

inline const QString kFontFamily = QStringLiteral("Roboto");

// A text style: colour, pixel size, weight, underline.
struct TextStyle {
    QColor color;
    int size;
    bool bold = false;
    bool underline = false;
    QFont::Weight weight = QFont::Normal; // used when bold is false

    QFont font() const;
    // Applies font and colour to a label.
    void applyTo(QLabel* label) const;
};

extern const TextStyle kHeaderTextStyle;
extern const TextStyle kHeaderTextStyleLink;
extern const TextStyle kFadeTextStyle;
extern const TextStyle kbodyTextStyle;
extern const TextStyle kbodyTextStyleBold;
extern const TextStyle kHintTextStyle;
extern const TextStyle kTitletextStyle;
extern const TextStyle kBadgeTextStyle;
extern const TextStyle kUnderlinetextStyle;
extern const TextStyle kLinkedtextStyle;
extern const TextStyle kLinkedFootertextStyle;
// 14 on phone-sized screens, 16 otherwise.
TextStyle kMessagetextStyle(int screenWidth);

// Font, palette and base style sheet of the application; idempotent.
void apply();

// An empty box x wide and x high.
QWidget* useGap(int x, QWidget* parent = nullptr);

// Registers the compiled-in images and icons (":/assets/...").
void initResources();

} // namespace corvane::theme
