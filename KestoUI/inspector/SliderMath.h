#pragma once

#include <optional>

namespace kesto::ui {

// The maths of the labelled slider and the mini slider, apart from their
// widgets. Positions are in points from the leading edge of a track `width`
// points wide; values come from a closed range lower...upper.

// Rounds to the nearest whole number, halves away from zero (2.5 -> 3,
// -2.5 -> -3).
double roundHalfAwayFromZero(double value);

struct SliderScale {
    double lower = 0;
    double upper = 1;
    double step = 1;

    // Where a value sits on the track; not clamped, so a value outside the
    // range lies beyond the track's ends. 0 on a track without width.
    double position(double value, double width) const;
    // Where the gold bar starts: the default clamped to the range.
    double defaultPosition(double defaultValue, double width) const;
    // The value a press at `x` sets: mapped absolutely onto the range, rounded
    // to whole steps and clamped. None on a track without width, for a
    // position that is not a number, or an empty range: such a press changes
    // nothing.
    std::optional<double> valueAt(double x, double width) const;
};

// The gold deviation bar between the default's and the value's positions:
// its left edge and its width (never negative).
struct DeviationBar {
    double left = 0;
    double width = 0;
};
DeviationBar deviationBar(double valuePosition, double defaultPosition);

// The mini slider: whole numbers in -100...100.
double miniSliderPosition(double value, double width);
std::optional<double> miniSliderValueAt(double x, double width);

} // namespace kesto::ui
