/*
 * Converts between a wheel's hue and amount and points in its area. Drawing and reading a press
 * share the centre and usable radius, so the two directions must change together.
 */
#include "KestoUI/inspector/WheelMath.h"

#include "KestoUI/inspector/SliderMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kesto::ui {

WheelGeometry::WheelGeometry(QSizeF area)
    : centre(area.width() / 2, area.height() / 2), radius(std::max(0.0, std::min(area.width(), area.height())) / 2) {}

// A radius of 6 or less gives 0, which holds the puck at the centre.
double WheelGeometry::usableRadius() const { return std::max(0.0, radius - 6); }

QPointF WheelGeometry::puck(double hue, double amount) const {
    const double theta = hue * std::numbers::pi / 180;
    const double r = usableRadius() * amount / 100;
    // Screen y grows downwards, hence the minus: in a 112 by 112 area, hue 90 at amount 100 lands
    // at (56, 6).
    return {centre.x() + std::cos(theta) * r, centre.y() - std::sin(theta) * r};
}

WheelGeometry::Edit WheelGeometry::editAt(QPointF pointer) const {
    const double dx = pointer.x() - centre.x();
    const double dy = centre.y() - pointer.y();
    double angle = std::atan2(dy, dx) * 180 / std::numbers::pi;
    // atan2 gives negative angles below the centre; -90 becomes 270.
    if (angle < 0) angle += 360;
    Edit edit;
    // Adding zero turns the -0 of a press just above the axis into 0.
    edit.hue = roundHalfAwayFromZero(angle) + 0.0;
    const double distance = std::hypot(dx, dy);
    const double usable = usableRadius();
    if (usable > 0)
        edit.amount = std::min(100.0, roundHalfAwayFromZero(distance / usable * 100));
    else
        edit.amount = distance > 0 ? 100 : 0;
    if (std::isnan(edit.hue)) edit.hue = 0;
    if (std::isnan(edit.amount)) edit.amount = 0;
    return edit;
}

// Tests the full radius, so the outer rim counts too; editAt limits the amount there to 100.
bool WheelGeometry::contains(QPointF pointer) const {
    return std::hypot(pointer.x() - centre.x(), pointer.y() - centre.y()) <= radius;
}

} // namespace kesto::ui
