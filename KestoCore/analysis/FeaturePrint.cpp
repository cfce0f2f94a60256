#include "KestoCore/analysis/FeaturePrint.h"

#include "KestoCore/image/ColorMath.h"
#include "KestoCore/render/Renderer.h"

#include "KestoCore/image/Transfer.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <numbers>

namespace kesto::FeaturePrint {

namespace {

constexpr int grid = 4;
constexpr int lightBins = 8;
constexpr int hueBins = 8;
constexpr int edgeBins = 8;
constexpr size_t layoutSize = grid * grid * 3, lightSize = lightBins, colourSize = hueBins + 1,
                 edgeSize = 4 * edgeBins;
static_assert(layoutSize + lightSize + colourSize + edgeSize == length);

// Prints are compared at this size: large enough for the grid and the edge
// statistics, small enough that printing is cheap next to the render.
constexpr int workingLongSide = 160;
// Below this chroma a pixel counts as grey for the colour histogram.
constexpr double greyChroma = 0.03;
// a and b span about a fifth of L's range; scaled so the layout weighs hue
// casts about as much as brightness.
constexpr double chromaScale = 3;


// Scales block [begin, end) to the given length; an all-zero block stays zero.
void normaliseBlock(std::vector<double>& v, size_t begin, size_t end, double weight) {
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += v[i] * v[i];
    if (!(sum > 0)) return;
    const double k = weight / std::sqrt(sum);
    for (size_t i = begin; i < end; ++i) v[i] *= k;
}

} // namespace

std::optional<std::vector<float>> compute(const Bitmap8& bitmap) {
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.data.size() / 4 / size_t(bitmap.width) < size_t(bitmap.height))
        return std::nullopt;
    const cv::Mat full(bitmap.height, bitmap.width, CV_8UC4, const_cast<uint8_t*>(bitmap.data.data()));
    cv::Mat small;
    const double scale = double(workingLongSide) / std::max(bitmap.width, bitmap.height);
    if (scale < 1)
        cv::resize(full, small,
                   cv::Size(std::max(1, int(std::lround(bitmap.width * scale))),
                            std::max(1, int(std::lround(bitmap.height * scale)))),
                   0, 0, cv::INTER_AREA);
    else
        small = full;
    const int w = small.cols, h = small.rows;

    std::vector<double> v(length, 0.0);
    double* layout = v.data();
    double* light = layout + layoutSize;
    double* colour = light + lightSize;
    double* edges = colour + colourSize;

    cv::Mat lightness(h, w, CV_32F);
    std::array<double, grid * grid> cellCount{};
    const float* lin = srgb8DecodeTable(); // pow() per pixel would dominate
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = small.ptr<uint8_t>(y);
        float* out = lightness.ptr<float>(y);
        const int gy = std::min(grid - 1, y * grid / h);
        for (int x = 0; x < w; ++x) {
            const uint8_t* px = row + 4 * x;
            const Lab c = oklabFromLinear({lin[px[0]], lin[px[1]], lin[px[2]]});
            out[x] = float(c.L);
            const int cell = gy * grid + std::min(grid - 1, x * grid / w);
            layout[3 * cell] += c.L - 0.5;
            layout[3 * cell + 1] += chromaScale * c.a;
            layout[3 * cell + 2] += chromaScale * c.b;
            cellCount[size_t(cell)] += 1;
            light[std::min(lightBins - 1, std::max(0, int(c.L * lightBins)))] += 1;
            const double chroma = std::hypot(c.a, c.b);
            if (chroma < greyChroma) {
                colour[hueBins] += 1;
            } else {
                const double turn = std::atan2(c.b, c.a) / (2 * std::numbers::pi) + 1;
                colour[int(turn * hueBins) % hueBins] += chroma; // stronger colours count more
            }
        }
    }
    for (int cell = 0; cell < grid * grid; ++cell)
        if (cellCount[size_t(cell)] > 0)
            for (int k = 0; k < 3; ++k) layout[3 * cell + k] /= cellCount[size_t(cell)];

    cv::Mat gx, gy;
    cv::Sobel(lightness, gx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(lightness, gy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
    for (int y = 0; y < h; ++y) {
        const float* dx = gx.ptr<float>(y);
        const float* dy = gy.ptr<float>(y);
        const int qy = y * 2 / h;
        for (int x = 0; x < w; ++x) {
            const double m = std::hypot(dx[x], dy[x]);
            if (!(m > 1e-3)) continue;
            double angle = std::atan2(dy[x], dx[x]); // unsigned: a dark-to-light edge equals light-to-dark
            if (angle < 0) angle += std::numbers::pi;
            const int bin = std::min(edgeBins - 1, int(angle / std::numbers::pi * edgeBins));
            edges[(qy * 2 + x * 2 / w) * edgeBins + bin] += m;
        }
    }

    for (size_t i = layoutSize; i < length; ++i) v[i] = std::sqrt(v[i]);
    normaliseBlock(v, 0, layoutSize, 1.0);
    normaliseBlock(v, layoutSize, layoutSize + lightSize, 0.8);
    normaliseBlock(v, layoutSize + lightSize, layoutSize + lightSize + colourSize, 0.8);
    normaliseBlock(v, length - edgeSize, length, 0.7);
    normaliseBlock(v, 0, length, 1.0);

    std::vector<float> print(length);
    for (size_t i = 0; i < length; ++i) print[i] = float(v[i]);
    return print;
}

float similarity(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || a.size() != b.size()) return 0;
    float s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

} // namespace kesto::FeaturePrint
