#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/image/Transfer.h"
#include "KestoCore/recipe/HouseLooks.h"
#include "KestoCore/render/LUTBuilder.h"
#include "KestoCore/render/Renderer.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace kesto;

namespace {

// A photo-like test card: smooth ramps plus seeded noise, 2400 x 1600.
const Image& card2400() {
    static const Image image = [] {
        Image noise = randomNoise({0, 0, 2400, 1600}, 7);
        mapPixelsAt(noise, [](cv::Vec4f& p, int x, int y) {
            p = {0.6f * x / 2400 + 0.1f * p[0], 0.5f * y / 1600 + 0.1f * p[1], 0.3f + 0.1f * p[2], 1.0f};
        });
        return noise;
    }();
    return image;
}

std::vector<float> warmCube(int n) {
    std::vector<float> cube(size_t(n) * n * n * 4);
    size_t i = 0;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const float k = 1.0f / (n - 1);
                cube[i++] = std::min(1.0f, r * k * 1.05f);
                cube[i++] = g * k;
                cube[i++] = b * k * 0.9f;
                cube[i++] = 1;
            }
    return cube;
}

} // namespace

static void BM_GaussianBlur2400(benchmark::State& state) {
    const Image& image = card2400();
    const double sigma = double(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(gaussianBlur(image, sigma).mat().data);
}
BENCHMARK(BM_GaussianBlur2400)->Arg(2)->Arg(20)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_GaussianBlurInPlace2400(benchmark::State& state) {
    Image image = card2400().clone();
    const double sigma = double(state.range(0));
    for (auto _ : state) gaussianBlurInPlace(image, sigma);
}
BENCHMARK(BM_GaussianBlurInPlace2400)->Arg(2)->Arg(20)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_LanczosDownscale24MP(benchmark::State& state) {
    static const Image big = lanczosResize(card2400(), 6000, 4000);
    for (auto _ : state) benchmark::DoNotOptimize(lanczosResize(big, 2048, 1365).mat().data);
}
BENCHMARK(BM_LanczosDownscale24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ColorCube2400(benchmark::State& state) {
    const std::vector<float> cube = warmCube(int(state.range(0)));
    Image image = card2400().clone();
    for (auto _ : state) colorCubeInPlace(image, cube.data(), int(state.range(0)));
}
BENCHMARK(BM_ColorCube2400)->Arg(33)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// One thread looking up a look's cube over the card's rows: 0 the exact
// lookup (exports), 1 the draft (previews), 2 the draft without its
// trilinear cells (what they cost).
static void BM_CubeRowsOneThread2400(benchmark::State& state) {
    const ColorCube cube = LUTBuilder::global(HouseLooks::all().front().recipe, CubeMode::full, 1, 33, true);
    const ColorCubeLookup lookup(cube.floats(), cube.size,
                                 state.range(0) ? CubeLookupMode::draft : CubeLookupMode::exact,
                                 cube.bentCells && state.range(0) < 2 ? cube.bentCells->data() : nullptr);
    const Image& image = card2400();
    std::vector<cv::Vec4f> out(size_t(image.width()));
    for (auto _ : state)
        for (int r = 0; r < image.height(); ++r) {
            lookup.row(reinterpret_cast<const cv::Vec4f*>(image.row(r)), out.data(), image.width());
            benchmark::DoNotOptimize(out.data());
        }
}
BENCHMARK(BM_CubeRowsOneThread2400)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_MaskedVariableBlur2400(benchmark::State& state) {
    const Image mask = linearGradient({0, 0, 2400, 1600}, {0, 0}, {2400, 0}, {0, 0, 0, 1}, {1, 1, 1, 1});
    for (auto _ : state) benchmark::DoNotOptimize(maskedVariableBlur(card2400(), mask, 48.0).mat().data);
}
BENCHMARK(BM_MaskedVariableBlur2400)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_HighlightShadow2400(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(highlightShadowAdjust(card2400(), 0.5, 0.4, 19.2).mat().data);
}
BENCHMARK(BM_HighlightShadow2400)->Unit(benchmark::kMillisecond)->UseRealTime();

// The noise reduction's smoother as a 2400-px preview of a 24 MP RAW photo
// at 60 runs it (strength 20, pixel scale 0.4), and at the pixel scale of a
// full-size export (1); the second argument 1 leaves out the negligible taps,
// as the pipeline does.
static void BM_NoiseReduction2400(benchmark::State& state) {
    EdgeAwareSmoothing filter = Renderer::denoiseFilter(20, double(state.range(0)) / 10);
    if (state.range(1)) filter.negligible = 1e-4;
    for (auto _ : state) benchmark::DoNotOptimize(edgeAwareSmooth(card2400(), filter).mat().data);
}
BENCHMARK(BM_NoiseReduction2400)
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void BM_SrgbEncode8Bit2400(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(toMat8(card2400(), 4).data);
}
BENCHMARK(BM_SrgbEncode8Bit2400)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the preview job does after the render: the Display P3 bitmap the
// canvas shows, and the 256-px read-back the scopes are computed from.
static void BM_PreviewBitmap2400(benchmark::State& state) {
    Renderer renderer;
    for (auto _ : state) benchmark::DoNotOptimize(renderer.bitmap(card2400(), BitmapColorSpace::displayP3));
}
BENCHMARK(BM_PreviewBitmap2400)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ScopeReadBack2400(benchmark::State& state) {
    Renderer renderer;
    for (auto _ : state) benchmark::DoNotOptimize(renderer.pixels(card2400(), 256).data.data());
}
BENCHMARK(BM_ScopeReadBack2400)->Unit(benchmark::kMillisecond)->UseRealTime();

// An analysis mask (1536 x 1024, as the analysis keeps it) fitted onto a
// 2400 x 1600 frame: Arg 0 from its grey image, Arg 1 from the 8-bit plane
// the analysis keeps.
static void BM_MaskFit2400(benchmark::State& state) {
    static const MaskPlane plane = [] {
        cv::Mat values(1024, 1536, CV_8UC1);
        cv::randu(values, 0, 256);
        return MaskPlane(values);
    }();
    static const Image grey = plane.image();
    const Rect frame{0, 0, 2400, 1600};
    for (auto _ : state) {
        if (state.range(0) == 0) benchmark::DoNotOptimize(MaskEngine::fit(grey, frame).mat().data);
        else benchmark::DoNotOptimize(MaskEngine::fit(plane, frame).mat().data);
    }
}
BENCHMARK(BM_MaskFit2400)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
