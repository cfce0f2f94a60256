#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace kesto::codecs {

// The still-image formats read without the RAW decoder, told apart by their
// first bytes (never by the file name, so a PNG saved as ".jpg" still opens).
enum class FileKind { unknown, jpeg, png, tiff, heif, webp };

FileKind sniffBytes(const uint8_t* bytes, size_t count);
// Reads the first bytes of the file; unknown when it cannot be read.
FileKind sniffFile(const std::filesystem::path& path);

// Colour description of a HEIF/AVIF stream that carries no ICC profile:
// the ITU-T H.273 code points.
struct NclxColor {
    int primaries = 1;
    int transfer = 13;
};

// Header facts of image 0, read without decoding pixels.
struct RasterInfo {
    int width = 0;        // as stored (for HEIF: after the container's own transforms)
    int height = 0;
    int orientation = 1;  // EXIF orientation still to apply to the stored pixels, 1 to 8
    // The size before the container's own transforms (differs from width and
    // height only for a rotated HEIF image).
    int storedWidth = 0;
    int storedHeight = 0;
};

// Pixels as a codec delivers them: 8- or 16-bit, 1, 3 or 4 channels (grey,
// RGB, RGBA), rows top-down, in the file's own colour space.
struct Raster {
    cv::Mat pixels;
    std::vector<uint8_t> icc;          // embedded ICC profile, empty when none
    std::optional<NclxColor> nclx;     // HEIF colour code points when there is no profile
    int orientation = 1;               // EXIF orientation still to apply
};

// Decoded pixel counts above this are refused before anything is allocated:
// a few bytes of header can claim a picture of many gigabytes. Stitched
// panoramas reach several hundred megapixels; a render holds a large photo
// once in its stored form and works on it in bands.
inline constexpr int64_t maxDecodedPixels = 500'000'000;
inline constexpr int maxDecodedSide = 65535;
bool acceptableSize(int64_t width, int64_t height);

// Memory one decode may take, counting the working images that a render of
// the decoded picture makes: half the machine's memory (at least 1 GiB).
// Below the pixel cap a file can still ask for more than the machine has (a
// 200-megapixel picture renders with some 14 GB), from a few kilobytes.
uint64_t decodeMemoryBudget();
// Replaces the budget (0 restores the machine's); returns the one replaced.
uint64_t setDecodeMemoryBudget(uint64_t bytes);

// Bytes of decoding under way in this process. A reservation that does not
// fit the budget alone is refused at once; one that fits alone waits while
// other decodes hold the rest, so that many decodes at a time (a folder of
// thumbnails) never add up to more than the budget.
//
// Reservations made under BackgroundDecodes (work no one is looking at yet:
// library thumbnails) share at most half the budget between them, beyond
// one of them alone, and wait while any other reservation waits: a decode
// for the photo on screen finds the other half free and is never queued
// behind them.
class DecodeReservation {
public:
    explicit DecodeReservation(uint64_t bytes);
    ~DecodeReservation();
    DecodeReservation(const DecodeReservation&) = delete;
    DecodeReservation& operator=(const DecodeReservation&) = delete;
    bool granted() const { return granted_; }

private:
    uint64_t bytes_ = 0;
    bool granted_ = false;
    bool background_ = false;
};

// While one lives, reservations made on its thread are background ones.
class BackgroundDecodes {
public:
    BackgroundDecodes();
    ~BackgroundDecodes();
    BackgroundDecodes(const BackgroundDecodes&) = delete;
    BackgroundDecodes& operator=(const BackgroundDecodes&) = delete;

private:
    bool previous_;
};

// Reservations waiting for memory right now, and the bytes granted (for
// tests: conditions to wait for instead of a clock).
int decodesWaiting();
uint64_t decodeMemoryInUse();

// Whether a path names a regular file (symlinks followed). Every decoder
// checks this before it opens a path: opening a FIFO blocks until someone
// writes to it, and a device never ends.
bool isRegularFile(const std::filesystem::path& path);

// One reader per format behind one small interface. open() returns none when
// the file is missing, unreadable or not an image of a format we read.
class PhotoCodec {
public:
    virtual ~PhotoCodec() = default;

    // Reads the header. False when the file is damaged or its size is refused.
    virtual bool readInfo(RasterInfo& info) = 0;

    // Decodes image 0. A codec that can decode at reduced size (JPEG's scaled
    // DCT) returns the smallest size whose long side is still at least
    // minLongSide; 0 asks for full size. keepContainerTransforms false asks a
    // HEIF reader for the stored pixels without its rotation and mirroring.
    // None when the data are damaged or truncated.
    virtual std::optional<Raster> decode(int minLongSide, bool keepContainerTransforms) = 0;

    // Pixels decode(minLongSide, ...) makes (before any later scaling), for
    // the memory estimate; by default the whole stored picture.
    virtual int64_t decodedPixels(int minLongSide);

    static std::unique_ptr<PhotoCodec> open(const std::filesystem::path& path);
};

std::unique_ptr<PhotoCodec> openJpegCodec(const std::filesystem::path& path);
std::unique_ptr<PhotoCodec> openPngCodec(const std::filesystem::path& path);
std::unique_ptr<PhotoCodec> openTiffCodec(const std::filesystem::path& path);
std::unique_ptr<PhotoCodec> openHeifCodec(const std::filesystem::path& path);
std::unique_ptr<PhotoCodec> openWebpCodec(const std::filesystem::path& path);

// The orientation code found in an EXIF block (a TIFF structure, with or
// without the "Exif\0\0" prefix); 1 when there is none or it is damaged.
int exifOrientation(const uint8_t* data, size_t size);

// Turns stored pixels upright by an EXIF orientation code (1 to 8).
cv::Mat applyOrientation(const cv::Mat& pixels, int orientation);

} // namespace kesto::codecs
