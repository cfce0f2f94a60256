/*
 * Converts between slider values and track positions in both directions. Positions are left
 * unclamped, while values read from a press are rounded and then clamped; tests written as !(x >
 * 0) also turn away NaN.
 */
#include "KestoUI/inspector/SliderMath.h"

#include <algorithm>
#include <cmath>

namespace kesto::ui {

double roundHalfAwayFromZero(double value) { return std::round(value); }

double SliderScale::position(double value, double width) const {
    const double span = upper - lower;
    if (!(span > 0) || !(width > 0)) return 0;
    return (value - lower) / span * width;
}

double SliderScale::defaultPosition(double defaultValue, double width) const {
    // Taking min and max keeps std::clamp's bounds in order even when lower exceeds upper;
    // position then returns 0.
    return position(std::clamp(defaultValue, std::min(lower, upper), std::max(lower, upper)), width);
}

std::optional<double> SliderScale::valueAt(double x, double width) const {
    const double span = upper - lower;
    if (!(width > 0) || !std::isfinite(x) || !(span > 0)) return std::nullopt;
    double v = x / width * span + lower;
    // A step that is not a positive number cannot form a grid: the value is
    // only clamped then.
    if (step > 0 && std::isfinite(step)) v = roundHalfAwayFromZero(v / step) * step;
    // Clamping follows rounding because the grid counts from zero and can overshoot: in 0...10
    // with step 4, 10 rounds to 12 and comes back to 10.
    return std::min(upper, std::max(lower, v));
}

DeviationBar deviationBar(double valuePosition, double defaultPosition) {
    return {std::min(valuePosition, defaultPosition), std::abs(valuePosition - defaultPosition)};
}

double miniSliderPosition(double value, double width) {
    if (!(width > 0)) return 0;
    return (value + 100) / 200 * width;
}

std::optional<double> miniSliderValueAt(double x, double width) {
    if (!(width > 0) || !std::isfinite(x)) return std::nullopt;
    // A press at 50 on a 200-point track gives 50 / 200 * 200 - 100 = -50.
    return std::clamp(roundHalfAwayFromZero(x / width * 200 - 100), -100.0, 100.0);
}

} // namespace kesto::ui
