#pragma once

#include "KestoCore/image/Image.h"

#include <memory>

namespace kesto {

// Resampling to a new size. The rules every image operation follows are
// stated once, in ImageOps.h.

// ------------------------------------------------------------ resampling

// CILanczosScaleTransform: scale vertically by `scale` and horizontally by
// scale·aspectRatio with a Lanczos-3 kernel, pre-filtered by area averaging
// for big reductions. Output size round(width·scale·aspectRatio) x
// round(height·scale) (halves away from zero, at least 1), origin scaled the
// same way. Scales are clamped to 1e-4...64. Edge pixels are repeated
// outwards for the kernel, so borders keep their colour and opacity.
Image lanczosScale(const Image& image, double scale, double aspectRatio = 1.0);
// The same to an exact size (at least 1 x 1, at most 65536 per side).
Image lanczosResize(const Image& image, int width, int height);

// lanczosResize of a width × height picture whose rows come a band at a
// time, from the top: add(rows, first) takes the picture's next rows
// (CV_32FC4) and gives the output rows they complete, output rows first ...
// (none while the kernel still needs rows below). Only the rows the next
// output rows read are held between bands. The output equals the whole
// picture's resize (for a picture with transparency, to a float rounding).
class LanczosBands {
public:
    LanczosBands(int width, int height, int outWidth, int outHeight);
    cv::Mat add(const cv::Mat& rows, int& first);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace kesto
