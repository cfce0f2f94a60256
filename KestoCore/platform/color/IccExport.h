#pragma once

// Output colour for written files: the engine works in linear extended sRGB;
// files are written either in sRGB or in Display P3 (the P3 primaries with
// the D65 white and the sRGB tone curve), always with the matching ICC
// profile embedded so that every reader shows the same colours.

#include "KestoCore/image/Image.h"

#include <opencv2/core.hpp>

#include <array>
#include <string>

namespace kesto {

enum class OutputColorSpace { sRGB, displayP3 };

namespace IccExport {

// The ICC profile of the space (matrix/TRC, D65, sRGB curve), built once per
// process with Little CMS. The description reads "sRGB IEC61966-2.1" or
// "Display P3".
const std::string& profile(OutputColorSpace space);

// Row-major 3x3 matrix from linear sRGB to the space's linear RGB (the
// identity for sRGB). Both spaces share the D65 white, so no adaptation.
const std::array<double, 9>& fromLinearSRGB(OutputColorSpace space);
// Same from linear sRGB to linear BT.2020 (the HDR container's primaries).
const std::array<double, 9>& bt2020FromLinearSRGB();

// Linear extended sRGB pixels to file pixels: primaries converted, values
// clipped to 0...1, sRGB curve applied, quantised with rounding. The result
// has rows top-down, red first, 3 channels (4 with alpha, which is only
// scaled), and CV_8U or CV_16U depth for bits 8 or 16.
cv::Mat encode(const Image& image, OutputColorSpace space, int bits, bool withAlpha = false);
// The same into memory the caller owns: `into` has the image's rows and
// columns and the type encode would give (CV_8UC3/4 or CV_16UC3/4), usually
// a header over a buffer the result is handed out in. Returns false, writing
// nothing, when it does not fit.
bool encodeInto(const Image& image, OutputColorSpace space, bool withAlpha, cv::Mat& into);
// One row of `width` RGBA pixels into 8-bit RGBA, the same bytes as
// encodeInto with alpha; `scratch` holds 4·width floats.
void encodeRow8(const float* row, uint8_t* out, int width, OutputColorSpace space, float* scratch);

// Same conversion into linear values of the space, unclipped (for the HDR
// writer, which applies its own transfer curve).
Image toLinear(const Image& image, OutputColorSpace space);

} // namespace IccExport
} // namespace kesto
