// make-jpeg: makes a large JPEG for the thumbnail and analysis benchmarks
// from a small real photo: upscaled with a cubic filter, then given back fine
// detail (sharpening and a film-like grain) so the encoder and every decoder
// see the entropy of a real 24 MP file rather than a smooth blow-up.
//
//   make-jpeg IN OUT.jpg [LONG_EDGE]           (default 6000: 6000 × 3750 from 16:10)
//   make-jpeg IN FOLDER LONG_EDGE COUNT        COUNT distinct photos for the import
//                                              benchmark, FOLDER/photo-00000.jpg ...
//
// The photos of a folder are each a differently placed window on one grown
// picture, at a slightly different exposure, so no two files share their
// bytes (nor their pixels) while every one costs a decoder what a camera
// file of that size does. Files already there are kept.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// The photo grown to `size`, sharpened and grained, in float.
cv::Mat grown(const cv::Mat& in, cv::Size size) {
    cv::Mat big;
    cv::resize(in, big, size, 0, 0, cv::INTER_CUBIC);
    big.convertTo(big, CV_32FC3);
    cv::Mat soft;
    cv::GaussianBlur(big, soft, cv::Size(0, 0), 2.0);
    cv::addWeighted(big, 1.8, soft, -0.8, 0, big); // unsharp mask
    cv::Mat grain(big.size(), CV_32FC1);
    cv::RNG rng(12);
    rng.fill(grain, cv::RNG::NORMAL, 0, 5);
    cv::Mat grain3;
    cv::merge(std::vector<cv::Mat>{grain, grain, grain}, grain3);
    big += grain3;
    return big;
}

cv::Size scaledTo(const cv::Mat& in, int longEdge) {
    const double s = double(longEdge) / std::max(in.cols, in.rows);
    return {int(in.cols * s + 0.5), int(in.rows * s + 0.5)};
}

int makeFolder(const cv::Mat& in, const std::filesystem::path& folder, int longEdge, int count) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const cv::Size size = scaledTo(in, longEdge);
    // A margin of 3 % on every side to move the window in.
    const int marginX = std::max(1, size.width * 3 / 100), marginY = std::max(1, size.height * 3 / 100);
    const cv::Mat big = grown(in, {size.width + 2 * marginX, size.height + 2 * marginY});
    std::atomic<int> next{0}, failed{0};
    auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            char name[32];
            std::snprintf(name, sizeof name, "photo-%05d.jpg", i);
            const std::filesystem::path file = folder / name;
            if (std::filesystem::exists(file, ec)) continue;
            // Offsets by two coprime strides, so that windows repeat only
            // after many thousand files; the exposure cycles on its own.
            const int x = int((int64_t(i) * 37) % (2 * marginX + 1));
            const int y = int((int64_t(i) * 53) % (2 * marginY + 1));
            const double gain = 0.9 + 0.2 * double((i * 7) % 41) / 40.0;
            cv::Mat out;
            big(cv::Rect(x, y, size.width, size.height)).convertTo(out, CV_8UC3, gain);
            // Written under a hidden name first: an import skips it, so an
            // interrupted run leaves nothing half-written in the library.
            const std::filesystem::path partial = folder / (std::string(".") + name);
            if (!cv::imwrite(partial.string(), out, {cv::IMWRITE_JPEG_QUALITY, 92})) {
                ++failed;
                continue;
            }
            std::filesystem::rename(partial, file, ec);
            if (ec) ++failed;
        }
    };
    std::vector<std::thread> threads;
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < n; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    if (failed) {
        std::fprintf(stderr, "make-jpeg: %d files could not be written in %s\n", failed.load(), folder.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: make-jpeg IN OUT.jpg [LONG_EDGE]\n       make-jpeg IN FOLDER LONG_EDGE COUNT\n");
        return 2;
    }
    const int longEdge = argc >= 4 ? std::atoi(argv[3]) : 6000;
    if (longEdge < 16 || longEdge > 20000) {
        std::fprintf(stderr, "make-jpeg: long edge must be 16 to 20000\n");
        return 2;
    }
    const int count = argc == 5 ? std::atoi(argv[4]) : 0;
    if (argc == 5 && (count < 1 || count > 100000)) {
        std::fprintf(stderr, "make-jpeg: count must be 1 to 100000\n");
        return 2;
    }
    cv::Mat in = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (in.empty()) {
        std::fprintf(stderr, "make-jpeg: cannot read %s\n", argv[1]);
        return 1;
    }
    if (count > 0) return makeFolder(in, argv[2], longEdge, count);

    cv::Mat out;
    grown(in, scaledTo(in, longEdge)).convertTo(out, CV_8UC3);
    if (!cv::imwrite(argv[2], out, {cv::IMWRITE_JPEG_QUALITY, 92})) {
        std::fprintf(stderr, "make-jpeg: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
