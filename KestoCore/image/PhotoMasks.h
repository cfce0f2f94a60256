#pragma once

#include "KestoCore/base/Geometry.h"
#include "KestoCore/image/Image.h"

#include <optional>
#include <vector>

namespace kesto {

using Polygon = std::vector<Point>;

// One mask of the analysis in a single channel. The detectors make their
// probabilities in 8 bits, and those are kept so: a mask at analysis size
// then takes 1.5 MB where the grey image it stands for takes 25 MB. Anything
// else (a depth map, a mask handed in as an image) is kept as 32-bit floats.
// Either way image() gives back exactly the grey image: value / 255 for
// 8-bit masks, the float itself otherwise.
class MaskPlane {
public:
    MaskPlane() = default;
    // An 8-bit or float one-channel matrix, shared, not copied; any other
    // depth or channel count is first made a grey image.
    explicit MaskPlane(const cv::Mat& values);
    // The red channel of a grey mask image, as floats (a copy).
    MaskPlane(const Image& grey); // NOLINT: a grey image stands for a mask everywhere

    bool empty() const { return values_.empty(); }
    int width() const { return values_.cols; }
    int height() const { return values_.rows; }
    // Masks cover the whole photo with their origin at (0, 0).
    PixelRect extent() const { return {0, 0, values_.cols, values_.rows}; }
    // CV_8UC1 or CV_32FC1, row 0 at the top.
    const cv::Mat& mat() const { return values_; }
    bool isEightBit() const { return values_.depth() == CV_8U; }

    // The value at a column and row (row 0 at the top), 0...1.
    float at(int column, int row) const {
        return isEightBit() ? values_.at<unsigned char>(row, column) * (1.0f / 255.0f) : values_.at<float>(row, column);
    }
    // The values as one float channel (float masks shared, 8-bit ones / 255).
    cv::Mat floats() const;
    // The grey image it stands for: red = green = blue = value, alpha 1.
    Image image() const;
    // The memory its values take.
    size_t bytes() const { return values_.total() * values_.elemSize(); }

private:
    cv::Mat values_;
};

// What the analysis found in one photo. Rectangles and outlines are
// normalised to the analysed photo (0...1, origin bottom-left, y up); masks
// cover the whole photo at analysis size with their origin at (0, 0).
struct PhotoMasks {
    std::optional<MaskPlane> subject;
    std::optional<MaskPlane> person;
    std::vector<Rect> faces;
    std::optional<Rect> subjectBox;
    std::optional<MaskPlane> skyRegion;
    std::vector<Polygon> eyes;
    std::vector<Polygon> mouths;
    // Normalised disparity, 0 far and 1 near; filled by the caller from the
    // photo's depth map, never by the analysis.
    std::optional<MaskPlane> depth;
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
    // The memory the masks take; masks that share their values (the subject
    // is often the person mask) count once.
    size_t maskBytes() const;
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
// The same for an analysis mask: its values are sampled in one channel and
// only the result is made a grey image, which gives the very pixels fitting
// mask.image() would.
Image fit(const MaskPlane& mask, const Rect& target);

} // namespace kesto::MaskEngine
