#include "KestoCore/render/HDR.h"

#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/Transfer.h"
#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/metadata/AuxiliaryImages.h"
#include "KestoCore/render/PhotoFormats.h"
#include "KestoCore/render/SourceImage.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace kesto::HDR {

namespace {

// Headroom assumed for a gain map whose file gives none (two stops, typical
// of phone HDR photos).
constexpr double defaultHeadroom = 4.0;

} // namespace

bool isAvailable() { return codecs::canEncodeHevc10(); }

void installCapabilityTest() { SourceImage::setHDRCapabilityTest(isCapable); }

// Every program that links the HDR rendition gets its capability test in
// SourceImage (whose own default only knows RAW files).
namespace {
const bool capabilityTestInstalled = (installCapabilityTest(), true);
}

void warmUp() {
    installCapabilityTest();
    (void)isAvailable();
}

bool isCapable(const std::filesystem::path& file) {
    if (!isAvailable()) return false;
    if (PhotoFormats::isRAW(file)) return true;
    switch (codecs::sniffFile(file)) {
    case codecs::FileKind::heif: {
        const auto facts = metadata::readHeifColorFacts(file);
        return facts && (facts->hasGainMap || isHdrTransfer(facts->nclxTransfer) ||
                         isHdrTransfer(facts->iccCicpTransfer));
    }
    case codecs::FileKind::jpeg: return metadata::jpegHasGainMap(file);
    case codecs::FileKind::png: return isHdrTransfer(metadata::pngCicpTransfer(file));
    default: return false;
    }
}

double gainKernel(double h, double s) {
    if (!std::isfinite(h) || !std::isfinite(s)) return 0;
    double g = std::clamp(h / std::max(s, 0.02), 1.0, 16.0);
    const double t = std::clamp((s - 0.15) / (0.5 - 0.15), 0.0, 1.0);
    g = 1 + (g - 1) * (t * t * (3 - 2 * t));
    return (g - 1) / 15;
}

Image gainImage(const Image& hdr, const Image& sdr) {
    if (sdr.empty()) return {};
    Image gain = sdr.clone();
    mapPixelsWith(gain, hdr, [](cv::Vec4f& p, const cv::Vec4f& h) {
        const float s = std::max({p[0], p[1], p[2]});
        const float e = float(gainKernel(std::max({h[0], h[1], h[2]}), s));
        p = {e, e, e, 1};
    });
    return gain;
}

Image fitToWorkingSize(const Image& image, Size working) {
    if (image.empty()) return image;
    const Image atOrigin = image.movedTo(0, 0);
    const double sx = working.width / std::max(double(image.width()), 1.0);
    const double sy = working.height / std::max(double(image.height()), 1.0);
    if (std::fabs(sx - 1) <= 1e-6 && std::fabs(sy - 1) <= 1e-6) return atOrigin;
    const Image scaled = scaleAndMove(atOrigin, sx, sy, 0, 0, EdgeMode::clamp);
    return croppedTo(scaled, {0, 0, int(std::lround(working.width)), int(std::lround(working.height))},
                     EdgeMode::clamp);
}

Image applyGain(const Image& gain, const Image& sdr) {
    if (sdr.empty() || gain.empty()) return sdr;
    const PixelRect s = sdr.extent();
    Image aligned = gain;
    if (gain.width() != s.width || gain.height() != s.height) {
        const double sx = double(s.width) / std::max(gain.width(), 1);
        const double sy = double(s.height) / std::max(gain.height(), 1);
        aligned = croppedTo(scaleAndMove(gain.movedTo(0, 0), sx, sy, 0, 0, EdgeMode::clamp),
                            {0, 0, s.width, s.height}, EdgeMode::clamp);
    }
    aligned = aligned.movedTo(s.x, s.y);
    Image out = sdr.clone();
    // g = 1 + 15 e multiplied onto the colour; outside the gain g is 1.
    mapPixelsWith(out, aligned, [](cv::Vec4f& p, const cv::Vec4f& e) {
        const float g = e[3] > 0 ? 1.0f + 15.0f * e[0] : 1.0f;
        p[0] *= g;
        p[1] *= g;
        p[2] *= g;
    });
    return out;
}

namespace {

std::optional<GainMap> readHeifGain(const std::filesystem::path& file) {
    std::string type;
    auto encoded = metadata::readHeifGainMap(file, &type);
    if (!encoded || encoded->empty()) return std::nullopt;
    double headroom = defaultHeadroom;
    if (type.find("apple") != std::string::npos) {
        const std::string exif = metadata::readHeifExif(file);
        if (auto h = metadata::appleGainMapHeadroom(reinterpret_cast<const uint8_t*>(exif.data()), exif.size()))
            headroom = *h;
    }
    // The map is stored with the sRGB curve; the ratio is linear in it.
    const float k = float(headroom - 1);
    cv::Mat ratio(encoded->size(), CV_32F);
    for (int r = 0; r < encoded->rows; ++r) {
        const float* in = encoded->ptr<float>(r);
        float* out = ratio.ptr<float>(r);
        for (int c = 0; c < encoded->cols; ++c) out[c] = 1.0f + k * std::clamp(srgbDecode(in[c]), 0.0f, 1.0f);
    }
    return GainMap{Image::fromMat(ratio), headroom};
}

std::optional<GainMap> readJpegGain(const std::filesystem::path& file) {
    auto map = metadata::readJpegGainMap(file);
    if (!map || map->values.empty()) return std::nullopt;
    // The offsets matter only near black; they are folded in at mid grey
    // (0.18) so that the ratio stays one number per pixel.
    constexpr double grey = 0.18;
    cv::Mat ratio(map->values.size(), CV_32F);
    for (int r = 0; r < ratio.rows; ++r) {
        const float* in = map->values.ptr<float>(r);
        float* out = ratio.ptr<float>(r);
        for (int c = 0; c < ratio.cols; ++c) {
            const double m = std::pow(std::clamp(double(in[c]), 0.0, 1.0), 1.0 / map->gamma);
            const double boost = std::exp2(map->minLog2 + (map->maxLog2 - map->minLog2) * m);
            const double hdr = (grey + map->offsetSdr) * boost - map->offsetHdr;
            out[c] = float(std::clamp(hdr / grey, 1.0, 16.0));
        }
    }
    return GainMap{Image::fromMat(ratio), std::clamp(std::exp2(map->maxLog2), 1.0, 16.0)};
}

} // namespace

std::optional<GainMap> readGainMap(const std::filesystem::path& file) {
    switch (codecs::sniffFile(file)) {
    case codecs::FileKind::heif: return readHeifGain(file);
    case codecs::FileKind::jpeg: return readJpegGain(file);
    default: return std::nullopt;
    }
}

std::optional<std::pair<Image, Image>> sourcePair(const std::filesystem::path& file, const Image& sdrBase) {
    if (sdrBase.empty()) return std::nullopt;
    auto gain = readGainMap(file);
    if (!gain) return std::nullopt;
    const Image sdr = sdrBase.movedTo(0, 0);
    const Image ratio = fitToWorkingSize(gain->ratio, {double(sdr.width()), double(sdr.height())});
    Image hdr = sdr.clone();
    mapPixelsWith(hdr, ratio, [](cv::Vec4f& p, const cv::Vec4f& m) {
        const float k = m[3] > 0 ? std::max(m[0], 1.0f) : 1.0f;
        p[0] *= k;
        p[1] *= k;
        p[2] *= k;
    });
    return std::make_pair(sdr, hdr);
}

std::optional<Image> gainMap(const std::filesystem::path& file, const Image& sdrBase) {
    // The capability test is the caller's (SourceImage caches it); a file
    // without a readable gain map gives none here anyway.
    if (!isAvailable()) return std::nullopt;
    auto pair = sourcePair(file, sdrBase);
    if (!pair) return std::nullopt;
    return gainImage(pair->second, pair->first);
}

} // namespace kesto::HDR
