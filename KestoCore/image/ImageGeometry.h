#pragma once

#include "KestoCore/base/Geometry.h"
#include "KestoCore/image/Image.h"
#include "KestoCore/image/ImageBlur.h"

#include <functional>
#include <vector>

namespace kesto {

// Transforms, crops and single planes. The rules every image operation
// follows are stated once, in ImageOps.h.

// ------------------------------------------------------------ geometry

// Affine transform of the image, in extent coordinates: a point p of the
// image goes to (t(0,0)·x + t(0,1)·y + t(0,2), t(1,0)·x + t(1,1)·y +
// t(1,2)). Bilinear sampling. The output extent is the integral bounding box
// of the transformed extent, or the given outputExtent. A singular transform
// gives an empty image.
Image affineTransform(const Image& image, const cv::Matx23d& transform, EdgeMode edges = EdgeMode::transparent);
Image affineTransform(const Image& image, const cv::Matx23d& transform, const PixelRect& outputExtent,
                      EdgeMode edges = EdgeMode::transparent);
// Scale about the origin then move: the common case of the affine transform.
Image scaleAndMove(const Image& image, double sx, double sy, double dx, double dy,
                   EdgeMode edges = EdgeMode::transparent);

// One plane of floats (CV_32F, row 0 at the top) over an extent, for layers
// that are grey by nature: the resampling, blur and crop below give it what
// their image forms give each channel of an opaque image, at a quarter of
// the work and memory.
struct Plane {
    cv::Mat values;
    PixelRect extent;
};
Plane scaleAndMove(const Plane& plane, double sx, double sy, double dx, double dy,
                   EdgeMode edges = EdgeMode::transparent);
void gaussianBlurInPlace(Plane& plane, double sigma, EdgeMode edges = EdgeMode::clamp);
// The plane over exactly `extent`, its edges continued outward (a view when
// the plane covers it).
cv::Mat croppedTo(const Plane& plane, const PixelRect& extent);

// scaleAndMove(plane, scale, scale, 0, 0, EdgeMode::clamp) followed by
// gaussianBlurInPlace(·, sigma, EdgeMode::clamp) for a plane over
// (0, 0, width, height), made a band of rows at a time from the plane's rows
// as the band needs them: the same floats, with neither the plane nor the
// result ever whole, so a pass can take a layer as it goes instead of
// holding it. sourceRow(r, values) fills row r (0 at the top) of the plane.
// Only for sigmas of the exact blur (fits()); safe to call from several
// threads, each with its own scratch.
class ScaledSoftRows {
public:
    using SourceRow = std::function<void(int row, float* values)>;
    ScaledSoftRows(int width, int height, double scale, double sigma, SourceRow sourceRow);
    static bool fits(double sigma);
    // The result's extent: what scaleAndMove gives the plane.
    const PixelRect& extent() const { return extent_; }
    // Rows [from, to) of the result (0 at the top), their first `columns`
    // values each, into out, a row every `step` floats.
    void rows(int from, int to, int columns, float* out, size_t step, std::vector<float>& scratch) const;

private:
    int width_, height_;
    PixelRect extent_;
    SourceRow sourceRow_;
    cv::Matx23d inverse_;       // result pixel to plane pixel, as the resampling maps it
    std::vector<int> columnX_;  // each result column's fixed-point plane column
    cv::Mat kernel_;
    int radius_ = 1;
};

// Projective transform, homogeneous, in extent coordinates (same sampling and
// output rules as affineTransform).
Image perspectiveTransform(const Image& image, const cv::Matx33d& homography, EdgeMode edges = EdgeMode::transparent);
Image perspectiveTransform(const Image& image, const cv::Matx33d& homography, const PixelRect& outputExtent,
                           EdgeMode edges = EdgeMode::transparent);
// CIPerspectiveTransform: the extent's corners go to the four given points.
// Degenerate corners give an empty image.
Image perspectiveTransform(const Image& image, Point bottomLeft, Point bottomRight, Point topRight,
                           Point topLeft, EdgeMode edges = EdgeMode::transparent);
Image perspectiveTransform(const Image& image, Point bottomLeft, Point bottomRight, Point topRight,
                           Point topLeft, const PixelRect& outputExtent, EdgeMode edges = EdgeMode::transparent);
// The homography that takes the four corners of `from` to the four points.
cv::Matx33d perspectiveMatrix(const Rect& from, Point bottomLeft, Point bottomRight, Point topRight,
                              Point topLeft);

// A copy with exactly the given extent: inside the image the same pixels,
// outside either transparent or the nearest edge pixel (clamping to the
// extent and cropping in one step). An empty image gives a transparent one
// of that extent (it has no edge pixels to repeat).
Image croppedTo(const Image& image, const PixelRect& extent, EdgeMode edges = EdgeMode::transparent);

} // namespace kesto
