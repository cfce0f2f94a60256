/*
 * Maps between a tool layer's y-down points and normalised y-up coordinates, and builds the crop,
 * mask and retouch geometry on that mapping. Nothing here keeps state: the drag functions take the
 * shape as it stood at the press and the whole translation since then, so a caller must hold on to
 * that starting shape. The hit tests work from the same layout functions that give the widgets
 * their drawing positions, so what is grabbed matches what is seen. Where shapes overlap, the
 * direction of a search decides which one wins.
 */
#include "KestoUI/canvas/ToolGeometry.h"

#include "KestoUI/widgets/ValueFormats.h"

#include "KestoCore/render/Framing.h"

#include <algorithm>
#include <cmath>

namespace kesto::ui {

// Both dimensions of `size` must be nonzero. The result is not clamped: on a 200 × 100 layer (50,
// 25) gives (0.25, 0.75), while x = 220 gives 1.1.
Point toNormalised(QPointF view, QSizeF size) {
    return {view.x() / size.width(), 1 - view.y() / size.height()};
}

QPointF toView(Point normalised, QSizeF size) {
    return {normalised.x * size.width(), (1 - normalised.y) * size.height()};
}

// An offset has no origin, so y is only negated, not taken from 1: on a 200 × 100 layer a drag of
// (20, −10) gives (0.1, 0.1).
Point toNormalisedOffset(QPointF translation, QSizeF size) {
    return {translation.x() / size.width(), -translation.y() / size.height()};
}

// ==== Crop overlay =========================================================

const char* cornerName(CropCorner corner) {
    switch (corner) {
    case CropCorner::topLeft: return "topLeft";
    case CropCorner::topRight: return "topRight";
    case CropCorner::bottomLeft: return "bottomLeft";
    case CropCorner::bottomRight: return "bottomRight";
    }
    return "";
}

Rect cropRectOrFull(const std::optional<CropSpec>& crop) { return crop ? crop->rect() : Rect{0, 0, 1, 1}; }

// With y up, a crop's origin is its bottom-left corner, so the top edge seen on the layer is y +
// height. On a 200 × 100 layer the crop {0.25, 0.5, 0.5, 0.25} starts at (50, 25) and measures 100
// × 25.
QRectF cropViewRect(const Rect& crop, QSizeF size) {
    const QPointF topLeft = toView({crop.x, crop.y + crop.height}, size);
    return {topLeft.x(), topLeft.y(), crop.width * size.width(), crop.height * size.height()};
}

QPointF cornerPoint(const QRectF& view, CropCorner corner) {
    switch (corner) {
    case CropCorner::topLeft: return view.topLeft();
    case CropCorner::topRight: return {view.x() + view.width(), view.y()};
    case CropCorner::bottomLeft: return {view.x(), view.y() + view.height()};
    case CropCorner::bottomRight: return {view.x() + view.width(), view.y() + view.height()};
    }
    return {};
}

QRectF cornerHandleRect(const QRectF& view, CropCorner corner) {
    const QPointF c = cornerPoint(view, corner);
    return {c.x() - cropHandleSize / 2, c.y() - cropHandleSize / 2, cropHandleSize, cropHandleSize};
}

QRectF cropMoveArea(const QRectF& view) {
    // The lower bound keeps a small crop from giving a negative extent: a width of 20 would leave
    // 20 − 24 = −4 and becomes 1.
    return {view.x() + cropMoveInset, view.y() + cropMoveInset, std::max(view.width() - 2 * cropMoveInset, 1.0),
            std::max(view.height() - 2 * cropMoveInset, 1.0)};
}

// Handles are tried before the move area, because on a small crop they can overlap it and would
// otherwise be out of reach there.
CropGrab cropGrabAt(const QRectF& view, QPointF point) {
    for (auto it = allCropCorners.rbegin(); it != allCropCorners.rend(); ++it)
        if (cornerHandleRect(view, *it).contains(point)) return {CropGrab::Kind::corner, *it};
    if (cropMoveArea(view).contains(point)) return {CropGrab::Kind::move};
    return {};
}

Rect movedCrop(const Rect& start, QPointF translation, QSizeF size) {
    const Point d = toNormalisedOffset(translation, size);
    Rect r = start;
    // The bound depends on the crop's own width: with a width of 0.4 the origin can reach 0.6, so
    // 0.5 moved by 0.3 stops at 0.6 instead of 0.8.
    r.x = std::min(std::max(start.x + d.x, 0.0), 1 - start.width);
    r.y = std::min(std::max(start.y + d.y, 0.0), 1 - start.height);
    return r;
}

// The fixed point is the corner diagonally opposite the dragged one, with y + height as the top
// edge. For {0.2, 0.2, 0.5, 0.5} and topLeft, (0.7, 0.2) stays and (0.2, 0.7) moves. The moved
// point is not clamped and may leave the unit square or pass the fixed one.
std::pair<Point, Point> cornerDragPoints(const Rect& s, CropCorner corner, QPointF translation, QSizeF size) {
    Point fixed, moving;
    switch (corner) {
    case CropCorner::topLeft:
        fixed = {s.x + s.width, s.y};
        moving = {s.x, s.y + s.height};
        break;
    case CropCorner::topRight:
        fixed = {s.x, s.y};
        moving = {s.x + s.width, s.y + s.height};
        break;
    case CropCorner::bottomLeft:
        fixed = {s.x + s.width, s.y + s.height};
        moving = {s.x, s.y};
        break;
    case CropCorner::bottomRight:
        fixed = {s.x, s.y + s.height};
        moving = {s.x + s.width, s.y};
        break;
    }
    const Point d = toNormalisedOffset(translation, size);
    return {fixed, {moving.x + d.x, moving.y + d.y}};
}

QString straightenText(double degrees) {
    // Negative zero also compares equal to 0 and gets the unsigned text; a small value such as
    // 0.04 still takes the signed format.
    if (degrees == 0) return QStringLiteral("0.0\u00B0");
    return fixedDecimals(degrees, 1, true) + QChar(0x00B0);
}

// ==== Mask handles =========================================================

RadialShape radialShape(const MaskLayer& layer, QSizeF size) {
    // rx is a fraction of the width and ry of the height, so equal values give a circle only on a
    // square layer.
    const double a = layer.rx * size.width(), b = layer.ry * size.height();
    // A feather of 25 scales the inner ellipse by 0.75; at 100 or above it shrinks to the centre.
    const double f = std::max(0.0, 1 - layer.feather / 100);
    return {toView(layer.radialCenter(), size), {a, b}, {a * f, b * f}};
}

LinearShape linearShape(const MaskLayer& layer, QSizeF size) {
    const QPointF s = toView(layer.linearStart(), size), e = toView(layer.linearEnd(), size);
    const QPointF d = e - s;
    // The floor of 1 prevents a division by zero when both points coincide.
    const double length = std::max(std::hypot(d.x(), d.y()), 1.0);
    // (−dy, dx) is the start-to-end vector turned by a right angle. For a vector of (30, 40) the
    // length is 50 and the normal (−1600, 1200).
    return {s, e, QPointF(-d.y(), d.x()) / length * linearLineReach};
}

std::vector<PlacedHandle> maskHandles(const MaskLayer& layer, QSizeF size) {
    if (layer.kind == MaskKind::radial) {
        const RadialShape r = radialShape(layer, size);
        return {{MaskHandle::radialCenter, r.center, true},
                {MaskHandle::radialWidth, r.center + QPointF(r.radii.width(), 0), false},
                {MaskHandle::radialHeight, r.center - QPointF(0, r.radii.height()), false}};
    }
    const LinearShape l = linearShape(layer, size);
    return {{MaskHandle::linearStart, l.start, true}, {MaskHandle::linearEnd, l.end, false}};
}

// Searching backwards prefers handles drawn later. When a radial layer is so small that its
// handles cover the centre, a width or height handle wins and the ellipse can be pulled open
// again.
std::optional<MaskHandle> maskHandleAt(const MaskLayer& layer, QSizeF size, QPointF point) {
    const auto handles = maskHandles(layer, size);
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        const QPointF d = point - it->at;
        if (std::hypot(d.x(), d.y()) <= maskHandleSize / 2) return it->handle;
    }
    return std::nullopt;
}

// Values are computed from `s`, not from `layer`, so repeated calls in one drag don't add up, and
// a value held at a limit follows the pointer again once it comes back.
void applyHandleDrag(MaskLayer& layer, const MaskLayer& s, MaskHandle handle, QPointF translation, QSizeF size) {
    const Point d = toNormalisedOffset(translation, size);
    auto unit = [](double v) { return std::min(std::max(v, 0.0), 1.0); };
    switch (handle) {
    case MaskHandle::radialCenter:
        layer.cx = unit(s.cx + d.x);
        layer.cy = unit(s.cy + d.y);
        break;
    case MaskHandle::radialWidth: layer.rx = std::max(s.rx + d.x, minimumRadius); break;
    // The height handle sits above the centre, so an upward drag, positive in d.y, enlarges the
    // ellipse.
    case MaskHandle::radialHeight: layer.ry = std::max(s.ry + d.y, minimumRadius); break;
    case MaskHandle::linearStart:
        layer.sx = unit(s.sx + d.x);
        layer.sy = unit(s.sy + d.y);
        break;
    case MaskHandle::linearEnd:
        layer.ex = unit(s.ex + d.x);
        layer.ey = unit(s.ey + d.y);
        break;
    }
}

// ==== Retouch ==============================================================

std::vector<SpotPlace> spotPlaces(const std::vector<RetouchSpot>& spots, const std::optional<CropSpec>& crop,
                                  Size imageSize, QSizeF size, double k) {
    std::vector<SpotPlace> places;
    places.reserve(spots.size());
    // The order of `spots` is kept, since both hit tests depend on it. The radius needs only the
    // scale: an r of 0.02 with k = 1000 gives 20 points.
    for (const RetouchSpot& spot : spots)
        places.push_back({spot.id, toView(Framing::fullToDisplay(spot.center(), crop, imageSize), size),
                          toView(Framing::fullToDisplay(spot.source(), crop, imageSize), size), k * spot.r});
    return places;
}

std::optional<Uuid> spotAt(const std::vector<SpotPlace>& places, QPointF point) {
    for (const SpotPlace& place : places) {
        const QPointF d = place.target - point;
        // The minimum makes tiny spots easier to hit: one with a radius of 3 still responds 7
        // points from its target.
        if (std::hypot(d.x(), d.y()) < std::max(spotHitMinimum, place.radius)) return place.id;
    }
    return std::nullopt;
}

// There is no minimum reach here, unlike in spotAt, so a small source must be hit within its drawn
// circle.
std::optional<Uuid> sourceAt(const std::vector<SpotPlace>& places, QPointF point) {
    for (auto it = places.rbegin(); it != places.rend(); ++it) {
        const QPointF d = it->source - point;
        if (std::hypot(d.x(), d.y()) <= it->radius) return it->id;
    }
    return std::nullopt;
}

} // namespace kesto::ui
