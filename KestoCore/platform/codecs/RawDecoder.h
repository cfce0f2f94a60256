#pragma once

#include "KestoCore/image/Image.h"
#include "KestoCore/platform/codecs/LensCorrection.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kesto::codecs {

// A camera RAW file opened through LibRaw, used like a development filter:
// set the settings, then ask for outputImage().
//
// The expensive part (unpacking, demosaicing, camera white balance and
// colour matrix into linear sRGB, highlight clipping) runs once, at the
// working size that scaleFactor asks for, and is kept. Neutral temperature
// and tint, exposure, noise reduction and lens correction are then applied to
// that float development, so moving a slider never demosaics again.
//
// Not thread-safe: the owner serialises settings and development (the
// source image's decode lock).
class RawDecoder {
public:
    // None when LibRaw does not accept the file (not a RAW file, or one it
    // cannot identify) or when its sensor size is refused.
    static std::unique_ptr<RawDecoder> open(const std::filesystem::path& path);
    ~RawDecoder();

    // Facts of the file, known after open().
    int nativeWidth() const { return nativeWidth_; }    // as stored, before the orientation
    int nativeHeight() const { return nativeHeight_; }
    int orientation() const { return orientation_; }    // EXIF code 1, 3, 6 or 8
    double asShotTemperature() const { return asShotTemperature_; }
    double asShotTint() const { return asShotTint_; }
    float defaultLuminanceNoiseReduction() const { return defaultLumaNR_; }
    float defaultColorNoiseReduction() const { return defaultChromaNR_; }
    bool isLuminanceNoiseReductionSupported() const { return true; }
    bool isColorNoiseReductionSupported() const { return true; }
    // True only when lensfun knows this camera and lens.
    bool isLensCorrectionSupported() const;

    // Settings; they start at the file's own values. Lens correction is
    // applied only where isLensCorrectionSupported().
    float scaleFactor = 1.0f;             // (0, 1]
    double neutralTemperature = 6504;     // Kelvin of the light to neutralise
    double neutralTint = 0;
    double exposure = 0;                  // stops
    float luminanceNoiseReductionAmount = 0;   // 0...1
    float colorNoiseReductionAmount = 0;       // 0...1
    bool lensCorrectionEnabled = false;
    double extendedDynamicRangeAmount = 0;     // 0: highlights rolled off below 1; 1: kept above 1
    // False for a one-shot development (an export): the first full-size
    // output takes over the decoder's buffers instead of copying them, and a
    // later development decodes the file again.
    bool keepDevelopment = true;
    // False: ordinary Bayer files are demosaiced by LibRaw's single-threaded
    // AHD instead of our own parallel demosaic (the reference ours is
    // measured against).
    bool ownDemosaic = true;
    // False: uncompressed 16-bit mosaics are read by LibRaw's own loop, one
    // row after another on one core, instead of in parallel (the reference
    // the parallel read is checked against).
    bool ownRawRead = true;

    // Called on the developing thread once a development has its memory
    // (see DecodeReservation) and before it reads the sensor data: tests
    // hold a development midway with it.
    std::function<void()> whileDeveloping;

    // The upright size outputImage() has at the current scaleFactor.
    int outputWidth() const;
    int outputHeight() const;

    // The development at the current settings, float RGBA linear sRGB, upright,
    // extent at (0, 0). Empty when the file's image data cannot be decoded.
    Image outputImage();
    // The same development area-scaled to width x height before white
    // balance and exposure: a small copy (for the analysis, or a frame of a
    // drag) without a second decode. Never takes over the buffers.
    Image outputImage(int width, int height);
    // Frees the kept development; the next one opens the file again.
    void releaseDevelopment();

    // The camera's own preview embedded in the file (the JPEG or 8-bit
    // bitmap LibRaw finds), 8-bit RGB, turned upright by the file's
    // orientation, a JPEG decoded at the smallest of libjpeg's scales whose
    // long side is still at least minLongSide. None when the file holds
    // none, when it is smaller than minLongSide, when its shape is not the
    // photo's (a preview with bars), or when it is damaged or claims more
    // than maxPreviewBytes. Reads the file again after a development.
    std::optional<cv::Mat> embeddedPreview(int minLongSide);
    static constexpr uint32_t maxPreviewBytes = 64u << 20;

private:
    RawDecoder() = default;
    bool developBase();
    // scale: of the image against the full sensor (radii follow it).
    void reduceNoise(Image& image, float luma, float chroma, float scale) const;
    const Image& prepared(bool lens, float luma, float chroma);
    Image preparedSmall(bool lens, float luma, float chroma, cv::Size size);
    Image develop(std::optional<cv::Size> size);
    void lookUpLens() const;

    struct Library;
    std::unique_ptr<Library> library_; // the open LibRaw instance until the development is made
    std::filesystem::path path_;
    int nativeWidth_ = 0, nativeHeight_ = 0, orientation_ = 1;
    double asShotTemperature_ = 6504, asShotTint_ = 0;
    float defaultLumaNR_ = 0, defaultChromaNR_ = 0;
    double baselineExposure_ = 0;
    // Looked up on first use (see lookUpLens).
    LensShot lensShot_;
    mutable std::unique_ptr<LensCorrection> lens_;
    mutable bool lensLookedUp_ = false;

    // The one demosaiced development, and the scale it was made at.
    Image base_;
    float baseScale_ = 0;
    bool baseFailed_ = false;
    // The development after lens correction and noise reduction, for the
    // settings it was made with: white balance and exposure moves start here.
    Image prepared_;
    bool preparedLens_ = false;
    float preparedLuma_ = -1, preparedChroma_ = -1;
    // prepared_ area-scaled to the size the frames of a drag develop at, kept
    // while prepared_ stays: each frame is then one pass of the white balance
    // and exposure over the small image, not a scaling of the large one too.
    Image shrunk_;
    const void* shrunkOf_ = nullptr;
};

} // namespace kesto::codecs
