// The canvas tools' maths, without widgets.

#include "KestoUI/canvas/ToolGeometry.h"

#include "KestoCore/render/Framing.h"

#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;

namespace {

// Tolerance for normalised coordinates, where the whole photo spans 1. It absorbs floating-point
// rounding and nothing more.
constexpr double eps = 1e-9;

void expectNear(Point a, Point b, const char* what) {
    EXPECT_NEAR(a.x, b.x, eps) << what;
    EXPECT_NEAR(a.y, b.y, eps) << what;
}

// Overload for layer coordinates. The tolerance is wider than eps because these values run into
// the hundreds, and to 2000 for the gradient's normal, so rounding errors grow with them.
void expectNear(QPointF a, QPointF b, const char* what) {
    EXPECT_NEAR(a.x(), b.x(), 1e-6) << what;
    EXPECT_NEAR(a.y(), b.y(), 1e-6) << what;
}

void expectNear(const Rect& a, const Rect& b) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.width, b.width, eps);
    EXPECT_NEAR(a.height, b.height, eps);
}

// The sides differ on purpose for the sums below: 40 points across is 0.1 of the width, but 20
// points down is 0.1 of the height. Scaling by the wrong side therefore gives a wrong number
// instead of passing by luck.
const QSizeF layer(400, 200);

} // namespace

TEST(ToolGeometry, ViewAndPhotoCoordinatesFlipOnlyTheVerticalAxis) {
    struct Case {
        QPointF view;
        Point normalised;
    };
    // The corners pin the flip, and (100, 50) gives 100/400 = 0.25 and 1 - 50/200 = 0.75. The last
    // row lies outside the layer and maps to -0.1 on both axes, so neither direction clamps;
    // limits belong to the drag rules.
    const Case cases[] = {
        {{0, 0}, {0, 1}},     {{400, 0}, {1, 1}},       {{0, 200}, {0, 0}},
        {{400, 200}, {1, 0}}, {{100, 50}, {0.25, 0.75}}, {{-40, 220}, {-0.1, -0.1}},
    };
    for (const Case& c : cases) {
        expectNear(toNormalised(c.view, layer), c.normalised, "to normalised");
        expectNear(toView(c.normalised, layer), c.view, "to view");
    }
    // A drag to the right and downward: +x, −y.
    expectNear(toNormalisedOffset({40, 20}, layer), Point{0.1, -0.1}, "offset");
}

TEST(ToolGeometry, CropRectangleOnTheLayer) {
    EXPECT_EQ(cropViewRect(cropRectOrFull(std::nullopt), layer), QRectF(0, 0, 400, 200));
    // y counts from the bottom: a crop in the lower left quarter sits at the
    // layer's bottom left.
    EXPECT_EQ(cropViewRect({0, 0, 0.5, 0.5}, layer), QRectF(0, 100, 200, 100));
    // The crop's top edge is at 0.25 + 0.5 = 0.75 from the bottom, which puts the view's top at (1
    // - 0.75) * 200 = 50.
    const QRectF v = cropViewRect({0.25, 0.25, 0.5, 0.5}, layer);
    EXPECT_EQ(v, QRectF(100, 50, 200, 100));
    EXPECT_EQ(cornerPoint(v, CropCorner::topLeft), QPointF(100, 50));
    EXPECT_EQ(cornerPoint(v, CropCorner::topRight), QPointF(300, 50));
    EXPECT_EQ(cornerPoint(v, CropCorner::bottomLeft), QPointF(100, 150));
    EXPECT_EQ(cornerPoint(v, CropCorner::bottomRight), QPointF(300, 150));
    // The move area is the crop inset by 12 points on every side: 200 - 24 = 176 wide and 100 - 24
    // = 76 high.
    EXPECT_EQ(cropMoveArea(v), QRectF(112, 62, 176, 76));
    // A crop narrower than both insets would give 10 - 24 = -14; the width is held at 1 instead,
    // so the rectangle never turns inside out. The height still has 30 - 24 = 6 left.
    EXPECT_EQ(cropMoveArea(QRectF(0, 0, 10, 30)), QRectF(12, 12, 1, 6));

    // Handles over the move area; the band between border and move area
    // and the outside take nothing.
    const struct {
        QPointF at;
        CropGrab::Kind kind;
        // Compared only in rows that expect a corner; the {} in the other rows is a filler.
        CropCorner corner;
    } grabs[] = {
        {{104, 46}, CropGrab::Kind::corner, CropCorner::topLeft},   {{300, 150}, CropGrab::Kind::corner, CropCorner::bottomRight},
        {{296, 54}, CropGrab::Kind::corner, CropCorner::topRight},  {{200, 100}, CropGrab::Kind::move, {}},
        {{108, 100}, CropGrab::Kind::none, {}},                     {{50, 20}, CropGrab::Kind::none, {}},
    };
    // (104, 46) lies 4 points right of and above the top-left corner, so a handle reaches outside
    // the crop too. (108, 100) is 8 points inside the left edge, short of the 12-point inset, and
    // grabs nothing.
    for (const auto& g : grabs) {
        const CropGrab grab = cropGrabAt(v, g.at);
        EXPECT_EQ(grab.kind, g.kind) << g.at.x() << "," << g.at.y();
        if (g.kind == CropGrab::Kind::corner) {
            EXPECT_EQ(grab.corner, g.corner);
        }
    }
}

TEST(ToolGeometry, MoveDragKeepsTheSizeAndStaysOnThePhoto) {
    const Rect half{0.25, 0.25, 0.5, 0.5};
    // Both axes run far past the photo and stop at 0. Down on the layer is towards y = 0.
    expectNear(movedCrop(half, {-5000, 5000}, layer), {0, 0, 0.5, 0.5});
    // The upper limit is 1 minus the size, here 1 - 0.5 = 0.5, so the far edge stops at the
    // photo's border and the size is kept.
    expectNear(movedCrop(half, {5000, -5000}, layer), {0.5, 0.5, 0.5, 0.5});
    expectNear(movedCrop(half, {40, -20}, layer), {0.35, 0.35, 0.5, 0.5});
    // A drag of the layer's whole width moves by 1 before the clamp.
    expectNear(movedCrop({0.1, 0.2, 0.3, 0.4}, {400, 0}, layer), {0.7, 0.2, 0.3, 0.4});
}

TEST(ToolGeometry, CornerDragMovesTheHandlesCornerFromTheOppositeOne) {
    // Spans x from 0.2 to 0.7 and y from 0.1 to 0.7. Because y points up, the top corners have y =
    // 0.7 and the bottom ones 0.1.
    const Rect s{0.2, 0.1, 0.5, 0.6};
    const struct {
        CropCorner corner;
        // The expected pair for a drag of zero length: the corner diagonally opposite the handle,
        // then the handle's own corner.
        Point fixed, moving;
    } table[] = {
        {CropCorner::topLeft, {0.7, 0.1}, {0.2, 0.7}},
        {CropCorner::topRight, {0.2, 0.1}, {0.7, 0.7}},
        {CropCorner::bottomLeft, {0.7, 0.7}, {0.2, 0.1}},
        {CropCorner::bottomRight, {0.2, 0.7}, {0.7, 0.1}},
    };
    for (const auto& row : table) {
        const auto [fixed, moved] = cornerDragPoints(s, row.corner, {0, 0}, layer);
        expectNear(fixed, row.fixed, cornerName(row.corner));
        expectNear(moved, row.moving, cornerName(row.corner));
    }
    // Down by a tenth of the height: the top edge comes down by 0.1.
    const auto [fixed, moved] = cornerDragPoints(s, CropCorner::topLeft, {0, 20}, layer);
    expectNear(fixed, {0.7, 0.1}, "fixed");
    expectNear(moved, {0.2, 0.6}, "moved");
    // Across the fixed corner the points pass through unchanged.
    expectNear(cornerDragPoints(s, CropCorner::bottomRight, {-400, 0}, layer).second, {-0.3, 0.1}, "crossed");
}

TEST(ToolGeometry, StraightenValueText) {
    EXPECT_EQ(straightenText(0), QString::fromUtf8("0.0\u00B0"));
    // Negative zero equals zero in a comparison but keeps its sign bit, which a formatter may
    // print. The text must show neither a minus nor a plus for it.
    EXPECT_EQ(straightenText(-0.0), QString::fromUtf8("0.0\u00B0"));
    EXPECT_EQ(straightenText(-1.5), QString::fromUtf8("-1.5\u00B0"));
    EXPECT_EQ(straightenText(12), QString::fromUtf8("+12.0\u00B0"));
}

TEST(ToolGeometry, MaskHandlesAndShapes) {
    MaskLayer radial(MaskKind::radial);
    // On this layer the centre falls at (200, 150), since 1 - 0.25 = 0.75 of 200. Both radii come
    // to 100 points: a quarter of the width and half of the height.
    radial.cx = 0.5, radial.cy = 0.25, radial.rx = 0.25, radial.ry = 0.5, radial.feather = 20;
    const auto handles = maskHandles(radial, layer);
    ASSERT_EQ(handles.size(), 3u);
    EXPECT_EQ(handles[0].at, QPointF(200, 150));
    EXPECT_TRUE(handles[0].primary);
    EXPECT_EQ(handles[1].at, QPointF(300, 150)); // right end of the width
    EXPECT_EQ(handles[2].at, QPointF(200, 50));  // top end of the height
    EXPECT_FALSE(handles[2].primary);
    // The feather is a percentage taken off the radii: 100 * (1 - 0.20) = 80.
    EXPECT_EQ(radialShape(radial, layer).featherRadii, QSizeF(80, 80));
    // Past 100 percent the inner radii would become negative, 100 * (1 - 1.5) = -50; they stop at
    // 0.
    radial.feather = 150;
    EXPECT_EQ(radialShape(radial, layer).featherRadii, QSizeF(0, 0));
    EXPECT_EQ(maskHandleAt(radial, layer, {203, 153}), MaskHandle::radialCenter);
    EXPECT_EQ(maskHandleAt(radial, layer, {300, 145}), MaskHandle::radialWidth);
    // About 71 points from all three handles, so nothing is hit.
    EXPECT_EQ(maskHandleAt(radial, layer, {250, 100}), std::nullopt);
    // A tiny ellipse: the height handle is drawn last and takes the pointer.
    radial.rx = radial.ry = 0.001;
    // All three handles lie within half a point of each other. The pointer is exactly on the
    // centre, so a nearest-handle search would answer differently; the order decides.
    EXPECT_EQ(maskHandleAt(radial, layer, {200, 150}), MaskHandle::radialHeight);

    MaskLayer linear(MaskKind::linear);
    linear.sx = 0.5, linear.sy = 1, linear.ex = 0.5, linear.ey = 0.5;
    LinearShape l = linearShape(linear, layer);
    EXPECT_EQ(l.start, QPointF(200, 0));
    EXPECT_EQ(l.end, QPointF(200, 100));
    // The axis runs straight down, so its normal is horizontal. For this layer it is 2000 points
    // long, far beyond the edges.
    expectNear(l.normal, QPointF(-2000, 0), "normal across a vertical axis");
    linear.ex = 0.5, linear.ey = 1;
    l = linearShape(linear, layer);
    // With both ends on one point the axis has no direction. The normal is zero rather than the
    // result of a division by a zero length.
    EXPECT_EQ(l.normal, QPointF(0, 0));
    // Where the two handles coincide, the end handle wins over the start.
    EXPECT_EQ(maskHandleAt(linear, layer, {200, 0}), MaskHandle::linearEnd);
}

TEST(ToolGeometry, HandleDragRules) {
    // One layer carries both the ellipse's and the gradient's fields. Its kind stays radial for
    // the linear rows as well, because the drag rule goes by the handle and not by the kind.
    MaskLayer start(MaskKind::radial);
    start.cx = 0.5, start.cy = 0.5, start.rx = 0.2, start.ry = 0.3;
    start.sx = 0.1, start.sy = 0.9, start.ex = 0.4, start.ey = 0.6;
    const struct {
        MaskHandle handle;
        QPointF translation;
        // A pointer to member, so that each row names the single field it checks.
        double MaskLayer::*field;
        double expected;
    } table[] = {
        {MaskHandle::radialCenter, {40, -20}, &MaskLayer::cx, 0.6},
        {MaskHandle::radialCenter, {40, -20}, &MaskLayer::cy, 0.6},
        {MaskHandle::radialCenter, {-5000, 5000}, &MaskLayer::cx, 0},
        {MaskHandle::radialCenter, {-5000, 5000}, &MaskLayer::cy, 0},
        {MaskHandle::radialWidth, {40, 0}, &MaskLayer::rx, 0.3},
        {MaskHandle::radialWidth, {-300, 0}, &MaskLayer::rx, 0.02}, // past the centre
        {MaskHandle::radialHeight, {0, -20}, &MaskLayer::ry, 0.4},
        {MaskHandle::radialHeight, {0, 5000}, &MaskLayer::ry, 0.02},
        {MaskHandle::radialWidth, {4000, 0}, &MaskLayer::rx, 10.2}, // no upper limit
        {MaskHandle::linearStart, {-400, -400}, &MaskLayer::sx, 0},
        {MaskHandle::linearStart, {-400, -400}, &MaskLayer::sy, 1},
        {MaskHandle::linearEnd, {40, 20}, &MaskLayer::ex, 0.5},
        {MaskHandle::linearEnd, {40, 20}, &MaskLayer::ey, 0.5},
    };
    // Centres and gradient points are clamped to 0 to 1, for example 0.1 - 400/400 held at 0.
    // Radii have just a floor: 0.2 - 300/400 = -0.55 becomes 0.02, while 0.2 + 4000/400 gives 10.2
    // unchanged.
    for (const auto& row : table) {
        MaskLayer layerNow = start;
        // The rule reads the drag's start, never the current values.
        layerNow.cx = layerNow.cy = layerNow.rx = layerNow.ry = 0.7;
        layerNow.sx = layerNow.sy = layerNow.ex = layerNow.ey = 0.7;
        applyHandleDrag(layerNow, start, row.handle, row.translation, layer);
        EXPECT_NEAR(layerNow.*row.field, row.expected, eps) << int(row.handle);
    }
    // A rule writes only its own fields.
    MaskLayer moved = start;
    moved.amount = 55;
    applyHandleDrag(moved, start, MaskHandle::linearEnd, {40, 20}, layer);
    EXPECT_EQ(moved.cx, start.cx);
    EXPECT_EQ(moved.sx, start.sx);
    EXPECT_EQ(moved.amount, 55);
}

TEST(ToolGeometry, SpotsAreFoundInListOrder) {
    const Size image{3, 2};
    std::vector<RetouchSpot> spots;
    spots.emplace_back(0.5, 0.5, 0.7, 0.5, 0.05);   // target (200, 100), source (280, 100)
    spots.emplace_back(0.52, 0.5, 0.2, 0.5, 0.05);  // overlaps the first, nearer to (210, 100)
    spots.emplace_back(0.9, 0.1, 0.9, 0.3, 0.001); // drawn tiny
    const double k = 400; // a landscape layer: the long side is its width
    const auto places = spotPlaces(spots, std::nullopt, image, layer, k);
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0].target, QPointF(200, 100));
    EXPECT_EQ(places[0].source, QPointF(280, 100));
    // The radius is a fraction of the long side, passed in as k: 0.05 * 400 = 20.
    EXPECT_DOUBLE_EQ(places[0].radius, 20);

    // The second target is at (208, 100), 2 points away, while the first is 10 away. Both circles
    // of 20 points cover the pointer.
    EXPECT_EQ(spotAt(places, {210, 100}), spots[0].id); // first, not nearest
    // The drawn radius is 0.001 * 400 = 0.4 points, yet 7 points away still hits and 9 does not:
    // small spots keep a minimum hit radius.
    EXPECT_EQ(spotAt(places, {360 + 7, 180}), spots[2].id);
    EXPECT_EQ(spotAt(places, {360 + 9, 180}), std::nullopt);
    EXPECT_EQ(sourceAt(places, {290, 100}), spots[0].id);
    // The point is the centre of the first target, and targets do not count as sources.
    EXPECT_EQ(sourceAt(places, {200, 100}), std::nullopt);

    // Through a crop, spots land where the cropped view shows them.
    const CropSpec crop(0.5, 0, 0.5, 1, 0, CropAspect::free);
    const auto cropped = spotPlaces(spots, crop, image, layer, k);
    // The expected point comes from Framing itself, which shows that the two agree. The check on x
    // = 0 below pins the result to a number worked out by hand.
    expectNear(cropped[0].target, toView(Framing::fullToDisplay(spots[0].center(), crop, image), layer), "crop");
    EXPECT_NEAR(cropped[0].target.x(), 0, 1e-6);
}
