#pragma once

#include "KestoCore/image/Image.h"

#include <functional>
#include <memory>
#include <vector>

namespace kesto {

// Blurs and the edge-aware filters built on them. The rules every image
// operation follows are stated once, in ImageOps.h.

// ------------------------------------------------------------ neighbourhoods

// What a sampler sees outside the image's extent: transparent black, or the
// nearest edge pixel (clamped to the extent).
enum class EdgeMode { transparent, clamp };

// Gaussian blur with standard deviation sigma (pixels, clamped to 0...1e4;
// below 0.05 no change). Sigmas below 6 are an exact separable convolution;
// larger ones go through a box-filtered pyramid (downscale, blur, bilinear
// upscale) whose cost does not grow with sigma and whose result stays within
// 1% of the exact Gaussian's peak, borders included. Neither needs a
// full-size intermediate: the in-place form adds only row and column buffers.
Image gaussianBlur(const Image& image, double sigma, EdgeMode edges = EdgeMode::clamp);
void gaussianBlurInPlace(Image& image, double sigma, EdgeMode edges = EdgeMode::clamp);

// The edge-preserving (bilateral) smoothing of one float plane: every
// pixel becomes the average of the pixels within sigmaSpace × 1.5 (rounded,
// at least 1) of it, each weighted by a Gaussian of its distance (sigmaSpace)
// and of its difference in value (sigmaColour); edges repeat outwards. The
// window, weights and edges are OpenCV's bilateralFilter's, but the
// difference weights are worked out exactly instead of read from a table
// by interpolation (the two agree to a few parts in ten million of the
// values' range), which lets the loop run eight pixels wide without
// gathers: about 2.5 times as fast. A NaN neighbour weighs nothing; a NaN
// pixel takes its neighbours' average by distance alone. dst is CV_32F.
void bilateralSmooth(const cv::Mat& src, cv::Mat& dst, double sigmaColour, double sigmaSpace);
// Rows [first, first + count) of that smoothing of the whole src, the same to
// the bit, without the work on the other rows: dst has `count` rows.
void bilateralSmoothRows(const cv::Mat& src, int first, int count, cv::Mat& dst, double sigmaColour,
                         double sigmaSpace);

// CIUnsharpMask: in + intensity·(in − blur(in, radius)), edges clamped,
// the detail applied as a share of the room each component has towards 0
// (or 1): exact while it is under a quarter of that room, then bending
// smoothly so that a value inside 0…1 keeps more than half of it. A dark
// pixel beside a bright edge darkens instead of clipping to black.
Image unsharpMask(const Image& image, double radius, double intensity);
// The same for a wide radius (wide(radius)) and passes that make and take
// rows as they go. gather(r, row, scratch) takes row r of the image as a
// pass finishes it: the rowAlignment() rows of a block come in order on one
// worker with the same scratch (the pass splits its rows on multiples of
// it), blocks in any order or at once. After the last row, finish() says
// whether the image was opaque; only then sharpen(r, in, out, scratch) gives
// row r of the result (the same values as unsharpMask) from row r of the
// image (in may be out). Scratch is scratchSize() floats. Copies share
// their state.
class UnsharpRows {
public:
    static bool wide(double radius);
    UnsharpRows(int width, int height, double radius, double intensity);
    int rowAlignment() const;
    size_t scratchSize() const;
    void gather(int r, const cv::Vec4f* row, float* scratch);
    bool finish();
    void sharpen(int r, const cv::Vec4f* in, cv::Vec4f* out, float* scratch) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The soft detail of unsharpMask for a row whose blurred surround is
// already known (`blurred`: RGBA floats, w pixels); out may be in.
void sharpenAgainst(const cv::Vec4f* in, const float* blurred, cv::Vec4f* out, int w, double intensity);

// CISharpenLuminance: the unsharp detail of luminance only (colour noise is
// not sharpened): Y moves by sharpness·(Y − blur(Y, radius)), Y = Rec. 709
// luminance, edges clamped, in the soft form of unsharpMask; red, green and
// blue follow as a ratio (towards black or towards white), so the hue stays
// and no channel is driven across 0 or 1.
Image sharpenLuminance(const Image& image, double sharpness, double radius);
// The same detail for a pass that adds it a row at a time: addTo(r, row, w)
// adds sharpness·(Y − blur(Y)) of the image's row r to the w pixels of row,
// which must hold the image's row r as it was (Y is taken from it again).
// The image's luminance may come ready (luminanceMat, or luminanceRow a row
// at a time), in floats or half floats; floats are blurred in place.
class LuminanceDetail {
public:
    LuminanceDetail(const Image& image, double sharpness, double radius);
    LuminanceDetail(cv::Mat luminance, double sharpness, double radius);
    void addTo(int r, cv::Vec4f* row, int width) const;

private:
    cv::Mat blurred_;
    float k_ = 0;
};

// CIEdges: per colour channel the gradient magnitude (Sobel, scaled so that a
// unit step gives 1) times intensity; alpha 1. Edges clamped.
Image edges(const Image& image, double intensity);

// An edge-aware smoother: the image blurred with smoothSigma, except where
// the image blurred with edgeSigma has edges: there the edge strength m =
// clamp01(gain · Σ over red, green and blue of edges(·, intensity)),
// blurred with maskSigma, keeps that share of the input pixel. The same as
// composing those operations (gaussianBlur, edges, colorMatrix, colorClamp,
// gaussianBlur, blendWithMask of the image over the smooth one), up to
// float rounding, but for the sigmas of the exact blur it streams the rows
// through one pass with no full-size intermediate. There, `negligible` > 0
// leaves out the outer taps of each blur that weigh less than that share of
// its centre tap (the rest scaled to sum 1): a sigma below half a pixel
// reaches two pixels out with a weight of a few millionths.
struct EdgeAwareSmoothing {
    double smoothSigma = 1, edgeSigma = 1, intensity = 1, gain = 1, maskSigma = 1;
    double negligible = 0;
};
// rowDone(r, row), if given, sees each finished row of the result on the
// worker that made it (streamed form only).
Image edgeAwareSmooth(const Image& image, const EdgeAwareSmoothing& parameters,
                      const std::function<void(int r, const cv::Vec4f* row)>& rowDone = {});
// The same written over the image's own pixels when it owns them and the
// sigmas take the streamed pass (else into a new image it then holds): no
// second photo-sized buffer, the same values.
void edgeAwareSmoothInPlace(Image& image, const EdgeAwareSmoothing& parameters,
                            const std::function<void(int r, const cv::Vec4f* row)>& rowDone = {});
// Whether those sigmas take the one streamed pass.
bool edgeAwareSmoothStreams(const EdgeAwareSmoothing& parameters);

// CIHighlightShadowAdjust: a local tone operator. highlightAmount 1 and
// shadowAmount 0 are neutral; highlightAmount in 0...1 (lower darkens the
// highlights), shadowAmount in −1...1 (positive lifts the shadows). The
// neighbourhood is a Gaussian of sigma = radius (0 = the pixel itself), so
// detail inside bright or dark areas survives the tone change.
Image highlightShadowAdjust(const Image& image, double highlightAmount, double shadowAmount,
                            double radius);
void highlightShadowAdjustInPlace(Image& image, double highlightAmount, double shadowAmount, double radius);
// The same a row at a time, for a pass that finishes rows as it goes: the
// constructor makes the smoothed luminance base of `image` (a pass over it
// and the blur); finish(r, src, dst) writes row r of the result from row r
// of that image (src may be dst). Copies share the base.
class HighlightShadowRows {
public:
    HighlightShadowRows(const Image& image, double highlightAmount, double shadowAmount, double radius);
    // The same from the image's base made beforehand (CV_32F, a row per
    // row), for a pass that makes the image's rows: baseRow(row, base, w)
    // gives a row of it.
    HighlightShadowRows(cv::Mat base, double highlightAmount, double shadowAmount, double radius);
    static void baseRow(const cv::Vec4f* row, float* base, int width);
    // The same from a base and its smoothed form made elsewhere (both CV_32F,
    // a row per row): for a band whose surround reaches past its rows.
    HighlightShadowRows(cv::Mat base, cv::Mat smooth, double highlightAmount, double shadowAmount);
    bool leavesUnchanged() const { return !state_; }
    void finish(int r, const cv::Vec4f* src, cv::Vec4f* dst) const;

private:
    struct State;
    // The state of a base with these amounts, or none when they change nothing.
    static std::shared_ptr<State> stateFor(cv::Mat base, double highlightAmount, double shadowAmount);
    std::shared_ptr<const State> state_;
    int width_ = 0;
};

// The operator's smoothed base of a picture whose rows are made a band at a
// time, for a wide radius (wide(radius)): the same values the operator on
// the whole picture compares each pixel with, though no band holds more
// than its own rows. gather(r, row, scratch) takes row r of the picture
// (the operator's input) in the blocks UnsharpRows::gather takes them in;
// after the last row, finish(); then rows(top, count) gives those rows of
// the smoothed base (CV_32F), for HighlightShadowRows(base, smooth, ...).
// Copies share their state.
class SmoothedBaseRows {
public:
    static bool wide(double radius);
    SmoothedBaseRows(int width, int height, double radius);
    int rowAlignment() const;
    size_t scratchSize() const;
    void gather(int r, const cv::Vec4f* row, float* scratch);
    void finish();
    cv::Mat rows(int top, int count) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// CIMaskedVariableBlur: at each pixel a Gaussian blur of sigma radius·m, m =
// the mask's red clamped to 0...1 (0 outside the mask). Built by blending
// between a few blur levels by m, so its cost does not grow with radius; a
// zero mask returns the input exactly. Edges clamped.
Image maskedVariableBlur(const Image& image, const Image& mask, double radius);

} // namespace kesto
