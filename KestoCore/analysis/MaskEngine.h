#pragma once

#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/platform/vision/Vision.h"

#include <opencv2/core.hpp>

#include <optional>

// Turns one upright photo into its PhotoMasks: subject and person masks,
// faces, eyes and mouths, the sky's likelihood and mask, and the horizon.
// Stateless; the models behind it load once per process (see
// vision::preload, worth calling on the background queue at start-up).
namespace kesto::MaskEngine {

// The detectors read the photo at most this large on the long side (the
// size the application analyses at); a larger bitmap still gets its subject
// and person masks at its own size, brought up along the photo's edges.
inline constexpr int maxAnalysisSide = 1536;

// Analyses an upright 8-bit sRGB bitmap (RGB or RGBA, rows from the top; grey
// and 16-bit are accepted too) at the size the caller gives: the subject and
// person masks have the bitmap's size. Never fails: whatever cannot be found
// stays at its default, and unusable input gives the empty analysis. `depth`
// stays none and `depthFocus` 0.85 for the caller to fill. Synchronous,
// spreads its detectors over the shared parallel loop; safe on several
// threads at once.
PhotoMasks analyze(const cv::Mat& bitmap);

// The person mask alone, as analyze gives it, with the faces that decide it:
// a figure without a face is no person, so faces are looked for only where
// their middle falls on a figure the person network marks (a face elsewhere
// is not found). Everything else stays at its default. For an export whose
// recipe reads nothing but the person mask.
PhotoMasks analyzePeople(const cv::Mat& bitmap);

// A landmark region (points normalised to the face box) mapped into
// normalised picture coordinates; nothing when the region is absent or has
// fewer than 3 points.
std::optional<Polygon> landmarkPoints(const std::optional<vision::LandmarkRegion>& region, const Rect& faceBox);

// Appends the eyes and mouths of faces with landmarks to `masks`, face by
// face: left eye, right eye, the inner lips and, when teeth show between the
// lips, their outline right after. A face without usable inner lips adds no
// mouth; one without outer lips adds the inner outline only. `rgb` is the
// analysed picture (8-bit RGB).
void addFaceFeatures(const cv::Mat& rgb, const std::vector<vision::FaceObservation>& faces, PhotoMasks& masks);

// Normalised bounding box (origin bottom-left) of the pixels above one half
// in a one-channel mask (8-bit: byte / 255; 32-bit float: the value), rows
// from the top. Every second row and column is read. Nothing when no sample
// counts or the buffer is of another kind.
std::optional<Rect> maskBoundingBox(const cv::Mat& buffer);

// Whether the sky finder's raster (1 = sky, rows from the top) shows open sky:
// a region of some size that runs along a stretch of the frame's top. The
// analysis claims sky only then.
bool skyShown(const cv::Mat& region);

// What the sky mask of a mask layer selects of the picture, as the renderer
// draws it from the region (1 = sky, rows from the top): the sky likelihood
// of each pixel's colour over the region, softened as the renderer softens
// it, with the subject (`guard`, a grey mask of any size, 255 = subject; may
// be empty) cut out. 1 where that comes to at least a quarter, at the
// region's size. Sky is claimed only where this covers as much of the frame
// as the region must, so that a sky said to be found is one a sky mask
// changes.
cv::Mat skyAsRendered(const cv::Mat& rgb, const cv::Mat& region, const cv::Mat& guard);

// The sky finder's raster and the scene score's coarser sky region (both
// 1 = sky, rows from the top, either may be empty) joined at the finder's
// size, or at about 384 pixels on the long side of `picture` when the finder
// found nothing: the analysis' sky mask.
cv::Mat joinedSky(const cv::Mat& finder, const cv::Mat& scene, const cv::Size& picture);

// The sky region (1 = sky, rows from the top, any size) with nothing left
// below the horizon but the row the line runs through and the next: open sky
// ends where it meets the land or the sea.
cv::Mat skyAbove(const cv::Mat& region, const vision::HorizonLine& horizon);

} // namespace kesto::MaskEngine
