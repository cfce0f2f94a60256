#pragma once

#include "KestoCore/recipe/RecipeParts.h"

#include <QPointF>
#include <QPolygonF>

#include <optional>
#include <vector>

namespace kesto::ui {

// The edits of the tone-curve editor on a plain point list, apart from the
// widget. The box is `width` by `height` points with y = 0 at its top;
// curve coordinates are normalised 0...1 with y = 0 at the bottom.
namespace CurveEdit {

using Points = std::vector<CurvePoint>;

// The grab tolerances around a point: a press strictly closer than these
// (the vertical one is larger) takes the point instead of adding one.
inline constexpr double grabX = 0.05;
inline constexpr double grabY = 0.08;
// Closest an inner point may come to its neighbours' x.
inline constexpr double spacing = 0.01;
// How far beyond the box's top or bottom a release removes an inner point.
inline constexpr double removeDistance = 12;

// The pointer in curve coordinates, each clamped to 0...1 (a coordinate
// that is not a number, as on a box without size, becomes 0).
QPointF normalised(QPointF pointer, double width, double height);

// The first point in list order within the grab tolerances of `p`.
std::optional<size_t> grab(const Points& points, QPointF p);

// Appends `p` and sorts stably by x (so it follows a point with the same
// x); returns the first index whose x equals p.x.
std::optional<size_t> insert(Points& points, QPointF p);

// The point to drag for a press at `p`: a grabbed one, else a new point
// inserted at `p`.
std::optional<size_t> begin(Points& points, QPointF p);

// Moves point `i` to `p`: inner points keep `spacing` from their neighbours'
// x; the first and the last keep their x. Returns false for an index outside
// the list (nothing changes).
bool drag(Points& points, size_t i, QPointF p);

// Whether releasing point `i` at vertical pointer position `pointerY` removes
// it: only inner points, only beyond `removeDistance` above or below the box.
bool removesOnRelease(const Points& points, size_t i, double pointerY, double height);

// The straight identity curve [(0, 0), (1, 1)].
Points identity();

// The curve as the engine applies it, sampled at 121 evenly spaced inputs
// and kept inside the box, in box coordinates.
QPolygonF path(const Points& points, double width, double height);

} // namespace CurveEdit

} // namespace kesto::ui
