#pragma once

#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/recipe/EditRecipe.h"
#include "KestoCore/render/MaskImage.h"
#include "KestoCore/render/Renderer.h"

#include <array>
#include <functional>
#include <optional>

namespace kesto {

class SourceImage;
struct RowScratch;

// A band's margin covers the steps whose neighbourhoods reach a few dozen
// pixels; highlights and shadows and positive clarity reach a hundredth of
// the frame's long side and more. Their blurs of the whole frame go through
// a pyramid whose low level is made of block means of the frame's own
// pixels, so the bands make it exactly as a whole render would: a first run
// of the bands goes as far as the step and adds each band's own rows to the
// low level, and the runs after it read the finished blur. Only the rows of
// one band are ever held.
struct WideNeighbourhoods {
    // What this run of the bands does.
    enum class Run {
        toneBase,    // gathers highlights and shadows' base, then stops
        clarityBase, // gathers what clarity blurs, then stops
        finish,      // renders the bands
    };
    Run run = Run::finish;
    // Which of the two the bands take from the whole frame (the ones whose
    // radius takes the pyramid); the first run of a band that reaches the
    // step makes its gatherer.
    bool wideTone = false, wideClarity = false;
    std::optional<SmoothedBaseRows> tone;
    std::optional<UnsharpRows> clarity;
};

// A render of one band of rows of a larger output frame: `working` holds
// frame rows top ... of the decode, and what depends on the whole frame (its
// size and centre, the gradients, the grain's rows, the wide blurs) is taken
// from the frame, not from the band. A crop that only cuts a rectangle out
// is made by taking the band's rows and columns from the photo's. The band's own rows, the ones it
// delivers, are frame rows [ownTop, ownBottom); the rest is margin.
struct FrameBand {
    PixelRect frame;
    PixelRect decoded; // the whole photo's frame, before the crop
    int top = 0;
    int ownTop = 0, ownBottom = 0;
    WideNeighbourhoods* wide = nullptr;
};

// Radii of the steps whose neighbourhoods scale with the long side L.
inline double highlightShadowRadius(double L) { return L * 0.008; }
inline double clarityRadius(double L) { return L * 0.012; }

// Everything the stages of one render share. Each stage reads the recipe
// fields it needs and these values, and replaces `working`.
struct RenderState {
    RenderState(Renderer& renderer, const EditRecipe& recipe, const SourceImage& source, const PhotoMasks* masks,
                int cubeSize, std::optional<Uuid> showMask)
        : renderer(renderer), recipe(recipe), source(source), masks(masks), cubeSize(cubeSize),
          showMask(showMask) {}

    Renderer& renderer;
    const EditRecipe& recipe;
    const SourceImage& source;
    const PhotoMasks* masks; // null when the photo was not analysed
    int cubeSize;
    std::optional<Uuid> showMask;
    // How the deferred colour cubes are looked up: a draft for the screen
    // takes the cheaper lookup, everything else the exact one.
    CubeLookupMode cubeLookup = CubeLookupMode::exact;

    Image working;
    PixelRect D;   // full frame: the decoded image's extent
    PixelRect E;   // output frame: the extent after the crop geometry
    double L = 0;  // long side of E; radii from the highlights stage on scale with it
    double pixelScale = 1;
    std::optional<GeometryFunction> geo;
    double headroom = 1;
    cv::Mat toneBase;        // highlights/shadows' base of `working`, when the stage that made it made that too
    Image P;                 // the clamped image before any cube
    WeightCube grainWeight;  // over P: the tone-only cube, then the grain's weight
    cv::Mat grainWeights;    // or that weight of every pixel of E, read as P went by (CV_16U, packed)
    std::optional<Image> S;  // skin mask
    bool guardOn = false;
    double guardWeight = 0;

    // The recipe's effect values plus the contributions of nested looks.
    double clarity = 0, texture = 0, vignette = 0, grain = 0, grainSize = 0;
    bool lookColor = false;

    std::optional<Image> shownMask;

    // Set for one band of a render made in bands; frame() is then the whole
    // output frame, else E.
    const FrameBand* band = nullptr;
    // Set by a stage of a band that only gathers a wide neighbourhood once
    // it has: the stages after it do not run.
    bool gathered = false;
    PixelRect frame() const { return band ? band->frame : E; }
    // Rows of the frame above row 0 of E.
    int frameTop() const { return band ? band->top : 0; }

    // Per-pixel steps waiting to run over `working` (the finishing of
    // highlights/shadows and the clamp; the global cube, gradient mask
    // layers, a plain look and the LUT; texture detail, vignette and grain):
    // steps that follow one another share a single walk over the pixels, each
    // row going through all of them while it is in cache. settle() runs them;
    // a stage that reads `working` as an image (or its neighbouring pixels)
    // settles first. Consecutive unmasked cubes are composed into one cube
    // before they run.
    using MaskRows = std::function<void(int row, float* mask)>;
    using RowStep = std::function<void(int row, cv::Vec4f* pixels, RowScratch& scratch)>;
    // working = cube(working), later.
    void deferCube(const ColorCube& cube);
    // The same as applyCubeMixed(cube, working, amount) (or with a mask,
    // given a row at a time: maskRows(r, m) fills m[0, width) for row r),
    // later. Rows where the mask is 0 are not looked up.
    void deferCubeMixed(const ColorCube& cube, double amount, MaskRows maskRows = {});
    // Any other step that maps a row of pixels in place (row r counts from
    // the top of E), later.
    void defer(RowStep step);
    // The same for a step that reads row `in` and writes row `out` (`in` may
    // be `out`): as a pass's first step it reads the source row itself
    // instead of a copy.
    using MapStep = std::function<void(int row, const cv::Vec4f* in, cv::Vec4f* out, RowScratch& scratch)>;
    void deferMap(MapStep step);
    // The weight cube read at every pixel of `working` as the next settle()
    // starts on it, into `rows` (CV_16U as packGrainWeights packs them, a
    // row per row of E): a read step.
    // When the cubes waiting to run are the pass's first step, the weights
    // ride in the unused fourth channel of their table on the same grid and
    // cost no lookup of their own.
    void deferWeights(const WeightCube& cube, cv::Mat rows);
    // The next settle() hands each worker whole groups of `rows` rows (a
    // step that gathers rows in blocks), in order.
    void alignRows(int rows);
    void settle();

    // A full-frame mask (analysis size, origin (0, 0)) fitted to the photo,
    // taken through the crop geometry and cropped to E.
    Image place(const Image& fullFrameMask) const;
    Image place(const MaskPlane& fullFrameMask) const;
    // Gaussian blur with the edges clamped, cropped to E.
    Image blur(const Image& image, double sigma) const;
    // An image cropped (or extended transparently) to exactly E.
    Image toE(const Image& image) const;

private:
    // Every pending step maps row `in` into row `out`; only a pass's first
    // step sees two different rows.
    std::vector<MapStep> pending;
    // Steps that only read: they see each row of `working` as the next
    // settle() starts on it, before any pending step changes it, and write
    // elsewhere. They do not end a run of cubes.
    using SourceStep = std::function<void(int row, const cv::Vec4f* pixels, RowScratch& scratch)>;
    std::vector<SourceStep> reads;
    std::vector<CubeStep> colourRun; // unmasked cubes not yet in `pending`
    struct Weighing {
        WeightCube cube;
        cv::Mat rows;
    };
    std::optional<Weighing> weighing; // read along with colourRun's lookup
    int rowAlignment = 1;
    void endColourRun();
};

// The stages of the render, in pipeline order. Each one runs only when its
// recipe fields ask for it and otherwise leaves the state as it was.
void retouchSpotsStage(RenderState& s);
void cropGeometryStage(RenderState& s);
void noiseReductionStage(RenderState& s);
void whiteBalanceStage(RenderState& s);
void exposureStage(RenderState& s);
void highlightsShadowsStage(RenderState& s);
void headroomClampStage(RenderState& s);
void lookContributionsStage(RenderState& s);
void globalCubeStage(RenderState& s);
void toneCubeSkinMaskStage(RenderState& s);
void skinGuardStage(RenderState& s);
void skinSmoothingStage(RenderState& s);
void eyeBrighteningStage(RenderState& s);
void teethWhiteningStage(RenderState& s);
void maskLayersStage(RenderState& s);
void lookLayersStage(RenderState& s);
void lutFileStage(RenderState& s);
void backgroundBlurStage(RenderState& s);
void depthBlurStage(RenderState& s);
void clarityStage(RenderState& s);
void textureStage(RenderState& s);
void vignetteStage(RenderState& s);
void grainStage(RenderState& s);
void previewOutputsStage(RenderState& s, PreviewOutputs* outputs);
void maskOverlayStage(RenderState& s);

// Shared by the stages and by other parts of the engine.
std::optional<GeometryFunction> geometry(const std::optional<CropSpec>& crop, const PixelRect& full);
// The crop's rectangle in the pixels of the full frame, before any rotation.
PixelRect cropRectangle(const CropSpec& crop, const PixelRect& full);
EditRecipe skinSafeRecipe(const EditRecipe& recipe);
// The skin mask from the clamped image P and the recipe's tone-only cube.
std::optional<Image> skinMask(const PhotoMasks* masks, const Image& clamped, const ColorCube& tone,
                              const RenderState& s);
Image applyCube(const ColorCube& cube, const Image& image);
// The image through the cube, mixed back into the image by `amount` (clamped
// to 0...1) and, when a mask of the same extent is given, by its red channel
// times `amount` (clamped): applyCube followed by dissolve or blendWithMask,
// in one pass and without evaluating the cube where nothing of it shows.
// Falls back to those two steps when the mask's extent differs.
Image applyCubeMixed(const ColorCube& cube, const Image& image, double amount, const Image* mask = nullptr);
// The image through the steps in turn, as a render runs two or more of them
// that follow one another: one lookup of their composed cube a pixel, and the
// steps one by one for pixels outside 0...1.
Image applyCubeSteps(const std::vector<CubeStep>& steps, const Image& image);
// Scratch rows for one worker of RenderState::settle.
struct RowScratch {
    explicit RowScratch(int width);
    std::vector<cv::Vec4f> looked;
    std::vector<float> mask;
    std::vector<float> weights; // a row of weights before they are packed
    std::vector<std::pair<int, cv::Vec4f>> outside;
    std::vector<int> stepped;
    // Floats kept from row to row of the worker's rows, a slot for each
    // step that keeps some (clarity slot 0, and the ones named here), as
    // such steps may share a pass.
    static constexpr int grainSlot = 1, grainScratchSlot = 2;
    std::vector<float>& keptRows(int slot) { return carried[size_t(slot)]; }
    float* kept(size_t n, int slot = 0) {
        std::vector<float>& v = keptRows(slot);
        if (v.size() < n) v.resize(n);
        return v.data();
    }

private:
    std::array<std::vector<float>, 3> carried;
};
Image lookLayers(Renderer& renderer, const LookLayer& layer, const Image& image, const std::optional<Image>& skin,
                 int size, int depth, double guardWeight);
Image backgroundBlur(const Image& image, const Image& subject, double amount, double longSide,
                     const PixelRect& extent);
Image depthBlur(const Image& image, const Image& depth, double focus, double amount, double longSide,
                const PixelRect& extent);

// The outer colour of the vignette ring for a vignette value.
double vignetteEdgeLevel(double vignette);
struct GrainParameters {
    double sizeFactor = 1, scale = 1, strength = 0;
};
GrainParameters grainParameters(double grain, double grainSize, double pixelScale);
// The grain's weights of a row of E as the weights matrix keeps them:
// clamped to 0...1 (NaN as 0), as the grain uses them, in 16 bits.
void packGrainWeights(const float* k, uint16_t* out, int w);
void unpackGrainWeights(const uint16_t* in, float* k, int w);
// The grain's grey layer over E: one random value a pixel spread by
// `strength` around middle grey, made at E/scale, scaled up and softened.
// Its rows come a band at a time (row 0 at the top of E), so a pass can make
// them as it goes instead of holding the layer; every band holds exactly
// those rows of the whole layer, whatever its bounds.
class GrainNoise {
public:
    GrainNoise(const PixelRect& E, double scale, double strength);
    bool empty() const { return !rows_ && whole_.empty(); }
    int width() const { return width_; }
    int height() const { return height_; }
    // Rows [from, to) into out, a row every `step` floats; scratch is the
    // caller's to keep between calls.
    void rows(int from, int to, float* out, size_t step, std::vector<float>& scratch) const;
    // The whole layer (CV_32F, E's size).
    cv::Mat whole() const;

private:
    int width_ = 0, height_ = 0, offset_ = 0;
    std::optional<ScaledSoftRows> rows_;
    cv::Mat whole_; // when the softening is too wide for bands
};
// The strength of the edge-aware smoother for the noise slider.
double noiseStrength(bool isRAW, double noiseReduction);
// Highlights and shadows' tone amounts; none when the stage leaves the
// pixels as they are.
std::optional<std::pair<double, double>> highlightShadowAmounts(const EditRecipe& recipe);
// Whether the image is halved before the clamp so the cube can keep values up to 2.
bool usesHeadroom(bool isRAW, double exposure);

} // namespace kesto
