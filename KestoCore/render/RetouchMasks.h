#pragma once

#include "KestoCore/base/Geometry.h"
#include "KestoCore/image/Image.h"
#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/recipe/RecipeParts.h"

#include <optional>
#include <vector>

namespace kesto::Retouch {

// Rasterisers for hand-painted and outlined masks. Both draw a grey picture
// of a whole frame (normalised points, y up, scaled by the frame's `aspect`)
// at a fixed resolution, whatever the photo's size; the caller scales the
// result into place. The result is a grey mask (r = g = b, alpha 1) with its
// extent at (0, 0), one unit per raster pixel. Pure functions.

// Brush strokes at 1024 pixels on the long side. Each stroke is composited
// over the earlier ones at its flow: painting moves the mask towards white,
// erasing towards black. A stroke is stroked once along its whole path, so a
// path crossing itself does not build up; a single point draws a disc.
// Radii are fractions of the long side. None for an empty list or an aspect
// without area; a list of strokes without points gives an all-black raster.
std::optional<Image> brushMask(const std::vector<BrushStroke>& strokes, Size aspect);

// Filled polygons at 1536 pixels on the long side, each widened outwards by
// `grow` (a fraction of the long side) when grow > 0. Polygons of fewer than
// three points are skipped; a list of only such polygons gives black. None
// for an empty list or an aspect without area.
std::optional<Image> polygonMask(const std::vector<Polygon>& polygons, Size aspect, double grow);

} // namespace kesto::Retouch
