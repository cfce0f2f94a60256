// The canvas tools on a real model with a real photo: synthetic pointer
// input on the real layers, each check reading the recipe it left.

#include "../window/WindowTestSupport.h"

#include "KestoUI/canvas/CanvasView.h"
#include "KestoUI/canvas/ToolLayerWidgets.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace kesto;
using namespace kesto::ui;

namespace {

struct ToolLayerTest : ::testing::Test {
    // Must stay declared before model: members are initialised in declaration order, and the
    // reference is taken from this fixture.
    test::LibraryFixture lib{1};
    AppModel& model = *lib.model;

    // A layer of the photo's shape, shown.
    template <class Layer>
    void place(Layer& layer) {
        // At this width 45 points are exactly 0.1 of the photo, the step used by most drags here.
        // layerSize() repeats the same numbers and has to change along with them.
        layer.resize(450, 281);
        layer.show();
        // Lets the pending show and resize events arrive, so the layer has its final geometry
        // before any pointer input.
        QApplication::processEvents();
    }
    QSizeF layerSize() const { return {450, 281}; }

    // Returns a reference into the model's recipe, so tests that compare before and after a drag
    // copy the layer first. An unknown id throws, which fails the test instead of returning a
    // dangling reference.
    const MaskLayer& mask(const Uuid& id) const {
        for (const MaskLayer& l : model.recipe().masks)
            if (l.id == id) return l;
        throw std::runtime_error("no such layer");
    }
    // Relies on the model appending a new layer at the end of the list.
    Uuid addMask(MaskKind kind) {
        model.addMask(kind);
        return model.recipe().masks.back().id;
    }
    // One press, one move over the whole distance and one release. The move carries no modifiers,
    // so a key such as Alt counts at the press and the release alone.
    static void drag(QWidget& w, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mousePress(&w, Qt::LeftButton, modifiers, from);
        QTest::mouseMove(&w, to);
        QTest::mouseRelease(&w, Qt::LeftButton, modifiers, to);
    }
};

TEST_F(ToolLayerTest, CropCornerDragFreeAndWithAHeldAspect) {
    model.enterCropMode();
    model.setCropAspect(CropAspect::free);
    CropOverlay overlay(model);
    place(overlay);
    EXPECT_EQ(overlay.cropViewRect(), QRectF(0, 0, 450, 281));

    // The bottom-right handle up and left: the top-left corner stays.
    drag(overlay, {449, 280}, {404, 224});
    // The expected corner comes from the same function the geometry tests pin down: x = 1 - 45/450
    // = 0.9 and y = 0 + 56/281.
    const Point moved = cornerDragPoints({0, 0, 1, 1}, CropCorner::bottomRight, {-45, -56}, layerSize()).second;
    CropSpec crop = *model.recipe().crop;
    EXPECT_NEAR(crop.x, 0, 1e-9);
    // y + h is the top edge, because y counts from the bottom. It stays at 1 while the bottom edge
    // rises.
    EXPECT_NEAR(crop.y + crop.h, 1, 1e-9);
    EXPECT_NEAR(crop.w, moved.x, 1e-9);
    EXPECT_NEAR(crop.y, moved.y, 1e-9);

    // Square: the dragged corner keeps the sides equal in pixels and the
    // fixed corner in place.
    model.setCropAspect(CropAspect::square);
    // Setting the aspect may already have changed the crop, so the starting values are read
    // afterwards.
    const CropSpec square = *model.recipe().crop;
    const Size px = model.geometrySize();
    const QPointF corner = cornerPoint(overlay.cropViewRect(), CropCorner::bottomRight);
    // The pointer moves horizontally alone; the height has to follow from the held aspect.
    drag(overlay, corner.toPoint(), corner.toPoint() + QPoint(-45, 0));
    crop = *model.recipe().crop;
    EXPECT_LT(crop.w, square.w);
    // w and h are fractions of different sides, so a square crop has unequal fractions on this
    // photo. The sides are equal once multiplied by the pixel size.
    EXPECT_NEAR(crop.w * px.width, crop.h * px.height, 1e-6);
    EXPECT_NEAR(crop.x, square.x, 1e-9);
    EXPECT_NEAR(crop.y + crop.h, square.y + square.h, 1e-9);
}

TEST_F(ToolLayerTest, CropMoveDragStaysOnThePhotoAndTheBandTakesNothing) {
    model.enterCropMode();
    model.setCropRect(0.25, 0.25, 0.5, 0.5);
    CropOverlay overlay(model);
    place(overlay);
    const QPoint middle = overlay.cropViewRect().center().toPoint();
    // Far past the left and bottom borders; the crop stops at 0 on both axes and keeps its size.
    drag(overlay, middle, middle + QPoint(-2000, 2000));
    EXPECT_EQ(model.recipe().crop->rect(), (Rect{0, 0, 0.5, 0.5}));

    // Between the border and the move area nothing is grabbed.
    const QRectF v = overlay.cropViewRect();
    // 8 points inside the left border is short of the move area, which starts at 12. Had the press
    // been taken, a release at the far upper right would have moved the crop visibly.
    drag(overlay, QPoint(int(v.left()) + 8, int(v.center().y())), {400, 20});
    EXPECT_EQ(model.recipe().crop->rect(), (Rect{0, 0, 0.5, 0.5}));

    // A sub-point wobble is no move; a move of 45 points right is 0.1.
    drag(overlay, middle, middle);
    EXPECT_EQ(model.recipe().crop->rect().x, 0);
    // Read again, because the earlier drag moved the crop and its centre with it.
    const QPoint m = overlay.cropViewRect().center().toPoint();
    drag(overlay, m, m + QPoint(45, 0));
    EXPECT_NEAR(model.recipe().crop->x, 0.1, 1e-9);
}

TEST_F(ToolLayerTest, CanvasPlacesTheToolLayerOfEachMode) {
    CanvasView canvas(model, {});
    canvas.resize(1000, 800);
    canvas.show();
    QApplication::processEvents();
    model.enterCropMode();
    ASSERT_TRUE(qobject_cast<CropOverlay*>(canvas.toolLayer()));
    // The layer covers exactly the photo. The tool geometry depends on this: it turns layer points
    // into photo fractions by the layer's size alone.
    EXPECT_EQ(canvas.toolLayer()->geometry(), canvas.photoRect());
    model.exitCropMode();
    model.toggleRetouchMode();
    EXPECT_TRUE(qobject_cast<RetouchCanvas*>(canvas.toolLayer()));
    // Called while retouching is still on: adding a mask replaces the retouch layer, and the kind
    // of the new mask picks which layer comes next.
    addMask(MaskKind::radial);
    EXPECT_TRUE(qobject_cast<MaskHandles*>(canvas.toolLayer()));
    addMask(MaskKind::brush);
    EXPECT_TRUE(qobject_cast<BrushCanvas*>(canvas.toolLayer()));
}

TEST_F(ToolLayerTest, RadialHandlesMoveTheCentreAndTheRadii) {
    const Uuid id = addMask(MaskKind::radial);
    MaskHandles handles(model, id);
    place(handles);
    // A copy, since the drags below change the layer in the recipe.
    const MaskLayer before = mask(id);
    // Finds the handle from the mask's current values at every call, so each press lands where the
    // previous drag left the handle. Rounding to whole points is harmless, as the drag counts
    // distance.
    const auto at = [&](MaskHandle h) {
        for (const PlacedHandle& p : maskHandles(mask(id), layerSize()))
            if (p.handle == h) return p.at.toPoint();
        return QPoint();
    };

    drag(handles, at(MaskHandle::radialCenter), at(MaskHandle::radialCenter) + QPoint(45, -28));
    EXPECT_NEAR(mask(id).cx, before.cx + 0.1, 1e-9);
    // 28 points up is a positive change of 28/281, as y grows upwards.
    EXPECT_NEAR(mask(id).cy, before.cy + 28 / 281.0, 1e-9);
    EXPECT_EQ(mask(id).rx, before.rx);

    // The 30 points downwards must have no effect: the width handle reads the horizontal part
    // alone.
    drag(handles, at(MaskHandle::radialWidth), at(MaskHandle::radialWidth) + QPoint(45, 30));
    EXPECT_NEAR(mask(id).rx, before.rx + 0.1, 1e-9);
    EXPECT_EQ(mask(id).ry, before.ry);
    // Dragging the top handle far below the centre would make the radius negative; it stops at the
    // minimum.
    drag(handles, at(MaskHandle::radialHeight), at(MaskHandle::radialHeight) + QPoint(0, 2000));
    EXPECT_NEAR(mask(id).ry, minimumRadius, 1e-12);

    // The centre pinned at the edge and dragged further stores nothing.
    drag(handles, at(MaskHandle::radialCenter), at(MaskHandle::radialCenter) + QPoint(5000, 0));
    EXPECT_EQ(mask(id).cx, 1);
    // Created after the drag that pins the centre, so its count starts at zero for the drags that
    // must store nothing.
    test::SignalCounter recipes(&model, &AppModel::recipeChanged);
    drag(handles, at(MaskHandle::radialCenter), at(MaskHandle::radialCenter) + QPoint(50, 0));
    EXPECT_EQ(recipes.count(), 0);
    // A press beside every handle changes nothing either.
    drag(handles, {5, 5}, {100, 100});
    EXPECT_EQ(recipes.count(), 0);
}

TEST_F(ToolLayerTest, LinearHandlesMoveTheirOwnPoint) {
    const Uuid id = addMask(MaskKind::linear);
    MaskHandles handles(model, id);
    place(handles);
    const MaskLayer before = mask(id);
    const QPoint end = toView(before.linearEnd(), layerSize()).toPoint();
    // Moves the end point alone; the start point is compared exactly below because nothing may
    // write to it.
    drag(handles, end, end + QPoint(45, 0));
    EXPECT_NEAR(mask(id).ex, before.ex + 0.1, 1e-3);
    EXPECT_EQ(mask(id).sx, before.sx);
    EXPECT_EQ(mask(id).sy, before.sy);
}

TEST_F(ToolLayerTest, BrushStrokeAddsPointsAtTheModelsStep) {
    const Uuid id = addMask(MaskKind::brush);
    BrushCanvas canvas(model, id);
    place(canvas);

    QTest::mousePress(&canvas, Qt::LeftButton, {}, {100, 100});
    ASSERT_EQ(mask(id).strokes.size(), 1u);
    EXPECT_EQ(mask(id).strokes[0].points.size(), 1u); // a click is a stroke of one point
    // Half-point steps are about 0.0011 of the width: every other one lands.
    for (int i = 1; i <= 10; ++i) {
        // QTest::mouseMove takes whole points, so half-point moves are built by hand. A move names
        // no causing button and reports the held left button in the button state.
        QMouseEvent move(QEvent::MouseMove, QPointF(100 + 0.5 * i, 100), canvas.mapToGlobal(QPointF(100 + 0.5 * i, 100)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &move);
    }
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, {105, 100});
    // A reference into the recipe, so it is read to the end before the next stroke is added.
    const BrushStroke& stroke = mask(id).strokes[0];
    // The press gives one point. A half-point move covers 0.5/450 = 0.0011, under the step of
    // 0.002, and two cover 0.0022, so the ten moves add five. The release at the last position
    // adds none.
    ASSERT_EQ(stroke.points.size(), 6u);
    for (size_t i = 1; i < stroke.points.size(); ++i)
        EXPECT_GE(std::hypot(stroke.points[i].x - stroke.points[i - 1].x, stroke.points[i].y - stroke.points[i - 1].y),
                  0.002);
    EXPECT_FALSE(stroke.erase);
    EXPECT_EQ(stroke.radius, mask(id).brushSize);
    EXPECT_EQ(stroke.flow, mask(id).brushFlow);
    EXPECT_EQ(canvas.hoverPoint(), QPointF(105, 100));

    // Alt as the stroke begins erases; so does the Erase control, without Alt.
    drag(canvas, {200, 100}, {260, 120}, Qt::AltModifier);
    EXPECT_TRUE(mask(id).strokes.back().erase);
    model.setBrushErase(true);
    drag(canvas, {200, 150}, {260, 170});
    EXPECT_TRUE(mask(id).strokes.back().erase);
    model.setBrushErase(false);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, {300, 100});
    QTest::mouseMove(&canvas, {340, 100}); // Alt held later changes nothing
    // Alt is down at the release, after a press without it. The stroke still paints, because the
    // mode was fixed when it began.
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::AltModifier, {340, 100});
    EXPECT_FALSE(mask(id).strokes.back().erase);
    // One stroke for every press so far: the slow one, the Alt one, the one with the Erase control
    // and this last one.
    EXPECT_EQ(mask(id).strokes.size(), 4u);
}

TEST_F(ToolLayerTest, SpotAddedSourceDraggedAndRemoved) {
    model.toggleRetouchMode();
    RetouchCanvas canvas(model);
    place(canvas);

    QTest::mouseClick(&canvas, Qt::LeftButton, {}, {225, 140});
    ASSERT_EQ(model.recipe().spots.size(), 1u);
    const RetouchSpot spot = model.recipe().spots[0];
    EXPECT_NEAR(spot.x, 0.5, 1e-9);
    EXPECT_NEAR(spot.y, 1 - 140 / 281.0, 1e-9);
    EXPECT_EQ(spot.r, model.retouchRadius());

    // The source follows the pointer; a click without movement on it adds
    // nothing.
    const QPoint source = canvas.places()[0].source.toPoint();
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, source);
    EXPECT_EQ(model.recipe().spots.size(), 1u);
    const QPoint to(100, 200);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, source);
    QTest::mouseMove(&canvas, (source + to) / 2);
    QTest::mouseMove(&canvas, to);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, to);
    ASSERT_EQ(model.recipe().spots.size(), 1u);
    // The source ends exactly under the pointer, 100/450 across, even though the press point was
    // rounded to whole points.
    EXPECT_NEAR(model.recipe().spots[0].sx, 100 / 450.0, 1e-9);
    EXPECT_NEAR(model.recipe().spots[0].sy, 1 - 200 / 281.0, 1e-9);

    // A click inside a target circle reaches the canvas and adds a spot;
    // Alt-click removes the first spot in the list under it.
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, {228, 140});
    ASSERT_EQ(model.recipe().spots.size(), 2u);
    const Uuid second = model.recipe().spots[1].id;
    QTest::mouseClick(&canvas, Qt::LeftButton, Qt::AltModifier, {228, 140});
    ASSERT_EQ(model.recipe().spots.size(), 1u);
    EXPECT_EQ(model.recipe().spots[0].id, second);
    // Alt-click beside every spot adds one.
    QTest::mouseClick(&canvas, Qt::LeftButton, Qt::AltModifier, {400, 40});
    EXPECT_EQ(model.recipe().spots.size(), 2u);

    // The context menu removes without Alt.
    EXPECT_EQ(canvas.spotMenu({10, 270}), nullptr);
    QMenu* menu = canvas.spotMenu({228, 140});
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Remove Spot");
    menu->actions()[0]->trigger();
    ASSERT_EQ(model.recipe().spots.size(), 1u);
    EXPECT_NE(model.recipe().spots[0].id, second);
    // The test owns the returned menu and deletes it after its action has run.
    delete menu;
}

// Every tool in turn on the real canvas, then the preview of the result:
// it has the crop's shape and differs from the untouched photo.
TEST_F(ToolLayerTest, CroppedStraightenedBrushedAndRetouchedPhotoRenders) {
    CanvasView canvas(model, {});
    canvas.resize(1000, 800);
    canvas.show();
    QApplication::processEvents();
    // Held from before any edit, as the reference for the last check.
    const BitmapRef untouched = model.preview();

    model.enterCropMode();
    model.setCropAspect(CropAspect::free);
    model.setStraightenAngle(3);
    // Asked for again after each change of mode, because the canvas puts a different layer in
    // place for every tool.
    auto* overlay = qobject_cast<CropOverlay*>(canvas.toolLayer());
    ASSERT_TRUE(overlay);
    const QPoint corner = cornerPoint(overlay->cropViewRect(), CropCorner::topLeft).toPoint();
    drag(*overlay, corner, corner + QPoint(80, 60));
    model.exitCropMode();
    const CropSpec crop = *model.recipe().crop;
    EXPECT_EQ(crop.angle, 3);

    addMask(MaskKind::brush);
    QWidget* brush = canvas.toolLayer();
    ASSERT_TRUE(qobject_cast<BrushCanvas*>(brush));
    // A horizontal stroke through the middle half of the layer, in fractions of its own size since
    // the crop decides how large it is.
    drag(*brush, {brush->width() / 4, brush->height() / 2}, {brush->width() * 3 / 4, brush->height() / 2});
    EXPECT_EQ(model.recipe().masks.back().strokes.size(), 1u);

    model.toggleRetouchMode();
    auto* retouch = qobject_cast<RetouchCanvas*>(canvas.toolLayer());
    ASSERT_TRUE(retouch);
    QTest::mouseClick(retouch, Qt::LeftButton, {}, retouch->rect().center());
    EXPECT_EQ(model.recipe().spots.size(), 1u);
    // Leaves the tool before the preview is read, so that the result of the edits is compared and
    // not a tool's working view.
    model.toggleRetouchMode();
    model.setOverlayMask(std::nullopt);

    // The preview is rendered from the recipe after the edits, so the test waits for the model to
    // finish; reading earlier could give an older picture.
    ASSERT_TRUE(test::settle(model));
    const BitmapRef edited = model.preview();
    ASSERT_TRUE(edited);
    const Size px = model.geometrySize();
    // The crop's shape in pixels, since w and h are fractions of different sides. The tolerance
    // leaves room for an edge rounded to whole pixels.
    EXPECT_NEAR(double(edited->width) / edited->height, crop.w * px.width / (crop.h * px.height), 0.02);
    EXPECT_NE(edited->data, untouched->data);
}

} // namespace
