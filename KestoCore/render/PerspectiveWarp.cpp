#include "KestoCore/render/PerspectiveWarp.h"

#include "KestoCore/image/ImageOps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kesto {

namespace {

// The pixels the crop needs from the unrotated frame: the crop's corners
// taken back through the rotation, with a margin for bilinear sampling.
PixelRect neededBeforeRotation(const cv::Matx23d& rotation, const PixelRect& crop, const PixelRect& extent) {
    const cv::Matx33d forward(rotation(0, 0), rotation(0, 1), rotation(0, 2), rotation(1, 0), rotation(1, 1),
                              rotation(1, 2), 0, 0, 1);
    if (!(std::fabs(cv::determinant(forward)) > 1e-12)) return extent;
    const cv::Matx33d back = forward.inv();
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& [x, y] : {std::pair{crop.x, crop.y}, {crop.maxX(), crop.y}, {crop.maxX(), crop.maxY()},
                               {crop.x, crop.maxY()}}) {
        const cv::Vec3d p = back * cv::Vec3d(x, y, 1);
        x0 = std::min(x0, p[0]), y0 = std::min(y0, p[1]), x1 = std::max(x1, p[0]), y1 = std::max(y1, p[1]);
    }
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return extent;
    return pixelRect(Rect{x0 - 2, y0 - 2, x1 - x0 + 4, y1 - y0 + 4}).intersection(extent);
}

// Whether every corner of the crop, taken back through the rotation, lies on
// the unrotated frame.
bool cropOnPicture(const cv::Matx23d& rotation, const PixelRect& crop, const PixelRect& extent) {
    const cv::Matx33d forward(rotation(0, 0), rotation(0, 1), rotation(0, 2), rotation(1, 0), rotation(1, 1),
                              rotation(1, 2), 0, 0, 1);
    if (!(std::fabs(cv::determinant(forward)) > 1e-12)) return false;
    const cv::Matx33d back = forward.inv();
    const double tolerance = 1e-6;
    for (const auto& [x, y] : {std::pair{crop.x, crop.y}, {crop.maxX(), crop.y}, {crop.maxX(), crop.maxY()},
                               {crop.x, crop.maxY()}}) {
        const cv::Vec3d p = back * cv::Vec3d(x, y, 1);
        if (!(p[0] >= extent.x - tolerance && p[0] <= extent.maxX() + tolerance && p[1] >= extent.y - tolerance &&
              p[1] <= extent.maxY() + tolerance))
            return false;
    }
    return true;
}

// The whole pixels the rotated frame covers; the frame itself when the
// rotation cannot be evaluated.
PixelRect rotatedBounds(const cv::Matx23d& rotation, const PixelRect& frame) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& [x, y] : {std::pair{frame.x, frame.y}, {frame.maxX(), frame.y}, {frame.maxX(), frame.maxY()},
                               {frame.x, frame.maxY()}}) {
        const double px = rotation(0, 0) * x + rotation(0, 1) * y + rotation(0, 2);
        const double py = rotation(1, 0) * x + rotation(1, 1) * y + rotation(1, 2);
        x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
    }
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return frame;
    // Shave rounding noise so that an exact edge does not grow a pixel.
    constexpr double eps = 1e-7;
    return pixelRect(Rect{x0 + eps, y0 + eps, x1 - x0 - 2 * eps, y1 - y0 - 2 * eps});
}

} // namespace

bool cropReachesPicture(const cv::Matx23d& transform, bool rotate, const PixelRect& extent,
                        const PixelRect& cropRect) {
    if (extent.isEmpty()) return true; // nothing to measure against
    return !cropRect.intersection(rotate ? rotatedBounds(transform, extent) : extent).isEmpty();
}

cv::Matx23d rotationAboutCenter(const PixelRect& extent, double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    const double c = std::cos(a), s = std::sin(a);
    const double mx = extent.x + extent.width / 2.0, my = extent.y + extent.height / 2.0;
    // translate(mid) · rotate · translate(−mid)
    return {c, -s, mx - c * mx + s * my, s, c, my - s * mx - c * my};
}

Image perspectiveWarp(const Image& image, const std::vector<Point>& corners, const CropSpec& crop,
                      const cv::Matx23d& transform, const PixelRect& extent, const PixelRect& cropRect) {
    const bool rotate = crop.angle != 0;
    auto pixel = [&](Point p) { return Point{extent.x + extent.width * p.x, extent.y + extent.height * p.y}; };

    // Keystone and rotation of a crop that lies wholly on the rotated photo:
    // one resampling through the product of the two transforms instead of
    // two, with the same result (the picture covers every output pixel, so
    // the transparent outside of the rotation is never seen).
    if (corners.size() == 4 && rotate && !extent.isEmpty() && image.extent() == extent &&
        cropOnPicture(transform, cropRect, extent)) {
        const cv::Matx33d keystone = perspectiveMatrix(extent.rect(), pixel(corners[0]), pixel(corners[1]),
                                                       pixel(corners[2]), pixel(corners[3]));
        const cv::Matx33d moved(transform(0, 0), transform(0, 1), transform(0, 2) - cropRect.x, transform(1, 0),
                                transform(1, 1), transform(1, 2) - cropRect.y, 0, 0, 1);
        Image warped = perspectiveTransform(image, moved * keystone, PixelRect{0, 0, cropRect.width, cropRect.height},
                                            EdgeMode::clamp);
        if (!warped.empty()) return warped;
    }

    Image work = image;
    if (corners.size() == 4 && !extent.isEmpty()) {
        // Only the part of the corrected frame that the crop will read is
        // computed: the whole frame for a full crop, much less for a tight one.
        const PixelRect needed = rotate ? neededBeforeRotation(transform, cropRect, extent) : cropRect.intersection(extent);
        if (!needed.isEmpty()) {
            // The warp maps the extent's corners: the source must be exactly
            // the extent (it normally is already; no copy then).
            const Image source = image.extent() == extent ? image : croppedTo(image, extent, EdgeMode::clamp);
            Image warped = perspectiveTransform(source, pixel(corners[0]),
                                                pixel(corners[1]), pixel(corners[2]), pixel(corners[3]), needed,
                                                EdgeMode::clamp);
            if (!warped.empty()) work = std::move(warped);
        }
    }

    // As with any crop of a picture, the result holds only the part of the
    // crop rectangle that the picture reaches (the rotated frame's bounding
    // box). Within it, what the rotation turned away is transparent. This
    // also keeps a broken crop many times the photo's size from allocating
    // a huge image: it is cut back to the picture.
    const PixelRect frame = extent.isEmpty() ? work.extent() : extent;
    const PixelRect bounds = rotate ? rotatedBounds(transform, frame) : frame;
    const PixelRect region = cropRect.intersection(bounds);
    if (region.isEmpty()) return {};
    const PixelRect out{region.x - cropRect.x, region.y - cropRect.y, region.width, region.height};

    if (rotate) {
        // Rotation and the move of the crop to the origin in one resampling.
        const cv::Matx23d moved(transform(0, 0), transform(0, 1), transform(0, 2) - cropRect.x, transform(1, 0),
                                transform(1, 1), transform(1, 2) - cropRect.y);
        Image rotated = affineTransform(work, moved, out, EdgeMode::transparent);
        if (!rotated.empty()) return rotated;
    }
    // Cropping alone moves whole pixels: share them when the region lies
    // inside the picture.
    if (region.intersection(work.extent()) == region) return work.cropped(region).movedTo(out.x, out.y);
    return croppedTo(work, region, EdgeMode::transparent).movedTo(out.x, out.y);
}

} // namespace kesto
