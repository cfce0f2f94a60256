#include "KestoCore/image/CubeFile.h"
#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/Transfer.h"
#include "KestoCore/recipe/HouseLooks.h"
#include "KestoCore/render/LUTBuilder.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace kesto;

namespace {

int code8(float linear) { return int(std::lround(srgbEncode(std::clamp(linear, 0.0f, 1.0f)) * 255.0f)); }

// Every sRGB-encoded colour of a 61-level grid (levels off the cube's grid
// points, where the two interpolations part most), as linear pixels, plus a
// few outside 0...1.
std::vector<cv::Vec4f> colourRamp() {
    std::vector<cv::Vec4f> ramp;
    constexpr int levels = 61;
    for (int b = 0; b < levels; ++b)
        for (int g = 0; g < levels; ++g)
            for (int r = 0; r < levels; ++r)
                ramp.emplace_back(srgbDecode(float(r) / (levels - 1)), srgbDecode(float(g) / (levels - 1)),
                                  srgbDecode(float(b) / (levels - 1)), 1.0f);
    ramp.emplace_back(1.4f, -0.1f, 0.5f, 1.0f);
    ramp.emplace_back(-0.3f, 0.2f, 2.0f, 1.0f);
    return ramp;
}

} // namespace

// A preview's draft lookup against the exact one: within two 8-bit steps
// over a dense ramp of colours, for the identity, every house look, a real
// LUT file and cubes far steeper than any look.
TEST(DraftCubeLookup, StaysWithinTwoEightBitStepsOfTheExactLookup) {
    struct Case {
        std::string name;
        ColorCube cube;
    };
    std::vector<Case> cases;
    cases.push_back({"identity", fillCube(17, [](double r, double g, double b) { return RGB(r, g, b); })});
    for (const Look& look : HouseLooks::all())
        cases.push_back({look.name, LUTBuilder::global(look.recipe, CubeMode::full, 1, 33, true)});
    cases.push_back({"teal/orange file", LUTBuilder::parseCubeFile(test::fixture("teal_lows_orange_highs_33.cube"))});
    // Contrast four times over, with the channels crossed: a slope of about
    // 4 in every direction, clipped at both ends.
    cases.push_back({"steep", fillCube(33, [](double r, double g, double b) {
                         const auto s = [](double x) { return std::clamp((x - 0.5) * 4 + 0.5, 0.0, 1.0); };
                         return RGB(s(0.7 * r + 0.3 * b), s(0.6 * g + 0.4 * r), s(0.8 * b + 0.2 * g));
                     })});
    // A coarse grid with a hard bend in each cell's middle.
    cases.push_back({"coarse", fillCube(9, [](double r, double g, double b) {
                         return RGB(std::sqrt(g * b), r * r, std::fabs(r - b));
                     })});

    const std::vector<cv::Vec4f> ramp = colourRamp();
    const int n = int(ramp.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.cube.empty());
        std::vector<cv::Vec4f> exact(ramp.size()), cheap(ramp.size());
        ColorCubeLookup(c.cube.floats(), c.cube.size).row(ramp.data(), exact.data(), n);
        ColorCubeLookup(c.cube.floats(), c.cube.size, CubeLookupMode::draft,
                        c.cube.bentCells ? c.cube.bentCells->data() : nullptr)
            .row(ramp.data(), cheap.data(), n);
        int worst = 0;
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 3; ++ch)
                worst = std::max(worst, std::abs(code8(exact[size_t(i)][ch]) - code8(cheap[size_t(i)][ch])));
        EXPECT_LE(worst, 2);
    }
}

// The window's drafts against the exact render of a recipe with every kind
// of cube (the global one, a look, a LUT file, masked layers) and the
// effects after them: within two 8-bit steps, and the draft's own bitmap is
// still the bitmap of its image.
TEST(DraftCubeLookup, DraftRenderStaysWithinTwoEightBitStepsOfTheExactOne) {
    EditRecipe r;
    r.exposure = 0.35;
    r.contrast = 18;
    r.highlights = -45;
    r.shadows = 35;
    r.curve.master = {{0, 0}, {0.25, 0.21}, {0.75, 0.8}, {1, 1}};
    r.curve.blue = {{0, 0.02}, {0.5, 0.48}, {1, 1}};
    r.gradeShadows = GradeWheel(200, 20, -5);
    r.gradeHighlights = GradeWheel(45, 25, 5);
    r.vibrance = 20;
    r.richness = 15;
    r.clarity = 25;
    r.texture = 20;
    r.grain = 15;
    r.vignette = -20;
    MaskLayer radial(MaskKind::radial);
    radial.exposure = 0.4;
    radial.saturation = 12;
    MaskLayer linear(MaskKind::linear);
    linear.exposure = -0.5;
    linear.temperature = -10;
    r.masks = {radial, linear};
    r.lutPath = test::fixture("teal_lows_orange_highs_33.cube").string();
    r.lutAmount = 70;
    ASSERT_FALSE(HouseLooks::all().empty());
    r = HouseLooks::all().front().apply(r, 60);

    auto source = std::make_shared<SourceImage>(test::fixture("flower.jpg"), 400);
    Renderer renderer;
    const Image exact = renderer.process(r, source, nullptr, 33);
    PreviewOutputs outputs;
    outputs.draft = true;
    const Image draft = renderer.process(r, source, nullptr, 33, std::nullopt, &outputs);
    ASSERT_FALSE(exact.empty());
    ASSERT_EQ(draft.extent(), exact.extent());
    const std::optional<Bitmap8> a = renderer.bitmap(exact, BitmapColorSpace::sRGB);
    const std::optional<Bitmap8> b = renderer.bitmap(draft, BitmapColorSpace::sRGB);
    ASSERT_TRUE(a && b);
    int worst = 0;
    for (size_t i = 0; i < a->data.size(); ++i) worst = std::max(worst, std::abs(int(a->data[i]) - int(b->data[i])));
    EXPECT_LE(worst, 2);
    ASSERT_TRUE(outputs.filled);
    EXPECT_TRUE(outputs.bitmap.data == renderer.bitmap(draft, outputs.space)->data);
}
