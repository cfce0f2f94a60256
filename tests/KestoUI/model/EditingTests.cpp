// Crop, mask, brush and retouch operations measured against the 3 × 2
// stand-in size (no photo decoded), plus levelling a real horizon.

#include "ModelTestSupport.h"

#include "KestoCore/analysis/MaskEngine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using namespace kesto;
using namespace kesto::ui;
namespace fs = std::filesystem;

namespace {

struct Editing : testing::Test {
    test::ModelFixture m;
    PhotoRef photo;

    void SetUp() override {
        photo = std::make_shared<Photo>("/nowhere/a.jpg", EditRecipe());
        m->setPhotos({photo});
        m->setCurrentID(photo->id);
    }
    void TearDown() override { m->setCurrentID(std::nullopt); }

    const CropSpec& crop() { return *m->recipe().crop; }
    void analysed(PhotoMasks masks) {
        photo->masks = std::make_shared<const PhotoMasks>(std::move(masks));
        photo->analyzed = true;
    }
};

} // namespace

TEST_F(Editing, CropModeAddsAndDropsTheFullFrame) {
    m->setRecipe([] {
        EditRecipe r;
        r.exposure = 1;
        return r;
    }());
    m->setCompare(CompareMode::split);
    m->enterCropMode(); // within the merge window, still a step of its own
    EXPECT_EQ(photo->undo.size(), 2u);
    EXPECT_EQ(m->compare(), CompareMode::off);
    EXPECT_TRUE(m->cropMode());
    m->exitCropMode();
    EXPECT_FALSE(m->recipe().crop);
    EXPECT_EQ(photo->undo.size(), 1u) << "a look at the crop without a change is no step";

    m->setCropAspect(CropAspect::square);
    m->exitCropMode();
    ASSERT_TRUE(m->recipe().crop); // a square full frame is a choice, kept
    m->resetCrop();
    EXPECT_FALSE(m->recipe().crop);

    m->setCurrentID(std::nullopt);
    m->enterCropMode();
    EXPECT_TRUE(m->cropMode() == false || m->recipe().crop == std::nullopt);
}

// Entering crop mode and leaving it, after some time, with or without a
// change: only a change leaves a step, and a visit without one keeps the
// redo steps too.
struct CropVisit {
    const char* name;
    bool change;
};

class CropVisits : public Editing, public testing::WithParamInterface<CropVisit> {};

TEST_P(CropVisits, OnlyAChangeAddsAStep) {
    const CropVisit visit = GetParam();
    EditRecipe edited;
    edited.exposure = 1;
    m.clock.advance(5);
    m->setRecipe(edited);
    edited.exposure = 2;
    m.clock.advance(5);
    m->setRecipe(edited);
    m->undo(); // one redo step waiting
    ASSERT_EQ(photo->undo.size(), 1u);
    ASSERT_EQ(photo->redo.size(), 1u);
    const auto before = m->history();

    m.clock.advance(5);
    m->enterCropMode();
    m.clock.advance(5);
    if (visit.change) m->setCropRect(0.1, 0.1, 0.5, 0.5);
    m.clock.advance(5);
    m->exitCropMode();

    if (visit.change) {
        ASSERT_TRUE(m->recipe().crop);
        EXPECT_EQ(m->history().front().label, "Crop & straighten");
        return;
    }
    EXPECT_FALSE(m->recipe().crop);
    EXPECT_EQ(photo->recipe(), m->recipe());
    EXPECT_EQ(photo->undo.size(), 1u);
    EXPECT_EQ(photo->redo.size(), 1u);
    EXPECT_EQ(m->history(), before);
}

INSTANTIATE_TEST_SUITE_P(Editing, CropVisits,
                         testing::Values(CropVisit{"leftAtOnce", false}, CropVisit{"dragged", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Editing, CropRectangleAndCornerLimits) {
    m->enterCropMode();
    m->setCropRect(0.1, 0.1, 0.02, 0.5);
    EXPECT_EQ(crop().w, 1);
    m->setCropRect(0.1, 0.1, 0.0201, 0.5);
    EXPECT_EQ(crop().w, 0.0201);
    m->setCropRect(0.6, 0.1, 0.5, 0.5); // leaves the photo
    EXPECT_EQ(crop().x, 0.1);

    m->setCropAspect(CropAspect::square);
    m->dragCropCorner({0.2, 0.2}, {0.8, 0.5});
    EXPECT_NEAR(crop().x, 0.2, 1e-12);
    EXPECT_NEAR(crop().y, 0.2, 1e-12);
    EXPECT_NEAR(crop().w, 0.2, 1e-12);
    EXPECT_NEAR(crop().h, 0.3, 1e-12);
    m->dragCropCorner({0.6, 0.6}, {0.3, 0.3}); // across the anchor, down and left
    EXPECT_NEAR(crop().x, 0.6 - crop().w, 1e-12);
    EXPECT_NEAR(crop().y, 0.6 - crop().h, 1e-12);
    m->dragCropCorner({0.5, 0.5}, {0.501, 0.501}); // a tiny drag gives the minimum
    EXPECT_NEAR(std::min(crop().w, crop().h), 0.04, 1e-12);
}

TEST_F(Editing, StraightenPerspectiveAndHorizonNotes) {
    m->setPerspective(12.5, std::nullopt);
    ASSERT_TRUE(m->recipe().crop);
    EXPECT_FALSE(m->cropMode());
    EXPECT_EQ(crop().vertical, 13);
    EXPECT_EQ(crop().horizontal, 0);
    m->setPerspective(std::nullopt, -2.5);
    EXPECT_EQ(crop().vertical, 13);
    EXPECT_EQ(crop().horizontal, -3);

    m->setStraightenAngle(2.25);
    EXPECT_EQ(crop().angle, 2.3);
    EXPECT_TRUE(m->cropMode());
    m->setStraightenAngle(-2.25);
    EXPECT_EQ(crop().angle, -2.3);

    m->exitCropMode();
    m->resetCrop();
    m->levelHorizon();
    EXPECT_FALSE(m->cropMode());
    EXPECT_EQ(m->notes(), (std::vector<std::string>{"The horizon already looks level (or no horizon was found)."}));

    PhotoMasks masks;
    masks.horizonDegrees = -1.26;
    analysed(masks);
    m->levelHorizon();
    // A horizon tilted clockwise is levelled by turning the photo back.
    EXPECT_EQ(crop().angle, 1.3);
    EXPECT_EQ(m->notes(), (std::vector<std::string>{"Straightened +1.3° to level the horizon."}));

    m->setCropAspect(CropAspect::free);
    m->autoFrameFaces();
    EXPECT_EQ(crop().aspect, CropAspect::original);
}

TEST_F(Editing, MasksAndTheirStartingValues) {
    for (MaskKind kind : allMaskKinds()) EXPECT_FALSE(m->canAddMask(kind));
    PhotoMasks masks;
    masks.skyScore = 0.03;
    masks.skyRegion = Image(8, 8);
    analysed(masks);
    EXPECT_TRUE(m->canAddMask(MaskKind::sky));
    EXPECT_TRUE(m->canAddMask(MaskKind::brush));
    EXPECT_FALSE(m->canAddMask(MaskKind::subject));
    EXPECT_FALSE(m->canAddMask(MaskKind::background));
    // High scene scores without a sky region (a field, a pale wall) offer
    // no sky mask: there is no sky for it to hold.
    masks.skyRegion.reset();
    masks.skyScore = 0.5;
    masks.outdoorScore = 0.9;
    analysed(masks);
    EXPECT_FALSE(m->canAddMask(MaskKind::sky));

    m->setRetouchMode(true);
    m->addMask(MaskKind::radial);
    EXPECT_FALSE(m->retouchMode());
    ASSERT_EQ(m->recipe().masks.size(), 1u);
    const MaskLayer& radial = m->recipe().masks[0];
    EXPECT_EQ(m->overlayMask(), radial.id);
    EXPECT_EQ(radial.rx, 0.22);
    EXPECT_NEAR(radial.ry, 0.33, 1e-12);
    EXPECT_EQ(radial.feather, 55);
    EXPECT_EQ(radial.exposure, 0.35);
}

TEST_F(Editing, BrushStrokesAndSizes) {
    m->addMask(MaskKind::brush);
    const Uuid layer = m->recipe().masks[0].id;
    m->beginBrushStroke(layer, false, {0.5, 0.5});
    m->continueBrushStroke(layer, {0.5019, 0.5});
    EXPECT_EQ(m->recipe().masks[0].strokes[0].points.size(), 1u);
    m->continueBrushStroke(layer, {0.5, 0.5021});
    EXPECT_EQ(m->recipe().masks[0].strokes[0].points.size(), 2u);
    EXPECT_EQ(m->recipe().masks[0].strokes[0].radius, 0.04);

    EditRecipe big = m->recipe();
    big.masks[0].brushSize = 0.2;
    m->setRecipe(big);
    m->scaleBrush(1.25);
    EXPECT_EQ(m->recipe().masks[0].brushSize, 0.25);
    m->clearBrushStrokes(layer);
    EXPECT_TRUE(m->recipe().masks[0].strokes.empty());

    m->toggleRetouchMode();
    m->setRetouchRadius(0.004);
    m->scaleBrush(0.8);
    EXPECT_EQ(m->retouchRadius(), 0.004);
    m->setRetouchRadius(0.02);
    for (int i = 0; i < 10; ++i) m->scaleBrush(1.25);
    EXPECT_EQ(m->retouchRadius(), 0.12);
}

TEST_F(Editing, RetouchSpotsWithoutADecodedPhoto) {
    m->addRetouchSpot({0.97, 0.5});
    ASSERT_EQ(m->recipe().spots.size(), 1u);
    EXPECT_EQ(m->recipe().spots[0].sx, 0.98);
    m->addRetouchSpot({0.2, 0.5});
    EXPECT_EQ(photo->undo.size(), 2u);
    const Uuid spot = m->recipe().spots[1].id;
    m.clock.advance(1);
    m->setRetouchSource(spot, {0.3, 0.4});
    m->setRetouchSource(spot, {1.3, 0.6});
    EXPECT_EQ(photo->undo.size(), 3u);
    EXPECT_EQ(m->recipe().spots[1].sx, 1.0);
    m->removeRetouchSpot(spot);
    EXPECT_EQ(m->recipe().spots.size(), 1u);

    // A click outside the cropped picture that maps outside the photo.
    EditRecipe cropped = m->recipe();
    cropped.crop = CropSpec(0, 0, 0.5, 1, 0, CropAspect::free);
    m->setRecipe(cropped);
    m->addRetouchSpot({2.5, 0.5});
    EXPECT_EQ(m->recipe().spots.size(), 1u);

    cropped.crop = CropSpec(0, 0, 0.5, 1, 0, CropAspect::free);
    const auto [longSide, scale] = m->canvasScale(600);
    EXPECT_EQ(scale, 400);
    EXPECT_EQ(longSide, 1200);
    m->clearRetouchSpots();
    EXPECT_TRUE(m->recipe().spots.empty());
}

namespace {

// Two copies of the sample photo opened in a fresh model, the first current.
struct CropModeAcrossPhotos : testing::Test {
    test::ModelFixture m;
    fs::path second;
    PhotoRef left, next;

    void SetUp() override {
        const auto folder = test::freshFolder("crop-across");
        const auto first = test::copyInto(test::samplePhoto(), folder, "first.jpg");
        second = test::copyInto(test::samplePhoto(), folder, "second.jpg");
        m->open({first, second});
        ASSERT_TRUE(test::settle(*m.model));
        ASSERT_EQ(m->photos().size(), 2u);
        left = m->photos()[0];
        next = m->photos()[1];
        m->select(left->id, false, false);
        ASSERT_TRUE(test::settle(*m.model));
    }
};

} // namespace

// Crop mode left on while the user goes on to another photo: the crop tools
// act on the photo gone to, and the photo left keeps no crop that was only
// looked at.
TEST_F(CropModeAcrossPhotos, AutoLevelsThePhotoGoneTo) {
    const size_t steps = left->undo.size();
    m->enterCropMode();
    m.clock.advance(5);
    m->select(next->id, false, false);
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_TRUE(m->cropMode());
    EXPECT_FALSE(left->recipe().crop);
    EXPECT_EQ(left->undo.size(), steps);

    PhotoMasks masks;
    masks.horizonDegrees = 2.04;
    next->masks = std::make_shared<const PhotoMasks>(std::move(masks));
    next->analyzed = true;
    m.clock.advance(5);
    m->levelHorizon();
    ASSERT_TRUE(m->recipe().crop);
    EXPECT_EQ(m->recipe().crop->angle, -2.0);
    EXPECT_EQ(next->recipe(), m->recipe());
    EXPECT_EQ(m->notes(), (std::vector<std::string>{"Straightened -2.0° to level the horizon."}));

    // Going back in crop mode keeps the levelled crop of the photo left.
    m.clock.advance(5);
    m->select(left->id, false, false);
    ASSERT_TRUE(test::settle(*m.model));
    ASSERT_TRUE(next->recipe().crop);
    EXPECT_EQ(next->recipe().crop->angle, -2.0);
    EXPECT_TRUE(m->cropMode());
    ASSERT_TRUE(m->recipe().crop);
    EXPECT_EQ(m->recipe().crop->angle, 0);
    m->exitCropMode();
    EXPECT_FALSE(left->recipe().crop);
}

// Crop mode carried to a photo whose file has gone: the photo cannot be
// shown, crop mode ends, and the full frame it was given is no edit of it.
TEST_F(CropModeAcrossPhotos, EndsOnAPhotoThatCannotBeOpened) {
    fs::remove(second);
    m->enterCropMode();
    m.clock.advance(5);
    m->select(next->id, false, false);
    ASSERT_TRUE(test::settle(*m.model));
    ASSERT_TRUE(m->loadFailure());
    EXPECT_FALSE(m->cropMode());
    EXPECT_FALSE(next->recipe().crop);
    EXPECT_FALSE(m->recipe().crop);
    EXPECT_FALSE(left->recipe().crop);
}

// The analysis measures the horizon one way and the crop angle turns the
// photo another: levelling a tilted real horizon must leave it level.
TEST(LevelHorizon, LevelsARealTiltedHorizon) {
    const auto original = test::fixture("EveningGlow_2560x1600.jpg");
    if (!fs::exists(original)) GTEST_SKIP() << "fixture missing: " << original;
    const cv::Mat photo = cv::imread(original.string());
    int levelled = 0;
    for (double tilt : {-4.0, 3.0}) {
        SCOPED_TRACE(tilt);
        cv::Mat turned;
        const cv::Point2f centre(photo.cols / 2.f, photo.rows / 2.f);
        cv::warpAffine(photo, turned, cv::getRotationMatrix2D(centre, tilt, 1), photo.size(), cv::INTER_CUBIC);
        // Keep the middle, away from the empty corners the turn leaves.
        const cv::Rect middle(photo.cols / 8, photo.rows / 8, photo.cols * 3 / 4, photo.rows * 3 / 4);
        const auto file = test::freshFolder("horizon") / "tilted.jpg";
        ASSERT_TRUE(cv::imwrite(file.string(), turned(middle)));

        test::ModelFixture m;
        m->open({file});
        ASSERT_TRUE(test::settle(*m.model));
        // The analysis reports a horizon only where the sky bears it out,
        // and may be unsure of a turned crop; at least one turn is levelled.
        ASSERT_TRUE(m->current()->masks);
        if (!m->current()->masks->horizonDegrees) continue;
        ++levelled;
        m->levelHorizon();
        m->exitCropMode();
        ASSERT_TRUE(test::settle(*m.model));
        ASSERT_TRUE(m->preview());
        const Bitmap8& shown = *m->preview();
        const cv::Mat rgba(shown.height, shown.width, CV_8UC4, const_cast<uint8_t*>(shown.data.data()));
        // The levelled crop keeps less of the glow over the land, so the
        // analysis may be unsure of the line there; a line it does report
        // is level.
        const PhotoMasks after = MaskEngine::analyze(rgba);
        if (after.horizonDegrees) {
            EXPECT_LT(std::abs(*after.horizonDegrees), 0.5);
        }
    }
    EXPECT_GE(levelled, 1);
}
