#pragma once

// The maths of the canvas tools, apart from their widgets: the mapping
// between a tool layer's points and the photo's normalised coordinates, the
// crop overlay's rectangles and drags, the mask handles' places and drag
// rules, and the retouch canvas's spot geometry and hit tests. The widgets
// paint what these return and hand the results to the application model.
//
// Normalised points follow the engine: 0...1 across the shown photo, y up.
// A tool layer is a widget exactly over the shown photo, origin at its
// top-left corner, y down; `size` is its width and height in points.

#include "KestoCore/base/Geometry.h"
#include "KestoCore/base/Identity.h"
#include "KestoCore/recipe/RecipeParts.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace kesto::ui {

// ==== Coordinates ==========================================================

// A layer point to the normalised point under it: (px / w, 1 − py / h).
Point toNormalised(QPointF view, QSizeF size);
// A normalised point to where it is drawn: (x · w, (1 − y) · h).
QPointF toView(Point normalised, QSizeF size);
// A drag's translation in layer points as a normalised offset (upward is +y).
Point toNormalisedOffset(QPointF translation, QSizeF size);

// ==== Crop overlay =========================================================

enum class CropCorner { topLeft, topRight, bottomLeft, bottomRight };
inline constexpr std::array<CropCorner, 4> allCropCorners{CropCorner::topLeft, CropCorner::topRight,
                                                          CropCorner::bottomLeft, CropCorner::bottomRight};
// The case name, as the test anchors spell it ("topLeft", …).
const char* cornerName(CropCorner corner);

inline constexpr double cropHandleSize = 10;
inline constexpr double cropMoveInset = 12;
inline constexpr double cropDimOpacity = 0.6;

// The crop as the overlay edits it: the recipe's rectangle, else the full frame.
Rect cropRectOrFull(const std::optional<CropSpec>& crop);
// Where a normalised crop rectangle lies on the layer.
QRectF cropViewRect(const Rect& crop, QSizeF size);
// The centre of a corner handle on the layer, "top" and "left" as seen.
QPointF cornerPoint(const QRectF& view, CropCorner corner);
QRectF cornerHandleRect(const QRectF& view, CropCorner corner);
// The move area: the crop inset by 12 points on every side (at least 1 × 1).
QRectF cropMoveArea(const QRectF& view);

// What a press on the overlay grabs: a corner handle (the last in case order
// wins where they overlap), the move area, or nothing.
struct CropGrab {
    enum class Kind { none, move, corner } kind = Kind::none;
    CropCorner corner = CropCorner::topLeft;
};
CropGrab cropGrabAt(const QRectF& view, QPointF point);

// The rectangle a move drag proposes: `start` offset by the translation, its
// origin clamped so the rectangle stays on the unit square; size unchanged.
Rect movedCrop(const Rect& start, QPointF translation, QSizeF size);
// The fixed corner and the dragged corner a corner drag hands the model.
std::pair<Point, Point> cornerDragPoints(const Rect& start, CropCorner corner, QPointF translation, QSizeF size);

// The Straighten slider's value text: "0.0°" at exactly 0, else "%+.1f°".
QString straightenText(double degrees);

// ==== Mask handles =========================================================

enum class MaskHandle { radialCenter, radialWidth, radialHeight, linearStart, linearEnd };

inline constexpr double maskHandleSize = 11;
inline constexpr double minimumRadius = 0.02;
// How far a linear layer's start and end lines reach each way, in points.
inline constexpr double linearLineReach = 2000;

struct PlacedHandle {
    MaskHandle handle;
    QPointF at;
    bool primary;
};
// The handles of a layer in drawing order (later ones lie on top). Any kind
// other than radial is laid out as a linear layer.
std::vector<PlacedHandle> maskHandles(const MaskLayer& layer, QSizeF size);
// The topmost handle whose circle holds the point.
std::optional<MaskHandle> maskHandleAt(const MaskLayer& layer, QSizeF size, QPointF point);

// The drawn geometry of a radial layer: its ellipse and the feather ellipse
// (scaled by max(0, 1 − feather / 100)), both about the centre.
struct RadialShape {
    QPointF center;
    QSizeF radii, featherRadii;
};
RadialShape radialShape(const MaskLayer& layer, QSizeF size);
// The drawn geometry of a linear layer: start and end points and the long
// normal that their lines run along (zero when the two points coincide).
struct LinearShape {
    QPointF start, end, normal;
};
LinearShape linearShape(const MaskLayer& layer, QSizeF size);

// Writes the handle's own fields of `layer` from the values in `start` moved
// by the drag's total translation: centre and end points stay on the photo,
// half-axes stay at least 0.02.
void applyHandleDrag(MaskLayer& layer, const MaskLayer& start, MaskHandle handle, QPointF translation, QSizeF size);

// A brush stroke erases when the erase control is on or Alt is held as the
// stroke begins.
inline bool strokeErases(bool eraseControl, bool altHeld) { return eraseControl || altHeld; }

// ==== Retouch ==============================================================

// A spot as drawn: its target and source on the layer and its radius there.
struct SpotPlace {
    Uuid id;
    QPointF target, source;
    double radius;
};
// `k` is the layer points spanned by the photo's long side; the crop and
// the image size place full-photo points on the shown photo.
std::vector<SpotPlace> spotPlaces(const std::vector<RetouchSpot>& spots, const std::optional<CropSpec>& crop,
                                  Size imageSize, QSizeF size, double k);
// The first spot in list order whose target lies within max(8, radius)
// points of the point.
std::optional<Uuid> spotAt(const std::vector<SpotPlace>& places, QPointF point);
// The last spot whose source circle holds the point (the one drawn on top).
std::optional<Uuid> sourceAt(const std::vector<SpotPlace>& places, QPointF point);
inline constexpr double spotHitMinimum = 8;

} // namespace kesto::ui
