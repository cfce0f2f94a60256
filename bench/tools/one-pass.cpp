// orvane-one-pass: the yardstick of bench/run-benchmarks. One fused pass over
// a preview-sized float RGBA image: every pixel read, scaled and offset, and
// written to a second image, on the engine's own parallel loop. It is about
// the least any stage of a render can cost, so a workload's time divided by
// it ("passes") says how many times the work crosses the image, and stays
// comparable on a machine whose speed swings from minute to minute when both
// are measured in the same run.
//
//   orvane-one-pass [--passes N] [--warm-up N] [--width W] [--height H]
//
// Prints one JSON object: the median, 5th and 95th percentile and the
// fastest of the timed passes, the bytes they move a second and the engine's
// thread count (run it under taskset for fewer cores).
#include "KestoCore/base/Parallel.h"
#include "KestoCore/image/Image.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kesto;

namespace {

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// One read of `from` and one write of `to`, row bands on all threads. The
// arithmetic is there so the compiler cannot make it a copy, and is far
// cheaper than the memory traffic.
void pass(const Image& from, Image& to, float gain, float offset) {
    const int floats = from.width() * 4;
    parallelForRange(0, from.height(), [&](int first, int last) {
        for (int r = first; r < last; ++r) {
            const float* in = from.row(r);
            float* out = to.row(r);
            for (int i = 0; i < floats; ++i) out[i] = in[i] * gain + offset;
        }
    });
}

int numberOption(int argc, char** argv, const char* name, int fallback, int least) {
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], name)) {
            const int v = std::atoi(argv[i + 1]);
            if (v < least) {
                std::fprintf(stderr, "orvane-one-pass: %s needs a number of at least %d\n", name, least);
                std::exit(2);
            }
            return v;
        }
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i += 2)
        if (i + 1 >= argc || (std::strcmp(argv[i], "--passes") && std::strcmp(argv[i], "--warm-up") &&
                              std::strcmp(argv[i], "--width") && std::strcmp(argv[i], "--height"))) {
            std::fprintf(stderr, "usage: orvane-one-pass [--passes N] [--warm-up N] [--width W] [--height H]\n");
            return 2;
        }
    const int passes = numberOption(argc, argv, "--passes", 400, 1);
    const int warmUp = numberOption(argc, argv, "--warm-up", 20, 0);
    const int width = numberOption(argc, argv, "--width", 2400, 1);
    const int height = numberOption(argc, argv, "--height", 1600, 1);

    // Both images are written before timing, so no pass pays for first-touch
    // page faults.
    Image a = Image::filled(width, height, cv::Scalar(0.25, 0.5, 0.75, 1));
    Image b = Image::filled(width, height, cv::Scalar(0, 0, 0, 0));
    std::vector<double> ms;
    ms.reserve(size_t(passes));
    for (int i = -warmUp; i < passes; ++i) {
        // Back and forth between the two, so each pass reads what the one
        // before wrote, as a stage reads its predecessor's output.
        const bool even = (i & 1) == 0;
        const auto start = std::chrono::steady_clock::now();
        pass(even ? a : b, even ? b : a, even ? 1.001f : 0.999f, even ? 0.0001f : -0.0001f);
        const double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (i >= 0) ms.push_back(t);
    }
    const double median = percentile(ms, 0.5);
    const double bytes = 2.0 * double(width) * double(height) * 4 * sizeof(float);
    std::printf("{\"width\":%d,\"height\":%d,\"threads\":%d,\"timed_passes\":%d,\"median_ms\":%.4f,\"p5_ms\":%.4f,"
                "\"p95_ms\":%.4f,\"min_ms\":%.4f,\"gb_per_s\":%.1f}\n",
                width, height, hardwareThreads(), passes, median, percentile(ms, 0.05), percentile(ms, 0.95),
                *std::min_element(ms.begin(), ms.end()), bytes / (median / 1000) / 1e9);
    return 0;
}
