// The RAW development of an export: the parallel Bayer demosaic alone, and
// the whole one-shot path of a full-size export of a 24-megapixel file (open,
// develop once, the 4096-pixel neutral image for the analysis, the render's
// development handed over).
#include "KestoCore/base/Memory.h"
#include "KestoCore/platform/codecs/BayerDemosaic.h"
#include "KestoCore/render/SourceImage.h"
#include "tests/KestoCore/render/DecodeSynthetic.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int width = 6000, height = 4000;

// A smooth picture with grain and hard edges, as a linear RGB scene.
cv::Mat scene() {
    cv::Mat rgb(height, width, CV_32FC3);
    cv::Mat grain(height, width, CV_32FC3);
    cv::randu(grain, 0.0f, 0.03f);
    for (int r = 0; r < height; ++r) {
        auto* p = rgb.ptr<cv::Vec3f>(r);
        for (int x = 0; x < width; ++x) {
            const float edge = ((x / 97 + r / 89) & 1) ? 0.25f : 0.0f;
            p[x] = cv::Vec3f(0.1f + 0.5f * x / width + edge, 0.15f + 0.4f * r / height, 0.3f + edge);
        }
    }
    return rgb + grain;
}

struct RawFile {
    fs::path folder, dng;
    RawFile() {
        folder = fs::temp_directory_path() / ("orvane-raw-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        kesto::test::SyntheticDng raw;
        raw.scene = scene();
        raw.asShotNeutral = {0.55f, 1.0f, 0.7f};
        dng = folder / "24mp.dng";
        kesto::test::writeDng(dng, raw);
    }
    ~RawFile() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

const RawFile& rawFile() {
    static const RawFile f;
    return f;
}

void BM_BayerDemosaic24MP(benchmark::State& state) {
    const cv::Mat rgb = scene();
    const kesto::codecs::BayerPattern rggb;
    std::vector<uint16_t> mosaic(size_t(width) * height * 4, 0);
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x) {
            const int k = rggb.colour[r & 1][x & 1];
            mosaic[(size_t(r) * width + x) * 4 + k] = uint16_t(std::min(1.0f, rgb.at<cv::Vec3f>(r, x)[k]) * 65535);
        }
    std::vector<uint16_t> work(mosaic.size());
    for (auto _ : state) {
        state.PauseTiming();
        work = mosaic;
        state.ResumeTiming();
        kesto::codecs::demosaicBayer(reinterpret_cast<uint16_t(*)[4]>(work.data()), width, height, rggb);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_BayerDemosaic24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawExportDevelopment24MP(benchmark::State& state) {
    const fs::path path = rawFile().dng;
    kesto::configureProcessMemory(); // as the app and the harness run
    for (auto _ : state) {
        kesto::SourceImage source(path);
        source.developOnce();
        benchmark::DoNotOptimize(source.neutralImage(4096).width());
        benchmark::DoNotOptimize(source.image(8, -4, 0.35, 0, 0, true).width());
    }
}
BENCHMARK(BM_RawExportDevelopment24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
