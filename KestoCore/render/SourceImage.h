#pragma once

#include "KestoCore/base/Geometry.h"
#include "KestoCore/image/Image.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kesto {

namespace codecs {
class RawDecoder;
}

// One decoded photo: the starting point of every render. Holds either the
// decoded pixels of an ordinary image (JPEG, HEIC/HEIF, PNG, TIFF, AVIF,
// WebP), upright and in linear extended sRGB, or, for a camera RAW file, a
// live RAW decoder that is developed again with the white balance, exposure,
// noise reduction and lens correction a recipe asks for.
//
// Shared by everyone who renders from it (hold it in a std::shared_ptr); all
// fields are fixed after construction except the RAW decoder's settings and
// the cached HDR answer, which the decode lock guards.
class SourceImage {
public:
    // Decodes any supported file, RAW files through the RAW decoder (a RAW
    // file the decoder refuses is read as an ordinary image), others with the
    // file's own orientation applied. maxPixel bounds the long side of the
    // working image (none: full resolution); a file not larger than the bound
    // is decoded in full.
    // Throws VxError code 1: "Can't open <name>" when the file is missing,
    // unreadable or not an image of a format we read; "Can't decode <name>"
    // when it is one but its data are damaged, truncated or too large.
    explicit SourceImage(const std::filesystem::path& url, std::optional<int> maxPixel = std::nullopt);

    // Decodes a non-RAW file as stored and turns it by the given EXIF
    // orientation (1 to 8) instead of the file's own; never uses the RAW
    // decoder. Every failure throws "Can't decode <name>".
    SourceImage(const std::filesystem::path& url, int orientation, std::optional<int> maxPixel);

    // A RAW file's embedded camera preview at the working size that
    // SourceImage(url, maxPixel) has, in linear sRGB like image(): something
    // to show at once while the development is made. Empty for other files
    // and where the file holds no preview of that size and of the photo's
    // shape (see RawDecoder::embeddedPreview).
    static Image cameraPreview(const std::filesystem::path& url, int maxPixel);

    // The upright full-resolution size from the file's header alone, as
    // SourceImage(url) would report it; none when the file cannot be read.
    static std::optional<Size> probeFullSize(const std::filesystem::path& url);

    ~SourceImage();
    SourceImage(const SourceImage&) = delete;
    SourceImage& operator=(const SourceImage&) = delete;

    const std::filesystem::path& url() const { return url_; }
    bool isRAW() const { return isRAW_; }
    // Upright full-resolution size.
    Size fullSize() const { return fullSize_; }
    // Working size: the size of the image that image(...) returns.
    Size size() const { return size_; }
    double longEdge() const { return std::max(size_.width, size_.height); }
    double asShotTemperature() const { return asShotTemperature_; }
    double asShotTint() const { return asShotTint_; }
    float defaultLumaNR() const { return defaultLumaNR_; }
    float defaultChromaNR() const { return defaultChromaNR_; }

    // The settings one development hands to the RAW decoder, from the recipe's
    // slider values (temperature and tint as offsets from the as-shot white,
    // one temperature unit a mired; exposure in stops; noise 0...100).
    struct RawSettings {
        double neutralTemperature = 6504;
        double neutralTint = 0;
        double exposure = 0;
        float luminanceNoiseReduction = 0;
        float colorNoiseReduction = 0;
        bool lensCorrection = false;
    };
    RawSettings rawSettings(double temperature, double tint, double exposure, double noise, double colorNoise,
                            bool lensCorrection) const;

    // The image to render from, extent at (0, 0). A RAW instance develops
    // with these settings under the decode lock; any other returns its
    // decoded pixels whatever the arguments. Empty when nothing can be made.
    // The renderer's decode cache calls this for its developments.
    Image image(double temperature, double tint, double exposure, double noise, double colorNoise,
                bool lensCorrection) const;
    // The same at a size below the working size (a frame of a drag, made
    // for the screen): a RAW instance develops from its kept development
    // area-scaled to it, any other returns its pixels area-scaled.
    Image image(double temperature, double tint, double exposure, double noise, double colorNoise,
                bool lensCorrection, cv::Size size) const;

    // A full-size decode of an ordinary photo of at least this many pixels
    // is kept as the file stored it (upright, usually 8-bit) rather than in
    // floats, a quarter or less of the memory; the floats are made a band at
    // a time as a render asks for rows.
    static constexpr int64_t storedPixelsFrom = 48'000'000;
    bool keepsStoredPixels() const { return !stored_.empty(); }

    // Rows top ... top + count − 1 (from the top) of an ordinary photo's
    // working image, in linear extended sRGB as image() has them (extent at
    // (0, 0)): a render in bands decodes only its band. Empty for a RAW photo
    // or rows outside the picture.
    Image rows(int top, int count) const;

    // An ordinary photo's working image area-reduced to at most maxPixel on
    // its long side, as a photo of its own (the same full size, so the
    // render scales its radii alike). None for a RAW photo.
    std::shared_ptr<SourceImage> reduced(int maxPixel) const;

    // The neutral photo (as-shot white balance, no exposure, the decoder's
    // own noise reduction, lens correction on) area-scaled to at most
    // maxPixel on its long side, from the working image: the analysis of an
    // export reuses the export's own development instead of decoding the
    // file again. Empty when nothing can be made.
    Image neutralImage(int maxPixel) const;

    // Marks this instance as developed once, for one render (an export): a
    // RAW development then hands its buffers to that render instead of
    // keeping copies for the next slider move. Later developments still
    // work, at the price of decoding the file again.
    void developOnce();

    // A RAW instance lets go of its kept development (the next one decodes
    // the file again); others keep their pixels, which are all they have.
    void releaseDevelopment();

    // For a RAW instance: the as-shot development in standard range and in
    // extended range (highlights kept above 1). None for other instances or
    // when a development fails.
    struct HDRPair {
        Image sdr, hdr;
    };
    std::optional<HDRPair> rawHDRPair(bool lensCorrection) const;

    // An ordinary photo with an HDR transfer (PQ or HLG): its working image
    // is the standard rendition, highlights above white rolled off below 1,
    // and extendedRangeImage() decodes the file again at the working size
    // with the highlights kept (standard white at 1, brighter values above).
    // Empty for other photos or when the decode fails.
    bool hasExtendedRange() const { return extendedRange_; }
    Image extendedRangeImage() const;

    // Whether the file can show HDR highlights; asked once, then cached.
    bool isHDRCapable() const;
    // The capability test isHDRCapable asks (the HDR rendition installs its
    // own). Until then: RAW files are capable, other files are not. Returns
    // the test it replaces.
    static std::function<bool(const std::filesystem::path&)>
    setHDRCapabilityTest(std::function<bool(const std::filesystem::path&)> test);

private:
    SourceImage() = default;
    void decodeOrdinary(std::optional<int> orientation, std::optional<int> maxPixel);
    Image developRaw(const RawSettings& settings, std::optional<cv::Size> size) const;

    std::filesystem::path url_;
    bool isRAW_ = false;
    Size fullSize_;
    Size size_;
    double asShotTemperature_ = 6504;
    double asShotTint_ = 0;
    std::unique_ptr<codecs::RawDecoder> raw_;
    float defaultLumaNR_ = 0;
    float defaultChromaNR_ = 0;
    Image base_;
    // Or, for a large photo, its stored pixels and how to read their colours.
    cv::Mat stored_;
    std::vector<uint8_t> storedIcc_;
    std::optional<std::pair<int, int>> storedNclx_; // primaries, transfer
    Image linearRows(int top, int count) const;
    std::optional<int> givenOrientation_;
    bool extendedRange_ = false;
    mutable std::mutex lock_;
    mutable std::optional<bool> hdrCapableCache_;
};

} // namespace kesto
