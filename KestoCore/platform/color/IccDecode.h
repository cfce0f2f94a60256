#pragma once

#include "KestoCore/image/Image.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kesto::color {

// Turns decoded pixels (8- or 16-bit grey, RGB or RGBA in the file's own
// colour space) into the engine's working form: float RGBA in linear
// extended sRGB. An embedded ICC profile is honoured through Little CMS (wide
// gamuts such as Display P3 come out with values below 0 or above 1 rather
// than clipped); HEIF colour code points stand in for a profile; without
// either the pixels are taken as sRGB. A PQ or HLG transfer (BT.2100) gives
// the extended range with standard white at 1 and highlights above it. A profile that cannot be read, or that
// does not fit the pixels (a CMYK profile on RGB data), is ignored.
Image linearImageFromStored(const cv::Mat& stored, const std::vector<uint8_t>& icc,
                            const std::optional<codecs::NclxColor>& nclx = std::nullopt);

} // namespace kesto::color
