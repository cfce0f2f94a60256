#pragma once

#include "KestoCore/base/Geometry.h"
#include "KestoCore/image/Image.h"
#include "KestoCore/recipe/RecipeParts.h"

#include <opencv2/core.hpp>

#include <vector>

namespace kesto {

// The renderer's geometry step: keystone correction, straightening and the
// crop, in this order.
//
// - `corners`: empty, or the four keystone corners of the unit square
//   (Framing::keystoneCorners) as fractions of `extent`; the extent's
//   bottom-left, bottom-right, top-right and top-left corners move to them.
//   The corrected picture is cut back to `extent`, its edges repeated where
//   the warp samples beyond the photo.
// - `transform`: the straightening rotation about the centre of `extent`
//   (rotationAboutCenter), applied when the crop's angle is not 0; what it
//   turns away from the frame becomes transparent.
// - `cropRect`: the crop in whole pixels of the rotated canvas.
//
// The result is `cropRect` moved to (0, 0), cut (as any crop of a picture)
// to the part the picture reaches: a crop hanging over the rotated frame's
// bounding box loses what lies beyond it, one off the picture entirely gives
// an empty image. Never fails otherwise: a degenerate warp goes on with the
// unwarped picture.
Image perspectiveWarp(const Image& image, const std::vector<Point>& corners, const CropSpec& crop,
                      const cv::Matx23d& transform, const PixelRect& extent, const PixelRect& cropRect);

// Whether `cropRect` (whole pixels of the rotated canvas) reaches any of the
// picture `extent` turned by `transform` (straightened when `rotate`).
bool cropReachesPicture(const cv::Matx23d& transform, bool rotate, const PixelRect& extent,
                        const PixelRect& cropRect);

// Rotation by `degrees` (counter-clockwise, y up) about the centre of
// `extent`, in extent coordinates.
cv::Matx23d rotationAboutCenter(const PixelRect& extent, double degrees);

} // namespace kesto
