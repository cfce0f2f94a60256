// make-panorama: makes a stitched-panorama-sized JPEG for the large-photo
// benchmarks from a small real photo: scaled up with a cubic filter to
// exactly WIDTH x HEIGHT (cropped to that shape), then given a film-like
// grain so the encoder and the decoders see the entropy of a real file.
// Rows are made as the encoder asks for them, so even a 500-megapixel
// picture never exists whole in memory here.
//
//   make-panorama IN OUT.jpg WIDTH HEIGHT
#include "KestoCore/platform/codecs/ImageWriter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// A fixed noise value of -8 ... 8 for a pixel, the same on every run.
int grainAt(uint64_t x, uint64_t y) {
    uint64_t h = x * 0x9E3779B97F4A7C15ull ^ (y + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return int(h % 17) - 8;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make-panorama IN OUT.jpg WIDTH HEIGHT\n");
        return 2;
    }
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    if (width < 16 || height < 16 || width > 65500 || height > 65500) {
        std::fprintf(stderr, "make-panorama: sides must be 16 to 65500\n");
        return 2;
    }
    cv::Mat in = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (in.empty()) {
        std::fprintf(stderr, "make-panorama: cannot read %s\n", argv[1]);
        return 1;
    }
    cv::cvtColor(in, in, cv::COLOR_BGR2RGB);
    // The input's window of the output's shape, scaled by s.
    const double s = std::max(double(width) / in.cols, double(height) / in.rows);
    const double x0 = (in.cols - width / s) / 2, y0 = (in.rows - height / s) / 2;
    constexpr int chunk = 16;
    cv::Mat mapX(1, width, CV_32F);
    for (int c = 0; c < width; ++c) mapX.at<float>(0, c) = float(x0 + (c + 0.5) / s - 0.5);
    const auto bytes = kesto::codecs::encodeJpegRows(
        width, height,
        [&](int first, cv::Mat& into) {
            cv::Mat xs(chunk, width, CV_32F), ys(chunk, width, CV_32F), rows;
            for (int r0 = 0; r0 < into.rows; r0 += chunk) {
                const int n = std::min(chunk, into.rows - r0);
                for (int r = 0; r < n; ++r) {
                    mapX.copyTo(xs.row(r));
                    ys.row(r).setTo(float(y0 + (first + r0 + r + 0.5) / s - 0.5));
                }
                // The library's remap takes fewer than 32,767 columns at a time.
                rows.create(n, width, CV_8UC3);
                for (int c0 = 0; c0 < width; c0 += 16384) {
                    const cv::Range cols(c0, std::min(width, c0 + 16384));
                    cv::Mat part = rows.colRange(cols);
                    cv::remap(in, part, xs.rowRange(0, n).colRange(cols), ys.rowRange(0, n).colRange(cols),
                              cv::INTER_CUBIC, cv::BORDER_REFLECT);
                }
                for (int r = 0; r < n; ++r) {
                    const auto* from = rows.ptr<cv::Vec3b>(r);
                    auto* to = into.ptr<cv::Vec3b>(r0 + r);
                    const int y = first + r0 + r;
                    for (int c = 0; c < width; ++c) {
                        const int g = grainAt(uint64_t(c), uint64_t(y));
                        for (int k = 0; k < 3; ++k) to[c][k] = cv::saturate_cast<uint8_t>(from[c][k] + g);
                    }
                }
            }
        },
        kesto::codecs::EncodeOptions{});
    if (!bytes) {
        std::fprintf(stderr, "make-panorama: cannot encode %d x %d\n", width, height);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(bytes->data(), std::streamsize(bytes->size()));
    if (!out) {
        std::fprintf(stderr, "make-panorama: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
