#pragma once

// The depth map of portrait-mode photos, as a normalised disparity image:
// red = green = blue from 0 at the map's farthest point to 1 at its nearest,
// alpha 1, origin (0, 0), the map's own pixel size (usually far smaller than
// the photo) and lying like the upright photo. Points are normalised over the
// map (0...1, origin bottom-left, y up), so a face rectangle's centre from
// the analysis can be used directly.

#include "KestoCore/base/Geometry.h"
#include "KestoCore/image/Image.h"
#include "KestoCore/image/PhotoMasks.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace kesto::DepthMap {

// The normalised disparity of a photo: a HEIF depth or disparity auxiliary
// image, or a JPEG's depth (lens-blur XMP, dynamic-depth item, MPF secondary
// picture). Depth is turned into disparity first, so nearer is brighter.
// None when the file has no usable map (none at all, unreadable, flat).
std::optional<Image> load(const std::filesystem::path& file);

// The disparity at a normalised point: each coordinate clamped to 0...0.999,
// then the pixel under it.
double value(const MaskPlane& depth, Point p);

// The depth to keep sharp: at the centre of the first face, else of the
// subject box, else 0.9 (a near plane).
double autoFocus(const MaskPlane& depth, const std::vector<Rect>& faces, const std::optional<Rect>& subject);

// Normalises raw disparity values (CV_32F) into the depth image; none for an
// empty or flat map. Exposed for tests.
std::optional<Image> normalised(const cv::Mat& disparity);

} // namespace kesto::DepthMap
