#pragma once

class QWidget;

namespace corvane {

// The logical size of the area the main window's content gets.
struct SizeConfig {
    static inline double screenWidth = 800;
    static inline double screenHeight = 600;

    // Takes the size of the widget's window.
    static void init(const QWidget* widget);
};

// h on a design height of 812, scaled to the real height.
double getProportionateScreenHeight(double h);

} // namespace corvane
