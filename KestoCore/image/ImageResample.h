#pragma once

#include "KestoCore/image/Image.h"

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

} // namespace kesto
