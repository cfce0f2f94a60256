#include "KestoCore/image/ImageOps.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"
#include "KestoCore/render/stages/RenderState.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

using namespace kesto;

namespace {

// The grain layer as it was made when the whole layer was one plane: the
// noise at E/scale, spread around grey, scaled up, blurred, cropped to E.
// The seed is the pipeline's own, checked by the bands matching it.
cv::Mat wholePlaneLayer(const PixelRect& E, double scale, double strength) {
    const int nw = int(std::ceil(E.width / scale)) + 4, nh = int(std::ceil(E.height / scale)) + 4;
    Plane grey = randomNoisePlane(PixelRect{0, 0, nw, nh}, 0x6f7276616e65ull);
    const float spread = float(strength), bias = float(0.5 - strength / 2);
    for (int r = 0; r < nh; ++r) {
        float* g = grey.values.ptr<float>(r);
        for (int c = 0; c < nw; ++c) g[c] = spread * g[c] + bias;
    }
    grey = scaleAndMove(grey, scale, scale, 0, 0, EdgeMode::clamp);
    gaussianBlurInPlace(grey, 0.2 * scale, EdgeMode::clamp);
    grey.extent.x += E.x;
    grey.extent.y += E.y;
    return croppedTo(grey, E).clone();
}

double largestDifference(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
    return cv::norm(a, b, cv::NORM_INF);
}

} // namespace

// An export makes the grain layer a band of rows at a time as its last pass
// reaches them, a preview reads the whole layer: both must be exactly the
// layer of one plane, whatever the size, scale and the bands' bounds (the
// blur reaches across them, the scaling lands between noise rows).
TEST(GrainNoise, BandsAreExactlyTheWholeLayer) {
    struct Case {
        PixelRect E;
        double scale;
    };
    for (const Case& c : {Case{{0, 0, 97, 61}, 1.0}, Case{{3, -5, 131, 77}, 1.875}, Case{{0, 0, 64, 200}, 3.5},
                          Case{{-7, 11, 45, 39}, 1.3}, Case{{0, 0, 1, 1}, 2.2}, Case{{0, 0, 300, 3}, 1.0}}) {
        SCOPED_TRACE(testing::Message() << c.E.width << "x" << c.E.height << " at " << c.scale);
        const GrainNoise noise(c.E, c.scale, 0.4);
        ASSERT_FALSE(noise.empty());
        const cv::Mat expected = wholePlaneLayer(c.E, c.scale, 0.4);
        EXPECT_EQ(largestDifference(noise.whole(), expected), 0.0);
        for (const int band : {1, 5, 16, 23}) {
            cv::Mat banded(c.E.height, c.E.width, CV_32F, cv::Scalar(-1));
            std::vector<float> scratch;
            for (int r = 0; r < c.E.height; r += band)
                noise.rows(r, std::min(r + band, c.E.height), banded.ptr<float>(r), banded.step1(), scratch);
            EXPECT_EQ(largestDifference(banded, expected), 0.0) << "bands of " << band;
        }
    }
}

// The general form: scaling by any factor and any blur of the exact kind,
// bands against the whole plane's scaleAndMove and gaussianBlurInPlace.
TEST(GrainNoise, ScaledSoftRowsMatchScalingThenBlurring) {
    const PixelRect small{0, 0, 23, 17};
    const Plane plane = randomNoisePlane(small, 7);
    for (const auto& [scale, sigma] : {std::pair{2.5, 0.5}, {1.0, 0.2}, {4.0, 3.1}, {0.6, 1.0}, {1.7, 0.01}}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale << " sigma " << sigma);
        Plane expected = scaleAndMove(plane, scale, scale, 0, 0, EdgeMode::clamp);
        gaussianBlurInPlace(expected, sigma, EdgeMode::clamp);
        const ScaledSoftRows rows(small.width, small.height, scale, sigma,
                                  [&](int r, float* v) { std::copy_n(plane.values.ptr<float>(r), small.width, v); });
        ASSERT_EQ(rows.extent(), expected.extent);
        const int h = expected.extent.height, w = expected.extent.width;
        cv::Mat banded(h, w, CV_32F, cv::Scalar(-1));
        std::vector<float> scratch;
        for (int r = 0; r < h; r += 6) rows.rows(r, std::min(r + 6, h), w, banded.ptr<float>(r), banded.step1(), scratch);
        EXPECT_EQ(largestDifference(banded, expected.values), 0.0);
    }
    EXPECT_FALSE(ScaledSoftRows::fits(6.0));
    EXPECT_FALSE(ScaledSoftRows::fits(std::numeric_limits<double>::quiet_NaN()));
}

// The weights an export keeps for the grain between its colour pass and its
// last pass are 16 bits a pixel: clamped as the grain clamps them, and within
// a rounding step of 1/65535 of the float weight.
TEST(GrainNoise, PackedWeightsKeepTheClampedWeight) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in{0.0f, 1.0f, 0.5f, 1e-6f, 0.123456f, 0.99999f, -0.3f, 1.7f, nan, inf, -inf};
    const std::vector<float> clamped{0.0f, 1.0f, 0.5f, 1e-6f, 0.123456f, 0.99999f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    std::vector<uint16_t> packed(in.size());
    std::vector<float> out(in.size());
    packGrainWeights(in.data(), packed.data(), int(in.size()));
    unpackGrainWeights(packed.data(), out.data(), int(in.size()));
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], clamped[i], 0.5f / 65535 + 1e-7f) << i;
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 1.0f);
}

// A photo above the renderer's kept-layer size takes the banded layer in its
// last pass: the same pixels on every render, and the grain visible right up
// to the last row, which sits in a short final band.
TEST(GrainNoise, ExportSizedRenderIsRepeatableToTheLastRow) {
    const auto folder = test::freshFolder("grain-bands");
    cv::Mat photo(1003, 3301, CV_8UC3);
    cv::randu(photo, cv::Scalar::all(60), cv::Scalar::all(190));
    cv::GaussianBlur(photo, photo, cv::Size(0, 0), 3);
    cv::imwrite((folder / "wide.png").string(), photo);
    auto source = std::make_shared<SourceImage>(folder / "wide.png");
    Renderer renderer;
    EditRecipe recipe;
    recipe.grain = 60;
    recipe.contrast = 10;
    EditRecipe plain = recipe;
    plain.grain = 0;
    const Image out = renderer.process(recipe, source, nullptr, 33);
    ASSERT_EQ(out.height(), 1003);
    EXPECT_EQ(cv::norm(out.mat(), renderer.process(recipe, source, nullptr, 33).mat(), cv::NORM_INF), 0.0);
    const Image without = renderer.process(plain, source, nullptr, 33);
    const int last = out.height() - 1;
    EXPECT_GT(cv::norm(out.mat().row(last), without.mat().row(last), cv::NORM_INF), 0.005);
    EXPECT_GT(cv::norm(out.mat().row(0), without.mat().row(0), cv::NORM_INF), 0.005);
}
