#pragma once

#include <QPointF>
#include <QSizeF>

namespace kesto::ui {

// The geometry of a colour-grading wheel in an area of the given size: a
// disc of radius R centred in the area, and a usable radius R - 6 for the
// puck so that it stays inside the rim at full amount. Hue 0 lies to the
// right of the centre, hue 90 above it (counter-clockwise on screen).
struct WheelGeometry {
    QPointF centre;
    double radius = 0;

    explicit WheelGeometry(QSizeF area);
    double usableRadius() const;

    // Where the puck of a wheel with this hue (degrees) and amount (0...100)
    // sits.
    QPointF puck(double hue, double amount) const;

    // The hue and amount a press at `pointer` sets. The hue is the angle
    // rounded to a whole degree, 0...360 (359.5 and above give 360); the
    // amount is the distance as a percentage of the usable radius, rounded and
    // limited to 100. A wheel too small to have a usable radius gives 100
    // anywhere but its exact centre.
    struct Edit {
        double hue = 0;
        double amount = 0;
    };
    Edit editAt(QPointF pointer) const;

    // Whether a point lies on the wheel (the circle inscribed in the area).
    bool contains(QPointF pointer) const;
};

} // namespace kesto::ui
