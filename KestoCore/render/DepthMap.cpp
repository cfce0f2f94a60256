#include "KestoCore/render/DepthMap.h"

#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/metadata/AuxiliaryImages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace kesto::DepthMap {

namespace {

// Disparity (proportional to 1 / distance) from the stored values.
cv::Mat toDisparity(const metadata::DepthPicture& picture) {
    cv::Mat v = picture.values;
    if (picture.encoding == metadata::DepthEncoding::disparity) return v;
    const double n = picture.nearValue, f = picture.farValue;
    const bool range = n > 0 && f > n && std::isfinite(n) && std::isfinite(f);
    cv::Mat out(v.size(), CV_32F);
    for (int r = 0; r < v.rows; ++r) {
        const float* in = v.ptr<float>(r);
        float* o = out.ptr<float>(r);
        for (int c = 0; c < v.cols; ++c) {
            const double s = std::clamp(double(in[c]), 0.0, 1.0);
            double d; // distance
            if (picture.encoding == metadata::DepthEncoding::depthLinear)
                d = range ? n + s * (f - n) : s;
            else // range-inverse: 0 at the near plane, 1 at the far plane
                d = range ? (f * n) / (f - s * (f - n)) : 1.0 / std::max(1.0 - s, 1e-3);
            o[c] = float(1.0 / std::max(d, 1e-6));
        }
    }
    return out;
}

} // namespace

std::optional<Image> normalised(const cv::Mat& disparity) {
    if (disparity.empty() || disparity.type() != CV_32F) return std::nullopt;
    double mn = 0, mx = 0;
    cv::Mat finite = disparity == disparity; // NaN compares unequal
    cv::minMaxLoc(disparity, &mn, &mx, nullptr, nullptr, finite);
    if (!(mx - mn > 1e-6) || !std::isfinite(mn) || !std::isfinite(mx)) return std::nullopt;
    const double s = 1.0 / (mx - mn);
    cv::Mat scaled;
    disparity.convertTo(scaled, CV_32F, s, -mn * s);
    cv::patchNaNs(scaled, 0);
    Image image = Image::fromMat(scaled); // grey: r = g = b, alpha 1
    if (image.empty()) return std::nullopt;
    return image;
}

std::optional<Image> load(const std::filesystem::path& file) {
    std::optional<metadata::DepthPicture> picture;
    switch (codecs::sniffFile(file)) {
    case codecs::FileKind::heif: picture = metadata::readHeifDepth(file); break;
    case codecs::FileKind::jpeg: picture = metadata::readJpegDepth(file); break;
    default: break;
    }
    if (!picture || picture->values.empty()) return std::nullopt;
    return normalised(toDisparity(*picture));
}

double value(const MaskPlane& depth, Point p) {
    if (depth.empty()) return 0;
    auto clampUnit = [](double v) { return v > 0 ? std::min(v, 0.999) : 0.0; }; // NaN -> 0
    const int w = depth.width(), h = depth.height();
    const int px = std::clamp(int(std::floor(w * clampUnit(p.x))), 0, w - 1);
    const int py = std::clamp(int(std::floor(h * clampUnit(p.y))), 0, h - 1);
    return depth.at(px, h - 1 - py);
}

double autoFocus(const MaskPlane& depth, const std::vector<Rect>& faces, const std::optional<Rect>& subject) {
    if (!faces.empty()) return value(depth, {faces.front().midX(), faces.front().midY()});
    if (subject) return value(depth, {subject->midX(), subject->midY()});
    return 0.9;
}

} // namespace kesto::DepthMap
