#pragma once

// Pictures that ride along with a photo: depth or disparity maps and HDR gain
// maps. HEIF files hold them as auxiliary images of the primary picture
// (read through libheif); JPEG files as multi-picture (MPF) secondary images
// or, for lens-blur photos, as a depth image inside extended XMP. Everything
// here reads untrusted bytes: sizes are capped and a damaged file gives none.
// Each HEIF reader also takes the whole file already in memory, read in place
// (libheif's file reader seeks to the end before every box it reads).

#include <opencv2/core.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesto::metadata {

// How the stored values of a depth map relate to distance.
enum class DepthEncoding {
    disparity,    // larger = nearer, already proportional to 1 / distance
    depthLinear,  // distance = near + v (far - near)
    depthInverse, // stored as range-inverse (Google RangeInverse) or 1 / z
};

struct DepthPicture {
    cv::Mat values; // CV_32F, stored values scaled to 0...1, upright like the photo
    DepthEncoding encoding = DepthEncoding::disparity;
    double nearValue = 0; // distances when the file gives them, else 0
    double farValue = 0;
};

// The depth or disparity auxiliary image of a HEIF photo.
std::optional<DepthPicture> readHeifDepth(const std::filesystem::path& file);
std::optional<DepthPicture> readHeifDepth(std::span<const uint8_t> file);

// The depth map of a JPEG: the GDepth image of lens-blur photos (in the
// extended XMP), a "Depth" item of a dynamic-depth container, or a grey MPF
// secondary image that is not a gain map or a preview.
std::optional<DepthPicture> readJpegDepth(const std::filesystem::path& file);

// The gain-map auxiliary image of a HEIF photo (Apple's and Samsung's
// "...:aux:hdrgainmap" types) as CV_32F 0...1 encoded values, upright. The
// aux type is returned through `type`.
std::optional<cv::Mat> readHeifGainMap(const std::filesystem::path& file, std::string* type = nullptr);
std::optional<cv::Mat> readHeifGainMap(std::span<const uint8_t> file, std::string* type = nullptr);

// The gain map of a JPEG (Ultra HDR / Adobe gain map: an MPF secondary
// picture described by hdrgm XMP): encoded values 0...1 (grey, upright) and
// the parameters that turn them into a log2 boost.
struct JpegGainMap {
    cv::Mat values;       // CV_32F 0...1
    double minLog2 = 0;   // hdrgm:GainMapMin
    double maxLog2 = 1;   // hdrgm:GainMapMax
    double gamma = 1;     // hdrgm:Gamma
    double offsetSdr = 1.0 / 64;
    double offsetHdr = 1.0 / 64;
};
std::optional<JpegGainMap> readJpegGainMap(const std::filesystem::path& file);

// Cheap tests without decoding pixels.
struct HeifColorFacts {
    bool hasGainMap = false;      // an hdrgainmap auxiliary image, or the ISO "tmap" brand
    int nclxTransfer = -1;        // H.273 transfer of an nclx description, -1 without
    int iccCicpTransfer = -1;     // transfer from a 'cicp' tag in the ICC profile, -1 without
};
std::optional<HeifColorFacts> readHeifColorFacts(const std::filesystem::path& file);
std::optional<HeifColorFacts> readHeifColorFacts(std::span<const uint8_t> file);

// Whether a JPEG carries a gain map: a multi-picture file whose XMP or
// ISO 21496-1 segments announce one (Ultra HDR, Apple's gain-map JPEG).
bool jpegHasGainMap(const std::filesystem::path& file);

// The transfer of a PNG's cICP chunk, -1 when there is none.
int pngCicpTransfer(const std::filesystem::path& file);

// The transfer code of a 'cicp' tag inside an ICC profile, -1 when absent.
int iccCicpTransfer(const uint8_t* icc, size_t size);

// The HDR headroom that Apple's maker note (tags 0x21 and 0x30) gives a
// photo's gain map, found inside an EXIF block; none when absent.
std::optional<double> appleGainMapHeadroom(const uint8_t* exif, size_t size);

// The EXIF block of a HEIF primary picture (TIFF structure, without the
// 4-byte offset prefix); empty when there is none.
std::string readHeifExif(const std::filesystem::path& file);
std::string readHeifExif(std::span<const uint8_t> file);
// The first XMP packet of a HEIF primary picture; empty when there is none.
std::string readHeifXmp(const std::filesystem::path& file);
std::string readHeifXmp(std::span<const uint8_t> file);

// ---- JPEG structure helpers (exposed for the metadata reader and tests)

struct JpegXmp {
    std::string standard; // the main packet
    std::string extended; // the assembled extended packet, empty when none
};
JpegXmp readJpegXmp(const std::string& bytes);

// Value of an XMP property written as attribute (prefix:Name="...") or as
// simple element (<prefix:Name>...</prefix:Name>); none when absent.
std::optional<std::string> xmpProperty(const std::string& packet, const std::string& qualifiedName);

std::optional<std::string> decodeBase64(const std::string& text);

} // namespace kesto::metadata
