#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/Transfer.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"
#include "KestoCore/render/stages/RenderState.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using namespace kesto;

namespace {

// Writes linear RGB pixels as a 16-bit sRGB PNG and opens it as a photo.
std::shared_ptr<SourceImage> photoFrom(const cv::Mat& linearRGB, const std::string& name = "p.png") {
    cv::Mat encoded(linearRGB.size(), CV_16UC3);
    for (int r = 0; r < linearRGB.rows; ++r)
        for (int c = 0; c < linearRGB.cols; ++c) {
            const cv::Vec3f p = linearRGB.at<cv::Vec3f>(r, c);
            // OpenCV writes BGR.
            encoded.at<cv::Vec3w>(r, c) = {srgb16Encode(p[2]), srgb16Encode(p[1]), srgb16Encode(p[0])};
        }
    auto path = test::freshFolder("render") / name;
    cv::imwrite(path.string(), encoded);
    return std::make_shared<SourceImage>(path);
}

std::shared_ptr<SourceImage> flatPhoto(int w, int h, float grey) {
    return photoFrom(cv::Mat(h, w, CV_32FC3, cv::Scalar(grey, grey, grey)));
}

// A smooth colourful test card: gradients in every channel.
std::shared_ptr<SourceImage> cardPhoto(int w, int h) {
    cv::Mat m(h, w, CV_32FC3);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            m.at<cv::Vec3f>(r, c) = {0.05f + 0.8f * c / w, 0.05f + 0.8f * r / h, 0.3f + 0.2f * ((c + r) % 7) / 7.f};
    return photoFrom(m);
}

double maxDifference(const Image& a, const Image& b) {
    cv::Mat d;
    cv::absdiff(a.mat(), b.mat(), d);
    double worst = 0;
    cv::minMaxLoc(d.reshape(1), nullptr, &worst);
    return worst;
}

cv::Vec4f centre(const Image& image) { return image.at(image.width() / 2, image.height() / 2); }

} // namespace

TEST(RendererPipeline, NeutralRecipeReproducesTheDecodedPhoto) {
    auto source = cardPhoto(64, 48);
    Renderer renderer;
    Image out = renderer.process(EditRecipe(), source, nullptr, 33);
    Image decoded = source->image(0, 0, 0, 0, 0, true);
    ASSERT_EQ(out.extent(), decoded.extent());
    EXPECT_LT(maxDifference(out, decoded), 2.0 / 255);
}

TEST(RendererPipeline, ExposurePlusOneDoublesLinearValues) {
    auto source = flatPhoto(16, 16, 0.1f);
    Renderer renderer;
    EditRecipe recipe;
    recipe.exposure = 1;
    const cv::Vec4f p = centre(renderer.process(recipe, source, nullptr, 33));
    EXPECT_NEAR(p[0], 0.2, 0.004);
    EXPECT_NEAR(p[1], 0.2, 0.004);
}

TEST(RendererPipeline, RealPhotoRendersEndToEndInTheOutputFrame) {
    auto source = std::make_shared<SourceImage>(test::fixture("flower.jpg"), 400);
    Renderer renderer;
    EditRecipe recipe;
    recipe.exposure = 0.3;
    recipe.contrast = 20;
    recipe.saturation = 15;
    recipe.clarity = 30;
    recipe.vignette = -20;
    recipe.grain = 20;
    recipe.crop = CropSpec(0.1, 0.1, 0.5, 0.6, 3, CropAspect::free);
    Image out = renderer.process(recipe, source, nullptr, 33);
    const Size size = source->size();
    EXPECT_EQ(out.extent(), (PixelRect{0, 0, int(std::lround(size.width * 0.5)), int(std::lround(size.height * 0.6))}));
    // Same recipe, same photo: the same pixels, grain included.
    Image again = renderer.process(recipe, source, nullptr, 33);
    EXPECT_EQ(maxDifference(out, again), 0.0);
    cv::Scalar mean = cv::mean(out.mat());
    EXPECT_GT(mean[0], 0.01);
    EXPECT_LT(mean[0], 1.0);
}

TEST(RendererPipeline, GrainAloneAndWithColourStepsIsRepeatableAndVisible) {
    // Grain on its own leaves the colour pass with nothing but reading the
    // grain's weights; with colour steps the weights ride along with them.
    auto source = std::make_shared<SourceImage>(test::fixture("flower.jpg"), 300);
    Renderer renderer;
    EditRecipe alone;
    alone.grain = 40;
    EditRecipe coloured = alone;
    coloured.contrast = 25;
    coloured.vignette = -30;
    coloured.texture = 20;
    for (const EditRecipe& recipe : {alone, coloured}) {
        EditRecipe without = recipe;
        without.grain = 0;
        const Image out = renderer.process(recipe, source, nullptr, 33);
        EXPECT_EQ(maxDifference(out, renderer.process(recipe, source, nullptr, 33)), 0.0);
        EXPECT_GT(maxDifference(out, renderer.process(without, source, nullptr, 33)), 0.01);
    }
}

TEST(RendererPipeline, ClarityInTheRowPassesMatchesTheWholeImageForm) {
    // Clarity gathers its blur from the colour pass's rows and sharpens in
    // the next pass; a photo with transparent parts goes the whole-image
    // way. Either gives exactly unsharpMask of the photo without clarity.
    cv::Mat flower = cv::imread(test::fixture("flower.jpg").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(flower.empty());
    cv::resize(flower, flower, cv::Size(601, 419), 0, 0, cv::INTER_AREA); // rows not a multiple of the blocks
    cv::Mat withAlpha;
    cv::cvtColor(flower, withAlpha, cv::COLOR_BGR2BGRA);
    withAlpha.rowRange(0, 40).colRange(0, 90).setTo(cv::Scalar(20, 40, 60, 0));
    const auto folder = test::freshFolder("clarity");
    cv::imwrite((folder / "opaque.png").string(), flower);
    cv::imwrite((folder / "alpha.png").string(), withAlpha);
    Renderer renderer;
    EditRecipe plain;
    plain.contrast = 20;
    plain.saturation = 10;
    EditRecipe sharpened = plain;
    sharpened.clarity = 60;
    for (const char* name : {"opaque.png", "alpha.png"}) {
        auto source = std::make_shared<SourceImage>(folder / name);
        const Image base = renderer.process(plain, source, nullptr, 33);
        ASSERT_FALSE(base.empty()) << name;
        const Image out = renderer.process(sharpened, source, nullptr, 33);
        const double L = std::max(base.width(), base.height());
        ASSERT_TRUE(UnsharpRows::wide(L * 0.012));
        EXPECT_EQ(maxDifference(out, unsharpMask(base, L * 0.012, 0.6 * 0.7)), 0.0) << name;
        EXPECT_GT(maxDifference(out, base), 0.01) << name;
        double minAlpha = 0; // the transparent corner survives, so the whole-image way is taken
        std::vector<cv::Mat> planes;
        cv::split(base.mat(), planes);
        cv::minMaxLoc(planes[3], &minAlpha);
        EXPECT_EQ(minAlpha < 1, std::string(name) == "alpha.png");
    }
}

TEST(RendererPipeline, NoiseReductionInBandsMatchesTheWholeImageForm) {
    // The edge-aware smoother runs band by band on large images; every band
    // sees the rows its filters reach, so the pixels are those of the whole
    // image at once, at the band seams and the image's edges too.
    auto whole = [](const Image& image, double strength, double pixelScale) {
        const double s = std::max(pixelScale, 0.5);
        Image smooth = gaussianBlur(image, (strength / 100 + 0.6) * s, EdgeMode::clamp);
        Image edgeMap = edges(gaussianBlur(image, 0.7 * s, EdgeMode::clamp), 26);
        ColorMatrix sum;
        sum.r = sum.g = sum.b = {0.6f, 0.6f, 0.6f, 0};
        sum.a = {0, 0, 0, 1};
        colorMatrixInPlace(edgeMap, sum);
        colorClampInPlace(edgeMap);
        gaussianBlurInPlace(edgeMap, 0.8 * s, EdgeMode::clamp);
        blendWithMaskInPlace(image, smooth, edgeMap);
        return smooth;
    };
    cv::Mat flower = cv::imread(test::fixture("flower.jpg").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(flower.empty());
    cv::cvtColor(flower, flower, cv::COLOR_BGR2RGBA);
    cv::resize(flower, flower, cv::Size(301, 7003), 0, 0, cv::INTER_LINEAR); // several bands, a short last one
    cv::Mat noise(flower.size(), CV_8UC4);
    cv::randu(noise, 0, 24);
    flower += noise;
    flower.reshape(1, flower.rows * flower.cols).col(3).setTo(255);
    const Image photo = Image::fromMat(flower, 5, -9);
    for (const auto& [strength, scale] : {std::pair{100.0, 1.0}, {30.0, 0.5}, {60.0, 0.8}}) {
        const Image banded = Renderer::edgeAwareDenoise(photo, strength, scale);
        EXPECT_EQ(banded.extent(), photo.extent());
        EXPECT_LT(maxDifference(banded, whole(photo, strength, scale)), 1e-6) << strength << " " << scale;
        EXPECT_GT(maxDifference(banded, photo), 0.01);
    }
}

namespace {

// 8-bit sRGB codes of a rendered image, as a file would hold them.
cv::Mat codesOf(const Image& image) { return toMat8(image, 3); }

// Pixels that an edit drove to pure black (every code 0) or pure white
// (every code 255) although they were not near it before (a code of at least
// 16 away from it in some channel).
int crushedPixels(const Image& before, const Image& after) {
    const cv::Mat a = codesOf(before), b = codesOf(after);
    int crushed = 0;
    for (int r = 0; r < a.rows; ++r)
        for (int c = 0; c < a.cols; ++c) {
            const cv::Vec3b x = a.at<cv::Vec3b>(r, c), y = b.at<cv::Vec3b>(r, c);
            const int low = std::max({x[0], x[1], x[2]}), high = std::min({x[0], x[1], x[2]});
            crushed += (y == cv::Vec3b(0, 0, 0) && low >= 16) || (y == cv::Vec3b(255, 255, 255) && high <= 239);
        }
    return crushed;
}

} // namespace

TEST(RendererPipeline, NoiseReductionWithoutItsNegligibleTapsKeepsThePixels) {
    // The pipeline's smoother leaves out the blurs' taps that weigh under a
    // ten-thousandth of the centre: at preview scales (sigmas under half a
    // pixel) two of every five. The photo, as a file would hold it, must not
    // move by more than an 8-bit step anywhere, nor on average by more than
    // a hundredth of one.
    cv::Mat flower = cv::imread(test::fixture("flower.jpg").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(flower.empty());
    cv::cvtColor(flower, flower, cv::COLOR_BGR2RGBA);
    const Image photo = imageFromMat(flower); // 8-bit sRGB to linear floats
    for (const auto& [strength, scale] : {std::pair{20.0, 0.4}, {100.0, 0.25}, {60.0, 0.7}, {20.0, 1.0}}) {
        SCOPED_TRACE(testing::Message() << "strength " << strength << " pixel scale " << scale);
        EdgeAwareSmoothing cheap = Renderer::denoiseFilter(strength, scale);
        cheap.negligible = 1e-4;
        const Image full = Renderer::edgeAwareDenoise(photo, strength, scale);
        const Image ours = edgeAwareSmooth(photo, cheap);
        cv::Mat a = codesOf(full), b = codesOf(ours), difference;
        cv::absdiff(a, b, difference);
        EXPECT_LE(cv::norm(difference, cv::NORM_INF), 1.0);
        EXPECT_LT(cv::mean(difference.reshape(1))[0], 0.01);
        EXPECT_GT(maxDifference(full, photo), 0.01); // the filter did something
    }
}

// A bright dahlia on a dark background: clarity and texture raise the local
// contrast around its edges, but no dark pixel beside a bright edge is driven
// to pure black (nor a bright one to white), as the same detail added in
// linear light does in a band around every edge. On a moderate scene the
// result stays what that plain detail gives.
TEST(RendererPipeline, ClarityAndTextureCrushNoShadowsAndKeepModerateScenes) {
    auto flower = std::make_shared<SourceImage>(test::fixture("flower.jpg"));
    Renderer renderer;
    const Image base = renderer.process(EditRecipe(), flower, nullptr, 33);
    const double L = std::max(base.width(), base.height());
    struct Case {
        double clarity, texture;
    };
    for (const Case c : {Case{25, 0}, Case{50, 0}, Case{150, 0}, Case{0, 100}, Case{50, 100}}) {
        SCOPED_TRACE(testing::Message() << "clarity " << c.clarity << " texture " << c.texture);
        EditRecipe recipe;
        recipe.clarity = c.clarity;
        recipe.texture = c.texture;
        const Image out = renderer.process(recipe, flower, nullptr, 33);
        EXPECT_EQ(crushedPixels(base, out), 0);
        EXPECT_GT(cv::norm(codesOf(out), codesOf(base), cv::NORM_INF), 8.0);
    }
    // The detail in linear light crushes a band around the petals.
    Image plain = base.clone();
    const Image blurred = gaussianBlur(base, L * 0.012, EdgeMode::clamp);
    mapPixelsWith(plain, blurred, [](cv::Vec4f& p, const cv::Vec4f& b) {
        for (int ch = 0; ch < 3; ++ch) p[ch] += 0.35f * (p[ch] - b[ch]);
    });
    EXPECT_GT(crushedPixels(base, plain), base.width() * base.height() / 100);

    // A moderate scene: wherever the plain detail moves a pixel by less than
    // a quarter of its way to black or to white (most of this photo),
    // clarity 25 gives what it gives, to within what an 8-bit file barely
    // shows; only beside strong edges does it hold back.
    auto glow = std::make_shared<SourceImage>(test::fixture("EveningGlow_2560x1600.jpg"), 960);
    const Image scene = renderer.process(EditRecipe(), glow, nullptr, 33);
    EditRecipe moderate;
    moderate.clarity = 25;
    const cv::Mat sharpened = codesOf(renderer.process(moderate, glow, nullptr, 33));
    Image expected = scene.clone();
    const Image sceneBlur = gaussianBlur(scene, std::max(scene.width(), scene.height()) * 0.012, EdgeMode::clamp);
    cv::Mat gentle(scene.height(), scene.width(), CV_8U);
    for (int r = 0; r < scene.height(); ++r)
        for (int c = 0; c < scene.width(); ++c) {
            cv::Vec4f p = scene.at(c, r);
            const cv::Vec4f b = sceneBlur.at(c, r);
            bool small = true;
            for (int ch = 0; ch < 3; ++ch) {
                const float change = 0.175f * (p[ch] - b[ch]);
                small = small && std::abs(change) < 0.25f * (change < 0 ? p[ch] : 1 - p[ch]);
                p[ch] += change;
            }
            expected.at(c, r) = p;
            gentle.at<uint8_t>(r, c) = small;
        }
    cv::Mat difference;
    cv::absdiff(sharpened, codesOf(expected), difference);
    EXPECT_GT(cv::countNonZero(gentle), gentle.total() / 2);
    const cv::Scalar mean = cv::mean(difference, gentle);
    double worst = 0;
    std::vector<cv::Mat> channels;
    cv::split(difference, channels);
    for (const cv::Mat& channel : channels) {
        double m = 0;
        cv::minMaxLoc(channel, nullptr, &m, nullptr, nullptr, gentle);
        worst = std::max(worst, m);
    }
    EXPECT_LT((mean[0] + mean[1] + mean[2]) / 3, 0.25);
    EXPECT_LE(worst, 3.0);
}

TEST(RendererPipeline, CropWidthRoundsHalvesAwayAndKeepsOnePixel) {
    auto geo = geometry(CropSpec(0, 0, 0.5, 1, 0, CropAspect::free), PixelRect{0, 0, 3001, 10});
    ASSERT_TRUE(geo);
    Image cropped = (*geo)(Image::filled(3001, 10, cv::Scalar(0.5, 0.5, 0.5, 1)));
    EXPECT_EQ(cropped.width(), 1501);
    auto tiny = geometry(CropSpec(0, 0, 0.0001, 1, 0, CropAspect::free), PixelRect{0, 0, 4000, 10});
    EXPECT_EQ((*tiny)(Image::filled(4000, 10, cv::Scalar(0.5, 0.5, 0.5, 1))).width(), 1);
    EXPECT_FALSE(geometry(CropSpec(0, 0, 1, 1, 0, CropAspect::square), PixelRect{0, 0, 10, 10}));
    EXPECT_FALSE(geometry(std::nullopt, PixelRect{0, 0, 10, 10}));
}

TEST(RendererPipeline, StageRulesFromTheSliders) {
    struct Case { bool raw; double nr; double strength; };
    for (const Case& c : {Case{true, 50, 0}, Case{true, 75, 50}, Case{true, 100, 100}, Case{false, 30, 30}})
        EXPECT_DOUBLE_EQ(noiseStrength(c.raw, c.nr), c.strength);
    EXPECT_FALSE(usesHeadroom(false, 0.01));
    EXPECT_TRUE(usesHeadroom(false, 0.02));
    EXPECT_TRUE(usesHeadroom(true, 0));
    EXPECT_DOUBLE_EQ(vignetteEdgeLevel(-150), 0.25);
    EXPECT_DOUBLE_EQ(vignetteEdgeLevel(20), 1.09);
    EXPECT_DOUBLE_EQ(vignetteEdgeLevel(-20), 0.85);
}

TEST(RendererPipeline, LookContributionsFollowTheNestedLooks) {
    EditRecipe inner;
    inner.clarity = 40;
    inner.grain = 30;
    inner.grainSize = 70;
    EditRecipe outer;
    outer.look = LookLayer("Inner", inner, 50);
    EditRecipe recipe;
    recipe.grain = 10;
    recipe.look = LookLayer("Outer", outer, 100);
    auto source = flatPhoto(4, 4, 0.2f);
    Renderer renderer;
    RenderState s{renderer, recipe, *source, nullptr, 17, std::nullopt};
    lookContributionsStage(s);
    EXPECT_DOUBLE_EQ(s.clarity, 20);
    EXPECT_DOUBLE_EQ(s.grain, 15);
    EXPECT_DOUBLE_EQ(s.grainSize, 70);
    recipe.grain = 20;
    lookContributionsStage(s);
    EXPECT_DOUBLE_EQ(s.grain, 20);
    EXPECT_DOUBLE_EQ(s.grainSize, 30);
}

TEST(RendererCaches, MainCubeIsReusedForSlidersOutsideTheCube) {
    auto source = flatPhoto(8, 8, 0.3f);
    Renderer renderer;
    EditRecipe recipe;
    recipe.contrast = 10;
    renderer.process(recipe, source, nullptr, 17);
    const auto built = renderer.cacheStats().cubeBuilds;
    renderer.process(recipe, source, nullptr, 17);
    for (auto change : {+[](EditRecipe& r) { r.clarity = 30; }, +[](EditRecipe& r) { r.vignette = -10; },
                        +[](EditRecipe& r) { r.temperature = 12; }, +[](EditRecipe& r) { r.lutAmount = 40; }}) {
        EditRecipe changed = recipe;
        change(changed);
        renderer.process(changed, source, nullptr, 17);
    }
    EXPECT_EQ(renderer.cacheStats().cubeBuilds, built);
    EditRecipe saturated = recipe;
    saturated.saturation = 20;
    renderer.process(saturated, source, nullptr, 17);
    EXPECT_EQ(renderer.cacheStats().cubeBuilds, built + 1);
}

TEST(RendererCaches, CubeCacheEmptiesAtItsLimit) {
    Renderer renderer;
    for (int i = 0; i < 25; ++i) {
        EditRecipe r;
        r.contrast = i;
        renderer.recipeCube(r, CubeMode::full, 1, 5);
    }
    EXPECT_EQ(renderer.cacheStats().cubeEntries, 25u);
    EditRecipe r;
    r.contrast = 99;
    renderer.recipeCube(r, CubeMode::full, 1, 5);
    EXPECT_EQ(renderer.cacheStats().cubeEntries, 1u);
}

TEST(RendererCaches, LocalTeethAndLutKeys) {
    Renderer renderer;
    MaskLayer a(MaskKind::radial);
    a.exposure = 0.5;
    MaskLayer b = a;
    b.id = Uuid::random();
    b.feather = 80;
    b.amount = 10;
    b.invert = true;
    b.enabled = false;
    renderer.localCube(a);
    renderer.localCube(b);
    EXPECT_EQ(renderer.cacheStats().localBuilds, 1u);
    MaskLayer moved = a;
    moved.cx = 0.2;
    renderer.localCube(moved);
    EXPECT_EQ(renderer.cacheStats().localBuilds, 2u);

    renderer.teethCube(49.5);
    renderer.teethCube(50.4);
    EXPECT_EQ(renderer.cacheStats().teethEntries, 1u);
    renderer.teethCube(50.5);
    EXPECT_EQ(renderer.cacheStats().teethEntries, 2u);

    EXPECT_FALSE(renderer.lutCube("/no/such/file.cube"));
    EXPECT_FALSE(renderer.lutCube("/no/such/file.cube"));
    EXPECT_EQ(renderer.cacheStats().lutEntries, 0u);
    EXPECT_TRUE(renderer.lutCube(test::fixture("teal_lows_orange_highs_33.cube").string()));
    EXPECT_EQ(renderer.cacheStats().lutEntries, 1u);
}

// The read-back splits the area filter into two passes to spread it over
// the cores; the bytes must stay those of the single filter.
TEST(RendererOutputs, PixelsMatchTheSingleAreaFilter) {
    Renderer renderer;
    // Fractional factors (the pass across in four channels at once), a
    // whole-number one (the library's own path), slivers at the cell edges.
    for (auto [w, h, side] : {std::tuple{2400, 1600, 256}, {1601, 2399, 256}, {997, 13, 320}, {512, 512, 100},
                              {2304, 100, 256}, {257, 3, 256}, {7, 5, 3}, {4001, 9, 1}, {1000, 998, 333}}) {
        const Image image = randomNoise({0, 0, w, h}, uint64_t(w * h));
        const Bitmap8 fast = renderer.pixels(image, side);
        const double s = double(side) / std::max(w, h);
        const cv::Size size(std::max(1, int(std::ceil(w * s - 1e-9))), std::max(1, int(std::ceil(h * s - 1e-9))));
        cv::Mat single;
        cv::resize(image.mat(), single, size, 0, 0, cv::INTER_AREA);
        const cv::Mat expected = toMat8(Image::fromMat(single), 4, Encoding::srgb);
        ASSERT_EQ(fast.width, size.width);
        ASSERT_EQ(fast.height, size.height);
        const cv::Mat got(fast.height, fast.width, CV_8UC4, const_cast<uint8_t*>(fast.data.data()));
        EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0) << w << "x" << h << " at " << side;
    }
}

// A preview's bitmap and read-back made from the last pass's rows: the same
// image, and the same bytes as bitmap() and pixels() of it, whatever the last
// pass holds (its own steps, none, after a crop) and whether the read-back
// scales down or not; not made where the finished image is changed after that
// pass (a shown mask). The bands of the read-back span the workers' rows.
TEST(RendererOutputs, PreviewOutputsFromTheLastPassMatchTheFinishedImage) {
    auto source = cardPhoto(150, 101);
    MaskLayer layer(MaskKind::radial);
    layer.exposure = 0.6;
    EditRecipe heavy;
    heavy.exposure = 0.4;
    heavy.contrast = 20;
    heavy.clarity = 30;
    heavy.texture = 25;
    heavy.vignette = -20;
    heavy.grain = 20;
    heavy.masks.push_back(layer);
    EditRecipe cropped = heavy;
    cropped.crop = CropSpec(0.1, 0.1, 0.5, 0.6, 3, CropAspect::free);
    struct Case {
        const char* name;
        EditRecipe recipe;
        BitmapColorSpace space;
        std::optional<Uuid> shown;
        bool filled;
        int readBackSide;
    };
    const Case cases[] = {
        {"heavy", heavy, BitmapColorSpace::displayP3, std::nullopt, true, 64},
        {"neutral", EditRecipe(), BitmapColorSpace::sRGB, std::nullopt, true, 37},
        {"cropped", cropped, BitmapColorSpace::displayP3, std::nullopt, true, 50},
        {"read back as it is", heavy, BitmapColorSpace::displayP3, std::nullopt, true, 256},
        {"no read-back", heavy, BitmapColorSpace::displayP3, std::nullopt, true, 0},
        {"shown mask", heavy, BitmapColorSpace::displayP3, layer.id, false, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renderer renderer;
        const Image expected = renderer.process(c.recipe, source, nullptr, 17, c.shown);
        PreviewOutputs outputs;
        outputs.space = c.space;
        outputs.readBackSide = c.readBackSide;
        const Image image = renderer.process(c.recipe, source, nullptr, 17, c.shown, &outputs);
        ASSERT_EQ(image.extent(), expected.extent());
        EXPECT_EQ(maxDifference(image, expected), 0);
        ASSERT_EQ(outputs.filled, c.filled);
        if (!c.filled) continue;
        const std::optional<Bitmap8> bitmap = renderer.bitmap(image, c.space);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(outputs.bitmap.width, bitmap->width);
        EXPECT_EQ(outputs.bitmap.height, bitmap->height);
        EXPECT_TRUE(outputs.bitmap.data == bitmap->data);
        if (c.readBackSide == 0) {
            EXPECT_TRUE(outputs.readBack.data.empty());
            continue;
        }
        const Bitmap8 readBack = Renderer::pixels(image, c.readBackSide);
        EXPECT_EQ(outputs.readBack.width, readBack.width);
        EXPECT_EQ(outputs.readBack.height, readBack.height);
        EXPECT_TRUE(outputs.readBack.data == readBack.data);
    }
}

// The copy fitted to the screen's frame, made from the last pass's rows: the
// result area-filtered to the frame's fitted size, sRGB, premultiplied, in
// ARGB word order; within one 8-bit step of the library's filter of the
// finished image. A frame no smaller than the result, none, or a result the
// last pass does not make (a shown mask) gives no copy.
TEST(RendererOutputs, ScreenCopyIsTheResultFittedToTheFrame) {
    cv::Mat card(100, 160, CV_32FC4);
    for (int r = 0; r < card.rows; ++r)
        for (int c = 0; c < card.cols; ++c)
            card.at<cv::Vec4f>(r, c) = {0.05f + 0.8f * c / card.cols, 0.05f + 0.8f * r / card.rows,
                                        0.3f + 0.2f * float((c * 7 + r * 3) % 11) / 11.f,
                                        r < 30 && c < 50 ? 0.25f + 0.5f * float(c % 3) / 2.f : 1.0f};
    cv::Mat encoded;
    card.convertTo(encoded, CV_16UC4, 65535.0);
    cv::cvtColor(encoded, encoded, cv::COLOR_RGBA2BGRA);
    const auto path = test::freshFolder("screen") / "card.png";
    cv::imwrite(path.string(), encoded);
    auto source = std::make_shared<SourceImage>(path);
    MaskLayer layer(MaskKind::radial);
    layer.exposure = 0.6;
    EditRecipe recipe;
    recipe.exposure = 0.3;
    recipe.clarity = 30;
    recipe.masks.push_back(layer);
    struct Case {
        const char* name;
        int frameWidth, frameHeight;
        std::optional<Uuid> shown;
        int width, height; // 0 × 0: no copy
    };
    const Case cases[] = {
        {"halved", 80, 50, std::nullopt, 80, 50},
        {"fractional, width bound", 100, 90, std::nullopt, 100, 63},
        {"fractional, height bound", 400, 37, std::nullopt, 59, 37},
        {"one pixel high", 1000, 1, std::nullopt, 2, 1},
        {"same size", 160, 100, std::nullopt, 0, 0},
        {"larger", 400, 400, std::nullopt, 0, 0},
        {"no frame", 0, 0, std::nullopt, 0, 0},
        {"shown mask", 80, 50, layer.id, 0, 0},
    };
    Renderer renderer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewOutputs outputs;
        outputs.screenWidth = c.frameWidth;
        outputs.screenHeight = c.frameHeight;
        outputs.readBackSide = 64;
        const Image image = renderer.process(recipe, source, nullptr, 17, c.shown, &outputs);
        ASSERT_EQ(image.width(), 160);
        ASSERT_EQ(image.height(), 100);
        EXPECT_EQ(outputs.screen.width, c.width);
        EXPECT_EQ(outputs.screen.height, c.height);
        if (c.width == 0) {
            EXPECT_TRUE(outputs.screen.data.empty());
            continue;
        }
        ASSERT_EQ(outputs.screen.data.size(), size_t(c.width) * size_t(c.height) * 4);
        cv::Mat small;
        cv::resize(image.mat(), small, cv::Size(c.width, c.height), 0, 0, cv::INTER_AREA);
        const std::optional<Bitmap8> expected = renderer.bitmap(Image::fromMat(small), BitmapColorSpace::sRGB);
        ASSERT_TRUE(expected);
        int worst = 0, translucent = 0;
        for (size_t i = 0; i < expected->data.size(); i += 4) {
            const int a = expected->data[i + 3];
            translucent += a < 255;
            const auto premultiplied = [a](int v) { return int(std::lround(v * a / 255.0)); };
            const int want[4] = {premultiplied(expected->data[i + 2]), premultiplied(expected->data[i + 1]),
                                 premultiplied(expected->data[i]), a};
            for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int(outputs.screen.data[i + size_t(k)]) - want[k]));
        }
        EXPECT_LE(worst, 1);
        EXPECT_GT(translucent, 0);
        // The other outputs are those of a render without the copy.
        PreviewOutputs plain;
        plain.readBackSide = 64;
        renderer.process(recipe, source, nullptr, 17, c.shown, &plain);
        EXPECT_TRUE(outputs.bitmap.data == plain.bitmap.data);
        EXPECT_TRUE(outputs.readBack.data == plain.readBack.data);
    }
}

// A drag's previews through one recycler: each frame's bitmap and read-back
// are the bytes of a render with fresh outputs, the bitmap the screen shows
// keeps its bytes while the next frames are made, and a bitmap let go of
// serves a later frame (its stale bytes overwritten throughout).
TEST(RendererOutputs, RecycledPreviewBitmapsKeepTheBytesAndSpareTheShownOne) {
    auto source = cardPhoto(150, 101);
    EditRecipe recipe;
    recipe.clarity = 30;
    recipe.texture = 25;
    recipe.grain = 20;
    recipe.vignette = -20;
    Renderer renderer;
    auto recycler = std::make_shared<BitmapRecycler>();
    std::shared_ptr<const Bitmap8> shown;
    std::vector<uint8_t> shownBytes;
    std::vector<const uint8_t*> blocks;
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        recipe.exposure = 0.3 * frame - 0.6;
        PreviewOutputs fresh;
        fresh.readBackSide = 64;
        renderer.process(recipe, source, nullptr, 17, std::nullopt, &fresh);
        PreviewOutputs outputs;
        outputs.recycler = recycler;
        outputs.readBackSide = 64;
        renderer.process(recipe, source, nullptr, 17, std::nullopt, &outputs);
        ASSERT_TRUE(outputs.filled);
        EXPECT_TRUE(outputs.bitmap.data == fresh.bitmap.data);
        EXPECT_TRUE(outputs.readBack.data == fresh.readBack.data);
        if (shown) {
            EXPECT_TRUE(shown->data == shownBytes) << "the shown preview was written to";
        }
        blocks.push_back(outputs.bitmap.data.data());
        // The frame before last was let go of when the last one was shown.
        if (frame >= 2) {
            EXPECT_EQ(blocks[size_t(frame)], blocks[size_t(frame - 2)]);
        }
        shown = recycler->share(std::move(outputs.bitmap));
        shownBytes = shown->data;
    }
    EXPECT_LE(recycler->keptBlocks(), BitmapRecycler::keptLimit);
    // A bitmap that outlives its recycler is simply freed.
    recycler.reset();
    shown.reset();
}

TEST(RendererOutputs, PixelsScaleDownOnlyAndHistogramNormalises) {
    Renderer renderer;
    Image big = Image::filled(4000, 3000, cv::Scalar(1, 1, 1, 1));
    Bitmap8 small = renderer.pixels(big, 1000);
    EXPECT_EQ(small.width, 1000);
    EXPECT_EQ(small.height, 750);
    EXPECT_EQ(small.data.size(), 3000000u);
    Bitmap8 same = renderer.pixels(big, 5000);
    EXPECT_EQ(same.width, 4000);
    auto bins = renderer.histogram(Image::filled(40, 30, cv::Scalar(1, 1, 1, 1)));
    for (const auto& channel : bins) {
        EXPECT_FLOAT_EQ(channel[63], 1.f);
        for (int k = 0; k < 63; ++k) EXPECT_FLOAT_EQ(channel[k], 0.f);
    }
}

TEST(RendererPipeline, ShownMaskWithZeroAmountIsTintedButNotAdjusted) {
    auto source = flatPhoto(32, 32, 0.2f);
    Renderer renderer;
    EditRecipe recipe;
    MaskLayer layer(MaskKind::radial);
    layer.amount = 0;
    layer.exposure = 2;
    recipe.masks.push_back(layer);
    const Image plain = renderer.process(recipe, source, nullptr, 17);
    EXPECT_NEAR(centre(plain)[0], 0.2, 0.003);
    const Image shown = renderer.process(recipe, source, nullptr, 17, layer.id);
    // A fully masked pixel is 72 % tint, 28 % photo.
    EXPECT_NEAR(centre(shown)[0], 0.72 * 0.85 + 0.28 * 0.2, 0.01);
}

TEST(RendererPipeline, GrainStrengthFollowsSizeAndResolution) {
    GrainParameters fine = grainParameters(100, 0, 0.25);
    EXPECT_DOUBLE_EQ(fine.sizeFactor, 0.25);
    EXPECT_DOUBLE_EQ(fine.scale, 1);
    EXPECT_DOUBLE_EQ(fine.strength, 0.325);
    GrainParameters coarse = grainParameters(100, 100, 1);
    EXPECT_DOUBLE_EQ(coarse.sizeFactor, 3.5);
    EXPECT_DOUBLE_EQ(coarse.scale, 3.5);
    EXPECT_DOUBLE_EQ(coarse.strength, 1.3);
}

// A stage that finds the working image larger than the output frame works
// on the whole image; when those pixels are shared (the decode cache's
// development) it must leave them as they were.
TEST(RendererPipeline, HighlightsShadowsNeverWriteIntoSharedPixels) {
    auto source = flatPhoto(32, 24, 0.3f);
    Renderer renderer;
    EditRecipe recipe;
    recipe.highlights = -60;
    recipe.shadows = 40;
    RenderState s{renderer, recipe, *source, nullptr, 17, std::nullopt};
    const Image shared = source->image(0, 0, 0, 0, 0, false);
    const Image before = shared.clone();
    s.working = shared;
    s.E = {0, 0, 16, 12};
    s.L = 16;
    highlightsShadowsStage(s);
    EXPECT_EQ(cv::norm(shared.mat(), before.mat(), cv::NORM_INF), 0.0);
    EXPECT_EQ(s.working.extent(), s.E);
    EXPECT_GT(cv::norm(s.working.mat(), before.mat()(cv::Rect(0, 0, 16, 12)), cv::NORM_INF), 0.01);
}

TEST(RendererPipeline, SkinGuardBlendsSkinSafeColoursByItsWeight) {
    auto source = flatPhoto(8, 8, 0.3f);
    Renderer renderer;
    EditRecipe recipe;
    recipe.saturation = 50;
    recipe.skinGuard = 60;
    RenderState s{renderer, recipe, *source, nullptr, 17, std::nullopt};
    // A skin-toned pre-cube image, fully covered by the skin mask.
    s.P = Image::filled(8, 8, cv::Scalar(0.6, 0.35, 0.25, 1));
    s.working = applyCube(renderer.recipeCube(recipe, CubeMode::full, 1, 17), s.P);
    const Image coloured = s.working;
    s.S = Image::filled(8, 8, cv::Scalar(1, 1, 1, 1));
    s.guardOn = true;
    s.guardWeight = recipe.skinGuard / 100 * 0.85;
    skinGuardStage(s);
    const Image safe = applyCube(renderer.recipeCube(skinSafeRecipe(recipe), CubeMode::full, 1, 17), s.P);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(s.working.at(3, 3)[c], 0.51 * safe.at(3, 3)[c] + 0.49 * coloured.at(3, 3)[c], 1e-5);
    EXPECT_GT(std::abs(coloured.at(3, 3)[0] - safe.at(3, 3)[0]), 0.01);

    // A reduction alone is already skin-safe: no guard cube is built.
    EditRecipe muted;
    muted.saturation = -30;
    EXPECT_EQ(Renderer::cubeRecipe(skinSafeRecipe(muted)), Renderer::cubeRecipe(muted));
}

TEST(RendererPipeline, RawDevelopmentIsCachedUpTo3200Pixels) {
    Renderer renderer;
    auto raw = std::make_shared<SourceImage>(test::fixture("canon_eos_550d_magiclantern.dng"), 600);
    ASSERT_TRUE(raw->isRAW());
    EditRecipe recipe;
    renderer.process(recipe, raw, nullptr, 17);
    renderer.process(recipe, raw, nullptr, 17);
    EXPECT_EQ(renderer.cacheStats().rawDevelopments, 1u);
    EXPECT_TRUE(renderer.cacheStats().decodeCached);
    recipe.clarity = 40; // not part of the development
    renderer.process(recipe, raw, nullptr, 17);
    EXPECT_EQ(renderer.cacheStats().rawDevelopments, 1u);
    recipe.temperature = 10;
    renderer.process(recipe, raw, nullptr, 17);
    EXPECT_EQ(renderer.cacheStats().rawDevelopments, 2u);
}
