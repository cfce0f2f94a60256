#include "KestoCore/render/Renderer.h"

#include "KestoCore/base/Memory.h"
#include "KestoCore/base/Parallel.h"
#include "KestoCore/image/CubeFile.h"

#include "KestoCore/image/ImageOps.h"
#include "KestoCore/platform/color/IccExport.h"
#include "KestoCore/render/LUTBuilder.h"
#include "KestoCore/render/SourceImage.h"

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#if defined(__SSE2__)
#include <immintrin.h>
#endif


namespace kesto {

// Every render allocates a dozen working images of tens of megabytes and
// frees them again; the first renderer makes the process keep such blocks for
// reuse (see configureProcessMemory).
Renderer::Renderer() { configureProcessMemory(); }
Renderer::~Renderer() = default;

size_t Renderer::CubeKeyHash::operator()(const CubeKey& k) const {
    Hasher h;
    k.recipe.hash(h);
    h.combine(int64_t(k.mode));
    h.combine(k.headroom);
    h.combine(int64_t(k.size));
    return h.finalize();
}

// ------------------------------------------------------------------ cubes

EditRecipe Renderer::cubeRecipe(const EditRecipe& recipe) {
    EditRecipe r = recipe;
    r.exposure = 0;
    r.temperature = 0;
    r.tint = 0;
    r.clarity = 0;
    r.texture = 0;
    r.grain = 0;
    r.grainSize = 0;
    r.vignette = 0;
    r.skinGuard = 0;
    r.masks.clear();
    r.lutPath.reset();
    r.look.reset();
    r.lutAmount = 0;
    return r;
}

ColorCube Renderer::cachedCube(const CubeKey& key, const EditRecipe& buildFrom, double buildHeadroom,
                               bool includeExposureAndWB) {
    {
        std::lock_guard lock(cacheLock_);
        if (auto it = cubeCache_.find(key); it != cubeCache_.end()) return it->second;
    }
    // Built without the lock: a 65-point cube takes tens of milliseconds and
    // other renders must not wait for it. Two threads missing the same key
    // build it twice; the later insert wins.
    ColorCube cube = LUTBuilder::global(buildFrom, key.mode, buildHeadroom, key.size, includeExposureAndWB);
    cubeBuilds_++;
    std::lock_guard lock(cacheLock_);
    if (cubeCache_.size() >= cubeCacheLimit) cubeCache_.clear();
    cubeCache_.insert_or_assign(key, cube);
    return cube;
}

ColorCube Renderer::recipeCube(const EditRecipe& recipe, CubeMode mode, double headroom, int size) {
    return cachedCube(CubeKey{cubeRecipe(recipe), mode, headroom, size}, recipe, headroom, false);
}

ColorCube Renderer::lookCube(const EditRecipe& recipe, CubeMode mode, int size) {
    EditRecipe keyRecipe = cubeRecipe(recipe);
    keyRecipe.exposure = recipe.exposure;
    keyRecipe.temperature = recipe.temperature;
    keyRecipe.tint = recipe.tint;
    return cachedCube(CubeKey{std::move(keyRecipe), mode, -1.0, size}, recipe, 1.0, true);
}

ColorCube Renderer::localCube(const MaskLayer& layer) {
    MaskLayer key = layer;
    key.id = Uuid{};
    key.feather = 0;
    key.amount = 0;
    key.invert = false;
    key.enabled = true;
    // A 25-point local cube is small enough to build under the lock.
    std::lock_guard lock(cacheLock_);
    if (auto it = localCache_.find(key); it != localCache_.end()) return it->second;
    ColorCube cube = LUTBuilder::local(layer, 25);
    localBuilds_++;
    if (localCache_.size() >= localCacheLimit) localCache_.clear();
    localCache_.insert_or_assign(std::move(key), cube);
    return cube;
}

ColorCube Renderer::teethCube(double amount) {
    const double rounded = std::round(std::clamp(amount, -1.0e9, 1.0e9)); // halves away from zero
    const int64_t key = std::isfinite(rounded) ? int64_t(rounded) : 0;
    {
        std::lock_guard lock(cacheLock_);
        if (auto it = teethCubes_.find(key); it != teethCubes_.end()) return it->second;
    }
    ColorCube cube = LUTBuilder::teethWhitening(std::clamp(double(key), 0.0, 100.0));
    std::lock_guard lock(cacheLock_);
    teethCubes_.insert_or_assign(key, cube);
    return cube;
}

std::optional<ColorCube> Renderer::lutCube(const std::string& path) {
    {
        std::lock_guard lock(cacheLock_);
        if (auto it = lutFileCache_.find(path); it != lutFileCache_.end()) return it->second;
    }
    // The path comes from recipe files that other programs may have written:
    // the parser reads regular files only, with a size cap, and it runs
    // outside the cache lock so a slow disk or a huge file never stalls other
    // renders.
    ColorCube cube;
    try {
        cube = LUTBuilder::parseCubeFile(path);
    } catch (...) {
        return std::nullopt; // tried again at the next render
    }
    if (cube.empty()) return std::nullopt;
    std::lock_guard lock(cacheLock_);
    lutFileCache_.insert_or_assign(path, cube);
    return cube;
}

// ------------------------------------------------------------------ decode

Image Renderer::decode(const std::shared_ptr<SourceImage>& source, const EditRecipe& recipe,
                       std::optional<cv::Size> size) {
    if (!source) return {};
    if (!source->isRAW() && !size)
        return source->image(recipe.temperature, recipe.tint, recipe.exposure, recipe.noiseReduction,
                             recipe.colorNoiseReduction, recipe.lensCorrection);
    // An ordinary photo's pixels do not depend on the recipe: its drafts,
    // scaled once, serve every frame of a drag.
    const DecodeKey key = source->isRAW()
                              ? DecodeKey{recipe.temperature, recipe.tint, recipe.exposure, recipe.noiseReduction,
                                          recipe.colorNoiseReduction, recipe.lensCorrection,
                                          size ? size->width : 0, size ? size->height : 0}
                              : DecodeKey{0, 0, 0, 0, 0, false, size->width, size->height};
    {
        std::lock_guard lock(cacheLock_);
        if (decodeCache_ && decodeCache_->source == source && decodeCache_->key == key)
            return decodeCache_->image;
    }
    // The development takes the source's own decode lock; the cache lock is
    // never held across it.
    Image developed = size ? source->image(key.temperature, key.tint, key.exposure, key.nr, key.cnr, key.lens, *size)
                           : source->image(key.temperature, key.tint, key.exposure, key.nr, key.cnr, key.lens);
    if (source->isRAW()) rawDevelopments_++;
    if (developed.empty() || source->longEdge() > decodeCacheLimit) return developed;
    std::lock_guard lock(cacheLock_);
    decodeCache_ = DecodeEntry{source, key, developed};
    return developed;
}

std::optional<cv::Size> Renderer::draftSize(const SourceImage& source, int draftSide) {
    const int w = int(source.size().width), h = int(source.size().height);
    if (draftSide <= 0 || std::max(w, h) <= draftSide) return std::nullopt;
    const double s = double(draftSide) / double(std::max(w, h));
    return cv::Size(std::max(1, int(std::lround(w * s))), std::max(1, int(std::lround(h * s))));
}

// ------------------------------------------------------------------ caches used by other parts

std::optional<Image> Renderer::cachedBrushMask(uint64_t key) const {
    std::lock_guard lock(cacheLock_);
    if (brushCache_ && brushCache_->key == key) return brushCache_->image;
    return std::nullopt;
}

void Renderer::storeBrushMask(uint64_t key, const Image& mask) {
    std::lock_guard lock(cacheLock_);
    brushCache_ = BrushEntry{key, mask};
}

std::optional<Image> Renderer::cachedGainImage(const SourceImage* source, bool lens) const {
    std::lock_guard lock(cacheLock_);
    if (gainCache_ && gainCache_->source.get() == source && gainCache_->lens == lens) return gainCache_->image;
    return std::nullopt;
}

void Renderer::storeGainImage(const std::shared_ptr<SourceImage>& source, bool lens, const Image& gain) {
    std::lock_guard lock(cacheLock_);
    gainCache_ = GainEntry{source, lens, gain};
}

std::optional<cv::Mat> Renderer::cachedGrainNoise(const GrainNoiseKey& key) const {
    std::lock_guard lock(cacheLock_);
    if (grainNoiseCache_ && grainNoiseCache_->first == key) return grainNoiseCache_->second;
    return std::nullopt;
}

void Renderer::storeGrainNoise(const GrainNoiseKey& key, const cv::Mat& noise) {
    std::lock_guard lock(cacheLock_);
    grainNoiseCache_ = std::pair{key, noise};
}

ColorCube Renderer::composedCube(const std::vector<CubeStep>& steps) {
    const auto same = [](const std::vector<CubeStep>& a, const std::vector<CubeStep>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CubeStep& x, const CubeStep& y) {
            return x.cube.data == y.cube.data && x.cube.size == y.cube.size && x.amount == y.amount;
        });
    };
    {
        std::lock_guard lock(cacheLock_);
        if (composedCache_ && same(composedCache_->first, steps)) return composedCache_->second;
    }
    ColorCube cube = composeCubes(steps);
    std::lock_guard lock(cacheLock_);
    composedCache_ = std::pair{steps, cube};
    return cube;
}

void Renderer::releaseImageCaches() {
    std::optional<DecodeEntry> decode;
    std::optional<GainEntry> gain;
    std::optional<BrushEntry> brush;
    std::optional<std::pair<GrainNoiseKey, cv::Mat>> grain;
    {
        std::lock_guard lock(cacheLock_);
        decode.swap(decodeCache_);
        gain.swap(gainCache_);
        brush.swap(brushCache_);
        grain.swap(grainNoiseCache_);
    }
    // Freed here, outside the lock.
}

Renderer::CacheStats Renderer::cacheStats() const {
    std::lock_guard lock(cacheLock_);
    CacheStats s;
    s.cubeEntries = cubeCache_.size();
    s.localEntries = localCache_.size();
    s.lutEntries = lutFileCache_.size();
    s.teethEntries = teethCubes_.size();
    s.cubeBuilds = cubeBuilds_;
    s.localBuilds = localBuilds_;
    s.rawDevelopments = rawDevelopments_;
    s.renders = renders_;
    s.decodeCached = decodeCache_.has_value();
    return s;
}

// ------------------------------------------------------------------ outputs

namespace {

// cv::resize's area filter splits its work by destination size, so a small
// read-back (the scopes' 256 px) of a 2400-px preview runs on one core and
// costs more than the whole Display P3 conversion. The filter is separable
// and a pass with a scale of exactly 1 copies its rows (or columns) through
// unchanged, so the horizontal pass runs on rows (in parallel, or in the
// render's last pass) and the vertical pass on bands of columns of the
// narrow intermediate: the same weights summed in the same order as one call.
cv::Mat areaDown(const cv::Mat& narrow, cv::Size size) {
    cv::Mat out(size, narrow.type());
    parallelForRange(0, size.width, [&](int from, int to) {
        cv::Mat band = out.colRange(from, to);
        cv::resize(narrow.colRange(from, to), band, band.size(), 0, 0, cv::INTER_AREA);
    }, 16);
    return out;
}

} // namespace

// The area filter's pass across a row, as cv::resize makes it for a shrink
// by a fractional factor in width and none in height: an output pixel is
// the sum of the input pixels its cell covers, each weighted by its share of
// the cell (the same weights in float), added in order from the left. The
// library adds one channel of one input pixel at a time and took 10–17 ms
// of one core for a 2400-px preview; here the four channels of a pixel go
// at once, the same additions in the same order. A whole-number factor takes
// another path in the library, so it is left to it (`usable`).
struct AreaRows {
    // `anyFactor`: whole-number factors too, for a picture that need not
    // match the library's call.
    AreaRows(int from, int to, bool anyFactor = false) : width(from), narrowWidth(to) {
        const double scale = 1.0 / (double(to) / double(from)); // as the library derives it from the sizes
        usable = to < from &&
                 (anyFactor || std::abs(scale - std::round(scale)) >= std::numeric_limits<double>::epsilon());
        if (!usable) return;
        starts.reserve(size_t(to) + 1);
        for (int c = 0; c < to; ++c) {
            starts.push_back(int(sources.size()));
            const double x1 = c * scale, x2 = x1 + scale;
            const double cell = std::min(scale, from - x1);
            int first = int(std::ceil(x1)), last = int(std::floor(x2));
            last = std::min(last, from - 1);
            first = std::min(first, last);
            // A sliver under a thousandth of a pixel at either end is left out.
            if (first - x1 > 1e-3) add(first - 1, float((first - x1) / cell));
            for (int x = first; x < last; ++x) add(x, float(1.0 / cell));
            if (x2 - last > 1e-3) add(last, float(std::min(std::min(x2 - last, 1.0), cell) / cell));
        }
        starts.push_back(int(sources.size()));
    }

    void row(const cv::Vec4f* in, cv::Vec4f* out) const {
        for (int c = 0; c < narrowWidth; ++c) {
            const int end = starts[size_t(c) + 1];
#if defined(__SSE2__)
            __m128 sum = _mm_setzero_ps();
            for (int k = starts[size_t(c)]; k < end; ++k)
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(&in[sources[size_t(k)]][0]), _mm_set1_ps(weights[size_t(k)])));
            _mm_storeu_ps(&out[c][0], sum);
#else
            cv::Vec4f sum(0, 0, 0, 0);
            for (int k = starts[size_t(c)]; k < end; ++k)
                for (int ch = 0; ch < 4; ++ch) sum[ch] = sum[ch] + in[sources[size_t(k)]][ch] * weights[size_t(k)];
            out[c] = sum;
#endif
        }
    }

    // The same sums for a picture that need not match the library's bytes:
    // an output's sources are neighbours, so two of them go in one register
    // (half the additions, and half as long a chain of them).
    void rowPaired(const cv::Vec4f* in, cv::Vec4f* out) const {
#if defined(__SSE2__)
        for (int c = 0; c < narrowWidth; ++c) {
            int k = starts[size_t(c)];
            const int end = starts[size_t(c) + 1];
            if (k == end) {
                _mm_storeu_ps(&out[c][0], _mm_setzero_ps());
                continue;
            }
            const float* from = &in[sources[size_t(k)]][0];
            __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
            for (; k + 1 < end; k += 2, from += 8) {
                low = _mm_add_ps(low, _mm_mul_ps(_mm_loadu_ps(from), _mm_set1_ps(weights[size_t(k)])));
                high = _mm_add_ps(high, _mm_mul_ps(_mm_loadu_ps(from + 4), _mm_set1_ps(weights[size_t(k) + 1])));
            }
            if (k < end) low = _mm_add_ps(low, _mm_mul_ps(_mm_loadu_ps(from), _mm_set1_ps(weights[size_t(k)])));
            _mm_storeu_ps(&out[c][0], _mm_add_ps(low, high));
        }
#else
        row(in, out);
#endif
    }

    // All rows of `rows` into the rows of `narrow` (CV_32FC4 both).
    void rows(const cv::Mat& rows, cv::Mat& narrow) const {
        for (int r = 0; r < rows.rows; ++r) row(rows.ptr<cv::Vec4f>(r), narrow.ptr<cv::Vec4f>(r));
    }

    // The weighted sources of output c, in order, for a pass the other way.
    template <class Term> void terms(int c, Term term) const {
        for (int k = starts[size_t(c)]; k < starts[size_t(c) + 1]; ++k) term(sources[size_t(k)], weights[size_t(k)]);
    }

    int width, narrowWidth;
    bool usable = false;

private:
    void add(int source, float weight) {
        sources.push_back(source);
        weights.push_back(weight);
    }
    std::vector<int> starts, sources;
    std::vector<float> weights;
};

namespace {

cv::Mat areaDownscale(const cv::Mat& source, cv::Size size) {
    cv::Mat narrow(source.rows, size.width, source.type());
    const AreaRows across(source.cols, size.width);
    parallelForRange(0, source.rows, [&](int from, int to) {
        cv::Mat band = narrow.rowRange(from, to);
        if (across.usable) across.rows(source.rowRange(from, to), band);
        else cv::resize(source.rowRange(from, to), band, band.size(), 0, 0, cv::INTER_AREA);
    }, 64);
    return areaDown(narrow, size);
}

// The read-back's size, the long side at most maxPixel; none when the image
// is taken as it is.
std::optional<cv::Size> readBackSize(int width, int height, double maxPixel) {
    const double s = maxPixel / std::max(width, height);
    if (!(s < 1 && s > 0)) return std::nullopt;
    return cv::Size(std::max(1, int(std::ceil(width * s - 1e-9))), std::max(1, int(std::ceil(height * s - 1e-9))));
}

Bitmap8 bitmapOf(const cv::Mat& bytes) {
    Bitmap8 out;
    out.width = bytes.cols;
    out.height = bytes.rows;
    out.data.resize(size_t(out.width) * size_t(out.height) * 4);
    for (int r = 0; r < out.height; ++r)
        std::memcpy(out.data.data() + size_t(r) * out.width * 4, bytes.ptr<uint8_t>(r), size_t(out.width) * 4);
    return out;
}

} // namespace

Bitmap8 Renderer::pixels(const Image& image, double maxPixel) {
    if (image.empty()) return {};
    const std::optional<cv::Size> size = readBackSize(image.width(), image.height(), maxPixel);
    const Image scaled = size ? Image::fromMat(areaDownscale(image.mat(), *size)) : image;
    return bitmapOf(toMat8(scaled, 4, Encoding::srgb));
}

std::vector<uint8_t> BitmapRecycler::take(size_t bytes) {
    {
        std::lock_guard held(lock_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->size() == bytes) {
                std::vector<uint8_t> block = std::move(*it);
                kept_.erase(it);
                return block;
            }
    }
    return std::vector<uint8_t>(bytes);
}

void BitmapRecycler::give(std::vector<uint8_t>&& bytes) {
    std::vector<uint8_t> dropped;
    std::lock_guard held(lock_);
    if (kept_.size() >= keptLimit) {
        // The oldest goes: a size the previews no longer have stays behind
        // for a frame at most.
        dropped = std::move(kept_.front());
        kept_.erase(kept_.begin());
    }
    kept_.push_back(std::move(bytes));
}

void BitmapRecycler::releaseKept() {
    std::vector<std::vector<uint8_t>> dropped;
    std::lock_guard held(lock_);
    dropped.swap(kept_);
}

size_t BitmapRecycler::keptBlocks() const {
    std::lock_guard held(lock_);
    return kept_.size();
}

std::shared_ptr<const Bitmap8> BitmapRecycler::share(Bitmap8&& bitmap) {
    return std::shared_ptr<const Bitmap8>(new Bitmap8(std::move(bitmap)),
                                          [home = weak_from_this()](const Bitmap8* shown) {
                                              std::unique_ptr<Bitmap8> owned(const_cast<Bitmap8*>(shown));
                                              if (const auto recycler = home.lock())
                                                  recycler->give(std::move(owned->data));
                                          });
}

// The fitted copy is made as the rows arrive: each output row counts the
// rows it is summed from, and the worker that brings the last of them makes
// it, in the order of its terms (so the bytes do not depend on which thread
// came last) while those rows are still in its cache. No pass of its own is
// left for after the render.
struct PreviewOutputs::ScreenRows {
    AreaRows across, down;
    cv::Size size;
    std::vector<uint8_t> scratch; // the narrow rows' floats
    cv::Mat narrow;
    std::unique_ptr<std::atomic<int>[]> waiting; // rows each output row still waits for
    std::vector<std::pair<int, int>> outputs;    // the output rows each input row goes to
    uint8_t* bytes = nullptr;

    ScreenRows(int width, int height, cv::Size fitted)
        : across(width, fitted.width, true), down(height, fitted.height, true), size(fitted) {}

    void make(int o) {
        const int w = size.width;
        thread_local std::vector<float> sum, encoded;
        sum.assign(size_t(w) * 4, 0.0f);
        encoded.resize(size_t(w) * 4);
        down.terms(o, [&](int source, float weight) {
            const float* in = narrow.ptr<float>(source);
            for (int i = 0; i < w * 4; ++i) sum[size_t(i)] += in[i] * weight;
        });
        uint8_t* out = bytes + size_t(o) * size_t(w) * 4;
        IccExport::encodeRow8(sum.data(), out, w, OutputColorSpace::sRGB, encoded.data());
        for (int c = 0; c < w; ++c, out += 4) {
            const uint32_t a = out[3];
            uint8_t red = out[0], green = out[1], blue = out[2];
            if (a != 255) {
                // v·a/255 rounded to the nearest.
                const auto times = [a](uint32_t v) { return uint8_t((v * a + 128 + ((v * a + 128) >> 8)) >> 8); };
                red = times(red);
                green = times(green);
                blue = times(blue);
            }
            out[0] = blue;
            out[1] = green;
            out[2] = red;
        }
    }

    void row(int r, const cv::Vec4f* pixels) {
        across.rowPaired(pixels, narrow.ptr<cv::Vec4f>(r));
        const auto [first, last] = outputs[size_t(r)];
        for (int o = first; o <= last; ++o)
            if (waiting[size_t(o)].fetch_sub(1, std::memory_order_acq_rel) == 1) make(o);
    }
};

void PreviewOutputs::prepare(int width, int height) {
    filled = false;
    bitmap.width = width;
    bitmap.height = height;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    if (recycler && bitmap.data.size() != bytes) bitmap.data = recycler->take(bytes);
    else bitmap.data.resize(bytes);
    readBack = {};
    narrow_.release();
    across_.reset();
    prepareScreen(width, height);
    if (readBackSide <= 0 || width <= 0 || height <= 0) return;
    // A result no larger than the side, or one whose pass across the
    // library makes its own way, is read back in finish().
    const std::optional<cv::Size> size = readBackSize(width, height, readBackSide);
    if (!size) return;
    auto across = std::make_shared<const AreaRows>(width, size->width);
    if (!across->usable) return;
    across_ = std::move(across);
    readBackSize_ = *size;
    narrow_.create(height, readBackSize_.width, CV_32FC4);
}

void PreviewOutputs::row(int r, const cv::Vec4f* pixels) {
    const int w = bitmap.width;
    thread_local std::vector<float> scratch;
    scratch.resize(size_t(w) * 4);
    IccExport::encodeRow8(reinterpret_cast<const float*>(pixels), bitmap.data.data() + size_t(r) * size_t(w) * 4, w,
                          space == BitmapColorSpace::sRGB ? OutputColorSpace::sRGB : OutputColorSpace::displayP3,
                          scratch.data());
    if (across_) across_->row(pixels, narrow_.ptr<cv::Vec4f>(r));
    if (screenRows_) screenRows_->row(r, pixels);
}

cv::Size PreviewOutputs::fittedSize(int width, int height, int frameWidth, int frameHeight) {
    if (width <= 0 || height <= 0 || frameWidth <= 0 || frameHeight <= 0) return {};
    const double s = std::min(double(frameWidth) / width, double(frameHeight) / height);
    // Rounded half away from zero, as the window rounds its positive sizes.
    return {std::max(1, int(std::floor(width * s + 0.5))), std::max(1, int(std::floor(height * s + 0.5)))};
}

void PreviewOutputs::prepareScreen(int width, int height) {
    screen = {};
    if (screenRows_ && recycler) recycler->give(std::move(screenRows_->scratch));
    screenRows_.reset();
    const cv::Size size = fittedSize(width, height, screenWidth, screenHeight);
    // A frame as large as the preview shows it as it is (or enlarged), which
    // the window does itself.
    if (size.width >= width || size.height >= height || size.width < 1 || size.height < 1) return;
    auto rows = std::make_unique<ScreenRows>(width, height, size);
    if (!rows->across.usable || !rows->down.usable) return;
    rows->waiting = std::make_unique<std::atomic<int>[]>(size_t(size.height));
    rows->outputs.assign(size_t(height), {size.height, -1});
    for (int o = 0; o < size.height; ++o) {
        int count = 0;
        rows->down.terms(o, [&](int source, float) {
            ++count;
            auto& [first, last] = rows->outputs[size_t(source)];
            first = std::min(first, o);
            last = std::max(last, o);
        });
        rows->waiting[size_t(o)].store(count, std::memory_order_relaxed);
    }
    const size_t narrowBytes = size_t(height) * size_t(size.width) * sizeof(cv::Vec4f);
    rows->scratch = recycler ? recycler->take(narrowBytes) : std::vector<uint8_t>(narrowBytes);
    rows->narrow = cv::Mat(height, size.width, CV_32FC4, rows->scratch.data());
    screen.width = size.width;
    screen.height = size.height;
    const size_t bytes = size_t(size.width) * size_t(size.height) * 4;
    screen.data = recycler ? recycler->take(bytes) : std::vector<uint8_t>(bytes);
    rows->bytes = screen.data.data();
    screenRows_ = std::move(rows);
}

void PreviewOutputs::finishScreen() {
    if (!screenRows_) return;
    // Every output row was made by the row that completed it; one that no
    // row reached (none does) would be made here.
    for (int o = 0; o < screenRows_->size.height; ++o)
        if (screenRows_->waiting[size_t(o)].load(std::memory_order_acquire) > 0) screenRows_->make(o);
    if (recycler) recycler->give(std::move(screenRows_->scratch));
    screenRows_.reset();
}

void PreviewOutputs::finish(const Image& result) {
    finishScreen();
    if (readBackSide <= 0) return;
    readBack = narrow_.empty() ? Renderer::pixels(result, readBackSide)
                               : bitmapOf(toMat8(Image::fromMat(areaDown(narrow_, readBackSize_)), 4, Encoding::srgb));
    narrow_.release();
    across_.reset();
}

std::optional<Bitmap8> Renderer::bitmap(const Image& image, BitmapColorSpace space) const {
    if (image.empty()) return std::nullopt;
    Bitmap8 out;
    out.width = image.width();
    out.height = image.height();
    out.data.resize(size_t(out.width) * size_t(out.height) * 4);
    // Encoded straight into the bitmap's own bytes, row by row in parallel.
    cv::Mat bytes(out.height, out.width, CV_8UC4, out.data.data());
    if (!IccExport::encodeInto(image,
                               space == BitmapColorSpace::sRGB ? OutputColorSpace::sRGB : OutputColorSpace::displayP3,
                               true, bytes))
        return std::nullopt;
    return out;
}

std::optional<cv::Mat> Renderer::hdrBitmap(const Image& image) const {
    if (image.empty()) return std::nullopt;
    const auto& m = IccExport::fromLinearSRGB(OutputColorSpace::displayP3);
    ColorMatrix toP3;
    toP3.r = {float(m[0]), float(m[1]), float(m[2]), 0};
    toP3.g = {float(m[3]), float(m[4]), float(m[5]), 0};
    toP3.b = {float(m[6]), float(m[7]), float(m[8]), 0};
    Image p3 = colorMatrix(image, toP3);
    cv::Mat half;
    p3.mat().convertTo(half, CV_16FC4);
    return half;
}

std::array<std::array<float, 64>, 4> Renderer::histogram(const Image& image) const {
    std::array<std::array<float, 64>, 4> bins{};
    const Bitmap8 px = pixels(image, 256);
    std::array<std::array<uint32_t, 64>, 4> counts{};
    for (size_t i = 0; i + 3 < px.data.size(); i += 4) {
        const uint32_t r = px.data[i], g = px.data[i + 1], b = px.data[i + 2];
        counts[0][(54 * r + 183 * g + 19 * b) >> 10]++;
        counts[1][r / 4]++;
        counts[2][g / 4]++;
        counts[3][b / 4]++;
    }
    for (int c = 0; c < 4; ++c) {
        uint32_t largest = 1;
        for (auto v : counts[c]) largest = std::max(largest, v);
        for (int k = 0; k < 64; ++k) bins[c][k] = std::sqrt(float(counts[c][k]) / float(largest));
    }
    return bins;
}

// ------------------------------------------------------------------ image services

Image Renderer::rampMask(const Image& image, double slope, double start) {
    const float k = float(2.4 * slope);
    const float bias = float(-2.4 * slope * start);
    ColorMatrix m;
    m.r = {k, 0, 0, 0};
    m.g = {0, k, 0, 0};
    m.b = {0, 0, k, 0};
    m.a = {0, 0, 0, 1};
    m.bias = {bias, bias, bias, 0};
    Image out = colorMatrix(image, m);
    colorClampInPlace(out);
    return out;
}

Image Renderer::overlay(const Image& mask, const Image& image) {
    if (image.empty() || mask.empty()) return image;
    const PixelRect e = image.extent();
    Image colour = Image::filled(e.width, e.height, cv::Scalar(0.85, 0.68, 0.38, 1), e.x, e.y);
    Image m = colorMatrix(mask, ColorMatrix::scaleRGB(0.72f));
    return blendWithMask(colour, image, m);
}

Image Renderer::neutralFinderView(const Image& image) {
    const ColorCube& cube = LUTBuilder::neutralFinder();
    return colorCube(image, cube.floats(), cube.size);
}

EdgeAwareSmoothing Renderer::denoiseFilter(double strength, double pixelScale) {
    const double s = std::max(pixelScale, 0.5);
    EdgeAwareSmoothing filter;
    filter.smoothSigma = (strength / 100 + 0.6) * s;
    filter.edgeSigma = 0.7 * s;
    filter.intensity = 26;
    filter.gain = 0.6;
    filter.maskSigma = 0.8 * s;
    return filter;
}

Image Renderer::edgeAwareDenoise(const Image& image, double strength, double pixelScale) {
    if (image.empty()) return image;
    // Flat areas take the smoothed pixels; wherever the edge response is
    // strong the original pixels stay, so detail and outlines survive. The
    // filter streams its rows in one pass (a whole-image chain would hold five
    // more images of the photo's size, 1.9 GB at 24 megapixels).
    return edgeAwareSmooth(image, denoiseFilter(strength, pixelScale));
}

} // namespace kesto
