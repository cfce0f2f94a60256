/*
 * Checks the colour functions: sRGB transfer, Oklab conversion, gamut mapping, hue directions,
 * scalar helpers, curve sampling and white balance gains. Functions with an inverse are sent there
 * and back, and the others are compared with worked values or with properties such as rising order
 * and unit length. The tests share no state and can run in any order. Exact comparisons mark
 * results that must not carry rounding, such as branch limits and neutral settings.
 */
#include "KestoCore/image/ColorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace kesto;

namespace {

// Radians in -π...π. Two hues on opposite sides of ±π would differ by almost 2π here, so compare
// only colours away from that seam.
double hueOf(const Lab& c) { return std::atan2(c.b, c.a); }

} // namespace

TEST(ColorMathTransfer, BranchesAndRoundTrip) {
    // The threshold itself belongs to the linear branch. The power branch gives a slightly
    // different number there, so exact equality pins the choice.
    EXPECT_EQ(srgbToLinear(0.04045), 0.04045 / 12.92);
    EXPECT_EQ(linearToSrgb(0.0031308), 12.92 * 0.0031308);
    EXPECT_NEAR(srgbToLinear(0.5), 0.214041, 1e-6);
    // Extended values keep their sign and stay invertible.
    EXPECT_LT(srgbToLinear(-0.2), 0);
    EXPECT_NEAR(linearToSrgb(srgbToLinear(-0.2)), -0.2, 1e-12);
    // The steps cross both thresholds: decoding changes branch between 0.040 and 0.041, encoding
    // between 0.003 and 0.004.
    for (int i = 0; i <= 1000; ++i) {
        const double x = i / 1000.0;
        ASSERT_NEAR(linearToSrgb(srgbToLinear(x)), x, 1e-12) << x;
        ASSERT_NEAR(srgbToLinear(linearToSrgb(x)), x, 1e-12) << x;
    }
}

TEST(ColorMathOklab, RoundTripsAndWhitePoint) {
    // Oklab scales a grey by the cube root of its level, so any a or b left in white would tint
    // every grey.
    const Lab white = oklabFromLinear({1, 1, 1});
    EXPECT_NEAR(white.L, 1, 1e-6);
    EXPECT_NEAR(white.a, 0, 1e-6);
    EXPECT_NEAR(white.b, 0, 1e-6);
    // Includes out-of-gamut and negative components: no clamping either way.
    const std::vector<RGB> colours = {{0.2, 0.5, 0.9}, {1, 0, 0}, {0, 0, 0}, {1.7, -0.1, 0.3}, {-0.05, 0.02, 2.5}};
    for (const RGB& c : colours) {
        const RGB back = linearFromOklab(oklabFromLinear(c));
        EXPECT_NEAR(back.r, c.r, 1e-6);
        EXPECT_NEAR(back.g, c.g, 1e-6);
        EXPECT_NEAR(back.b, c.b, 1e-6);
    }
}

TEST(ColorMathGamut, GreysPassAndSaturatedColoursAreReducedAlongTheirHue) {
    for (double L : {0.0, 0.3, 0.7, 1.0}) {
        // Without chroma the result is the cube of the lightness in all three channels: 0.7 gives
        // 0.343.
        const RGB grey = gamutMappedLinear({L, 0, 0});
        EXPECT_NEAR(grey.r, L * L * L, 1e-6);
        EXPECT_NEAR(grey.g, L * L * L, 1e-6);
        EXPECT_NEAR(grey.b, L * L * L, 1e-6);
    }
    // Unmapped, this would be 1.3³ = 2.197. Lightness above 1 must end at white, and a NaN
    // lightness at black.
    const RGB bright = gamutMappedLinear({1.3, 0, 0});
    EXPECT_NEAR(bright.g, 1, 1e-6);
    const RGB nan = gamutMappedLinear({std::numeric_limits<double>::quiet_NaN(), 0, 0});
    EXPECT_NEAR(nan.g, 0, 1e-9);

    // The chroma is about 0.46, more than sRGB can hold at this lightness.
    const Lab outside{0.6, 0.35, -0.3};
    const RGB mapped = gamutMappedLinear(outside);
    for (double c : {mapped.r, mapped.g, mapped.b}) {
        EXPECT_GE(c, 0);
        EXPECT_LE(c, 1);
    }
    // Being within 0...1 is not enough, as plain grey 0.216 would pass too. Lying on a face of the
    // RGB cube shows that the chroma was cut no further than needed.
    const bool touchesEdge = std::fabs(mapped.r) < 1e-3 || std::fabs(mapped.g) < 1e-3 ||
                             std::fabs(mapped.b) < 1e-3 || mapped.r > 0.999 || mapped.g > 0.999 || mapped.b > 0.999;
    EXPECT_TRUE(touchesEdge);
    const Lab back = oklabFromLinear(mapped);
    // Clipping each channel separately would turn the hue and shift the lightness. The tolerance
    // of 0.02 radians is about 1.1 degrees.
    EXPECT_NEAR(hueOf(back), hueOf(outside), 0.02);
    EXPECT_NEAR(back.L, 0.6, 0.01);
}

TEST(ColorMathHue, DirectionsWrapAndHaveUnitLength) {
    const auto d0 = oklabDirection(0), d360 = oklabDirection(360);
    EXPECT_NEAR(d0.first, d360.first, 1e-12);
    EXPECT_NEAR(d0.second, d360.second, 1e-12);
    const auto dm60 = oklabDirection(-60), d300 = oklabDirection(300);
    EXPECT_NEAR(dm60.first, d300.first, 1e-12);
    EXPECT_NEAR(dm60.second, d300.second, 1e-12);
    // 7.5 is exact in binary, so the sum has no drift and the loop does reach 720.
    for (double h = -720; h <= 720; h += 7.5) {
        const auto d = oklabDirection(h);
        ASSERT_NEAR(std::hypot(d.first, d.second), 1, 1e-12) << h;
    }
    // 0, 120, 240 point at pure red, green and blue.
    const std::pair<double, RGB> primaries[] = {{0, {1, 0, 0}}, {120, {0, 1, 0}}, {240, {0, 0, 1}}};
    // The Oklab angles of the primaries are about 29, 142 and 264 degrees, not evenly spaced. The
    // hue wheel therefore has to be bent to fit, and a plain cosine and sine of the hue would
    // fail.
    for (const auto& [hue, rgb] : primaries) {
        const Lab lab = oklabFromLinear(rgb);
        const auto d = oklabDirection(hue);
        EXPECT_NEAR(std::atan2(d.second, d.first), hueOf(lab), 1e-9) << hue;
    }
}

TEST(ColorMathScalars, ClampMixSmoothstep) {
    EXPECT_EQ(clamp(5, 0, 1), 1);
    EXPECT_EQ(clamp(0.5, 2, 1), 1); // lo > hi gives hi
    EXPECT_EQ(clamp01(-3), 0);
    // Comparisons with NaN are false, so the order of the operands inside the clamp decides
    // whether NaN becomes 0 or passes through.
    EXPECT_EQ(clamp01(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(mix(2, 4, 1.5), 5); // t not clamped
    EXPECT_EQ(smoothstep(0, 1, -1), 0);
    EXPECT_EQ(smoothstep(0, 1, 2), 1);
    EXPECT_DOUBLE_EQ(smoothstep(0, 1, 0.5), 0.5);
    // t = (0.3 - 0.2) / 0.4 = 0.25, and t²(3 - 2t) = 0.0625 × 2.5 = 0.15625.
    EXPECT_DOUBLE_EQ(smoothstep(0.2, 0.6, 0.3), 0.15625);
}

// ---- CurveSampler -------------------------------------------------------------

struct CurveCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::array<double, 2>> points;
};

class ColorCurveIdentity : public ::testing::TestWithParam<CurveCase> {};

// No points, the diagonal and the reversed diagonal all end as the same two stored points. Only
// the identity lets values beyond 0...1 through; other curves hold their end values.
TEST_P(ColorCurveIdentity, IsIdentityAndPassesValuesOutsideTheRange) {
    const CurveSampler s(GetParam().points);
    EXPECT_TRUE(s.isIdentity());
    EXPECT_EQ(s(1.7), 1.7);
    EXPECT_EQ(s(-0.3), -0.3);
    EXPECT_EQ(s.xs().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ColorCurveIdentity,
                         ::testing::Values(CurveCase{"empty", {}}, CurveCase{"diagonal", {{0, 0}, {1, 1}}},
                                           CurveCase{"reversed", {{1, 1}, {0, 0}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorCurveSampler, OnePointIsFlatAndEndsAreConstant) {
    const CurveSampler flat({{0.3, 0.6}});
    EXPECT_FALSE(flat.isIdentity());
    for (double x : {-1.0, 0.0, 0.3, 0.77, 1.0, 2.0}) EXPECT_DOUBLE_EQ(flat(x), 0.6);

    // Below x = 0.1 the curve stays at 0.2 instead of heading for (0, 0).
    const CurveSampler late({{0.1, 0.2}, {0.9, 0.8}});
    EXPECT_EQ(late(0.05), 0.2);
    EXPECT_EQ(late(-4), 0.2);
    EXPECT_EQ(late(0.95), 0.8);
    // Hits the points themselves.
    EXPECT_DOUBLE_EQ(late(0.1), 0.2);
    EXPECT_DOUBLE_EQ(late(0.9), 0.8);
    // A third point on the diagonal is a real curve, not the identity.
    EXPECT_FALSE(CurveSampler({{0, 0}, {0.5, 0.5}, {1, 1}}).isIdentity());
}

TEST(ColorCurveSampler, MonotonePointsNeverOvershoot) {
    // The slopes fall from 1.8 to 0.5 to 0.125. An unconstrained cubic through such points can
    // swing past them, so the tangents have to be limited.
    const CurveSampler s({{0, 0}, {0.5, 0.9}, {0.6, 0.95}, {1, 1}});
    double previous = -1;
    for (int i = 0; i <= 2000; ++i) {
        const double y = s(i / 2000.0);
        ASSERT_GE(y, 0);
        ASSERT_LE(y, 1);
        ASSERT_GE(y, previous - 1e-12) << i;
        previous = y;
    }
    EXPECT_DOUBLE_EQ(s(0.5), 0.9);
}

TEST(ColorCurveSampler, FlatSegmentsAndCoincidentPointsStayFinite) {
    // A flat run between two rises stays exactly flat.
    const CurveSampler plateau({{0, 0}, {0.3, 0.5}, {0.7, 0.5}, {1, 1}});
    for (double x = 0.3; x <= 0.7; x += 0.05) EXPECT_DOUBLE_EQ(plateau(x), 0.5);
    // Tangents are indexed like the sorted points. A slope other than zero at either end of the
    // flat run would make it bulge.
    EXPECT_EQ(plateau.ms()[1], 0);
    EXPECT_EQ(plateau.ms()[2], 0);
    // Equal x (unsorted input, stable order kept) must not divide by zero.
    const CurveSampler step({{0.5, 0.8}, {0, 0}, {0.5, 0.2}, {1, 1}});
    EXPECT_EQ(step.ys()[1], 0.8); // (0.5, 0.8) came first
    // i = 50 asks for x = 0.5 exactly, where the segment between the coincident points has no
    // width.
    for (int i = 0; i <= 100; ++i) ASSERT_TRUE(std::isfinite(step(i / 100.0)));
}

// ---- WhiteBalance -----------------------------------------------------------------

TEST(ColorWhiteBalance, GainsMatchReferenceValuesAndKeepGreyLuminance) {
    const RGB neutral = WhiteBalance::gains(0, 0);
    EXPECT_EQ(neutral, RGB(1, 1, 1));

    struct Case {
        double temperature, tint;
        RGB expected;
    };
    // Positive temperature raises red and lowers blue. Positive tint raises red and blue equally
    // and lowers green.
    const Case cases[] = {{50, 0, {1.16611, 0.97781, 0.73072}},
                          {-50, 0, {0.83671, 1.01100, 1.37189}},
                          {0, 50, {1.08539, 0.96600, 1.08539}}};
    for (const Case& c : cases) {
        const RGB g = WhiteBalance::gains(c.temperature, c.tint);
        EXPECT_NEAR(g.r, c.expected.r, 1e-5) << c.temperature << " " << c.tint;
        EXPECT_NEAR(g.g, c.expected.g, 1e-5) << c.temperature << " " << c.tint;
        EXPECT_NEAR(g.b, c.expected.b, 1e-5) << c.temperature << " " << c.tint;
        // Checked on the computed gains, not the rounded table, hence the much tighter tolerance.
        EXPECT_NEAR(0.2126 * g.r + 0.7152 * g.g + 0.0722 * g.b, 1, 1e-12);
    }
    // Mired floor of 20 (50,000 K), then the locus clamp at 25,000 K.
    EXPECT_EQ(WhiteBalance::gains(200, 0), WhiteBalance::gains(900, 0));
    const RGB w = WhiteBalance::locusColor(6504);
    EXPECT_NEAR(w.r, 1.0423032051540684, 1e-12);
    EXPECT_NEAR(w.g, 0.9838169584698888, 1e-12);
    EXPECT_NEAR(w.b, 1.0356990805915007, 1e-12);
    // NaN takes the colour of the low end, 1667 K, so it can't spread into the gains.
    EXPECT_EQ(WhiteBalance::locusColor(std::numeric_limits<double>::quiet_NaN()),
              WhiteBalance::locusColor(1667));
}

TEST(ColorWhiteBalance, KelvinMovesByMired) {
    EXPECT_DOUBLE_EQ(WhiteBalance::kelvin(5000, 0), 5000);
    // 5000 K is 200 mired. Taking away 100 leaves 100, which is 10,000 K; taking away 1000 stops
    // at the floor of 20, and adding 50 gives 250, or 4000 K.
    EXPECT_DOUBLE_EQ(WhiteBalance::kelvin(5000, 100), 10000);
    EXPECT_DOUBLE_EQ(WhiteBalance::kelvin(5000, 1000), 50000);
    EXPECT_NEAR(WhiteBalance::kelvin(5000, -50), 1e6 / 250, 1e-9);
}
