/*
 * Checks the measuring of a picture's colours and the turning of two such measurements into an
 * editable look. Pixels are reduced to five lightness percentiles, colour means for shadows,
 * midtones and highlights, and a mean chroma; these survive a JSON round trip exactly.
 * LookMatch::look takes the reference's measurements first and the photo's own second, and answers
 * with a layer whose recipe holds a tone curve, three grading wheels and a saturation. Most cases
 * build the measurements by hand, so that one part of the recipe can be checked against known
 * numbers.
 */
#include "KestoCore/analysis/LookMatch.h"
#include "KestoCore/image/ColorMath.h"
#include "KestoCore/recipe/EditRecipe.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kesto;

namespace {

// Four bytes a pixel with opaque alpha, so three colours give 12 bytes.
std::vector<uint8_t> pixels(std::initializer_list<std::array<uint8_t, 3>> colours) {
    std::vector<uint8_t> out;
    for (const auto& c : colours) out.insert(out.end(), {c[0], c[1], c[2], 255});
    return out;
}

LookStats withPercentiles(std::vector<double> p, double chroma = 0.05) {
    LookStats s;
    s.percentiles = std::move(p);
    s.meanChroma = chroma;
    return s;
}

// The percentiles are OKLab lightness: for a grey, its cube is linear light, which is then
// sRGB-encoded as the curve's axes are. 0.5 gives 0.125 linear and about 0.389 on the curve.
double toneValue(double L) { return linearToSrgb(L * L * L); }

} // namespace

TEST(LookStats, FromPixelsEdgeCases) {
    const auto none = LookStats::fromPixels({}, 0, 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->percentiles, std::vector<double>(5, 0.5));
    EXPECT_EQ(none->meanChroma, 0);

    const auto one = LookStats::fromPixels(pixels({{200, 40, 40}}), 1, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->percentiles, std::vector<double>(5, one->percentiles[0]));
    EXPECT_GT(one->meanChroma, 0.1);

    // All light pixels: no shadow or midtone pixels, their means stay 0.
    const auto light = LookStats::fromPixels(pixels({{255, 255, 255}, {230, 200, 160}}), 2, 1);
    ASSERT_TRUE(light);
    EXPECT_EQ(light->shadow(), (std::pair<double, double>{0, 0}));
    EXPECT_EQ(light->midtone(), (std::pair<double, double>{0, 0}));
    EXPECT_GT(light->hb, 0.01);

    // The buffer is checked, never trusted.
    const auto three = pixels({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    EXPECT_FALSE(LookStats::fromPixels(three, 2, 2));
    // The product of two negative sides is 3, the true pixel count, so checking the product alone
    // would let this through.
    EXPECT_FALSE(LookStats::fromPixels(three, -1, -3));
    // Multiplying these sides overflows int64_t, so the size has to be bounded before it is
    // computed.
    EXPECT_FALSE(LookStats::fromPixels(three, std::numeric_limits<int64_t>::max(), 4));
    EXPECT_TRUE(LookStats::fromPixels(three, 3, 1));
}

TEST(LookStats, StrictJson) {
    const auto stats = *LookStats::fromPixels(pixels({{10, 20, 30}, {120, 110, 90}, {250, 240, 200}}), 3, 1);
    const std::string text = toJson(stats).dump();
    // Position 1 is right after the opening brace: keys keep their written order.
    EXPECT_EQ(text.find("\"percentiles\""), 1u);
    EXPECT_LT(text.find("\"hb\""), text.find("\"meanChroma\""));
    EXPECT_EQ(decodeLookStats(text), stats);
    EXPECT_EQ(stats.distance(*decodeLookStats(text)), 0);

    // In turn: missing keys, a number given as a string, a null among the percentiles, an array
    // instead of an object, and text cut short.
    for (const char* bad : {R"({"percentiles":[0.5],"sa":0,"sb":0,"ma":0,"mb":0,"ha":0})",
                            R"({"percentiles":[0.5],"sa":0,"sb":0,"ma":0,"mb":0,"ha":0,"hb":"0","meanChroma":0})",
                            R"({"percentiles":[0.5,null],"sa":0,"sb":0,"ma":0,"mb":0,"ha":0,"hb":0,"meanChroma":0})",
                            R"([1,2])", R"({"percentiles":)"})
        EXPECT_FALSE(decodeLookStats(bad)) << bad;
}

TEST(LookMatch, SelfMatchIsIdentityOnARealPhoto) {
    Renderer renderer;
    auto photo = std::make_shared<SourceImage>(test::fixture("EveningGlow_2560x1600.jpg"), 512);
    const auto stats = LookStats::fromBitmap(renderer.pixels(renderer.process(EditRecipe(), photo, nullptr, 17), 512));
    ASSERT_TRUE(stats);
    const LookLayer layer = LookMatch::look(*stats, *stats, "glow.jpg");
    EXPECT_EQ(layer.name, "Match: glow.jpg");
    EXPECT_EQ(layer.amount, 100);
    const EditRecipe& r = layer.recipe();
    // The two ends and at least one inner point; with the ends alone the diagonal check would
    // prove little.
    ASSERT_GE(r.curve.master.size(), 3u);
    for (const auto& p : r.curve.master) EXPECT_EQ(p.x, p.y);
    for (const GradeWheel& w : {r.gradeShadows, r.gradeMidtones, r.gradeHighlights}) EXPECT_EQ(w, GradeWheel(0, 0, 0));
    EXPECT_EQ(r.saturation, 0);
    // With the curve put back to its default nothing else may differ from neutral, which also
    // covers fields not named above.
    EditRecipe rest = r;
    rest.curve = ToneCurve();
    EXPECT_TRUE(rest.isNeutral());
}

TEST(LookMatch, SaturationFollowsTheChromaRatio) {
    struct Case {
        double from, to, saturation;
    };
    // The result is (from / to - 1) * 100, kept within -70 to 60: 0.0575 / 0.05 = 1.15 gives 15,
    // while a ratio of 4 stops at 60. The first case has a nearly grey photo, whose huge ratio
    // means nothing, so saturation stays 0.
    for (const Case c : std::vector<Case>{{0.1, 0.003, 0},
                                          {0.2, 0.05, 60},
                                          {0.025, 0.05, -50},
                                          {0.0149, 0.05, -70},
                                          {0, 0.05, -70},
                                          {0.0575, 0.05, 15},
                                          {0.05, 0.05, 0}}) {
        const auto layer = LookMatch::look(withPercentiles({0.2, 0.4, 0.5, 0.6, 0.8}, c.from),
                                           withPercentiles({0.2, 0.4, 0.5, 0.6, 0.8}, c.to), "x");
        EXPECT_EQ(layer.recipe().saturation, c.saturation) << c.from << " / " << c.to;
    }
}

TEST(LookMatch, CurveStaysIncreasingAndBounded) {
    // A much brighter reference: inner points at most 0.22 above the diagonal.
    const auto bright = LookMatch::look(withPercentiles({0.7, 0.8, 0.85, 0.9, 0.95}),
                                        withPercentiles({0.2, 0.3, 0.4, 0.5, 0.6}), "b");
    const auto& m = bright.recipe().curve.master;
    ASSERT_EQ(m.size(), 7u);
    // Inner points only. Each pair is further apart than the limit, the first about 0.09 against
    // 0.62, so all five sit exactly on it.
    for (size_t i = 1; i + 1 < m.size(); ++i) {
        EXPECT_NEAR(m[i].y - m[i].x, 0.22, 1e-12);
        EXPECT_GT(m[i].x, m[i - 1].x);
        EXPECT_GE(m[i].y, m[i - 1].y);
    }

    // Tones within 0.04 of each other give one inner point; 0.97 and above none.
    const auto bunched = LookMatch::look(withPercentiles({0.5, 0.5, 0.5, 0.5, 0.5}),
                                         withPercentiles({0.5, 0.505, 0.51, 0.515, 0.52}), "c");
    EXPECT_EQ(bunched.recipe().curve.master.size(), 3u);
    // The photo's tones span about 0.389 to 0.411 on the curve, and the first of them is the one
    // kept.
    EXPECT_DOUBLE_EQ(bunched.recipe().curve.master[1].x, toneValue(0.5));
    const auto top = LookMatch::look(withPercentiles({1, 1, 1, 1, 1}), withPercentiles({0.999, 1, 1, 1, 1}), "d");
    EXPECT_EQ(top.recipe().curve.master, (std::vector<CurvePoint>{{0, 0}, {1, 1}}));
}

TEST(LookMatch, WheelsPointAlongTheCast) {
    for (int hue : {0, 45, 200, 300}) {
        const auto [a, b] = oklabDirection(hue);
        LookStats from, to;
        from.ma = 0.02 * a;
        from.mb = 0.02 * b;
        from.sa = 0.1 * a; // stronger than 0.055: full amount
        from.sb = 0.1 * b;
        // Copied out, because the layer is a temporary that ends with this statement.
        const auto r = LookMatch::look(from, to, "w").recipe();
        // Strength is the cast's length over 0.055, in whole percent: 0.02 gives 36.
        EXPECT_EQ(r.gradeMidtones, GradeWheel(hue, std::round(0.02 / 0.055 * 100), 0)) << hue;
        EXPECT_EQ(r.gradeShadows, GradeWheel(hue, 100, 0)) << hue;
        EXPECT_EQ(r.gradeHighlights, GradeWheel(0, 0, 0));
    }
    // A cast about 0.0018 long is too weak to have a meaningful hue, so the wheel stays at zero.
    EXPECT_EQ(LookMatch::gradeWheel(0.001, 0.0015), GradeWheel(0, 0, 0));
}
