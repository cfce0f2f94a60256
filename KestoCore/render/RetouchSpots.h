#pragma once

#include "KestoCore/base/Geometry.h"
#include "KestoCore/image/Image.h"
#include "KestoCore/recipe/RecipeParts.h"

#include <opencv2/core.hpp>

#include <vector>

namespace kesto::Retouch {

// Spot repair: each spot covers a small disc of the photo with content from
// another place. A clone spot copies the source unchanged; a heal spot keeps
// the source's detail but takes its colour and brightness from the ring
// around the repaired disc, so the patch blends in.

// Applies the spots in order, each on the result of the earlier ones (a later
// spot may take its source from an earlier repair). `full` is the full
// photo's rectangle in the image's frame; spot positions are fractions of it
// and radii fractions of its long side. The repaired disc has a solid core of
// 0.55 radius and a soft edge out to the radius (never below one pixel);
// nothing outside it changes. The result is cropped to `full`. No spots
// returns the image itself; the input's pixels are never written.
Image apply(const std::vector<RetouchSpot>& spots, const Image& image, const Rect& full);
// The same, repairing in place when the caller hands over pixels nobody else
// shares (a 24 MP photo is 384 MB: the copy is most of the cost of a few
// spots); shared pixels are copied first as above.
Image apply(const std::vector<RetouchSpot>& spots, Image&& image, const Rect& full);

// Proposes a source (sx, sy) for a new spot at `target` (normalised, y up)
// with radius `r` (fraction of the long side), by comparing the rings
// around nearby candidates with the rings around the target: the layout of
// their colours, and whether the candidate's inside is as textured as the
// target's surroundings; closer and then flatter candidates win near ties.
// `pixels` is an 8-bit RGBA rendering of the photo
// (CV_8UC4, row 0 at the top), at most about 1024 pixels on the long side.
// Always answers: small or unusable buffers and targets near the edge get
// fixed offsets, which may lie outside 0...1.
Point autoSource(Point target, double r, const cv::Mat& pixels);

// The local average colour of the ring between about 1.15 and 1.5 radii
// around `center` (pixels, extent coordinates), spread smoothly over the box
// of side 8 radii centred there: inside the disc it is a smooth blend of the
// surrounding colours.
Image ringAverage(const Image& image, Point center, double radius);

// Red, green and blue multiplied by k, alpha kept.
Image scaleColor(const Image& image, double k);

} // namespace kesto::Retouch
