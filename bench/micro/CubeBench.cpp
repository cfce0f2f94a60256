#include "KestoCore/image/CubeFile.h"
#include "KestoCore/render/GlobalTransform.h"
#include "KestoCore/render/LUTBuilder.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace kesto;

// Every step of the transform switched on, the worst case of a preview drag.
EditRecipe busyRecipe() {
    EditRecipe r;
    r.contrast = 25;
    r.highlights = -40;
    r.shadows = 35;
    r.whites = 10;
    r.blacks = -8;
    r.curve.master = {CurvePoint(0, 0.02), CurvePoint(0.3, 0.26), CurvePoint(0.7, 0.76), CurvePoint(1, 0.98)};
    r.curve.blue = {CurvePoint(0, 0.05), CurvePoint(1, 0.95)};
    r.hsl[int(ColorBand::orange)] = HSLBand(-10, 15, 5);
    r.hsl[int(ColorBand::blue)] = HSLBand(8, 20, -10);
    r.gradeShadows = GradeWheel(200, 30, -5);
    r.gradeMidtones = GradeWheel(40, 10, 0);
    r.gradeHighlights = GradeWheel(45, 25, 5);
    r.gradeBalance = 10;
    r.vibrance = 20;
    r.saturation = 10;
    r.richness = 15;
    return r;
}

void globalCube(benchmark::State& state, const EditRecipe& recipe) {
    const int size = int(state.range(0));
    for (auto _ : state) {
        ColorCube cube = LUTBuilder::global(recipe, CubeMode::full, 1, size, false);
        benchmark::DoNotOptimize(cube.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(size) * size * size);
}

void BM_GlobalCubeNeutral(benchmark::State& state) { globalCube(state, EditRecipe()); }
void BM_GlobalCubeBusy(benchmark::State& state) { globalCube(state, busyRecipe()); }

void BM_LocalCube(benchmark::State& state) {
    MaskLayer layer(MaskKind::radial);
    layer.exposure = 0.5;
    layer.contrast = 20;
    layer.temperature = 15;
    layer.saturation = 10;
    layer.richness = 20;
    for (auto _ : state) benchmark::DoNotOptimize(LUTBuilder::local(layer, 25).data);
}

// The 33-point LUT of the test fixtures (36k lines), read and parsed.
void BM_ParseCubeFile(benchmark::State& state) {
    const auto path = std::filesystem::path(ORVANE_FIXTURES_DIR) / "teal_lows_orange_highs_33.cube";
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("fixture missing");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(LUTBuilder::parseCubeFile(path).data);
}

} // namespace

BENCHMARK(BM_GlobalCubeNeutral)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlobalCubeBusy)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocalCube)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseCubeFile)->Unit(benchmark::kMillisecond);
