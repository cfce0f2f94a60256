// Speed of the photo analysis at its working size (1536 pixels on the long
// side). The goal: one analysis under 300 ms on 8 cores, models loaded.
#include "KestoCore/analysis/MaskEngine.h"
#include "KestoCore/platform/vision/Vision.h"
#include "KestoCore/render/RetouchRegions.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <jpeglib.h>
#include <png.h>

namespace {

const std::filesystem::path kFixtures = ORVANE_FIXTURES_DIR;

struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// Fixtures decoded straight with libjpeg / libpng into 8-bit RGB.
cv::Mat decode(const std::string& name) {
    const std::string path = (kFixtures / name).string();
    if (name.ends_with(".png")) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
        image.format = PNG_FORMAT_RGB;
        cv::Mat out(int(image.height), int(image.width), CV_8UC3);
        if (!png_image_finish_read(&image, nullptr, out.data, int(out.step), nullptr)) return {};
        return out;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return {};
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); };
    static cv::Mat out;
    out.release();
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file.get());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.create(int(info.output_height), int(info.output_width), CV_8UC3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.ptr<unsigned char>(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// The photo at the analysis size: 1536 pixels on the long side.
cv::Mat at1536(const std::string& name) {
    const cv::Mat rgb = decode(name);
    if (rgb.empty()) return {};
    const double s = 1536.0 / std::max(rgb.cols, rgb.rows);
    cv::Mat out;
    cv::resize(rgb, out, cv::Size(), s, s, s < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    return out;
}

const cv::Mat& landscape() {
    static const cv::Mat picture = at1536("EveningGlow_2560x1600.jpg");
    return picture;
}

const cv::Mat& portrait() {
    static const cv::Mat picture = at1536("astronaut.png");
    return picture;
}

void analyse(benchmark::State& state, const cv::Mat& picture) {
    if (picture.empty()) {
        state.SkipWithError("fixture missing");
        return;
    }
    kesto::vision::preload();
    kesto::MaskEngine::analyze(picture); // warm caches and pools
    for (auto _ : state) benchmark::DoNotOptimize(kesto::MaskEngine::analyze(picture));
}

void BM_AnalyzeLandscape1536(benchmark::State& state) { analyse(state, landscape()); }
void BM_AnalyzePortrait1536(benchmark::State& state) { analyse(state, portrait()); }

void BM_FaceSearch1536(benchmark::State& state) {
    kesto::vision::preload();
    for (auto _ : state) benchmark::DoNotOptimize(kesto::vision::detectFaces(portrait()));
}

void BM_SalientObject1536(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kesto::vision::salientObjectMask(landscape()));
}

void BM_Horizon1536(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kesto::vision::horizonAngle(landscape()));
}

// A portrait has no long level edge: the edge search finds nothing and the
// search for a soft horizon runs in full.
void BM_HorizonWithoutLine1536(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kesto::vision::horizonAngle(portrait()));
}

// The level line found without the sky (line segments and the scene's
// dominant direction), which runs beside the other detectors.
void BM_LevelLine1536(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kesto::vision::levelLine(landscape()));
}

void BM_PersonMask1536(benchmark::State& state) {
    kesto::vision::preload();
    for (auto _ : state) benchmark::DoNotOptimize(kesto::vision::personMask(portrait()));
}

void BM_SkyRegion1536(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kesto::Retouch::skyRegion(landscape()));
}

// The scene scores alone, over the sky finder's region.
void BM_ClassifyScene1536(benchmark::State& state) {
    const cv::Mat& rgb = landscape();
    const auto sky = kesto::Retouch::skyRaster(rgb);
    const cv::Mat region = sky ? sky->region : cv::Mat();
    for (auto _ : state) benchmark::DoNotOptimize(kesto::vision::classifyScene(rgb, region, {}));
}

void BM_ModelLoad(benchmark::State& state) {
    // Once per process: the first iteration pays, the rest measure nothing.
    for (auto _ : state) kesto::vision::preload();
}

} // namespace

BENCHMARK(BM_ModelLoad)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeLandscape1536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalyzePortrait1536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FaceSearch1536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SalientObject1536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Horizon1536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HorizonWithoutLine1536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LevelLine1536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PersonMask1536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkyRegion1536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClassifyScene1536)->Unit(benchmark::kMillisecond)->UseRealTime();
