/*
 * Turns pointer positions into edits of a plain list of curve points and holds no state of its
 * own. A press goes through normalised and begin, and the index from begin is then passed to drag
 * for the moves and to removesOnRelease at the end. The index stays good only while nobody else
 * reorders the list, and drag relies on the list being sorted by x.
 */
#include "KestoUI/inspector/CurveEdit.h"

#include "KestoCore/image/ColorMath.h"

#include <algorithm>
#include <cmath>

namespace kesto::ui::CurveEdit {

namespace {

// NaN is tested first because clamp would hand it back: 0 / 0 gives 0, while 5 / 0 is infinite and
// clamps to 1.
double unit(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

} // namespace

QPointF normalised(QPointF pointer, double width, double height) {
    // The y axis is flipped: at height 200 a pointer at 50 becomes 1 - 0.25 = 0.75.
    return {unit(pointer.x() / width), unit(1 - pointer.y() / height)};
}

std::optional<size_t> grab(const Points& points, QPointF p) {
    for (size_t i = 0; i < points.size(); ++i)
        if (std::abs(points[i].x - p.x()) < grabX && std::abs(points[i].y - p.y()) < grabY) return i;
    return std::nullopt;
}

std::optional<size_t> insert(Points& points, QPointF p) {
    points.emplace_back(p.x(), p.y());
    std::stable_sort(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].x == p.x()) return i;
    return std::nullopt;
}

std::optional<size_t> begin(Points& points, QPointF p) {
    if (auto i = grab(points, p)) return i;
    return insert(points, p);
}

bool drag(Points& points, size_t i, QPointF p) {
    if (i >= points.size()) return false;
    const size_t last = points.size() - 1;
    double x = points[i].x;
    if (i > 0 && i < last) {
        const double lo = points[i - 1].x + spacing;
        const double hi = points[i + 1].x - spacing;
        // With neighbours at 0.2 and 0.6 a pointer at 0.7 stops at 0.59. If the neighbours are
        // less than two spacings apart, lo exceeds hi, which std::clamp does not allow; here hi
        // wins.
        x = std::min(hi, std::max(lo, p.x()));
    }
    points[i] = CurvePoint(x, p.y());
    return true;
}

bool removesOnRelease(const Points& points, size_t i, double pointerY, double height) {
    // The size test comes first, so size() - 1 cannot wrap around on an empty list.
    if (points.size() < 3 || i == 0 || i >= points.size() - 1) return false;
    return pointerY < -removeDistance || pointerY > height + removeDistance;
}

Points identity() { return ToneCurve::identity(); }

QPolygonF path(const Points& points, double width, double height) {
    const CurveSampler sampler(points);
    // Values below 0 and NaN both fail the comparison and land on the bottom edge.
    auto boxY = [&](double v) { return v >= 0 ? (1 - std::min(v, 1.0)) * height : height; };
    QPolygonF line;
    line.reserve(121);
    for (int i = 0; i <= 120; ++i) {
        const double x = i / 120.0;
        line << QPointF(x * width, boxY(sampler(x)));
    }
    return line;
}

} // namespace kesto::ui::CurveEdit
