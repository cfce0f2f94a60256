#pragma once

// One-tap enhancement and the grey picker. Both look at the photo the way the
// renderer draws it (small, cube size 17, no masks, LUT or look) and move the
// same basic sliders the user sees, so the result stays editable by hand.
// Stateless; every function blocks while it renders and never throws.

#include "KestoCore/base/Geometry.h"
#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/recipe/EditRecipe.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kesto {

class Renderer;
class SourceImage;
struct Bitmap8;

namespace AutoEnhance {

// Lightness and colour of one small rendering, in OKLab.
struct Stats {
    double median = 0;
    double p005 = 0;
    double p05 = 0;
    double p995 = 0;
    double clip = 0;       // share of pixels with L above 0.985
    double std = 0;        // population standard deviation of L
    double meanChroma = 0;
    double neutralA = 0, neutralB = 0;
    double neutralCount = 0; // a share 0...1, not a count
    std::optional<double> faceL;
    double midA = 0, midB = 0;

    friend bool operator==(const Stats&, const Stats&) = default;
};

struct Result {
    EditRecipe recipe;
    std::vector<std::string> notes; // in the order the moves were made
};

// Long side of every measuring render.
inline constexpr double statsMaxPixel = 320;
// Long side of the grey picker's sample render.
inline constexpr double sampleMaxPixel = 400;

// sorted[min(n - 1, trunc((n - 1) * p))]; n must be the list's size and > 0.
double percentile(const std::vector<double>& sorted, double p, size_t n);

// The measurement of 8-bit sRGB pixels (rows from the top). Face boxes are
// normalised to the picture with the origin at the bottom-left. No pixels give
// all zeros.
Stats statsOfPixels(const Bitmap8& pixels, const std::vector<Rect>& faces);

// The photo decoded again at no more than maxPixel on the long side, for the
// measuring renders: the renderer draws at the source's working size, and
// rendering a 2400-pixel working decode only to read 320 pixels back costs
// about twenty times as much (and, for RAW files, re-develops the full image
// for every white-balance probe). The source itself when it is already that
// small or cannot be decoded again.
std::shared_ptr<SourceImage> measuringSource(const std::shared_ptr<SourceImage>& source, double maxPixel);

// Renders the recipe without its masks, LUT, look and crop at no more than
// statsMaxPixel and measures it.
Stats stats(const EditRecipe& recipe, const std::shared_ptr<SourceImage>& source, Renderer& renderer,
            const std::vector<Rect>& faces);

// stats() on a source already reduced by measuringSource (no new decode).
Stats statsOfSmallSource(const EditRecipe& recipe, const std::shared_ptr<SourceImage>& small, Renderer& renderer,
                         const std::vector<Rect>& faces);

// One measurement of a working recipe.
using Measure = std::function<Stats(const EditRecipe&)>;

// The enhancement's decisions over any measuring function (tests give one
// that needs no renderer). At most nine measurements, two without a
// white-balance move. faceCount only chooses the faces note.
Result run(const Measure& measure, const EditRecipe& from, size_t faceCount);

// The white-balance slider a solved value becomes: rounded to a whole
// number, and 0 when that is within 2 of neutral.
double whiteBalanceSlider(double solved);
// The exposure slider an exposure move becomes: clamped to -1...1.2, 0 when
// the clamped move is below 0.08 EV either way, else rounded to 0.01.
double exposureSlider(double ev);

// One-tap enhancement of the photo, starting from `from` with the thirteen
// basic sliders reset. Only the faces of `masks` are used.
Result run(const std::shared_ptr<SourceImage>& source, const PhotoMasks* masks, Renderer& renderer,
           const EditRecipe& from);

// Mean OKLab (a, b) of the window of at most 5 x 5 pixels around the point
// (normalised, origin top-left) of 8-bit sRGB pixels; (0, 0) without pixels.
std::pair<double, double> sampleWindow(const Bitmap8& pixels, Point at);

// Grey picker: the recipe with temperature and tint solved so that the point
// (normalised to the displayed, cropped picture, origin top-left) renders
// neutral. Nothing else changes. Points outside the picture are clamped onto
// its edge. At most nine renders of sampleMaxPixel.
EditRecipe neutralize(Point at, const std::shared_ptr<SourceImage>& source, Renderer& renderer,
                      const PhotoMasks* masks, const EditRecipe& from);

// A number for a note, written without the user's locale: fixed decimals,
// "." as separator and, when asked, a leading "+" for values not below zero
// (the printf forms "%.1f", "%+.2f", "%+.0f").
std::string plainNumber(double value, int decimals, bool withSign);

} // namespace AutoEnhance

} // namespace kesto
