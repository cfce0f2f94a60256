#include "KestoCore/render/SourceImage.h"

#include "KestoCore/base/Error.h"
#include "KestoCore/image/ColorMath.h"
#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/Transfer.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/codecs/RawDecoder.h"
#include "KestoCore/platform/color/IccDecode.h"
#include "KestoCore/render/PhotoFormats.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

namespace kesto {

namespace {

std::function<bool(const std::filesystem::path&)>& capabilityTest() {
    static std::function<bool(const std::filesystem::path&)> test = [](const std::filesystem::path& url) {
        return PhotoFormats::isRAW(url);
    };
    return test;
}
std::mutex capabilityTestLock;

VxError cantOpen(const std::filesystem::path& url, const char* detail) {
    return VxError(ErrorCode::cannotOpenPhoto, "Can't open " + url.filename().string(), detail);
}
VxError cantDecode(const std::filesystem::path& url, const char* detail = DecodeFailure::damaged) {
    return VxError(ErrorCode::cannotOpenPhoto, "Can't decode " + url.filename().string(), detail);
}

// What a decode and a render of its result take, per pixel: the decoded
// raster (at most 16-bit RGBA, and once more when it is turned upright), the
// float image, and the working images of the render pipeline (a full-size
// export peaks at about four float images of the photo).
constexpr uint64_t rasterBytes = 8;
constexpr uint64_t floatBytes = 16;
constexpr uint64_t renderBytes = 4 * floatBytes;

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// The long side becomes exactly maxPixel, the short side keeps the ratio.
cv::Size boundedSize(int width, int height, int maxPixel) {
    const int longSide = std::max(width, height);
    if (longSide <= maxPixel) return {width, height};
    const double s = double(maxPixel) / double(longSide);
    const int w = width >= height ? maxPixel : std::max(1, int(std::lround(width * s)));
    const int h = width >= height ? std::max(1, int(std::lround(height * s))) : maxPixel;
    return {w, h};
}

} // namespace

SourceImage::SourceImage(const std::filesystem::path& url, std::optional<int> maxPixel) : url_(url) {
    if (maxPixel) maxPixel = std::max(1, *maxPixel);
    if (PhotoFormats::isRAW(url) && codecs::isRegularFile(url)) {
        if (std::unique_ptr<codecs::RawDecoder> raw = codecs::RawDecoder::open(url)) {
            isRAW_ = true;
            const double w = raw->nativeWidth(), h = raw->nativeHeight();
            fullSize_ = raw->orientation() >= 5 ? Size{h, w} : Size{w, h};
            const double longSide = std::max(fullSize_.width, fullSize_.height);
            if (maxPixel && longSide > *maxPixel) raw->scaleFactor = float(*maxPixel / longSide);
            asShotTemperature_ = raw->asShotTemperature();
            asShotTint_ = raw->asShotTint();
            defaultLumaNR_ = raw->defaultLuminanceNoiseReduction();
            defaultChromaNR_ = raw->defaultColorNoiseReduction();
            size_ = {double(raw->outputWidth()), double(raw->outputHeight())};
            // The sensor data (16-bit, and LibRaw's four-channel image) and
            // the working images of a render.
            const uint64_t sensor = uint64_t(raw->nativeWidth()) * uint64_t(raw->nativeHeight());
            const uint64_t output = uint64_t(size_.width) * uint64_t(size_.height);
            if (!codecs::DecodeReservation(sensor * 10 + output * (floatBytes + renderBytes)).granted())
                throw cantDecode(url_, DecodeFailure::tooLarge);
            raw_ = std::move(raw);
            return;
        }
    }
    decodeOrdinary(std::nullopt, maxPixel);
}

SourceImage::SourceImage(const std::filesystem::path& url, int orientation, std::optional<int> maxPixel) : url_(url) {
    if (maxPixel) maxPixel = std::max(1, *maxPixel);
    decodeOrdinary(std::clamp(orientation, 1, 8), maxPixel);
}

SourceImage::~SourceImage() = default;

Image SourceImage::cameraPreview(const std::filesystem::path& url, int maxPixel) {
    if (!PhotoFormats::isRAW(url) || !codecs::isRegularFile(url)) return {};
    const std::unique_ptr<codecs::RawDecoder> raw = codecs::RawDecoder::open(url);
    if (!raw) return {};
    const double longSide = std::max(raw->nativeWidth(), raw->nativeHeight());
    if (longSide > maxPixel) raw->scaleFactor = float(std::max(1, maxPixel) / longSide);
    const cv::Size size(raw->outputWidth(), raw->outputHeight());
    const std::optional<cv::Mat> preview = raw->embeddedPreview(std::max(size.width, size.height));
    if (!preview) return {};
    cv::Mat pixels = *preview;
    if (pixels.size() != size) cv::resize(*preview, pixels, size, 0, 0, cv::INTER_AREA);
    static const std::array<float, 256> linear = [] {
        std::array<float, 256> table{};
        for (int i = 0; i < 256; ++i) table[size_t(i)] = float(srgbToLinear(i / 255.0));
        return table;
    }();
    Image image(size.width, size.height);
    for (int r = 0; r < size.height; ++r) {
        const uint8_t* in = pixels.ptr<uint8_t>(r);
        float* out = image.row(r);
        for (int x = 0; x < size.width; ++x, in += 3, out += 4) {
            out[0] = linear[in[0]];
            out[1] = linear[in[1]];
            out[2] = linear[in[2]];
            out[3] = 1.0f;
        }
    }
    return image;
}

std::optional<Size> SourceImage::probeFullSize(const std::filesystem::path& url) {
    if (PhotoFormats::isRAW(url) && codecs::isRegularFile(url))
        if (std::unique_ptr<codecs::RawDecoder> raw = codecs::RawDecoder::open(url)) {
            const double w = raw->nativeWidth(), h = raw->nativeHeight();
            return raw->orientation() >= 5 ? Size{h, w} : Size{w, h};
        }
    std::unique_ptr<codecs::PhotoCodec> codec = codecs::PhotoCodec::open(url);
    codecs::RasterInfo info;
    if (!codec || !codec->readInfo(info)) return std::nullopt;
    return info.orientation > 4 ? Size{double(info.height), double(info.width)}
                                : Size{double(info.width), double(info.height)};
}

namespace {

// The raster reduced by a whole factor in linear light, a band of rows at a
// time: a thumbnail of a very large photo never needs a float copy of the
// whole picture. Edge pixels past the last whole block are left out (less
// than half a pixel of the result).
Image reducedLinear(const cv::Mat& stored, int factor, const std::vector<uint8_t>& icc,
                    const std::optional<codecs::NclxColor>& nclx) {
    const int w = stored.cols / factor, h = stored.rows / factor;
    if (w < 1 || h < 1) return {};
    cv::Mat out(h, w, CV_32FC4);
    const size_t bandBytes = size_t(32) << 20;
    const int bandBlocks = std::max(1, int(bandBytes / (size_t(stored.cols) * floatBytes * size_t(factor))));
    for (int block = 0; block < h; block += bandBlocks) {
        const int blocks = std::min(bandBlocks, h - block);
        // Whole rows keep the band continuous for the colour conversion.
        const cv::Mat band = stored.rowRange(block * factor, (block + blocks) * factor);
        const Image linear = color::linearImageFromStored(band, icc, nclx);
        if (linear.empty()) return {};
        cv::Mat target = out.rowRange(block, block + blocks);
        cv::resize(linear.mat().colRange(0, w * factor), target, target.size(), 0, 0, cv::INTER_AREA);
    }
    return Image::fromMat(out);
}


// One ordinary decode: the upright (or given-orientation) picture in linear
// extended sRGB at the working size, values of an HDR transfer unchanged.
struct Decoded {
    Image image;
    Size fullSize;
    bool extendedRange = false; // a PQ or HLG transfer: highlights above 1
    // A large full-size decode instead of `image`: the upright stored pixels.
    cv::Mat stored;
    std::vector<uint8_t> icc;
    std::optional<codecs::NclxColor> nclx;
};

// Bytes a render in bands holds beside the stored pixels of a photo this
// wide: its band of floats with margins and the planes made alongside, and
// the finished picture in 8 bits.
uint64_t bandedRenderBytes(uint64_t width, uint64_t height) {
    return width * 1400 * floatBytes * 3 + width * height * 3;
}

std::string megapixels(uint64_t pixels) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MP", double(pixels) / 1e6);
    return text;
}

std::string gigabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / double(1ull << 30));
    return text;
}

// The reason a photo cannot be held: its size and what it would take.
std::string tooLargeDetail(int width, int height, uint64_t needed) {
    return std::string(DecodeFailure::tooLarge) + ": " + std::to_string(width) + " × " + std::to_string(height) +
           " pixels (" + megapixels(uint64_t(width) * uint64_t(height)) + ") need about " + gigabytes(needed) +
           " of memory, and this computer can give a photo " + gigabytes(codecs::decodeMemoryBudget());
}

Decoded decodeFile(const std::filesystem::path& url, std::optional<int> orientation, std::optional<int> maxPixel) {
    const bool ownOrientation = !orientation.has_value();
    std::unique_ptr<codecs::PhotoCodec> codec = codecs::PhotoCodec::open(url);
    if (!codec) {
        // A file that starts like an image we read but cannot be opened as one
        // (a truncated container, a broken TIFF header) is damaged, not foreign.
        const bool known = codecs::sniffFile(url) != codecs::FileKind::unknown;
        throw ownOrientation && !known ? cantOpen(url, DecodeFailure::unknownKind) : cantDecode(url);
    }
    codecs::RasterInfo info;
    if (!codec->readInfo(info)) throw cantDecode(url);

    // With its own orientation the picture's size is what the header says,
    // turned; with a given orientation it is the stored size, turned that way.
    const int pw = ownOrientation || info.storedWidth <= 0 ? info.width : info.storedWidth;
    const int ph = ownOrientation || info.storedHeight <= 0 ? info.height : info.storedHeight;
    const int turn = ownOrientation ? info.orientation : *orientation;
    Decoded out;
    out.fullSize = turn > 4 ? Size{double(ph), double(pw)} : Size{double(pw), double(ph)};

    const bool full = !maxPixel || *maxPixel >= std::max(pw, ph);
    const int minLongSide = full ? 0 : *maxPixel;

    // Refused before anything is decoded when the decode and a render of
    // its result would take more memory than one decode may have.
    const uint64_t decoded = uint64_t(std::max<int64_t>(codec->decodedPixels(minLongSide), 1));
    const uint64_t decodedLong = uint64_t(std::max(pw, ph));
    const uint64_t outputLong = full ? decodedLong : std::min<uint64_t>(decodedLong, uint64_t(*maxPixel));
    const uint64_t output = std::max<uint64_t>(1, uint64_t(double(pw) * ph * (double(outputLong) / decodedLong) *
                                                          (double(outputLong) / decodedLong)));
    // A reduction by a whole factor of at least two goes band by band.
    const int factor = full ? 1 : int(std::sqrt(double(decoded) / double(output)) / 2);
    const bool banded = factor >= 2;
    // A large photo at full size keeps its stored pixels and renders in bands.
    const bool keepStored = full && int64_t(decoded) >= SourceImage::storedPixelsFrom;
    // A JPEG decodes to 8-bit RGB; others may give 16-bit RGBA.
    const uint64_t stored = codecs::sniffFile(url) == codecs::FileKind::jpeg ? 3 : rasterBytes;
    const uint64_t estimate =
        keepStored ? decoded * stored * (turn > 1 ? 2 : 1) +
                         bandedRenderBytes(uint64_t(turn > 4 ? ph : pw), uint64_t(turn > 4 ? pw : ph))
                   : decoded * rasterBytes * (turn > 1 ? 2 : 1) + (banded ? 0 : decoded * floatBytes) +
                         output * renderBytes;
    const codecs::DecodeReservation memory(estimate);
    if (!memory.granted())
        throw VxError(ErrorCode::cannotOpenPhoto, "Can't decode " + url.filename().string(),
                      tooLargeDetail(pw, ph, estimate));

    try {
        std::optional<codecs::Raster> raster = codec->decode(minLongSide, ownOrientation);
        codec.reset(); // close the file before the colour work
        // A codec gives none when the picture's data are damaged or end early
        // (a copy or a download cut short), which is what the user can act on.
        if (!raster) throw cantDecode(url, DecodeFailure::cutOff);
        if (raster->pixels.empty()) throw cantDecode(url, DecodeFailure::noPicture);
        const int rasterTurn = ownOrientation ? raster->orientation : turn;
        // A thumbnail or preview of a much larger picture is reduced by a
        // whole factor first, in bands, to at least twice the asked size.
        const int reduce =
            full ? 1 : int(double(std::max(raster->pixels.cols, raster->pixels.rows)) / double(*maxPixel) / 2);
        Image image;
        if (keepStored && !(raster->icc.empty() && raster->nclx && isHdrTransfer(raster->nclx->transfer))) {
            out.stored = codecs::applyOrientation(raster->pixels, rasterTurn);
            raster->pixels.release();
            out.icc = std::move(raster->icc);
            out.nclx = raster->nclx;
            return out;
        }
        if (reduce >= 2) {
            image = reducedLinear(raster->pixels, reduce, raster->icc, raster->nclx);
            raster->pixels.release();
            if (!image.empty() && rasterTurn > 1)
                image = Image::fromMat(codecs::applyOrientation(image.mat(), rasterTurn));
        } else {
            const cv::Mat upright = codecs::applyOrientation(raster->pixels, rasterTurn);
            raster->pixels.release();
            image = color::linearImageFromStored(upright, raster->icc, raster->nclx);
        }
        if (image.empty()) throw cantDecode(url);
        if (!full) {
            const cv::Size target = boundedSize(image.width(), image.height(), *maxPixel);
            if (target.width != image.width() || target.height != image.height())
                image = lanczosResize(image, target.width, target.height);
        }
        out.image = image.movedTo(0, 0);
        out.extendedRange = raster->icc.empty() && raster->nclx && isHdrTransfer(raster->nclx->transfer);
    } catch (const VxError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw cantDecode(url, DecodeFailure::tooLarge);
    } catch (const cv::Exception&) {
        throw cantDecode(url);
    }
    if (out.image.empty()) throw cantDecode(url);
    return out;
}

} // namespace

void SourceImage::decodeOrdinary(std::optional<int> orientation, std::optional<int> maxPixel) {
    Decoded decoded = decodeFile(url_, orientation, maxPixel);
    fullSize_ = decoded.fullSize;
    givenOrientation_ = orientation;
    if (!decoded.stored.empty()) {
        stored_ = std::move(decoded.stored);
        storedIcc_ = std::move(decoded.icc);
        if (decoded.nclx) storedNclx_ = std::pair{decoded.nclx->primaries, decoded.nclx->transfer};
        size_ = {double(stored_.cols), double(stored_.rows)};
        return;
    }
    extendedRange_ = decoded.extendedRange;
    // An HDR photo's working image is its standard rendition: the highlights
    // above white rolled off below it. The extended values stay in the file
    // for the HDR rendition (extendedRangeImage).
    if (extendedRange_) rollOffHighlightsInPlace(decoded.image);
    base_ = std::move(decoded.image);
    size_ = {double(base_.width()), double(base_.height())};
}

Image SourceImage::extendedRangeImage() const {
    if (!extendedRange_ || base_.empty()) return {};
    const bool reduced = size_.width < fullSize_.width || size_.height < fullSize_.height;
    try {
        return decodeFile(url_, givenOrientation_, reduced ? std::optional<int>(int(longEdge())) : std::nullopt).image;
    } catch (...) {
        return {};
    }
}

SourceImage::RawSettings SourceImage::rawSettings(double temperature, double tint, double exposure, double noise,
                                                  double colorNoise, bool lensCorrection) const {
    RawSettings s;
    s.neutralTemperature = WhiteBalance::kelvin(asShotTemperature_, finiteOr(temperature, 0));
    s.neutralTint = std::clamp(asShotTint_ + 1.2 * finiteOr(tint, 0), -150.0, 150.0);
    s.exposure = finiteOr(exposure, 0);
    noise = finiteOr(noise, 0);
    colorNoise = finiteOr(colorNoise, 0);
    s.luminanceNoiseReduction = noise > 0 ? float(std::min(noise / 50, 1.0)) : defaultLumaNR_;
    s.colorNoiseReduction = colorNoise > 0 ? float(std::min(colorNoise / 100, 1.0)) : defaultChromaNR_;
    s.lensCorrection = lensCorrection;
    return s;
}

Image SourceImage::linearRows(int top, int count) const {
    std::optional<codecs::NclxColor> nclx;
    if (storedNclx_) nclx = codecs::NclxColor{storedNclx_->first, storedNclx_->second};
    try {
        return color::linearImageFromStored(stored_.rowRange(top, top + count), storedIcc_, nclx);
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const cv::Exception&) {
        return {};
    }
}

Image SourceImage::image(double temperature, double tint, double exposure, double noise, double colorNoise,
                         bool lensCorrection) const {
    // The whole picture in floats, for a render that needs it at once.
    if (!stored_.empty()) return linearRows(0, stored_.rows);
    if (!raw_) return base_;
    return developRaw(rawSettings(temperature, tint, exposure, noise, colorNoise, lensCorrection), std::nullopt);
}

Image SourceImage::image(double temperature, double tint, double exposure, double noise, double colorNoise,
                         bool lensCorrection, cv::Size size) const {
    if (size.width >= int(size_.width) && size.height >= int(size_.height))
        return image(temperature, tint, exposure, noise, colorNoise, lensCorrection);
    size = {std::max(1, size.width), std::max(1, size.height)};
    if (raw_) return developRaw(rawSettings(temperature, tint, exposure, noise, colorNoise, lensCorrection), size);
    if (base_.empty()) return {};
    try {
        cv::Mat small;
        cv::resize(base_.mat(), small, size, 0, 0, cv::INTER_AREA);
        return Image::fromMat(small);
    } catch (const cv::Exception&) {
        return {};
    }
}

Image SourceImage::neutralImage(int maxPixel) const {
    // The size a decode at maxPixel would have: measured on the full photo,
    // not on the working size, which was rounded once already.
    const cv::Size fromFull = boundedSize(int(std::lround(fullSize_.width)), int(std::lround(fullSize_.height)),
                                          std::max(1, maxPixel));
    const cv::Size target(std::min(fromFull.width, int(size_.width)), std::min(fromFull.height, int(size_.height)));
    if (raw_) return developRaw(rawSettings(0, 0, 0, 0, 0, true), target);
    if (!stored_.empty()) {
        if (const auto small = reduced(std::max(target.width, target.height))) return small->base_;
        return {};
    }
    if (base_.empty()) return {};
    if (target.width == base_.width() && target.height == base_.height()) return base_;
    try {
        cv::Mat small;
        cv::resize(base_.mat(), small, target, 0, 0, cv::INTER_AREA);
        return Image::fromMat(small);
    } catch (const cv::Exception&) {
        return {};
    }
}

void SourceImage::releaseDevelopment() {
    if (!raw_) return;
    std::lock_guard<std::mutex> hold(lock_);
    raw_->releaseDevelopment();
}

Image SourceImage::rows(int top, int count) const {
    if (raw_ || top < 0 || count <= 0 || top + count > int(size_.height)) return {};
    if (!stored_.empty()) return linearRows(top, count);
    if (base_.empty()) return {};
    return Image::fromMat(base_.mat().rowRange(top, top + count));
}

namespace {

// The picture a band of rows at a time through `rows`, area-reduced to
// `target`: first by a whole factor, then to the size.
Image areaReduced(int width, int height, cv::Size target, const std::function<Image(int, int)>& rows) {
    const int factor = std::max(1, std::min(width / std::max(target.width, 1), height / std::max(target.height, 1)) / 2);
    const int w = width / factor, h = height / factor;
    cv::Mat out(h, w, CV_32FC4);
    const int bandBlocks = std::max(1, int((size_t(32) << 20) / (size_t(width) * floatBytes * size_t(factor))));
    for (int block = 0; block < h; block += bandBlocks) {
        const int blocks = std::min(bandBlocks, h - block);
        const Image linear = rows(block * factor, blocks * factor);
        if (linear.empty()) return {};
        cv::Mat into = out.rowRange(block, block + blocks);
        cv::resize(linear.mat().colRange(0, w * factor), into, into.size(), 0, 0, cv::INTER_AREA);
    }
    if (out.size() == target) return Image::fromMat(out);
    cv::Mat small;
    cv::resize(out, small, target, 0, 0, cv::INTER_AREA);
    return Image::fromMat(small);
}

} // namespace

std::shared_ptr<SourceImage> SourceImage::reduced(int maxPixel) const {
    if (raw_ || (base_.empty() && stored_.empty())) return nullptr;
    const int width = int(size_.width), height = int(size_.height);
    const cv::Size target = boundedSize(width, height, std::max(1, maxPixel));
    std::shared_ptr<SourceImage> copy(new SourceImage());
    copy->url_ = url_;
    copy->fullSize_ = fullSize_;
    copy->givenOrientation_ = givenOrientation_;
    copy->extendedRange_ = extendedRange_;
    try {
        if (!stored_.empty()) {
            copy->base_ = areaReduced(width, height, target, [this](int top, int count) { return linearRows(top, count); });
            if (copy->base_.empty()) return nullptr;
        } else if (target.width == width && target.height == height) {
            copy->base_ = base_;
        } else {
            cv::Mat small;
            cv::resize(base_.mat(), small, target, 0, 0, cv::INTER_AREA);
            copy->base_ = Image::fromMat(small);
        }
    } catch (const cv::Exception&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    copy->size_ = {double(copy->base_.width()), double(copy->base_.height())};
    return copy;
}

void SourceImage::developOnce() {
    if (!raw_) return;
    std::lock_guard<std::mutex> hold(lock_);
    raw_->keepDevelopment = false;
}

// size none: the working size.
Image SourceImage::developRaw(const RawSettings& s, std::optional<cv::Size> size) const {
    std::lock_guard<std::mutex> hold(lock_);
    raw_->neutralTemperature = s.neutralTemperature;
    raw_->neutralTint = s.neutralTint;
    raw_->exposure = s.exposure;
    if (raw_->isLuminanceNoiseReductionSupported()) raw_->luminanceNoiseReductionAmount = s.luminanceNoiseReduction;
    if (raw_->isColorNoiseReductionSupported()) raw_->colorNoiseReductionAmount = s.colorNoiseReduction;
    raw_->lensCorrectionEnabled = s.lensCorrection; // without effect where the lens is unknown
    try {
        const Image developed = size ? raw_->outputImage(size->width, size->height) : raw_->outputImage();
        return developed.movedTo(0, 0);
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const cv::Exception&) {
        return {};
    }
}

std::optional<SourceImage::HDRPair> SourceImage::rawHDRPair(bool lensCorrection) const {
    if (!raw_) return std::nullopt;
    std::lock_guard<std::mutex> hold(lock_);
    raw_->neutralTemperature = asShotTemperature_;
    raw_->neutralTint = asShotTint_;
    raw_->exposure = 0;
    if (raw_->isLuminanceNoiseReductionSupported()) raw_->luminanceNoiseReductionAmount = defaultLumaNR_;
    if (raw_->isColorNoiseReductionSupported()) raw_->colorNoiseReductionAmount = defaultChromaNR_;
    raw_->lensCorrectionEnabled = lensCorrection; // without effect where the lens is unknown
    HDRPair pair;
    try {
        raw_->extendedDynamicRangeAmount = 0;
        pair.sdr = raw_->outputImage();
        raw_->extendedDynamicRangeAmount = 1;
        pair.hdr = raw_->outputImage();
    } catch (...) {
        pair = {};
    }
    raw_->extendedDynamicRangeAmount = 0;
    if (pair.sdr.empty() || pair.hdr.empty()) return std::nullopt;
    pair.sdr = pair.sdr.movedTo(0, 0);
    pair.hdr = pair.hdr.movedTo(0, 0);
    return pair;
}

bool SourceImage::isHDRCapable() const {
    std::lock_guard<std::mutex> hold(lock_);
    if (!hdrCapableCache_) {
        std::function<bool(const std::filesystem::path&)> test;
        {
            std::lock_guard<std::mutex> testHold(capabilityTestLock);
            test = capabilityTest();
        }
        hdrCapableCache_ = test ? test(url_) : false;
    }
    return *hdrCapableCache_;
}

std::function<bool(const std::filesystem::path&)>
SourceImage::setHDRCapabilityTest(std::function<bool(const std::filesystem::path&)> test) {
    std::lock_guard<std::mutex> hold(capabilityTestLock);
    std::swap(capabilityTest(), test);
    return test;
}

} // namespace kesto
