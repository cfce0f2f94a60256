// A large photo is rendered a band of rows at a time; every band must give
// the rows a render of the whole frame gives, within an 8-bit step, whatever
// the steps with neighbourhoods reach.
#include "KestoCore/base/Error.h"
#include "KestoCore/image/ImageOps.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/recipe/HouseLooks.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <fstream>

namespace kesto {
namespace {

// A small panorama with what the wide steps react to: a sky gradient, hard
// edges, dark and bright blocks and fine noise.
std::filesystem::path panorama(int width, int height) {
    cv::Mat pixels(height, width, CV_8UC3);
    cv::RNG rng(53);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const double sky = double(r) / height;
            int v = int(40 + 180 * (1 - sky));
            if ((c / 97 + r / 61) % 3 == 0) v = 235;
            if (r > height * 2 / 3 && (c / 41) % 2) v = 18;
            const int n = int(rng.uniform(-6, 7));
            pixels.at<cv::Vec3b>(r, c) = {cv::saturate_cast<uint8_t>(v + n), cv::saturate_cast<uint8_t>(v * 0.9 + n),
                                          cv::saturate_cast<uint8_t>(v * 0.7 + 2 * n)};
        }
    const auto bytes = codecs::encodePng(pixels, codecs::EncodeOptions{});
    const auto path = test::freshFolder("pano") / "pano.png";
    std::ofstream(path, std::ios::binary).write(bytes->data(), std::streamsize(bytes->size()));
    return path;
}

EditRecipe heavy() {
    EditRecipe r;
    r.exposure = 0.35;
    r.contrast = 18;
    r.highlights = -45;
    r.shadows = 35;
    r.temperature = 8;
    r.tint = -4;
    r.vibrance = 20;
    r.clarity = 25;
    r.texture = 20;
    r.grain = 15;
    r.grainSize = 35;
    r.vignette = -20;
    r.noiseReduction = 60;
    MaskLayer radial(MaskKind::radial);
    radial.exposure = 0.4;
    radial.cx = 0.4;
    radial.cy = 0.55;
    MaskLayer linear(MaskKind::linear);
    linear.exposure = -0.5;
    r.masks = {radial, linear};
    if (!HouseLooks::all().empty()) r = HouseLooks::all().front().apply(r, 60);
    return r;
}

struct BandCase {
    const char* name;
    EditRecipe recipe;
    int bandRows;
};

class BandedRender : public ::testing::TestWithParam<BandCase> {};

// Wider than the 2048 pixels the bands once took the wide surrounds from (a
// reduced render of the whole frame, up to four steps off at hard edges).
TEST_P(BandedRender, MatchesTheWholeFrameWithinAnEightBitStep) {
    const BandCase& c = GetParam();
    const auto source = std::make_shared<SourceImage>(panorama(2600, 520));
    ASSERT_TRUE(Renderer::rendersInBands(c.recipe, *source, nullptr));
    Renderer renderer;
    const Image whole = renderer.process(c.recipe, source, nullptr, 33);

    Image banded(whole.width(), whole.height());
    int next = 0, bands = 0;
    Renderer::BandOptions options;
    options.bandRows = c.bandRows;
    ASSERT_TRUE(renderer.processBands(c.recipe, source, nullptr, 33, options, [&](int top, const Image& rows) {
        ASSERT_EQ(top, next); // in order, none missing
        rows.mat().copyTo(banded.mat().rowRange(top, top + rows.height()));
        next += rows.height();
        ++bands;
    }));
    EXPECT_EQ(next, whole.height());
    EXPECT_GT(bands, 3);

    cv::Mat difference;
    cv::absdiff(toMat8(whole, 3), toMat8(banded, 3), difference);
    double largest = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
    const double mean = cv::mean(difference.reshape(1))[0];
    EXPECT_LE(largest, 1) << "mean " << mean;
    EXPECT_LE(mean, 0.01) << "largest " << largest;
}

EditRecipe negativeEffects() {
    EditRecipe r;
    r.clarity = -60;
    r.texture = -40;
    r.shadows = 50;
    r.vignette = 30;
    return r;
}

// Each wide surround alone, so a band run that gathers one of them is the
// only one before the render.
EditRecipe shadowsOnly() {
    EditRecipe r;
    r.shadows = 60;
    r.highlights = -70;
    return r;
}

EditRecipe clarityOnly() {
    EditRecipe r;
    r.clarity = 80;
    r.contrast = 30;
    return r;
}

// A crop that cuts a rectangle out: a band of it is a band of the photo
// moved, with the crop's edges as the picture's (the neighbourhoods clamp
// there, the gradients and the vignette are placed on the crop).
EditRecipe cropped(EditRecipe r) {
    r.crop = CropSpec(0.07, 0.13, 0.81, 0.7, 0, CropAspect::free);
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Recipes, BandedRender,
    ::testing::Values(BandCase{"heavy", heavy(), 128}, BandCase{"heavyShortBands", heavy(), 64},
                      BandCase{"shadowsOnly", shadowsOnly(), 100}, BandCase{"clarityOnly", clarityOnly(), 128},
                      BandCase{"heavyCropped", cropped(heavy()), 64},
                      BandCase{"negativeEffects", negativeEffects(), 100}, BandCase{"neutral", EditRecipe(), 128}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BandedRender, LeavesWholeFrameStepsToTheWholeRender) {
    const auto source = std::make_shared<SourceImage>(panorama(64, 32));
    EditRecipe rotated;
    rotated.crop = CropSpec(0, 0, 1, 1, 3, CropAspect::free);
    EditRecipe keystoned;
    keystoned.crop = CropSpec(0.1, 0.1, 0.8, 0.8, 0, CropAspect::free);
    keystoned.crop->vertical = 10;
    EditRecipe pastTheEdge;
    pastTheEdge.crop = CropSpec(0.5, 0, 0.8, 1, 0, CropAspect::free);
    EditRecipe brushed;
    brushed.masks = {MaskLayer(MaskKind::brush)};
    EditRecipe smoothed;
    smoothed.skinSmooth = 20;
    Renderer renderer;
    // The skin guard (on by default) bands only where no person was found.
    PhotoMasks person;
    person.person = Image(8, 4);
    EXPECT_TRUE(Renderer::rendersInBands(EditRecipe(), *source, nullptr));
    EXPECT_FALSE(Renderer::rendersInBands(EditRecipe(), *source, &person));
    for (const EditRecipe& r : {rotated, keystoned, pastTheEdge, brushed, smoothed}) {
        EXPECT_FALSE(Renderer::rendersInBands(r, *source, nullptr));
        EXPECT_FALSE(renderer.processBands(r, source, nullptr, 17, {}, [](int, const Image&) { FAIL(); }));
    }
}

// A photo too large for the memory a decode may have is refused with its
// size and what it would need, not only "too large".
TEST(BandedRender, RefusalNamesTheSizeAndTheMemoryNeeded) {
    const auto path = panorama(1200, 400);
    const uint64_t previous = codecs::setDecodeMemoryBudget(8u << 20);
    std::string detail;
    try {
        SourceImage source(path);
    } catch (const VxError& e) {
        detail = e.detail();
    }
    codecs::setDecodeMemoryBudget(previous);
    EXPECT_NE(detail.find(DecodeFailure::tooLarge), std::string::npos) << detail;
    EXPECT_NE(detail.find("1200 × 400 pixels"), std::string::npos) << detail;
    EXPECT_NE(detail.find("need about"), std::string::npos) << detail;
}

} // namespace
} // namespace kesto
