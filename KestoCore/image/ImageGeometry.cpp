/*
 * Moves images and single planes through affine and projective transforms, and cuts or extends
 * them to a given extent. Whole-image transforms reduce to a 3x3 matrix in extent coordinates:
 * transformedBounds sizes the output unless the caller gives an extent, and warpMat resamples
 * backwards from output pixels to source pixels. ScaledSoftRows scales and blurs one plane in
 * bands; its constructor fixes the extent, position table and kernel, and rows then reads that
 * state without changing it, working in the caller's scratch. A transform that cannot be carried
 * out comes back empty.
 */
#include "KestoCore/image/ImageGeometry.h"

#include "KestoCore/image/ImageOpsInternal.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace kesto {

using namespace imageops;

namespace {

// Extent coordinates to OpenCV pixel coordinates (pixel centres at integers,
// row 0 at the top) and back.
cv::Matx33d extentToMat(const PixelRect& e) {
    // For y = 10 and height 4, the top pixel's centre at 13.5 maps to row -13.5 + 10 + 4 - 0.5 =
    // 0.
    return {1, 0, -e.x - 0.5, 0, -1, e.y + e.height - 0.5, 0, 0, 1};
}

// The pixels of `src` over extent `in` through h into `dst` over extent
// `out` (bilinear); an RGBA source is resampled alpha-aware. False for a
// transform that cannot be inverted.
bool warpMat(const cv::Mat& src, const PixelRect& in, const cv::Matx33d& h, const PixelRect& out, EdgeMode edges,
             cv::Mat& dst) {
    // This has to come before the determinant test: a NaN determinant compares false with the
    // limit and would pass.
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(h.val[i])) return false;
    if (std::abs(cv::determinant(h)) < 1e-12) return false;
    // Output pixel -> extent point -> source extent point -> source pixel.
    const cv::Matx33d m = extentToMat(in) * h.inv() * extentToMat(out).inv();
    dst.create(out.height, out.width, src.type());
    const int border = edges == EdgeMode::clamp ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT;
    // With a last row of (0, 0, 1) there is no perspective divide, so the affine warp can do the
    // work from the top two rows alone.
    const bool affine = std::abs(m(2, 0)) < 1e-15 && std::abs(m(2, 1)) < 1e-15 && std::abs(m(2, 2) - 1) < 1e-15;
    resampleAlphaAware(src, dst, edges, [&](const cv::Mat& s, cv::Mat& d) {
        if (affine) {
            const cv::Matx23d a(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2));
            // The matrix already leads from output to source; without WARP_INVERSE_MAP OpenCV
            // would invert it again.
            cv::warpAffine(s, d, a, d.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, border,
                           cv::Scalar(0, 0, 0, 0));
        } else {
            cv::warpPerspective(s, d, m, d.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, border,
                                cv::Scalar(0, 0, 0, 0));
        }
    });
    return true;
}

Image warp(const Image& image, const cv::Matx33d& h, const PixelRect& out, EdgeMode edges) {
    // The size is checked before the result is allocated, so a transform that blows up the bounds
    // costs no memory.
    if (image.empty() || !fitsInMemory(out.width, out.height)) return {};
    Image result(out.width, out.height, out.x, out.y);
    if (!warpMat(image.mat(), image.extent(), h, out, edges, result.mat())) return {};
    return result;
}

// The integral bounding box of the transformed extent; empty when a corner
// goes to infinity or behind the projection.
PixelRect transformedBounds(const PixelRect& e, const cv::Matx33d& h) {
    const std::array<cv::Vec3d, 4> corners{cv::Vec3d(e.x, e.y, 1), cv::Vec3d(e.maxX(), e.y, 1),
                                          cv::Vec3d(e.maxX(), e.maxY(), 1), cv::Vec3d(e.x, e.maxY(), 1)};
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& c : corners) {
        const cv::Vec3d p = h * c;
        // Written as a negated comparison so that a NaN divisor is refused as well as a zero or
        // negative one.
        if (!(p[2] > 1e-12) || !std::isfinite(p[0]) || !std::isfinite(p[1])) return {};
        const double x = p[0] / p[2], y = p[1] / p[2];
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    // Shave rounding noise so an exact integer edge does not grow a pixel.
    const double eps = 1e-7;
    return pixelRect(Rect{x0 + eps, y0 + eps, x1 - x0 - 2 * eps, y1 - y0 - 2 * eps});
}

cv::Matx33d toMatx33(const cv::Matx23d& t) {
    return {t(0, 0), t(0, 1), t(0, 2), t(1, 0), t(1, 1), t(1, 2), 0, 0, 1};
}

} // namespace

// ------------------------------------------------------------ geometry

Image affineTransform(const Image& image, const cv::Matx23d& transform, EdgeMode edges) {
    const cv::Matx33d h = toMatx33(transform);
    return warp(image, h, transformedBounds(image.extent(), h), edges);
}

Image affineTransform(const Image& image, const cv::Matx23d& transform, const PixelRect& outputExtent,
                      EdgeMode edges) {
    return warp(image, toMatx33(transform), outputExtent, edges);
}

Image scaleAndMove(const Image& image, double sx, double sy, double dx, double dy, EdgeMode edges) {
    // The move is not scaled: with sx = 2 and dx = 3, x = 5 goes to 13.
    return affineTransform(image, cv::Matx23d(sx, 0, dx, 0, sy, dy), edges);
}

Plane scaleAndMove(const Plane& plane, double sx, double sy, double dx, double dy, EdgeMode edges) {
    const cv::Matx33d h = toMatx33(cv::Matx23d(sx, 0, dx, 0, sy, dy));
    Plane out;
    out.extent = transformedBounds(plane.extent, h);
    // The size test must stay ahead of warpMat, which allocates out.values.
    if (plane.values.empty() || !fitsInMemory(out.extent.width, out.extent.height) ||
        !warpMat(plane.values, plane.extent, h, out.extent, edges, out.values))
        return {};
    return out;
}

// The resampling finds each result pixel's plane position in fixed point
// (1/1024 of a pixel, rounded to 1/32 for the bilinear weights), per row
// from the row's start plus a per-column step; the bands reproduce that
// arithmetic and hand the positions to the same bilinear remap, so each
// band gets exactly the whole plane's rows.
namespace {
constexpr int kFixedBits = 10, kFixedScale = 1 << kFixedBits;
constexpr int kWeightBits = 5, kWeightSteps = 1 << kWeightBits;
// Half a weight step: 1024 / 32 / 2 = 16. Adding it before the shift rounds to the nearest 1/32
// instead of down.
constexpr int kRoundDelta = kFixedScale / kWeightSteps / 2;
} // namespace

ScaledSoftRows::ScaledSoftRows(int width, int height, double scale, double sigma, SourceRow sourceRow)
    : width_(width), height_(height), sourceRow_(std::move(sourceRow)) {
    const PixelRect in{0, 0, width, height};
    const cv::Matx33d h = toMatx33(cv::Matx23d(scale, 0, 0, 0, scale, 0));
    extent_ = transformedBounds(in, h);
    if (width <= 0 || height <= 0 || !fitsInMemory(extent_.width, extent_.height) || !fits(sigma) ||
        !std::isfinite(scale) || !(scale > 0)) {
        // With an empty extent, rows finds no row to make and returns before it touches the table
        // or kernel, which are not set up on this path.
        extent_ = {};
        return;
    }
    // This must stay the same product as in warpMat, or the bands would sample other positions
    // than the whole-plane transform.
    const cv::Matx33d m = extentToMat(in) * h.inv() * extentToMat(extent_).inv();
    inverse_ = cv::Matx23d(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2));
    columnX_.resize(size_t(extent_.width));
    // Each column is rounded from its own product, so no error builds up along the row. At scale
    // 0.5 the inverse step is 2, and column 3 stores 2 * 3 * 1024 = 6144.
    for (int x = 0; x < extent_.width; ++x) columnX_[size_t(x)] = cv::saturate_cast<int>(inverse_(0, 0) * x * kFixedScale);
    sigma = std::clamp(sigma, 0.0, 1.0e4);
    if (sigma >= 0.05) {
        // The kernel reaches three sigmas each way: sigma 2 gives radius 6 and 13 taps. Below
        // 0.05, radius 0 makes rows skip the blur.
        radius_ = std::max(1, int(std::ceil(3.0 * sigma)));
        kernel_ = cv::getGaussianKernel(2 * radius_ + 1, sigma, CV_32F);
    } else {
        radius_ = 0;
    }
}

bool ScaledSoftRows::fits(double sigma) { return std::isfinite(sigma) && sigma < kDirectSigmaLimit; }

// Makes a band in four steps: find the plane rows it needs, fetch them, remap them to the scaled
// size, then blur across and down. Concurrent calls must not share scratch, since every
// intermediate buffer lives in it.
void ScaledSoftRows::rows(int from, int to, int columns, float* out, size_t step, std::vector<float>& scratch) const {
    const int H = extent_.height, W = extent_.width;
    // Rows outside the result are left as they are in out.
    const int first = from;
    from = std::max(from, 0);
    to = std::min(to, H);
    columns = std::clamp(columns, 0, W);
    if (from >= to || columns == 0) return;
    // out belongs to the row first asked for. If from was -2, rows -2 and -1 are skipped and row 0
    // still lands two steps in.
    out += size_t(from - first) * step;
    // The scaled rows the blur reads, and the plane rows those read.
    const int r0 = std::max(0, from - radius_), r1 = std::min(H, to + radius_), n = r1 - r0;
    // Only scaling: every column of a row reads the same two plane rows.
    const auto fixedY = [&](int r) {
        return cv::saturate_cast<int>((inverse_(1, 1) * r + inverse_(1, 2)) * kFixedScale) + kRoundDelta;
    };
    const auto fixedX = [&](int r) {
        return cv::saturate_cast<int>((inverse_(0, 1) * r + inverse_(0, 2)) * kFixedScale) + kRoundDelta;
    };
    int lowest = INT_MAX, highest = INT_MIN;
    for (int r = r0; r < r1; ++r) {
        // The first shift leaves 1/32 steps, the second whole rows: 5000 becomes 156, then row 4
        // with weight 28/32. The bilinear mix also reads the row after it, hence y + 1 below.
        const int y = (fixedY(r) >> (kFixedBits - kWeightBits)) >> kWeightBits;
        lowest = std::min(lowest, y);
        highest = std::max(highest, y + 1);
    }
    // Positions past the plane's top or bottom clamp to its edge row, which is then the first or
    // last row fetched, so the remap's replicated border repeats the true edge.
    const int s0 = std::clamp(lowest, 0, height_ - 1), s1 = std::clamp(highest, 0, height_ - 1), ns = s1 - s0 + 1;
    // Scratch: the plane's rows, the positions (two shorts and the weight
    // index a pixel), the scaled rows and their horizontal blur.
    const auto rounded = [](size_t v) { return (v + 15) / 16 * 16; };
    const size_t sourceSize = rounded(size_t(ns) * width_), cells = size_t(n) * W;
    // Sizes are in floats: a pair of shorts takes one, while a 16-bit weight takes half, so an odd
    // cell count is rounded up.
    const size_t xySize = rounded(cells), weightSize = rounded((cells + 1) / 2), rowsSize = rounded(cells);
    // The resize may move the storage, so the base pointer is taken after it, and scratch must
    // keep its size while the matrices below are in use.
    scratch.resize(sourceSize + xySize + weightSize + 2 * rowsSize);
    float* base = scratch.data();
    cv::Mat source(ns, width_, CV_32F, base);
    cv::Mat xy(n, W, CV_16SC2, base + sourceSize);
    cv::Mat weights(n, W, CV_16UC1, base + sourceSize + xySize);
    cv::Mat scaled(n, W, CV_32F, base + sourceSize + xySize + weightSize);
    cv::Mat horizontal(n, W, CV_32F, base + sourceSize + xySize + weightSize + rowsSize);
    for (int i = 0; i < ns; ++i) sourceRow_(s0 + i, source.ptr<float>(i));
    for (int i = 0; i < n; ++i) {
        const int x0 = fixedX(r0 + i), y0 = fixedY(r0 + i);
        auto* p = xy.ptr<short>(i);
        auto* a = weights.ptr<ushort>(i);
        for (int c = 0; c < W; ++c) {
            // The row start and column step are added at full precision before the shift; shifting
            // them separately could land on another 1/32 step.
            const int X = (x0 + columnX_[size_t(c)]) >> (kFixedBits - kWeightBits);
            const int Y = y0 >> (kFixedBits - kWeightBits);
            p[2 * c] = cv::saturate_cast<short>(X >> kWeightBits);
            // The source matrix begins at plane row s0, so positions are made relative to it.
            p[2 * c + 1] = cv::saturate_cast<short>((Y >> kWeightBits) - s0);
            // The weight index that remap expects puts the vertical fraction first: 28/32 down and
            // 3/32 across give 28 * 32 + 3 = 899.
            a[c] = ushort((Y & (kWeightSteps - 1)) * kWeightSteps + (X & (kWeightSteps - 1)));
        }
    }
    cv::remap(source, scaled, xy, weights, cv::INTER_LINEAR, cv::BORDER_REPLICATE, cv::Scalar(0, 0, 0, 0));
    // The scaled rows are made at full width even when fewer columns are wanted, because the
    // horizontal blur reads beyond the last one; the copy here takes just those asked for.
    if (radius_ == 0) {
        for (int r = from; r < to; ++r)
            std::copy_n(scaled.ptr<float>(r - r0), columns, out + size_t(r - from) * step);
        return;
    }
    // The one-tap vertical kernel limits this filter to the horizontal blur. The vertical blur
    // follows in the loop below, just for the rows and columns asked for.
    const cv::Mat one = (cv::Mat_<float>(1, 1) << 1.0f);
    cv::sepFilter2D(scaled, horizontal, CV_32F, kernel_, one, cv::Point(-1, -1), 0,
                    cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    const float* kv = kernel_.ptr<float>();
    std::vector<std::pair<float, const float*>> taps;
    for (int r = from; r < to; ++r) {
        taps.clear();
        // Clamping to the whole result, not to the band, repeats its edge rows as a full blur
        // would. The index after subtracting r0 stays inside the band, since r0 and r1 were
        // widened by the same radius.
        for (int k = -radius_; k <= radius_; ++k)
            taps.emplace_back(kv[k + radius_], horizontal.ptr<float>(std::clamp(r + k, 0, H - 1) - r0));
        sumTaps(taps, out + size_t(r - from) * step, columns);
    }
}

cv::Mat croppedTo(const Plane& plane, const PixelRect& extent) {
    const PixelRect e = plane.extent;
    if (plane.values.empty() || extent.isEmpty()) return {};
    const auto rowOf = [&](int y) { return e.y + e.height - 1 - y; };
    // A covered extent comes back as a view that shares the plane's pixels, so writing to it
    // changes the plane. The view starts at the row of the highest y: in a plane over y 0 to 9, an
    // extent with y = 2 and height 3 starts at row 5.
    if (e.intersection(extent) == extent)
        return plane.values(cv::Rect(extent.x - e.x, rowOf(extent.y + extent.height - 1), extent.width, extent.height));
    cv::Mat out(extent.height, extent.width, CV_32F);
    for (int r = 0; r < extent.height; ++r) {
        // Both coordinates are clamped on their own, so the area beyond a corner repeats the
        // corner value.
        const int y = std::clamp(extent.y + extent.height - 1 - r, e.y, e.maxY() - 1);
        const float* s = plane.values.ptr<float>(rowOf(y));
        float* d = out.ptr<float>(r);
        for (int c = 0; c < extent.width; ++c) d[c] = s[std::clamp(extent.x + c, e.x, e.maxX() - 1) - e.x];
    }
    return out;
}

Image perspectiveTransform(const Image& image, const cv::Matx33d& homography, EdgeMode edges) {
    return warp(image, homography, transformedBounds(image.extent(), homography), edges);
}

Image perspectiveTransform(const Image& image, const cv::Matx33d& homography, const PixelRect& outputExtent,
                           EdgeMode edges) {
    return warp(image, homography, outputExtent, edges);
}

// Fixes the last matrix entry at 1 and solves for the other eight. Each corner gives two
// equations: u = (ax + by + c) / (gx + hy + 1), multiplied out, is ax + by + c - gxu - hyu = u,
// and v has the same form.
cv::Matx33d perspectiveMatrix(const Rect& from, Point bottomLeft, Point bottomRight, Point topRight, Point topLeft) {
    // Both arrays run bottom left, bottom right, top right, top left; entry i of one is paired
    // with entry i of the other.
    const cv::Point2f src[4] = {{float(from.minX()), float(from.minY())}, {float(from.maxX()), float(from.minY())},
                                {float(from.maxX()), float(from.maxY())}, {float(from.minX()), float(from.maxY())}};
    const cv::Point2f dst[4] = {{float(bottomLeft.x), float(bottomLeft.y)}, {float(bottomRight.x), float(bottomRight.y)},
                                {float(topRight.x), float(topRight.y)}, {float(topLeft.x), float(topLeft.y)}};
    // getPerspectiveTransform solves in double but takes float points; solve
    // directly in double to keep big coordinates exact.
    cv::Matx<double, 8, 8> a;
    cv::Matx<double, 8, 1> b;
    for (int i = 0; i < 4; ++i) {
        const double x = src[i].x, y = src[i].y, u = dst[i].x, v = dst[i].y;
        const double r0[8] = {x, y, 1, 0, 0, 0, -x * u, -y * u};
        const double r1[8] = {0, 0, 0, x, y, 1, -x * v, -y * v};
        for (int j = 0; j < 8; ++j) a(i, j) = r0[j], a(i + 4, j) = r1[j];
        b(i) = u, b(i + 4) = v;
    }
    cv::Matx<double, 8, 1> s;
    // A zero matrix serves as the failure value: its corners get divisor 0 in transformedBounds,
    // and its determinant fails in warpMat, so the transforms return an empty image.
    if (!cv::solve(a, b, s, cv::DECOMP_LU)) return cv::Matx33d::zeros();
    return {s(0), s(1), s(2), s(3), s(4), s(5), s(6), s(7), 1.0};
}

Image perspectiveTransform(const Image& image, Point bottomLeft, Point bottomRight, Point topRight, Point topLeft,
                           EdgeMode edges) {
    if (image.empty()) return {};
    const cv::Matx33d h = perspectiveMatrix(image.extent().rect(), bottomLeft, bottomRight, topRight, topLeft);
    return perspectiveTransform(image, h, edges);
}

Image perspectiveTransform(const Image& image, Point bottomLeft, Point bottomRight, Point topRight, Point topLeft,
                           const PixelRect& outputExtent, EdgeMode edges) {
    if (image.empty()) return {};
    const cv::Matx33d h = perspectiveMatrix(image.extent().rect(), bottomLeft, bottomRight, topRight, topLeft);
    return perspectiveTransform(image, h, outputExtent, edges);
}

Image croppedTo(const Image& image, const PixelRect& extent, EdgeMode edges) {
    if (!fitsInMemory(extent.width, extent.height)) return {};
    Image out(extent.width, extent.height, extent.x, extent.y);
    const PixelRect e = image.extent();
    if (image.empty()) {
        // Returning here also keeps the clamps below from running on an extent with no pixels,
        // where the upper bound would lie under the lower.
        out.mat().setTo(cv::Scalar::all(0));
        return out;
    }
    parallelForRange(0, extent.height, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            int y = out.yForRow(r);
            auto* d = reinterpret_cast<cv::Vec4f*>(out.row(r));
            // y has to be clamped before the row is looked up. In transparent mode both
            // coordinates stay as they are, and those outside the image read as transparent.
            if (edges == EdgeMode::clamp) y = std::clamp(y, e.y, e.maxY() - 1);
            const RowView v = rowView(image, y);
            for (int c = 0; c < extent.width; ++c) {
                int x = extent.x + c;
                if (edges == EdgeMode::clamp) x = std::clamp(x, e.x, e.maxX() - 1);
                d[c] = v.at(x);
            }
        }
    });
    return out;
}

} // namespace kesto
