// The one-pass cube-and-mix the look, LUT and mask stages use must give
// exactly what the two separate steps gave, or renders would change with the
// optimisation.
#include "KestoCore/image/CubeFile.h"
#include "KestoCore/image/Transfer.h"
#include "KestoCore/render/LUTBuilder.h"
#include "KestoCore/render/SourceImage.h"
#include "KestoCore/render/stages/RenderState.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kesto {
namespace {

Image randomImage(int w, int h, float low, float high, uint64_t seed, int x = 0, int y = 0) {
    Image image(w, h, x, y);
    cv::RNG rng(seed);
    rng.fill(image.mat(), cv::RNG::UNIFORM, low, high);
    return image;
}

bool samePixels(const Image& a, const Image& b) {
    if (a.extent() != b.extent()) return false;
    cv::Mat diff;
    cv::compare(a.mat(), b.mat(), diff, cv::CMP_NE);
    return cv::countNonZero(diff.reshape(1)) == 0;
}

TEST(FusedStages, CubeMixedMatchesCubeThenMix) {
    const ColorCube cube = LUTBuilder::parseCubeFile(test::fixture("teal_lows_orange_highs_33.cube"));
    ASSERT_FALSE(cube.empty());
    const Image image = randomImage(67, 41, -0.2f, 1.6f, 7, 3, -2);
    // Red channel spans below 0 and above 1 so both clamps and the skip at 0 are hit.
    Image mask = randomImage(67, 41, -0.5f, 1.5f, 9, 3, -2);

    for (double amount : {0.0, 0.35, 1.0, 1.7, -0.2}) {
        SCOPED_TRACE(amount);
        EXPECT_TRUE(samePixels(applyCubeMixed(cube, image, amount), dissolve(image, applyCube(cube, image), amount)));
        const Image scaled = colorMatrix(mask, ColorMatrix::scaleRGB(float(amount)));
        EXPECT_TRUE(samePixels(applyCubeMixed(cube, image, amount, &mask),
                               blendWithMask(applyCube(cube, image), image, scaled)));
    }
    // A mask of another extent takes the two-step path and still lines up by coordinates.
    const Image shifted = randomImage(30, 20, 0.0f, 1.0f, 11, 10, 5);
    EXPECT_TRUE(samePixels(applyCubeMixed(cube, image, 1.0, &shifted),
                           blendWithMask(applyCube(cube, image), image, shifted)));
    // No cube: the image itself, never an alias the caller could write through.
    const Image same = applyCubeMixed(ColorCube{}, image, 0.5);
    EXPECT_TRUE(samePixels(same, image));
    EXPECT_NE(same.mat().data, image.mat().data);
}

// Consecutive cube steps run as one composed cube. Interpolating the
// composition differs from interpolating each step only between grid points:
// on a real photo with a strong look and the LUT that stays below what an
// 8-bit file shows. Pixels outside 0...1 (this photo's embedded profile
// leaves out-of-gamut negatives) keep what the steps in turn give.
TEST(FusedStages, ComposedCubesFollowTheStepsInTurn) {
    const ColorCube lut = LUTBuilder::parseCubeFile(test::fixture("teal_lows_orange_highs_33.cube"));
    Renderer renderer;
    EditRecipe look = EditRecipe::neutral();
    look.contrast = 30;
    look.saturation = 25;
    look.temperature = 12;
    look.highlights = -40;
    const ColorCube lookCube = renderer.lookCube(look, CubeMode::full, 33);
    ASSERT_FALSE(lut.empty());
    ASSERT_FALSE(lookCube.empty());
    SourceImage photo(test::fixture("EveningGlow_2560x1600.jpg"), 480);
    const Image image = photo.image(0, 0, 0, 0, 0, false);
    ASSERT_FALSE(image.empty());

    struct Case { float lookAmount, lutAmount; };
    for (const Case c : {Case{0.6f, 0.7f}, Case{1.0f, 1.0f}, Case{0.0f, 0.4f}, Case{1.0f, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << c.lookAmount << " " << c.lutAmount);
        const Image inTurn = applyCubeMixed(lut, applyCubeMixed(lookCube, image, c.lookAmount), c.lutAmount);
        const Image once = applyCubeSteps({{lookCube, c.lookAmount}, {lut, c.lutAmount}}, image);
        double worst = 0, sum = 0, worstOutside = 0;
        int inside = 0, outside = 0;
        for (int r = 0; r < image.height(); ++r) {
            const auto* in = reinterpret_cast<const cv::Vec4f*>(image.row(r));
            const auto* a = reinterpret_cast<const cv::Vec4f*>(inTurn.row(r));
            const auto* b = reinterpret_cast<const cv::Vec4f*>(once.row(r));
            for (int x = 0; x < image.width(); ++x) {
                const bool inRange = cv::checkRange(cv::Mat(1, 3, CV_32F, const_cast<float*>(&in[x][0])), true,
                                                    nullptr, 0.0, 1.0 + 1e-7);
                for (int ch = 0; ch < 3; ++ch) {
                    if (!inRange) {
                        worstOutside = std::max(worstOutside, double(std::abs(a[x][ch] - b[x][ch])));
                        continue;
                    }
                    // In 8-bit code units of the encoded values.
                    const double d = std::abs(srgbEncodeExact(std::clamp(a[x][ch], 0.0f, 1.0f)) -
                                              srgbEncodeExact(std::clamp(b[x][ch], 0.0f, 1.0f))) * 255;
                    worst = std::max(worst, d);
                    sum += d;
                }
                ++(inRange ? inside : outside);
            }
        }
        EXPECT_GT(outside, 0);
        EXPECT_LT(worstOutside, 1e-6);
        EXPECT_LT(worst, 2.0);
        EXPECT_LT(sum / (3.0 * inside), 0.1);
    }
    // Empty steps are skipped; nothing left gives no cube.
    EXPECT_TRUE(composeCubes({{ColorCube{}, 1.0f}}, 33).empty());
    EXPECT_TRUE(composeCubes({{lut, 1.0f}}, 1).empty());

    // The renderer keeps the last composition: the same tables and amounts
    // give it back, a changed amount or order composes again.
    const ColorCube kept = renderer.composedCube({{lookCube, 0.6f}, {lut, 0.7f}});
    EXPECT_EQ(renderer.composedCube({{lookCube, 0.6f}, {lut, 0.7f}}).data, kept.data);
    const ColorCube other = renderer.composedCube({{lookCube, 0.5f}, {lut, 0.7f}});
    EXPECT_NE(other.data, kept.data);
    EXPECT_EQ(*other.data, *composeCubes({{lookCube, 0.5f}, {lut, 0.7f}}).data);
    EXPECT_NE(renderer.composedCube({{lut, 0.7f}, {lookCube, 0.5f}}).data, other.data);
}

// A look at 60 % and the LUT fixture at 70 %: steps whose composition strays
// in many cells at a strict tolerance.
std::vector<CubeStep> lookAndLutSteps() {
    const ColorCube lut = LUTBuilder::parseCubeFile(test::fixture("teal_lows_orange_highs_33.cube"));
    Renderer renderer;
    EditRecipe look = EditRecipe::neutral();
    look.contrast = 60;
    look.saturation = 40;
    return {{renderer.lookCube(look, CubeMode::full, 17), 0.6f}, {lut, 0.7f}};
}

// A cell is stepped exactly where the composition strays from the steps in
// turn, each looked up on its own, by more than the tolerance at the cell's
// centre or at one of the eight points halfway to its corners.
TEST(FusedStages, SteppedCellsAreWhereTheCompositionStrays) {
    const std::vector<CubeStep> steps = lookAndLutSteps();
    const float faithful = 0.05f;
    const ColorCube composed = composeCubes(steps, 0, faithful);
    ASSERT_TRUE(composed.stepCells);
    const ColorCubeLookup once(composed.floats(), composed.size);
    const int cells = composed.size - 1;
    auto at = [&](int i, float offset) { return srgbDecode((float(i) + offset) / float(cells)); };
    int stepped = 0;
    for (int k = 0; k < cells; ++k)
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i) {
                float worst = 0;
                for (int n = 0; n < 9; ++n) {
                    const auto offset = [&](int bit) { return n == 0 ? 0.5f : ((n - 1) >> bit & 1) ? 0.75f : 0.25f; };
                    cv::Vec4f x(at(i, offset(0)), at(j, offset(1)), at(k, offset(2)), 1.0f);
                    const cv::Vec4f whole = once(x);
                    for (const CubeStep& step : steps)
                        x += (ColorCubeLookup(step.cube.floats(), step.cube.size)(x) - x) * step.amount;
                    for (int ch = 0; ch < 3; ++ch)
                        worst = std::max(worst, std::abs(srgbEncode(std::clamp(x[ch], 0.0f, 1.0f)) -
                                                         srgbEncode(std::clamp(whole[ch], 0.0f, 1.0f))));
                }
                const bool expected = !(worst * 255.0f <= faithful);
                stepped += expected;
                const cv::Vec4f centre(at(i, 0.5f), at(j, 0.5f), at(k, 0.5f), 1.0f);
                ASSERT_EQ(inSteppedCell(composed, centre), expected) << i << " " << j << " " << k;
            }
    EXPECT_GT(stepped, 0);
}

// The lookup of a composition reports the pixels in its stepped cells
// itself; it must pick exactly the cells inSteppedCell finds, at the cells'
// borders, at the ends of 0...1 and beyond them, and the composed steps must
// give what checking each pixel on its own gave.
TEST(FusedStages, LookupFindsTheSteppedCells) {
    const std::vector<CubeStep> steps = lookAndLutSteps();
    // A strict tolerance, so that many cells are stepped.
    const ColorCube composed = composeCubes(steps, 0, 0.05f);
    ASSERT_TRUE(composed.stepCells);

    std::vector<float> values{-0.3f, -0.0f, 1e-7f, 0.5f, 1.0f, std::nextafter(1.0f, 2.0f), 1.7f, std::nanf("")};
    const int cells = composed.size - 1;
    for (int k = 0; k <= cells; k += 3) {
        const float border = srgbDecode(float(k) / float(cells));
        for (float v : {border, std::nextafter(border, -1.0f), std::nextafter(border, 2.0f)}) values.push_back(v);
    }
    std::vector<cv::Vec4f> pixels;
    for (float r : values)
        for (float g : values)
            for (float b : values) pixels.emplace_back(r, g, b, 1.0f);
    pixels.emplace_back(0.2f, 0.3f, 0.4f, 1.0f); // a row that is no multiple of eight

    const ColorCubeLookup lookup(composed.floats(), composed.size);
    std::vector<cv::Vec4f> looked(pixels.size());
    std::vector<int> skipped;
    lookup.row(pixels.data(), looked.data(), int(pixels.size()), nullptr, composed.stepCells->data(), &skipped);
    std::vector<char> found(pixels.size(), 0);
    for (int c : skipped) found[size_t(c)] = 1;
    int stepped = 0;
    for (size_t c = 0; c < pixels.size(); ++c) {
        const bool expected = inSteppedCell(composed, pixels[c]);
        stepped += expected;
        ASSERT_EQ(bool(found[c]), expected) << pixels[c];
        if (expected) {
            EXPECT_EQ(std::memcmp(&looked[c], &pixels[c], sizeof(cv::Vec4f)), 0);
        }
    }
    EXPECT_GT(stepped, 0);
    EXPECT_LT(stepped, int(pixels.size()));

    // The steps composed with their own tolerance against the steps in turn
    // for pixels outside 0...1 or in a stepped cell, the composition elsewhere.
    const ColorCube usual = composeCubes(steps);
    ASSERT_TRUE(usual.stepCells);
    const ColorCubeLookup once(usual.floats(), usual.size);
    Image image(int(pixels.size()), 1);
    std::copy(pixels.begin(), pixels.end(), reinterpret_cast<cv::Vec4f*>(image.row(0)));
    const Image result = applyCubeSteps(steps, image);
    const auto* got = reinterpret_cast<const cv::Vec4f*>(result.row(0));
    for (size_t c = 0; c < pixels.size(); ++c) {
        cv::Vec4f x = pixels[c];
        const bool inside = x[0] >= 0.0f && x[0] <= 1.0f && x[1] >= 0.0f && x[1] <= 1.0f && x[2] >= 0.0f && x[2] <= 1.0f;
        if (inside && !inSteppedCell(usual, x)) {
            x = once(x);
        } else {
            for (const CubeStep& step : steps) {
                const cv::Vec4f v = ColorCubeLookup(step.cube.floats(), step.cube.size)(x);
                x = x + (v - x) * step.amount;
            }
        }
        ASSERT_EQ(std::memcmp(&got[c], &x, sizeof(cv::Vec4f)), 0) << pixels[c] << " " << got[c] << " " << x;
    }
}

} // namespace
} // namespace kesto
