#pragma once

#include "KestoCore/base/Geometry.h"
#include "KestoCore/image/Image.h"
#include "KestoCore/image/PhotoMasks.h"

#include <opencv2/core.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace kesto::Retouch {

// Pixel-level finders for the regions that teeth whitening and the sky mask
// work on. They take the analysed bitmap (8-bit sRGB, RGB or RGBA, rows from
// the top), work on a small raster of it, and answer in normalised picture
// coordinates (0...1, origin bottom-left, y up). Each returns nothing rather
// than failing. Pure functions: safe on any thread.

// The visible teeth inside a mouth, as a convex outline. `anchor` is where the
// teeth must start (the inner mouth), `limit` the box they may not leave, and
// `skinSample` the area whose colours outside `limit` describe the skin.
std::optional<Polygon> teethOutline(const cv::Mat& photo, const Rect& anchor, const Rect& limit,
                                    const Rect& skinSample);

// For a close-up without any face found: the outline of a light band of teeth
// with lips directly above and below it, or nothing.
std::optional<Polygon> closeUpMouth(const cv::Mat& photo);

// The connected sky area touching the top of the photo, as a grey mask of 0
// and 1 at a raster of about 384 pixels on the long side (extent at (0, 0)),
// or nothing when there is no sky region larger than 1/200 of that raster.
std::optional<Image> skyRegion(const cv::Mat& photo);

// The same region as a byte raster (1 = sky) with its size, for callers that
// measure the region rather than draw it.
struct SkyRaster {
    cv::Mat region; // CV_8UC1, 1 where sky, rows from the top
};
std::optional<SkyRaster> skyRaster(const cv::Mat& photo);

// Smallest rectangle around a non-empty list of points (a single point gives
// a rectangle of zero size at that point).
Rect boundingRect(const Polygon& points);

// Convex outline of a set of raster pixels (indices x + y * width), through
// the pixel centres, by the monotone chain; collinear points are dropped. In
// raster pixel units, rows from the top.
Polygon convexOutline(const std::vector<int>& pixels, int width);

// Breadth-first growing from seed pixels over a w x h raster: a neighbour
// joins when `accept(index)` says so. `eightWay` picks 8- or 4-neighbours.
// Seeds are members from the start; `member` (w * h bytes) is filled with 1
// for every member, and the members are returned in the order they joined.
std::vector<int> growRegion(const std::vector<int>& seeds, int width, int height, bool eightWay,
                            const cv::Rect& bounds, std::vector<unsigned char>& member,
                            const std::function<bool(int)>& accept);

} // namespace kesto::Retouch
