#include "../window/WindowTestSupport.h"

#include "KestoUI/canvas/CanvasRules.h"
#include "KestoUI/canvas/CanvasView.h"
#include "KestoUI/canvas/ScopesPanel.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/model/Scopes.h"
#include "KestoUI/widgets/HistogramView.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;

namespace {

BitmapRef solidBitmap(int w, int h) {
    auto b = std::make_shared<Bitmap8>();
    b->width = w;
    b->height = h;
    b->data.assign(size_t(w) * size_t(h) * 4, 128);
    return b;
}

TEST(CanvasRules, DisplayedSizeFitsAndEnlarges) {
    struct Case {
        QSizeF image, room, expected;
    };
    const Case cases[] = {
        {{3000, 2000}, {900, 900}, {900, 600}},
        {{200, 100}, {1000, 1000}, {1000, 500}}, // small previews are enlarged
        {{1000, 2000}, {900, 500}, {250, 500}},
        {{0, 100}, {500, 500}, {0, 0}},
        {{100, 100}, {0, 500}, {0, 0}},
        {{100, 100}, {500, -1}, {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(displayedSize(c.image, c.room), c.expected) << c.image.width();
    EXPECT_EQ(photoRoom({1000, 800}, false), QSizeF(952, 730));
    EXPECT_EQ(photoRoom({1000, 800}, true), QSizeF(468, 730));
    EXPECT_EQ(displayedSize({100, 100}, photoRoom({48, 800}, false)), QSizeF(0, 0));
    EXPECT_EQ(displayedSize({100, 100}, photoRoom({800, 70}, false)), QSizeF(0, 0));
}

TEST(CanvasRules, SplitDragClampsToTheEdges) {
    EXPECT_DOUBLE_EQ(splitAfterDrag(0.5, 100, 400), 0.75);
    EXPECT_DOUBLE_EQ(splitAfterDrag(0.5, 1000, 400), 1.0);
    EXPECT_DOUBLE_EQ(splitAfterDrag(0.2, -1000, 400), 0.0);
    EXPECT_DOUBLE_EQ(splitAfterDrag(std::nullopt, 40, 400), 0.6);
}

// The decisions that depend on the model's state, on a real model.
struct CanvasStateTest : ::testing::Test {
    test::LibraryFixture lib{2};
    AppModel& model = *lib.model;
    Uuid addMask(MaskKind kind) {
        EditRecipe recipe = model.recipe();
        MaskLayer layer(kind);
        recipe.masks.push_back(layer);
        model.setRecipe(recipe);
        return layer.id;
    }
};

TEST_F(CanvasStateTest, ToolLayerAndHintFollowTheModes) {
    model.setPreview(solidBitmap(30, 20));
    EXPECT_EQ(chooseToolLayer(model), ToolLayerChoice{});
    EXPECT_EQ(canvasHint(model), std::nullopt);

    const Uuid radial = addMask(MaskKind::radial);
    const Uuid brush = addMask(MaskKind::brush);
    const Uuid sky = addMask(MaskKind::sky);
    model.setOverlayMask(radial);
    EXPECT_EQ(chooseToolLayer(model), (ToolLayerChoice{ToolLayer::maskHandles, radial}));
    model.setOverlayMask(brush);
    EXPECT_EQ(chooseToolLayer(model), (ToolLayerChoice{ToolLayer::brush, brush}));
    model.setOverlayMask(sky);
    EXPECT_EQ(chooseToolLayer(model), ToolLayerChoice{});
    EXPECT_EQ(canvasHint(model), "Gold shows the mask");
    model.setNeutralFinder(true);
    EXPECT_EQ(canvasHint(model), "Neutral finder: drag Temp/Tint until the grays stop showing color");
    model.setOverlayMask(radial);
    model.setCompare(CompareMode::split);
    EXPECT_EQ(chooseToolLayer(model), ToolLayerChoice{});
    model.setCompare(CompareMode::off);
    model.setRetouchMode(true);
    EXPECT_EQ(chooseToolLayer(model).layer, ToolLayer::retouch);
    model.setHoldBefore(true);
    EXPECT_EQ(chooseToolLayer(model), ToolLayerChoice{});
    EXPECT_EQ(canvasHint(model), "Showing original");
    model.setCropMode(true); // crop wins, even while holding the before view
    EXPECT_EQ(chooseToolLayer(model).layer, ToolLayer::crop);
    EXPECT_EQ(canvasHint(model), "Drag corners or middle \u00B7 Return = done");
}

TEST_F(CanvasStateTest, MaskHintLeavesWithTheLayerAnUndoRemoves) {
    CanvasView canvas(model, {});
    canvas.resize(1000, 800);
    canvas.show();
    model.setPreview(solidBitmap(300, 200));
    model.addMask(MaskKind::radial);
    ASSERT_TRUE(model.overlayMask());
    EXPECT_TRUE(canvas.hintLabel()->isVisibleTo(&canvas));
    EXPECT_EQ(canvas.hintLabel()->shownText(), "GOLD SHOWS THE MASK");

    model.undo();
    ASSERT_TRUE(model.recipe().masks.empty());
    EXPECT_FALSE(canvas.hintLabel()->isVisibleTo(&canvas));
    EXPECT_EQ(canvasHint(model), std::nullopt);
    EXPECT_EQ(chooseToolLayer(model), ToolLayerChoice{});
    model.redo(); // the layer, still the one shown, is back
    EXPECT_TRUE(canvas.hintLabel()->isVisibleTo(&canvas));
}

TEST_F(CanvasStateTest, ContentAndImagesByMode) {
    model.setPreview(nullptr);
    EXPECT_EQ(canvasContent(model), CanvasContent::progress);
    model.setPreview(solidBitmap(30, 20));
    EXPECT_EQ(canvasContent(model), CanvasContent::single);
    model.setCompare(CompareMode::split);
    model.setBefore(nullptr);
    EXPECT_FALSE(showsSplitOverlay(model)); // no before image yet: plain preview
    model.setBefore(solidBitmap(30, 20));
    EXPECT_TRUE(showsSplitOverlay(model));
    model.setHoldBefore(true);
    EXPECT_FALSE(showsSplitOverlay(model));
    EXPECT_EQ(mainImage(model), MainImage::before);
    model.setHoldBefore(false);
    model.setPreviewHDR(std::make_shared<const cv::Mat>());
    EXPECT_EQ(mainImage(model), MainImage::preview); // compare shows the standard preview
    model.setCompare(CompareMode::off);
    EXPECT_EQ(mainImage(model), MainImage::hdr);
    model.setCompare(CompareMode::sideBySide);
    EXPECT_EQ(canvasContent(model), CanvasContent::sideBySide);
    model.setCurrentID(std::nullopt);
    EXPECT_EQ(canvasContent(model), CanvasContent::empty);
}

TEST_F(CanvasStateTest, ViewLaysOutPhotoCaptionsHandleAndEyedropper) {
    CanvasView canvas(model, {});
    canvas.resize(1000, 800);
    canvas.show();
    model.setPreview(solidBitmap(300, 200));
    QApplication::processEvents();
    // (1000 - 48) × (800 - 70) room: 952 × 634.67, centred over its caption row.
    EXPECT_EQ(canvas.photoRect(), QRect(24, (800 - (635 + 24)) / 2, 952, 635));
    EXPECT_FALSE(canvas.leftCaption()->isVisibleTo(&canvas));

    model.setCompare(CompareMode::split);
    model.setBefore(solidBitmap(300, 200));
    EXPECT_TRUE(canvas.splitHandle()->isVisibleTo(&canvas));
    EXPECT_EQ(canvas.splitHandle()->x() + SplitHandle::stripWidth / 2, canvas.photoRect().left() + 952 / 2);
    EXPECT_EQ(canvas.leftCaption()->shownText(), "BEFORE");
    model.setCompareVersion(NamedVersion("Warm", EditRecipe{}));
    EXPECT_EQ(canvas.leftCaption()->shownText(), "WARM");

    // A drag under 10 points leaves the divider; a longer one moves it and
    // stops at the edge.
    SplitHandle* handle = canvas.splitHandle();
    const QPoint knob = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, knob);
    QTest::mouseMove(handle, knob + QPoint(6, 0));
    EXPECT_DOUBLE_EQ(model.split(), 0.5);
    QTest::mouseMove(handle, knob + QPoint(5000, 0));
    EXPECT_DOUBLE_EQ(model.split(), 1.0);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, knob + QPoint(5000, 0));

    model.setCompare(CompareMode::sideBySide);
    const int w = int(std::lround(displayedSize({300, 200}, photoRoom({1000, 800}, true)).width()));
    EXPECT_EQ(canvas.sideBySideRect(0).width(), w);
    EXPECT_EQ(canvas.sideBySideRect(1).left() - canvas.sideBySideRect(0).right() - 1, 16);

    model.setCompare(CompareMode::off);
    model.setEyedropper(true);
    EXPECT_TRUE(canvas.eyedropperLayer()->isVisibleTo(&canvas));
    EXPECT_EQ(canvas.eyedropperLayer()->geometry(), canvas.photoRect());
    model.setCropMode(true);
    ASSERT_NE(canvas.toolLayer(), nullptr);
    EXPECT_EQ(canvas.toolLayer()->geometry(), canvas.photoRect());
    EXPECT_EQ(canvas.hintLabel()->shownText(), "DRAG CORNERS OR MIDDLE \u00B7 RETURN = DONE");
}

// Counts the paints a widget receives.
struct PaintCounter : QObject {
    explicit PaintCounter(QWidget* watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};

// A slider drag assigns recipes faster than previews land; the photo is
// repainted for the previews, not for every assignment.
TEST_F(CanvasStateTest, ARecipeChangeRepaintsThePhotoOnlyWhenItsPreviewLands) {
    CanvasView canvas(model, {});
    canvas.resize(1000, 800);
    canvas.show();
    ASSERT_TRUE(test::settle(model));
    QApplication::processEvents();
    ASSERT_TRUE(canvas.photoStack()->isVisible());
    PaintCounter photo(canvas.photoStack());
    test::SignalCounter previews(&model, &AppModel::previewChanged);
    for (int i = 1; i <= 6; ++i) {
        EditRecipe recipe = model.recipe();
        recipe.exposure = 0.1 * i;
        model.setRecipe(recipe);
        QApplication::processEvents();
    }
    ASSERT_TRUE(test::settle(model));
    QApplication::processEvents();
    EXPECT_GT(previews.count(), 0);
    EXPECT_GT(photo.paints, 0);
    EXPECT_LE(photo.paints, previews.count());
}

// The photo's frame goes to the model; the previews rendered after come with
// a copy fitted to it, which the photo draws as it is (no scaling job). A
// frame it was not made for, or a preview set without one, is scaled as
// before.
TEST_F(CanvasStateTest, PreviewsComeFittedToThePhotoFrame) {
    CanvasView canvas(model, {});
    canvas.resize(400, 320); // a frame smaller than the sample photos, at twice the pixels too
    canvas.show();
    ASSERT_TRUE(test::settle(model));
    QApplication::processEvents();
    QWidget* photo = canvas.photoStack();
    const double ratio = photo->devicePixelRatioF();
    const QSize frame(int(std::lround(photo->width() * ratio)), int(std::lround(photo->height() * ratio)));
    ASSERT_FALSE(frame.isEmpty());
    EXPECT_EQ(model.previewFrame(), frame);

    EditRecipe recipe = model.recipe();
    recipe.exposure = 0.3;
    model.setRecipe(recipe);
    ASSERT_TRUE(test::settle(model));
    QApplication::processEvents();
    const BitmapRef preview = model.preview();
    ASSERT_TRUE(preview);
    ASSERT_GT(preview->width, frame.width()) << "the sample photo should be larger than the frame";
    const BitmapRef fitted = model.previewScreen();
    ASSERT_TRUE(fitted);
    const QRectF box = fittedRect(QSizeF(preview->width, preview->height), QRectF(QPointF(0, 0), QSizeF(frame)));
    EXPECT_EQ(QSize(fitted->width, fitted->height), QSize(qRound(box.width()), qRound(box.height())));

    ScaledBitmap cache(photo);
    const QImage& drawn = cache.get(preview, frame, fitted);
    EXPECT_TRUE(cache.isCurrent());
    EXPECT_EQ(drawn.constBits(), fitted->data.data());
    EXPECT_EQ(drawn.format(), QImage::Format_ARGB32_Premultiplied);
    ScaledBitmap other(photo);
    EXPECT_NE(other.get(preview, frame - QSize(40, 0), fitted).constBits(), fitted->data.data());

    model.setPreview(solidBitmap(300, 200));
    EXPECT_FALSE(model.previewScreen());
}

// The render and the window fit a picture into a frame with the same
// arithmetic, so a copy made for a frame is taken for it.
TEST(CanvasRules, RenderAndWindowAgreeOnFittedSizes) {
    int checked = 0;
    for (const QSize image : {QSize(2400, 1600), QSize(2400, 1601), QSize(1600, 2400), QSize(2399, 1333),
                              QSize(900, 562), QSize(3, 2000)})
        for (int w = 1; w < 1400; w += 37)
            for (int h = 1; h < 1000; h += 29) {
                const QRectF box = fittedRect(QSizeF(image), QRectF(0, 0, w, h));
                const cv::Size size = PreviewOutputs::fittedSize(image.width(), image.height(), w, h);
                ASSERT_EQ(QSize(size.width, size.height),
                          QSize(std::max(1, qRound(box.width())), std::max(1, qRound(box.height()))))
                    << image.width() << "x" << image.height() << " in " << w << "x" << h;
                ++checked;
            }
    EXPECT_GT(checked, 1000);
}

TEST_F(CanvasStateTest, APhotoThatCannotBeOpenedIsSaidInPlaceOfTheSpinner) {
    CanvasView canvas(model, {});
    canvas.resize(1000, 800);
    canvas.show();
    model.setPreview(nullptr);
    QApplication::processEvents();
    EXPECT_FALSE(canvas.failureView()->isVisibleTo(&canvas));

    model.showOpenFailure(model.current(), "the file holds no picture data");
    QApplication::processEvents();
    EXPECT_EQ(canvasContent(model), CanvasContent::failed);
    EXPECT_TRUE(canvas.failureView()->isVisibleTo(&canvas));
    EXPECT_EQ(canvas.failureView()->text(), QString::fromStdString("Can't open " +
                                                                    model.current()->url.filename().string() +
                                                                    ": the file holds no picture data"));
    EXPECT_FALSE(model.hasPicture());

    // Another photo clears it.
    model.select(model.photos()[1]->id);
    QApplication::processEvents();
    EXPECT_FALSE(canvas.failureView()->isVisibleTo(&canvas));
}

TEST_F(CanvasStateTest, ScopesPanelSwitchesModesWithoutRendering) {
    ScopesPanel panel(model);
    panel.resize(290, 300);
    panel.show();
    const uint8_t pixel[4] = {255, 0, 0, 255};
    model.setScopes(computeScopes(pixel, 1, 1));
    EXPECT_EQ(panel.histogram()->bins().size(), 4u);
    test::SignalCounter previews(&model, &AppModel::previewChanged);
    for (ScopeMode mode : allScopeModes()) {
        panel.modeButton(mode)->click();
        EXPECT_EQ(model.scopeMode(), mode);
        for (ScopeMode other : allScopeModes())
            EXPECT_EQ(panel.modeButton(other)->isSelected(), other == mode);
        EXPECT_TRUE(panel.currentScope()->isVisibleTo(&panel));
    }
    EXPECT_EQ(panel.currentScope()->size(), QSize(150, 150));
    test::settle(model);
    EXPECT_EQ(previews.count(), 0);
    // The 75 % red target sits in the cell where (191, 0, 0) plots.
    const QPointF red = VectorGraticule::targetPosition(0.75, 0, 0);
    const VectorPosition plotted = vectorPosition(191 / 255.0, 0, 0);
    EXPECT_EQ(int(red.x() * 128), int(plotted.u * 128));
    EXPECT_EQ(int(red.y() * 128), int(plotted.v * 128));
    EXPECT_LT(red.y(), 0.5); // reds towards the top
}

} // namespace
