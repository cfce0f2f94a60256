// Recipe files made to stall the renderer: lists far longer than any edit
// makes, brushes as wide as the photo, spots covering it, crops beside it.
#include "KestoCore/recipe/RecipeJson.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/RetouchMasks.h"
#include "KestoCore/render/SourceImage.h"
#include "support/TestSupport.h"
#include "tests/KestoCore/render/DecodeSynthetic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>

namespace kesto {
namespace {

namespace fs = std::filesystem;

// Recipe files are written as text: a list of 300,000 points built as a
// document first would take longer than reading it.
std::string points(size_t count, double spread) {
    // The generator is seeded anew in each call, so equal arguments give equal lists and every run
    // tests the same recipe.
    std::mt19937 random(7);
    // Points are centred on 0.5: a spread of 1 covers 0 to 1, and 0.8 covers 0.1 to 0.9.
    std::uniform_real_distribution<double> at(0.5 - spread / 2, 0.5 + spread / 2);
    std::string list = "[";
    // With coordinates from 0 to 1 a point and its comma take 28 characters, well within the
    // buffer.
    char point[64];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(point, sizeof point, "%s{\"x\":%.6f,\"y\":%.6f}", i ? "," : "", at(random), at(random));
        list += point;
    }
    return list + "]";
}

std::string stroke(size_t count, double radius, double spread = 1) {
    return "{\"points\":" + points(count, spread) + ",\"radius\":" + std::to_string(radius) +
           ",\"flow\":1,\"erase\":false}";
}

// Copies are verbatim, so repeated spots also share one id. The spots case therefore needs the
// decoder to keep duplicates.
std::string repeated(const std::string& item, size_t count) {
    std::string list = "[";
    for (size_t i = 0; i < count; ++i) list += (i ? "," : "") + item;
    return list + "]";
}

std::string brushLayer(const std::string& strokes) {
    return "{\"kind\":\"brush\",\"exposure\":1,\"strokes\":" + strokes + "}";
}

const std::string radialLayer = R"({"kind":"radial","exposure":0.5,"rx":0.3,"ry":0.2})";

std::string spot(double r) {
    return R"({"id":"6F9619FF-8B86-4011-B42D-00C04FC964FF","x":0.5,"y":0.5,"sx":0.52,"sy":0.5,"heal":true,"r":)" +
           std::to_string(r) + "}";
}

std::string curve(const std::string& master) {
    return "{\"curve\":{\"master\":" + master + ",\"red\":[],\"green\":[],\"blue\":[]}}";
}

// A failed decode is recorded as a test failure and a default recipe is returned, so the caller
// can carry on without dereferencing an empty result.
EditRecipe decoded(const std::string& recipe) {
    auto r = decodeRecipe(recipe);
    EXPECT_TRUE(r);
    return r ? *r : EditRecipe();
}

TEST(HostileRecipes, ListsAreCutAtTheirCapsWhenDecoded) {
    // Together these hold 320,000 points, more than one layer may keep.
    std::vector<std::string> wide(20, stroke(16000, 0.01));
    std::string manyStrokes = "[";
    // A size above 1 means something follows the opening bracket, so the first stroke gets no
    // comma.
    for (const std::string& s : wide) manyStrokes += (manyStrokes.size() > 1 ? "," : "") + s;
    manyStrokes += "]";
    struct Case {
        const char* what;
        std::string recipe;
        std::function<size_t(const EditRecipe&)> count;
        size_t expected;
    };
    // Overlong lists must be cut to exactly their cap, not refused, while the five-point curve
    // must come through untouched. In the layer case 16 strokes make 256,000 points and a 17th
    // would make 272,000; it is dropped whole, since a shortened one would still count. The at(0)
    // calls throw if a list comes back empty.
    const std::vector<Case> cases{
        {"curve points", curve(points(1000, 1)), [](const EditRecipe& r) { return r.curve.master.size(); },
         maxCurvePoints},
        {"short curve", curve(points(5, 1)), [](const EditRecipe& r) { return r.curve.master.size(); }, 5},
        {"mask layers", "{\"masks\":" + repeated(radialLayer, 300) + "}",
         [](const EditRecipe& r) { return r.masks.size(); }, maxMaskLayers},
        {"strokes", "{\"masks\":[" + brushLayer(repeated(stroke(2, 0.01), 5000)) + "]}",
         [](const EditRecipe& r) { return r.masks.at(0).strokes.size(); }, maxBrushStrokes},
        {"stroke points", "{\"masks\":[" + brushLayer("[" + stroke(20000, 0.01) + "]") + "]}",
         [](const EditRecipe& r) { return r.masks.at(0).strokes.at(0).points.size(); }, maxStrokePoints},
        // 16 strokes of 16000 points fit the layer's 262144, the 17th does not.
        {"layer points", "{\"masks\":[" + brushLayer(manyStrokes) + "]}",
         [](const EditRecipe& r) { return r.masks.at(0).strokes.size(); }, 16},
        {"spots", "{\"spots\":" + repeated(spot(0.01), 3000) + "}",
         [](const EditRecipe& r) { return r.spots.size(); }, maxRetouchSpots},
    };
    for (const Case& c : cases) EXPECT_EQ(c.count(decoded(c.recipe)), c.expected) << c.what;
}

// The brush raster measures only each capsule's rim pixel by pixel; the
// result is the exact union of capsules the per-pixel measure gives.
TEST(HostileRecipes, BrushRasterIsTheExactUnionOfCapsules) {
    std::mt19937 random(3);
    // The range reaches past 0 and 1 so that strokes also run off the mask and get clipped at its
    // edges.
    std::uniform_real_distribution<double> at(-0.1, 1.1);
    for (const double radius : {0.0004, 0.003, 0.02, 0.3}) {
        std::vector<CurvePoint> path;
        for (int i = 0; i < 12; ++i) path.emplace_back(at(random), at(random));
        const Size aspect{400, 300};
        // One painting stroke at full flow makes the mask value plain coverage, which the loop
        // below can compute by itself.
        const auto mask = Retouch::brushMask({BrushStroke(path, radius, 1.0, false)}, aspect);
        ASSERT_TRUE(mask);
        const int W = mask->width(), H = mask->height();
        // Half the brush width in mask pixels, radius times 1024: the four radii give about 0.4,
        // 3.1, 20.5 and 307, from thinner than a pixel to a large part of the mask.
        const double hw = radius * 2 * 1024 / 2;
        int differing = 0;
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c) {
                // Pixels are measured at their centres. Matrix rows count down from the top while
                // recipe y counts up, hence the flipped row.
                const double px = c + 0.5, py = (H - 1 - r) + 0.5;
                float cov = 0;
                for (size_t i = 0; i + 1 < path.size(); ++i) {
                    const double ax = path[i].x * W, ay = path[i].y * H;
                    const double dx = path[i + 1].x * W - ax, dy = path[i + 1].y * H - ay;
                    // The nearest point on the segment, as a fraction of its length; clamping it
                    // to the ends gives the capsule its round caps. Neighbouring path points must
                    // differ, or the squared length divided by is zero.
                    const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                    const double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
                    // Coverage falls over one pixel across the rim. With hw = 3.072 it is 1 up to
                    // a distance of 2.572, 0.5 at 3.072 and 0 from 3.572. Taking the maximum makes
                    // overlapping capsules a union, not a sum.
                    cov = std::max(cov, float(std::clamp(hw - std::sqrt(ex * ex + ey * ey) + 0.5, 0.0, 1.0)));
                }
                // The comparison is exact, so the expected value takes the same 8-bit step:
                // coverage 0.5 gives 127.5, rounds to 128 and is scaled back by a float
                // multiplication. A division by 255 could differ in the last bit.
                const float expected = cv::saturate_cast<uchar>(255.0 * cov) * (1.f / 255.f);
                if (mask->mat().at<cv::Vec4f>(r, c)[0] != expected) ++differing;
            }
        // Differences are counted and reported once per radius, not once per pixel.
        EXPECT_EQ(differing, 0) << "radius " << radius;
    }
}

// Each hostile recipe file renders in bounded time: a watchdog ends the
// test run if one hangs (the render cannot be stopped from outside).
TEST(HostileRecipes, HostileRecipeFilesRenderWithoutStalling) {
    const fs::path photo = test::freshFolder("hostile") / "photo.jpg";
    cv::Mat rgb(1200, 1600, CV_8UC3);
    cv::randu(rgb, 0, 255);
    ASSERT_TRUE(test::writeJpeg(photo, rgb));
    auto source = std::make_shared<SourceImage>(photo);
    Renderer renderer;

    std::string strokes = "[";
    // The five strokes are identical, so the layer is painted over the same wide area five times.
    for (int i = 0; i < 5; ++i) strokes += (i ? "," : "") + stroke(2000, 0.2, 0.8);
    strokes += "]";
    const std::vector<std::pair<const char*, std::string>> recipes{
        {"100000 brush points of radius 1", "{\"masks\":[" + brushLayer("[" + stroke(100000, 1.0) + "]") + "]}"},
        {"five strokes of 2000 points at radius 0.2", "{\"masks\":[" + brushLayer(strokes) + "]}"},
        {"1000 heal spots of radius 1", "{\"spots\":" + repeated(spot(1.0), 1000) + "}"},
        {"curve of 300000 points", curve(points(300000, 1))},
        {"20000 radial masks", "{\"masks\":" + repeated(radialLayer, 20000) + "}"},
        {"crop beside the photo", R"({"crop":{"x":3,"y":3,"w":0.5,"h":0.5}})"},
    };
    // Decoding comes first, so the renderer sees lists already cut to their caps. Renders run one
    // after another on the same renderer and source.
    for (const auto& [what, json] : recipes) {
        const EditRecipe recipe = decoded(json);
        // The task holds references to the recipe, source and renderer, so all of them must
        // outlive it.
        auto render = std::async(std::launch::async, [&] { return renderer.process(recipe, source, nullptr, 17); });
        if (render.wait_for(std::chrono::minutes(3)) != std::future_status::ready) {
            std::fprintf(stderr, "render of '%s' hangs\n", what);
            // Leaving the test normally would not help: the destructor of a future from std::async
            // waits for its task. _Exit ends the process without running destructors.
            std::_Exit(1);
        }
        // An exception thrown by the render is rethrown here and fails the test.
        const Image out = render.get();
        // The full size is expected for the last recipe too: a crop starting at 3, outside the 0
        // to 1 range, must leave the whole photo, not an empty picture.
        EXPECT_EQ(out.width(), 1600) << what;
        EXPECT_EQ(out.height(), 1200) << what;
    }
}

} // namespace
} // namespace kesto
