#include "KestoCore/image/PhotoMasks.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace kesto::MaskEngine {

Image fit(const Image& mask, const Rect& target) {
    if (mask.empty() || target.isEmpty() || !std::isfinite(target.width) || !std::isfinite(target.height))
        return {};
    const PixelRect out = pixelRect(target);
    if (out.isEmpty() || double(out.width) * out.height > 4.0e8) return {};
    const PixelRect extent = mask.extent();
    const double sx = target.width / extent.width, sy = target.height / extent.height;
    const double tx = target.minX(), ty = target.minY();
    // Output pixel (c, r) has its centre at y-up coordinates
    // (out.x + c + 0.5, out.y + out.height - r - 0.5); mapped back onto the
    // mask that is column (x - tx) / sx - 0.5 and row
    // mask height - (y - ty) / sy - 0.5, both linear in (c, r).
    cv::Matx23d inverse(1 / sx, 0, (out.x + 0.5 - tx) / sx - 0.5,
                        0, 1 / sy, extent.height - (out.y + out.height - 0.5 - ty) / sy - 0.5);
    cv::Mat pixels;
    cv::warpAffine(mask.mat(), pixels, inverse, cv::Size(out.width, out.height),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    return Image::fromMat(pixels, out.x, out.y);
}

} // namespace kesto::MaskEngine
