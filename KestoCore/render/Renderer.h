#pragma once

#include "KestoCore/image/ColorCube.h"
#include "KestoCore/image/Image.h"
#include "KestoCore/image/ImageBlur.h"
#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/recipe/EditRecipe.h"
#include "KestoCore/render/GlobalTransform.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kesto {

class SourceImage;
struct RenderState;

// 8-bit RGBA pixels, rows top-down, 4·width bytes a row.
struct Bitmap8 {
    std::vector<uint8_t> data;
    int width = 0;
    int height = 0;
};

enum class BitmapColorSpace { sRGB, displayP3 };

// Screen bitmaps of one size made one after another (the frames of a
// preview drag): the bytes of a bitmap the screen has let go of serve the
// next one. A fresh block of that size is zero-filled on the render's
// critical path, one thread writing megabytes the render then overwrites.
// A bitmap's bytes come back only when its last holder lets go, so a
// preview on the screen is never written to. Thread-safe.
class BitmapRecycler : public std::enable_shared_from_this<BitmapRecycler> {
public:
    // `bytes` bytes whose contents are left as they were.
    std::vector<uint8_t> take(size_t bytes);
    // The bitmap as the screen holds it; its bytes come back here when the
    // last reference goes (or are freed, once the recycler is gone).
    std::shared_ptr<const Bitmap8> share(Bitmap8&& bitmap);
    size_t keptBlocks() const;
    // Frees the kept blocks.
    void releaseKept();
    // Bytes handed back for a later take(), such as a scratch block.
    void give(std::vector<uint8_t>&& bytes);

    // The screen holds one or two previews while the next is made; each
    // comes with its fitted copy, and the render keeps one scratch block.
    static constexpr size_t keptLimit = 5;

private:
    mutable std::mutex lock_;
    std::vector<std::vector<uint8_t>> kept_;
};

// The area filter's weights for the read-back's pass across (Renderer.cpp).
struct AreaRows;

// The screen's bitmap of a preview, made from the rows of the render's last
// pass as it writes them: as a pass of its own over the finished image it sat
// on the preview's critical path and cost as much as a stage.
// Renderer::process fills it only when every row of its result went through
// that pass (`filled`); otherwise the caller makes it from the image with
// bitmap() as before. The bytes are the same either way.
//
// With a readBackSide, the scopes' read-back (pixels(result, readBackSide),
// the same bytes) comes from that pass too: the area filter's pass across
// each row is made as the row is written, and only the short pass down the
// narrow result is left for after the pass (as a call of its own after the
// render it held the preview queue for several milliseconds a frame, its
// read of the image from memory included).
struct PreviewOutputs {
    BitmapColorSpace space = BitmapColorSpace::displayP3;
    // A draft for the screen, redrawn as soon as the recipe moves: its colour
    // cubes take the cheaper draft lookup (CubeLookupMode), within two 8-bit
    // steps of the exact render (one on the heavy recipes tried). Off, the
    // pixels are the exact render's, bit for bit.
    bool draft = false;
    bool filled = false;
    Bitmap8 bitmap;
    int readBackSide = 0;
    Bitmap8 readBack; // filled along with the bitmap when readBackSide > 0
    // The frame the screen shows the preview in (device pixels). With one,
    // the preview fitted into it comes from the last pass as well (area
    // filtered in linear light, each output row made as soon as its rows are
    // written): 8-bit sRGB, premultiplied, in the byte order of a 32-bit
    // ARGB word (B, G, R, A on this machine). The window paints it as it is
    // instead of scaling and converting the 2400-px bitmap on every frame of
    // a drag, on a thread that competed with the render for the cores.
    // Empty when the frame is no smaller than the result, or when the bitmap
    // is not made from the last pass (`filled` false).
    int screenWidth = 0, screenHeight = 0;
    Bitmap8 screen;
    // A frame of a drag: the long side to develop the source at when that is
    // below its working size (0: the working size). Sized to the screen's
    // frame, it leaves most of the pixels of a large preview unmade while
    // the recipe moves; the preview after the drag is the full one.
    int draftSide = 0;
    // Where the bitmap's bytes come from; fresh ones without it.
    std::shared_ptr<BitmapRecycler> recycler;

    // For the render: sizes the outputs for a width × height result, then
    // takes its finished rows, any order, from any thread; finish() after
    // the last (with the result).
    void prepare(int width, int height);
    void row(int r, const cv::Vec4f* pixels);
    void finish(const Image& result);

    // The size a width × height picture takes fitted into a frame (aspect
    // kept, rounded to whole pixels, at least one); the window's letterbox
    // arithmetic, so the two agree on every size.
    static cv::Size fittedSize(int width, int height, int frameWidth, int frameHeight);

private:
    void prepareScreen(int width, int height);
    void finishScreen();

    std::shared_ptr<const AreaRows> across_;
    cv::Mat narrow_; // the read-back after the pass across: full height, narrow
    cv::Size readBackSize_;
    struct ScreenRows;
    std::shared_ptr<ScreenRows> screenRows_;
};

// The object every image of the program is produced through: preview,
// export, thumbnails, analysis images, the HDR rendition and the editing
// extension all call process(). It owns the caches that make repeated renders
// of one photo cheap. Thread-safe: one lock guards every cache; cubes and
// developments are built outside it.
class Renderer {
public:
    // What this renderer's pictures are made by. Raise it with any change
    // that alters the pixels process() gives for some recipe (a stage's
    // maths, its order, a default, the decoders it reads through): pictures
    // kept from an earlier renderer, such as the library's cached
    // thumbnails, are told apart by it and made again rather than shown.
    static constexpr int outputVersion = 1;

    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Renders the recipe onto the source. The result's extent is the output
    // frame E (origin (0, 0) after a crop); an empty decode is returned as is.
    // Never throws for recipe values or missing analysis.
    Image process(const EditRecipe& recipe, const std::shared_ptr<SourceImage>& source,
                  const PhotoMasks* masks, int cubeSize, std::optional<Uuid> showMask = std::nullopt,
                  PreviewOutputs* outputs = nullptr);

    // A large frame rendered a band of rows at a time, through the same
    // stages as process(): each band is decoded with a margin above and
    // below as wide as the neighbourhoods of its steps reach. The
    // neighbourhoods wider than that (highlights and shadows, clarity) are
    // the whole frame's, gathered by a run of the bands as far as their step
    // before the run that renders them (two or three runs of the early
    // stages). Memory follows the band, not the photo; the pixels stay
    // within an 8-bit step of process()'s. sink(top, rows) receives frame
    // rows top ... top + rows.height() − 1, in order from the top. False
    // (and no band) when the recipe or the photo needs the whole frame at
    // once (rendersInBands).
    struct BandOptions {
        int bandRows = 1024; // rows of the frame each band delivers (a multiple of 64 is used)
    };
    bool processBands(const EditRecipe& recipe, const std::shared_ptr<SourceImage>& source, const PhotoMasks* masks,
                      int cubeSize, const BandOptions& options,
                      const std::function<void(int top, const Image& rows)>& sink);
    // Whether processBands can render this recipe on this photo: an
    // ordinary photo (not RAW) without a geometry change other than a plain
    // crop (bandRegion), retouching, masks drawn with a brush or found by the
    // analysis, or a skin guard over a person the analysis found.
    static bool rendersInBands(const EditRecipe& recipe, const SourceImage& source, const PhotoMasks* masks);
    // The part of the photo (its pixels, y up as extents are) a render in
    // bands delivers: the whole photo, or the rectangle a crop without
    // rotation or perspective cuts out of it when that lies on the photo.
    // None for any other crop.
    static std::optional<PixelRect> bandRegion(const EditRecipe& recipe, const SourceImage& source);

    // The HDR rendition of the recipe: the SDR render brightened by the
    // photo's own gain between its extended and standard renditions. None
    // when HDR is unavailable or the photo holds no more range. A given sdr
    // (the caller's render of the same recipe) is used as is.
    std::optional<Image> processHDR(const EditRecipe& recipe, const std::shared_ptr<SourceImage>& source,
                                    const PhotoMasks* masks, int cubeSize,
                                    const std::optional<Image>& sdr = std::nullopt);
    // The photo's gain image (e = (g − 1)/15 in every colour), cached for one
    // source and lens setting.
    std::optional<Image> gainImage(const std::shared_ptr<SourceImage>& source, bool lensCorrection);

    // ---- outputs
    // 8-bit sRGB RGBA of the image, scaled down (plainly, no resampling
    // filter) so its long side is at most maxPixel.
    static Bitmap8 pixels(const Image& image, double maxPixel);
    // 8-bit RGBA of the image's extent in the colour space.
    std::optional<Bitmap8> bitmap(const Image& image, BitmapColorSpace space) const;
    // Half-float RGBA (CV_16FC4) in extended linear Display P3, for HDR previews.
    std::optional<cv::Mat> hdrBitmap(const Image& image) const;
    // Luminance, red, green, blue: 64 bins each, each array scaled so its
    // fullest bin is 1 (square-root scale).
    std::array<std::array<float, 64>, 4> histogram(const Image& image) const;

    // ---- image services
    static Image edgeAwareDenoise(const Image& image, double strength, double pixelScale);
    // Its filter's parameters.
    static EdgeAwareSmoothing denoiseFilter(double strength, double pixelScale);
    static Image rampMask(const Image& image, double slope, double start);
    static Image overlay(const Image& mask, const Image& image);
    static Image neutralFinderView(const Image& image);

    // ---- pipeline services (cached)
    // size: a size below the source's working size to develop at instead.
    Image decode(const std::shared_ptr<SourceImage>& source, const EditRecipe& recipe,
                 std::optional<cv::Size> size = std::nullopt);
    // The size a render with PreviewOutputs::draftSide develops the source
    // at; none when that is the working size.
    static std::optional<cv::Size> draftSize(const SourceImage& source, int draftSide);
    ColorCube recipeCube(const EditRecipe& recipe, CubeMode mode, double headroom, int size);
    ColorCube lookCube(const EditRecipe& recipe, CubeMode mode, int size);
    ColorCube localCube(const MaskLayer& layer);
    ColorCube teethCube(double amount);
    std::optional<ColorCube> lutCube(const std::string& path);

    // The recipe reduced to the fields the main cube depends on.
    static EditRecipe cubeRecipe(const EditRecipe& recipe);

    // The one-entry brush-mask cache: the raster of the last brush key.
    std::optional<Image> cachedBrushMask(uint64_t key) const;
    void storeBrushMask(uint64_t key, const Image& mask);

    // The one-entry HDR gain-image cache, keyed by source identity and lens.
    std::optional<Image> cachedGainImage(const SourceImage* source, bool lens) const;
    void storeGainImage(const std::shared_ptr<SourceImage>& source, bool lens, const Image& gain);

    // The one-entry grain-noise cache: the spread and softened grey noise
    // layer (CV_32F) of one frame size and grain setting, so a preview drag
    // reuses it.
    struct GrainNoiseKey {
        PixelRect extent;
        double scale, strength;
        bool operator==(const GrainNoiseKey&) const = default;
    };
    std::optional<cv::Mat> cachedGrainNoise(const GrainNoiseKey& key) const;
    void storeGrainNoise(const GrainNoiseKey& key, const cv::Mat& noise);

    // composeCubes(steps), the last composition kept: while a drag moves a
    // slider of the main cube, the look and LUT that follow it are composed
    // once.
    ColorCube composedCube(const std::vector<CubeStep>& steps);

    // Counters for tests and benchmarks.
    struct CacheStats {
        size_t cubeEntries = 0, localEntries = 0, lutEntries = 0, teethEntries = 0;
        uint64_t cubeBuilds = 0, localBuilds = 0, rawDevelopments = 0;
        // process() calls on any thread.
        uint64_t renders = 0;
        bool decodeCached = false;
    };
    CacheStats cacheStats() const;
    // Empties the caches that hold images (the development, the gain image,
    // the brush mask, the grain noise): a job that needs the memory more
    // runs next. They fill again on the renders that follow.
    void releaseImageCaches();

    // Long sides above this are developed for every render instead of kept.
    static constexpr double decodeCacheLimit = 3200;
    static constexpr size_t cubeCacheLimit = 25;
    static constexpr size_t localCacheLimit = 33;

private:
    struct CubeKey {
        EditRecipe recipe;
        CubeMode mode;
        double headroom;
        int size;
        bool operator==(const CubeKey& o) const {
            return mode == o.mode && headroom == o.headroom && size == o.size && recipe == o.recipe;
        }
    };
    struct CubeKeyHash {
        size_t operator()(const CubeKey& k) const;
    };
    struct DecodeKey {
        double temperature, tint, exposure, nr, cnr;
        bool lens;
        int width = 0, height = 0; // a draft's size; 0: the working size
        bool operator==(const DecodeKey&) const = default;
    };
    struct DecodeEntry {
        std::shared_ptr<SourceImage> source;
        DecodeKey key;
        Image image;
    };
    struct GainEntry {
        std::shared_ptr<SourceImage> source;
        bool lens;
        Image image;
    };
    struct BrushEntry {
        uint64_t key;
        Image image;
    };

    // The stages of process() over s.working, the decoded image.
    Image runStages(RenderState& s, PreviewOutputs* outputs);
    ColorCube cachedCube(const CubeKey& key, const EditRecipe& buildFrom, double buildHeadroom,
                         bool includeExposureAndWB);

    mutable std::mutex cacheLock_;
    std::unordered_map<CubeKey, ColorCube, CubeKeyHash> cubeCache_;
    std::unordered_map<MaskLayer, ColorCube> localCache_;
    std::unordered_map<std::string, ColorCube> lutFileCache_;
    std::unordered_map<int64_t, ColorCube> teethCubes_;
    std::optional<DecodeEntry> decodeCache_;
    std::optional<GainEntry> gainCache_;
    std::optional<BrushEntry> brushCache_;
    std::optional<std::pair<GrainNoiseKey, cv::Mat>> grainNoiseCache_;
    // The steps hold their tables, so equal table pointers are equal tables.
    std::optional<std::pair<std::vector<CubeStep>, ColorCube>> composedCache_;
    std::atomic<uint64_t> cubeBuilds_{0}, localBuilds_{0}, rawDevelopments_{0}, renders_{0};
};

} // namespace kesto
