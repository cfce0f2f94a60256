#pragma once

// Photos written on the spot from the real-photo fixtures, for properties
// none of the kept files has: a copy with EXIF tags set by Exiv2 (an
// orientation, GPS, a lens), or the pixels of a fixture encoded as HEIC, AVIF
// or WebP with an orientation, a Display P3 profile, an HDR transfer or an
// EXIF block of the test's choosing. Every file lands in a fresh folder below
// the test run's temporary root.

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kesto::test {

// Exiv2 keys and values in Exiv2's text form ("Exif.Image.Orientation", "6";
// rationals as "18/1").
using Tags = std::vector<std::pair<std::string, std::string>>;

// Camera, date and location tags like a phone writes them.
const Tags& phoneTags();

// An EXIF block (TIFF structure, little-endian) holding the tags.
std::string exifBlock(const Tags& tags);

// A copy of fixture `name` with the tags written into it (Exiv2).
std::filesystem::path taggedCopy(const std::string& name, const Tags& tags);

// A fixture with orientation 6 (stored sideways, shown turned a quarter
// clockwise): gowebp_source.jpg, a Pentax camera JPEG of 900 × 562, with its
// orientation tag set. Written once per test run.
const std::filesystem::path& turnedCameraJpeg();

// A real raw file whose lens the lens database knows: the 550D colour
// checker DNG with the kit lens at 18 mm, f/3.5 written into its EXIF.
// Written once per test run.
const std::filesystem::path& lensTaggedRaw();

enum class Container { heic, avif, webp };
// How the stored codes are to be read: sRGB (no colour description), the
// sRGB curve with Display P3 primaries (an ICC profile), or BT.2020 with the
// PQ or HLG curve (an nclx description; 10-bit).
enum class Signal { sRGB, displayP3, pq, hlg };

struct Encoding {
    Container container = Container::heic;
    Signal signal = Signal::sRGB;
    // 1, 3, 6 or 8: the container turns the picture (irot) and the EXIF
    // block says the same, as phones write it. WebP has no turn of its own.
    int orientation = 1;
    Tags exif;          // written with the orientation; nothing when both are plain
    int quality = 90;   // lossy quality 0...100
    bool lossless = false;
    int thumbnail = 0;  // HEIC/AVIF: a thumbnail item with this long edge
};

// Encodes codes (CV_8UC3, or CV_16UC3 holding 10-bit codes for PQ and HLG;
// R, G, B order, rows as stored) into `fileName` in a fresh folder.
std::filesystem::path encodeCodes(const cv::Mat& codes, const Encoding& encoding, const std::string& fileName);

// The fixture's stored 8-bit pixels (its own orientation tag ignored),
// reduced to `longEdge` by area averaging (0 keeps the size), then encoded.
std::filesystem::path encodedCopy(const std::string& name, int longEdge, const Encoding& encoding,
                                  const std::string& fileName);

} // namespace kesto::test
