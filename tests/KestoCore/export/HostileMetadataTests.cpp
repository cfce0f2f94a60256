// Metadata of ISO media RAW files (CR3) is read by a bounded walk of the
// boxes: a damaged box size ends the walk at once, and the EXIF blocks found
// in Canon's box still reach the export.
#include "KestoCore/platform/metadata/ExportMetadata.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace kesto {
namespace {

namespace fs = std::filesystem;

std::string be32(uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

std::string box(const char* type, const std::string& payload) { return be32(uint32_t(8 + payload.size())) + type + payload; }

// A TIFF structure whose first IFD holds the given data.
std::string tiffBlock(const Exiv2::ExifData& ifd0) {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, ifd0);
    return {blob.begin(), blob.end()};
}

// ftyp "crx ", then moov with `before` and Canon's uuid box holding CMT1
// (make and model), CMT2 (exposure time) and CMT4 (latitude).
std::string cr3(const std::string& before = {}, uint32_t ftypSize = 0) {
    Exiv2::ExifData image, photo;
    image["Exif.Image.Make"] = "Canon";
    image["Exif.Image.Model"] = "Canon EOS R5";
    photo["Exif.Image.ExposureTime"] = Exiv2::URational(1, 250); // written as the IFD0 of CMT2
    Exiv2::ExifData gpsIfd;
    gpsIfd["Exif.Image.0x0002"] = Exiv2::URational(48, 1); // GPSLatitude's number in IFD0 of CMT4
    const std::string canon("\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48", 16);
    const std::string uuid =
        box("uuid", canon + box("CMT1", tiffBlock(image)) + box("CMT2", tiffBlock(photo)) + box("CMT4", tiffBlock(gpsIfd)));
    std::string ftyp = box("ftyp", std::string("crx \0\0\0\1crx isom", 16));
    if (ftypSize) ftyp.replace(0, 4, be32(ftypSize));
    return ftyp + box("moov", before + uuid) + box("mdat", std::string(64, '\0'));
}

Exiv2::ExifData exifOf(const ExportMetadata& metadata) {
    Exiv2::ExifData exif;
    const std::string block = metadata.exifBlock();
    Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block.data()), uint32_t(block.size()));
    return exif;
}

std::string value(const Exiv2::ExifData& exif, const char* key) {
    auto at = exif.findKey(Exiv2::ExifKey(key));
    return at == exif.end() ? std::string() : at->toString();
}

TEST(HostileMetadata, Cr3BoxesAreWalkedWithinTheirBounds) {
    const fs::path folder = test::freshFolder("cr3");
    struct Case {
        const char* name;
        std::string bytes;
        bool readable;
    };
    const std::vector<Case> cases{
        {"whole.cr3", cr3(), true},
        // A box claiming a gigabyte the file does not have: inside a track
        // (never entered), and beside Canon's box, which it hides.
        {"huge-mdhd.cr3", cr3(box("trak", be32(0x40000000) + "mdhd" + std::string(32, '\0'))), true},
        {"huge-box.cr3", cr3(be32(0x40000000) + "mdhd" + std::string(32, '\0')), false},
        {"huge-ftyp.cr3", cr3({}, 0x7FFFFFF0), false},
        {"zero-box.cr3", cr3(be32(0) + "free"), false},
    };
    for (const Case& c : cases) {
        std::ofstream(folder / c.name, std::ios::binary) << c.bytes;
        auto read = std::async(std::launch::async,
                               [&] { return ExportMetadata::fromSource(folder / c.name, true, false); });
        if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << " hangs";
            std::_Exit(1); // a reader that hangs cannot be stopped
        }
        const Exiv2::ExifData exif = exifOf(read.get());
        EXPECT_EQ(value(exif, "Exif.Image.Software"), "Tarnholm Orvane") << c.name;
        EXPECT_EQ(value(exif, "Exif.Image.Model"), c.readable ? "Canon EOS R5" : "") << c.name;
        EXPECT_EQ(value(exif, "Exif.Photo.ExposureTime"), c.readable ? "1/250" : "") << c.name;
        EXPECT_EQ(!value(exif, "Exif.GPSInfo.GPSLatitude").empty(), c.readable) << c.name;
    }
    const Exiv2::ExifData withoutPlace = exifOf(ExportMetadata::fromSource(folder / "whole.cr3", true, true));
    EXPECT_EQ(value(withoutPlace, "Exif.Image.Make"), "Canon");
    EXPECT_EQ(value(withoutPlace, "Exif.GPSInfo.GPSLatitude"), "");
}

} // namespace
} // namespace kesto

#pragma GCC diagnostic pop
