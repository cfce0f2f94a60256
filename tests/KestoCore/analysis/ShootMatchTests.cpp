#include "KestoCore/analysis/ShootMatch.h"
#include "KestoCore/recipe/HouseLooks.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kesto;

namespace {

// A target whose median sits `stops` EV of exposure below the reference's
// and whose mid-tones turn neutral at temperature tStar; the colour responds
// linearly, the brightness to exposure alone.
struct FakeTarget {
    double referenceMedian, stops, tStar;
    int calls = 0;
    AutoEnhance::Stats operator()(const EditRecipe& r) {
        ++calls;
        AutoEnhance::Stats s;
        s.median = referenceMedian * std::exp2((r.exposure - stops) / 2.7);
        s.midA = 0.001 * r.tint;
        s.midB = 0.001 * (r.temperature - tStar);
        return s;
    }
};

} // namespace

TEST(ShootMatch, NoteNamesOnlyVisibleDifferences) {
    struct Case {
        double stops, tStar;
        double exposure, temperature;
        std::string note;
    };
    // Three 0.9-damped colour steps reach 99.9 % of the way.
    for (const Case& c : std::vector<Case>{
             {0.04, 1, 0.04, 1, "Matched to A.jpg"},
             {0.06, 5, 0.06, 5, "Matched to A.jpg: exposure +0.06 EV, temperature +5"},
             {-0.5, -3, -0.5, -3, "Matched to A.jpg: exposure -0.50 EV, temperature -3"},
         }) {
        AutoEnhance::Stats R;
        R.median = 0.5;
        R.meanChroma = 0.05; // a reference in colour
        FakeTarget target{0.5, c.stops, c.tStar};
        const auto result = ShootMatch::match(EditRecipe(), R, std::ref(target), "A.jpg");
        EXPECT_EQ(target.calls, 9);
        EXPECT_DOUBLE_EQ(result.recipe.exposure, c.exposure) << c.note;
        EXPECT_EQ(result.recipe.temperature, c.temperature) << c.note;
        EXPECT_EQ(result.recipe.tint, 0) << c.note;
        ASSERT_EQ(result.notes.size(), 1u);
        EXPECT_EQ(result.notes[0], c.note);
    }
}

TEST(ShootMatch, VeryDarkTargetKeepsTheReferenceExposureAndDropsItsSpots) {
    EditRecipe reference;
    reference.exposure = 0.7;
    reference.spots.push_back(RetouchSpot(0.2, 0.2, 0.4, 0.4, 0.02));
    AutoEnhance::Stats R;
    R.median = 0.5;
    const auto result = ShootMatch::match(
        reference, R, [](const EditRecipe&) { return AutoEnhance::Stats{}; }, "Ref");
    EXPECT_EQ(result.recipe.exposure, 0.7);
    EXPECT_TRUE(result.recipe.spots.empty());
    EXPECT_EQ(result.notes[0], "Matched to Ref");
}

TEST(ShootMatch, MatchingAPhotoToItselfChangesNothing) {
    Renderer renderer;
    auto photo = std::make_shared<SourceImage>(test::fixture("flower.jpg"), 320);
    EditRecipe reference;
    reference.exposure = 0.3;
    reference.temperature = 6;
    reference.tint = -3;
    reference.contrast = 15;
    reference.curve.master = {{0, 0}, {0.4, 0.45}, {1, 1}};
    reference.lutAmount = 40;
    reference.look = LookLayer("Warm", EditRecipe(), 50);
    reference.masks.push_back(MaskLayer(MaskKind::radial));
    reference.crop = CropSpec(0.1, 0.1, 0.7, 0.7, 0, CropAspect::free);

    const auto result = ShootMatch::match(reference, photo, photo, renderer, "flower.jpg");
    EXPECT_EQ(result.notes, std::vector<std::string>{"Matched to flower.jpg"});
    EditRecipe expected = reference;
    expected.masks.clear();
    expected.crop.reset();
    EXPECT_EQ(result.recipe, expected);
}

TEST(ShootMatch, DarkerTargetIsBroughtToTheReference) {
    Renderer renderer;
    auto photo = std::make_shared<SourceImage>(test::fixture("EveningGlow_2560x1600.jpg"), 320);
    // The "darker shot" is the same photo with the reference recipe minus 1 EV
    // as its starting point: the match must find that stop again.
    EditRecipe reference;
    const auto R = AutoEnhance::stats(reference, photo, renderer, {});
    const auto result = ShootMatch::match(
        reference, R,
        [&](const EditRecipe& r) {
            EditRecipe darker = r;
            darker.exposure -= 1;
            return AutoEnhance::stats(darker, photo, renderer, {});
        },
        "glow");
    EXPECT_NEAR(result.recipe.exposure, 1, 0.15);
    EXPECT_NEAR(result.recipe.temperature, 0, 3);
    EXPECT_EQ(result.notes[0].rfind("Matched to glow: exposure +", 0), 0u) << result.notes[0];
}

// Where there is no colour to solve for, or the solve would run to the
// sliders' limit, the target keeps its own white balance; its exposure is
// matched all the same.
TEST(ShootMatch, UnsolvableColourKeepsThePhotosOwnWhiteBalance) {
    const ShootMatch::WhiteBalance own{7, -3};
    struct Case {
        const char* name;
        double referenceChroma;
        double tStar;     // where the target's mid-tones turn neutral
        bool answers;     // whether its rendering answers temperature and tint
    };
    for (const Case& c : std::vector<Case>{
             {"colourless reference", 0.0, 5, true},
             {"rendering without colour", 0.05, 5, false},
             {"solve beyond the limit", 0.05, 400, true},
         }) {
        AutoEnhance::Stats R;
        R.median = 0.5;
        R.meanChroma = c.referenceChroma;
        FakeTarget target{0.5, 0.5, c.tStar};
        const auto measure = [&](const EditRecipe& r) {
            AutoEnhance::Stats s = target(r);
            if (!c.answers) s.midA = s.midB = 0;
            return s;
        };
        EditRecipe reference;
        reference.temperature = 20;
        reference.tint = 30;
        const auto result = ShootMatch::match(reference, R, measure, "Ref", own);
        EXPECT_EQ(result.recipe.temperature, 7) << c.name;
        EXPECT_EQ(result.recipe.tint, -3) << c.name;
        EXPECT_DOUBLE_EQ(result.recipe.exposure, 0.5) << c.name;
    }
}

// The black-and-white reference, rendered: its look hides the white balance,
// so the solve has nothing to go on and the matched photo keeps its own.
TEST(ShootMatch, MonochromeReferenceLeavesTheColourAlone) {
    Renderer renderer;
    const Look* ink = nullptr;
    for (const Look& look : HouseLooks::all())
        if (look.name == "Ink & Bone") ink = &look;
    ASSERT_TRUE(ink);
    EditRecipe recipe;
    recipe.look = LookLayer(ink->name, ink->recipe, 100);
    for (const auto& [from, to] : {std::pair{"flower.jpg", "EveningGlow_2560x1600.jpg"},
                                   std::pair{"EveningGlow_2560x1600.jpg", "gowebp_source.jpg"}}) {
        SCOPED_TRACE(std::string(from) + " onto " + to);
        auto reference = std::make_shared<SourceImage>(test::fixture(from), 320);
        auto target = std::make_shared<SourceImage>(test::fixture(to), 320);
        const auto result =
            ShootMatch::match(recipe, reference, target, renderer, from, ShootMatch::WhiteBalance{4, -2});
        EXPECT_EQ(result.recipe.temperature, 4);
        EXPECT_EQ(result.recipe.tint, -2);
        EXPECT_TRUE(result.recipe.look);
    }
}
