/*
 * Builds each named colour once, on its first call, and hands out a reference to that one object.
 */
#include "KestoUI/design/Palette.h"

#include <algorithm>

namespace kesto::ui {

namespace Palette {

const QColor& ink() {
    static const QColor c(11, 10, 9);
    return c;
}
const QColor& inkRaised() {
    static const QColor c(18, 17, 16);
    return c;
}
const QColor& inkHigh() {
    static const QColor c(26, 24, 22);
    return c;
}
const QColor& ivory() {
    static const QColor c(237, 231, 221);
    return c;
}
const QColor& muted() {
    static const QColor c(138, 130, 119);
    return c;
}
const QColor& gold() {
    static const QColor c(201, 169, 110);
    return c;
}
const QColor& goldLight() {
    static const QColor c(230, 209, 163);
    return c;
}
// Derived from gold(), so a change to the accent carries over; 0.22 is an alpha of about 56 out of
// 255.
const QColor& goldWash() {
    static const QColor c = withOpacity(gold(), 0.22);
    return c;
}

} // namespace Palette

QColor withOpacity(const QColor& color, double opacity) {
    QColor c = color;
    // Replaces the colour's own alpha, not multiplies it; 1.2 is taken as 1 and -0.5 as 0.
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

} // namespace kesto::ui
