#include "KestoCore/image/PhotoMasks.h"

#include "KestoCore/base/Parallel.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace kesto {

MaskPlane::MaskPlane(const cv::Mat& values) {
    if (values.empty()) return;
    if (values.type() == CV_8UC1 || values.type() == CV_32FC1) {
        values_ = values;
        return;
    }
    *this = MaskPlane(Image::fromMat(values));
}

MaskPlane::MaskPlane(const Image& grey) {
    if (grey.empty()) return;
    cv::extractChannel(grey.mat(), values_, 0);
}

cv::Mat MaskPlane::floats() const {
    if (!isEightBit()) return values_;
    // The same product the analysis made its grey images with.
    cv::Mat out(values_.size(), CV_32FC1);
    parallelForRange(0, values_.rows, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            const unsigned char* in = values_.ptr<unsigned char>(r);
            float* o = out.ptr<float>(r);
            for (int c = 0; c < values_.cols; ++c) o[c] = in[c] * (1.0f / 255.0f);
        }
    });
    return out;
}

namespace {

// Grey image (r = g = b, alpha 1) of one float channel.
Image greyImage(const cv::Mat& values, int x, int y) {
    Image image(values.cols, values.rows, x, y);
    parallelForRange(0, values.rows, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            const float* in = values.ptr<float>(r);
            float* out = image.row(r);
            for (int c = 0; c < values.cols; ++c) {
                out[4 * c] = out[4 * c + 1] = out[4 * c + 2] = in[c];
                out[4 * c + 3] = 1.0f;
            }
        }
    });
    return image;
}

} // namespace

Image MaskPlane::image() const {
    if (empty()) return {};
    return greyImage(floats(), 0, 0);
}

size_t PhotoMasks::maskBytes() const {
    std::vector<const uchar*> counted;
    size_t bytes = 0;
    for (const std::optional<MaskPlane>* mask : {&subject, &person, &skyRegion, &depth}) {
        if (!*mask || (*mask)->empty()) continue;
        const uchar* data = (*mask)->mat().datastart;
        if (std::find(counted.begin(), counted.end(), data) != counted.end()) continue;
        counted.push_back(data);
        bytes += (*mask)->bytes();
    }
    return bytes;
}

} // namespace kesto

namespace kesto::MaskEngine {

namespace {

// The whole-pixel cover of the rectangle a mask is fitted to; none for an
// empty or unreasonable one.
std::optional<PixelRect> cover(const Rect& target) {
    if (target.isEmpty() || !std::isfinite(target.width) || !std::isfinite(target.height)) return std::nullopt;
    const PixelRect out = pixelRect(target);
    if (out.isEmpty() || double(out.width) * out.height > 4.0e8) return std::nullopt;
    return out;
}

// The mask's values (any channel count) scaled onto the rectangle with
// linear sampling and cropped to its cover `out`.
cv::Mat fitted(const cv::Mat& values, const Rect& target, const PixelRect& out) {
    const double sx = target.width / values.cols, sy = target.height / values.rows;
    const double tx = target.minX(), ty = target.minY();
    // Output pixel (c, r) has its centre at y-up coordinates
    // (out.x + c + 0.5, out.y + out.height - r - 0.5); mapped back onto the
    // mask that is column (x - tx) / sx - 0.5 and row
    // mask height - (y - ty) / sy - 0.5, both linear in (c, r).
    cv::Matx23d inverse(1 / sx, 0, (out.x + 0.5 - tx) / sx - 0.5,
                        0, 1 / sy, values.rows - (out.y + out.height - 0.5 - ty) / sy - 0.5);
    cv::Mat pixels;
    cv::warpAffine(values, pixels, inverse, cv::Size(out.width, out.height),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    return pixels;
}

} // namespace

Image fit(const Image& mask, const Rect& target) {
    const std::optional<PixelRect> out = cover(target);
    if (mask.empty() || !out) return {};
    return Image::fromMat(fitted(mask.mat(), target, *out), out->x, out->y);
}

Image fit(const MaskPlane& mask, const Rect& target) {
    const std::optional<PixelRect> out = cover(target);
    if (mask.empty() || !out) return {};
    // Linear sampling weighs each channel alike, so sampling the one channel
    // and spreading it after gives the grey image's own result.
    return greyImage(fitted(mask.floats(), target, *out), out->x, out->y);
}

} // namespace kesto::MaskEngine
