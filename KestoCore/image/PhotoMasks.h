#pragma once

#include "KestoCore/base/Geometry.h"
#include "KestoCore/image/Image.h"

#include <optional>
#include <vector>

namespace kesto {

using Polygon = std::vector<Point>;

// What the analysis found in one photo. Rectangles and outlines are
// normalised to the analysed photo (0...1, origin bottom-left, y up); mask
// images cover the whole photo at analysis size with their origin at (0, 0).
struct PhotoMasks {
    std::optional<Image> subject;
    std::optional<Image> person;
    std::vector<Rect> faces;
    std::optional<Rect> subjectBox;
    std::optional<Image> skyRegion;
    std::vector<Polygon> eyes;
    std::vector<Polygon> mouths;
    // Normalised disparity, 0 far and 1 near; filled by the caller from the
    // photo's depth map, never by the analysis.
    std::optional<Image> depth;
    double depthFocus = 0.85;
    std::optional<double> horizonDegrees;
    double skyScore = 0;
    double outdoorScore = 0;
    // People the analysis counted. Every found face counts as one; the person
    // mask is kept only when there are people, and holds only the figures
    // that show a face.
    int humanCount = 0;

    // Sky is claimed only where the sky mask shows it: the scores weigh the
    // whole scene and run high on fields, pale walls and blurred
    // backgrounds that hold no sky at all.
    bool hasSky() const { return skyRegion && !skyRegion->empty(); }
    bool hasPeople() const { return person.has_value(); }
};

} // namespace kesto

// The analysis and the renderer both place masks on frames with this, so it
// lives below both.
namespace kesto::MaskEngine {

// Places a mask over a rectangle of another image's pixel space: the mask's
// extent scaled onto the rectangle with linear sampling, then cropped to the
// rectangle (its whole-pixel cover). An empty mask or rectangle gives an
// empty image.
Image fit(const Image& mask, const Rect& target);

} // namespace kesto::MaskEngine
