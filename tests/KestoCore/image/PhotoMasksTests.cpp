// The analysis keeps its masks in one channel, 8-bit where the detectors
// make 8-bit values; every reader must see exactly the grey images they
// stand for.
#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using namespace kesto;

namespace {

// Soft 8-bit values with edges, as the detectors leave them.
cv::Mat softMask(int width, int height, int seed) {
    cv::Mat values(height, width, CV_8UC1);
    cv::RNG(seed).fill(values, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(values, values, cv::Size(5, 5), 1.5);
    values(cv::Rect(0, 0, width / 3, height)).setTo(255);
    return values;
}

bool samePixels(const Image& a, const Image& b) {
    return a.extent() == b.extent() && a.mat().type() == b.mat().type() &&
           (a.empty() || cv::norm(a.mat(), b.mat(), cv::NORM_INF) == 0);
}

struct FitCase {
    const char* name;
    Rect target;
};

class MaskPlaneFit : public ::testing::TestWithParam<FitCase> {};

// Sampled in one channel, an 8-bit or float mask fits to the very pixels its
// grey image does, and that image is the one the analysis made of the 8-bit
// values.
TEST_P(MaskPlaneFit, GivesTheGreyImagesPixels) {
    const cv::Mat eight = softMask(37, 23, 5);
    const MaskPlane compact(eight);
    ASSERT_TRUE(compact.isEightBit());
    const Image grey = Image::fromMat(eight);
    EXPECT_TRUE(samePixels(compact.image(), grey));
    EXPECT_TRUE(samePixels(MaskEngine::fit(compact, GetParam().target), MaskEngine::fit(grey, GetParam().target)));

    cv::Mat depth(29, 41, CV_32FC1);
    cv::RNG(9).fill(depth, cv::RNG::UNIFORM, 0.0, 1.0);
    const MaskPlane floats(depth);
    ASSERT_FALSE(floats.isEightBit());
    EXPECT_TRUE(samePixels(MaskEngine::fit(floats, GetParam().target),
                           MaskEngine::fit(Image::fromMat(depth), GetParam().target)));
    // A grey image handed in is kept exactly.
    EXPECT_TRUE(samePixels(MaskPlane(grey).image(), grey));
}

INSTANTIATE_TEST_SUITE_P(Targets, MaskPlaneFit,
                         ::testing::Values(FitCase{"OwnSize", {0, 0, 37, 23}}, FitCase{"Enlarged", {0, 0, 403, 251}},
                                           FitCase{"Reduced", {0, 0, 19, 12}},
                                           FitCase{"OffsetAndFractional", {-12.3, 7.7, 90.5, 51.25}},
                                           FitCase{"Stretched", {5, -3, 300, 20}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A recipe that reads every analysis mask (mask layers, background and depth
// blur, skin guard and smoothing) through a turned crop renders the same
// from the compact masks as from the same masks given as float images.
TEST(PhotoMasksRender, CompactMasksRenderAsTheirFloatImages) {
    const auto source = std::make_shared<SourceImage>(test::fixture("astronaut.png"));
    PhotoMasks compact;
    compact.subject = MaskPlane(softMask(96, 96, 1));
    compact.person = MaskPlane(softMask(96, 96, 2));
    compact.skyRegion = MaskPlane(softMask(48, 48, 3));
    cv::Mat depth(24, 24, CV_32FC1);
    cv::RNG(4).fill(depth, cv::RNG::UNIFORM, 0.0, 1.0);
    compact.depth = MaskPlane(depth);
    compact.skyScore = 0.5;
    compact.faces = {Rect{0.4, 0.5, 0.2, 0.25}};
    compact.humanCount = 1;

    PhotoMasks floats = compact;
    for (std::optional<MaskPlane>* mask : {&floats.subject, &floats.person, &floats.skyRegion, &floats.depth})
        *mask = MaskPlane((*mask)->image());
    ASSERT_FALSE(floats.subject->isEightBit());

    EditRecipe recipe;
    recipe.backgroundBlur = 40;
    recipe.depthBlur = 50;
    recipe.skinGuard = 60;
    recipe.skinSmooth = 30;
    recipe.temperature = 20;
    for (const MaskKind kind : {MaskKind::subject, MaskKind::person, MaskKind::background, MaskKind::sky}) {
        MaskLayer layer(kind);
        layer.exposure = 0.3;
        layer.saturation = -20;
        layer.feather = 15;
        recipe.masks.push_back(layer);
    }
    recipe.crop = CropSpec(0.1, 0.05, 0.8, 0.85, 4, CropAspect::free);

    Renderer renderer;
    const Image fromCompact = renderer.process(recipe, source, &compact, 17);
    const Image fromFloats = renderer.process(recipe, source, &floats, 17);
    ASSERT_FALSE(fromCompact.empty());
    EXPECT_TRUE(samePixels(fromCompact, fromFloats));
}

} // namespace
