/*
 * Exports a small grey picture with metadata taken from a source photo, then reads the written
 * file again and checks which tags survived. In each test ExportMetadata::fromSource collects the
 * tags, writeExportInFolder writes them into a fresh folder, and readBack loads the result into a
 * ReadBack, whose lookups the expectations query. The sources are a JPEG built here with known
 * tags, real camera fixtures, and files that cannot be read. The checks therefore cover what ends
 * up on disk, not what the collected metadata holds in memory.
 */
#include "KestoCore/export/ExportWriter.h"
#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/platform/metadata/AuxiliaryImages.h"
#include "KestoCore/platform/metadata/ExportMetadata.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

using namespace kesto;
namespace fs = std::filesystem;

namespace {

// The three metadata blocks of one written file. A block the file does not carry stays empty, so
// lookups in it report absence rather than fail.
struct ReadBack {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;

    // Picks the block from the key's prefix; rfind with position 0 is a starts-with test. A key
    // that begins with neither Exif. nor Iptc. is taken as XMP, and Exiv2 throws if its namespace
    // prefix is not registered.
    bool has(const std::string& key) const {
        if (key.rfind("Exif.", 0) == 0) return exif.findKey(Exiv2::ExifKey(key)) != exif.end();
        if (key.rfind("Iptc.", 0) == 0) return iptc.findKey(Exiv2::IptcKey(key)) != iptc.end();
        return xmp.findKey(Exiv2::XmpKey(key)) != xmp.end();
    }
    std::string text(const std::string& key) const {
        auto at = exif.findKey(Exiv2::ExifKey(key));
        return at == exif.end() ? std::string() : at->toString();
    }
    // A missing tag gives -1, which is no valid orientation, so comparing with 1 also proves that
    // the tag was written.
    long number(const std::string& key) const {
        auto at = exif.findKey(Exiv2::ExifKey(key));
        return at == exif.end() ? -1 : at->toLong();
    }
    // Matches Exiv2's group names, where GPSInfo is the GPS directory and Thumbnail is the second
    // image directory (IFD1).
    bool hasGroup(const std::string& group) const {
        for (const auto& d : exif)
            if (d.groupName() == group) return true;
        return false;
    }
    // Searches the keys, not the values, for a substring. "GPS" thus finds Xmp.exif.GPSLatitude as
    // well as a GPS property under another prefix.
    bool xmpContains(const std::string& fragment) const {
        for (const auto& d : xmp)
            if (d.key().find(fragment) != std::string::npos) return true;
        return false;
    }
};

// HEIC files go through the project's own block readers and the other formats through Exiv2. The
// HEIC branch never fills iptc, so an Iptc key looked up on its result is always absent.
ReadBack readBack(const fs::path& file) {
    ReadBack r;
    if (file.extension() == ".heic") {
        const std::string exif = metadata::readHeifExif(file);
        // An empty string means there is no block to decode, and r.exif then stays empty.
        if (!exif.empty())
            Exiv2::ExifParser::decode(r.exif, reinterpret_cast<const Exiv2::byte*>(exif.data()), uint32_t(exif.size()));
        const std::string xmp = metadata::readHeifXmp(file);
        if (!xmp.empty()) Exiv2::XmpParser::decode(r.xmp, xmp);
        return r;
    }
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    r.exif = image->exifData();
    r.iptc = image->iptcData();
    r.xmp = image->xmpData();
    return r;
}

Image grey() { return Image::filled(64, 48, cv::Scalar(0.3, 0.3, 0.3, 1)); }

// A source photo carrying every kind of metadata the rules talk about.
fs::path richSource(const fs::path& folder) {
    const fs::path path = folder / "source.jpg";
    codecs::EncodeOptions options;
    const cv::Mat pixels(48, 64, CV_8UC3, cv::Scalar(90, 90, 90));
    std::string bytes = *codecs::encodeJpeg(pixels, options);
    // The temporary stream closes at the end of this statement, so the whole JPEG is on disk
    // before Exiv2 opens it below.
    std::ofstream(path, std::ios::binary) << bytes;

    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Kestrel";
    exif["Exif.Image.Model"] = "K1";
    // Anything but 1 serves here: the exports must say 1, so a 6 copied from the source shows up.
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Image.Software"] = "Camera firmware 1.0";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    // Deliberately unlike the 64x48 pixels, as a source's size tags no longer describe an exported
    // picture.
    exif["Exif.Photo.PixelXDimension"] = uint32_t(6000);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(4000);
    exif["Exif.Photo.LensModel"] = "50mm";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // Degrees, minutes and seconds: 48 + 51/60 = 48.85 degrees north, the same place as the XMP
    // value 48,51.0N below.
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 0/1";
    // ExifThumb works on the exif reference it is given, so the thumbnail lands in the image's own
    // data. The picture's JPEG bytes double as the thumbnail.
    Exiv2::ExifThumb thumb(exif);
    thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(bytes.data()), long(bytes.size()));
    Exiv2::IptcData& iptc = image->iptcData();
    iptc["Iptc.Application2.City"] = "Lisbon";
    iptc["Iptc.Application2.SubLocation"] = "Alfama";
    iptc["Iptc.Application2.ProvinceState"] = "Lisboa";
    iptc["Iptc.Application2.CountryName"] = "Portugal";
    iptc["Iptc.Application2.Keywords"] = "tram";
    iptc["Iptc.Application2.Byline"] = "A. Photographer";
    // Must come before the xmpNote key is used below, since Exiv2 rejects keys with an unknown
    // prefix.
    Exiv2::XmpProperties::registerNs("http://ns.adobe.com/xmp/note/", "xmpNote");
    Exiv2::XmpData& xmp = image->xmpData();
    xmp["Xmp.dc.title"] = "Evening tram";
    xmp["Xmp.photoshop.City"] = "Lisbon";
    xmp["Xmp.photoshop.Country"] = "Portugal";
    xmp["Xmp.iptc.Location"] = "Alfama";
    xmp["Xmp.exif.GPSLatitude"] = "48,51.0N";
    xmp["Xmp.tiff.Orientation"] = "6";
    xmp["Xmp.xmpNote.HasExtendedXMP"] = "0123456789ABCDEF0123456789ABCDEF";
    // Until this call the tags exist only in memory; fromSource reads the file at the returned
    // path.
    image->writeMetadata();
    return path;
}

ExportSettings jpeg() {
    ExportSettings s;
    s.format = ExportFormat::jpeg;
    return s;
}

} // namespace

// Passes true, true to fromSource: keep the metadata, but drop the location. The same source is
// exported in four formats, because each stores its blocks differently.
TEST(MetadataTest, KeepAndRemoveLocation) {
    const fs::path folder = test::freshFolder("meta");
    const fs::path source = richSource(folder);
    for (ExportFormat format : {ExportFormat::jpeg, ExportFormat::tiff, ExportFormat::png, ExportFormat::heic}) {
        SCOPED_TRACE(std::string(rawValue(format)));
        ExportSettings s;
        s.format = format;
        const fs::path out = writeExportInFolder(grey(), folder, "kept", s, ExportMetadata::fromSource(source, true, true));
        const ReadBack r = readBack(out);
        EXPECT_TRUE(r.has("Exif.Image.Make"));
        EXPECT_TRUE(r.has("Exif.Photo.ExposureTime"));
        EXPECT_TRUE(r.has("Exif.Photo.LensModel"));
        EXPECT_FALSE(r.has("Exif.Photo.PixelXDimension"));
        EXPECT_FALSE(r.has("Exif.Photo.PixelYDimension"));
        EXPECT_FALSE(r.hasGroup("GPSInfo"));
        EXPECT_FALSE(r.hasGroup("Thumbnail"));
        EXPECT_EQ(r.number("Exif.Image.Orientation"), 1);
        EXPECT_EQ(r.text("Exif.Image.Software"), "Tarnholm Orvane");
        // The title has to survive, which shows that the place properties were removed singly and
        // not by dropping the whole XMP block.
        EXPECT_TRUE(r.has("Xmp.dc.title"));
        EXPECT_FALSE(r.xmpContains("photoshop.City"));
        EXPECT_FALSE(r.xmpContains("photoshop.Country"));
        EXPECT_FALSE(r.xmpContains("iptc.Location"));
        EXPECT_FALSE(r.xmpContains("GPS"));
        EXPECT_FALSE(r.xmpContains("tiff.Orientation"));
        EXPECT_FALSE(r.xmpContains("HasExtendedXMP"));
        if (format == ExportFormat::heic) {
            // HEIF has no IPTC block: the IPTC values travel as XMP.
            EXPECT_TRUE(r.xmpContains("dc.subject") || r.xmpContains("dc.creator"));
        } else {
            // Keywords and byline share the IPTC block with the place names, so they guard against
            // a removal that clears the block.
            EXPECT_TRUE(r.has("Iptc.Application2.Keywords"));
            EXPECT_TRUE(r.has("Iptc.Application2.Byline"));
            for (const char* place : {"Iptc.Application2.City", "Iptc.Application2.SubLocation",
                                      "Iptc.Application2.ProvinceState", "Iptc.Application2.CountryName"})
                EXPECT_FALSE(r.has(place)) << place;
        }
    }
}

// Covers the other two flag pairs: true, false keeps the location, and false, false carries
// nothing over from the source.
TEST(MetadataTest, LocationStaysWhenAskedAndNothingWithoutKeep) {
    const fs::path folder = test::freshFolder("meta2");
    const fs::path source = richSource(folder);

    const ReadBack located =
        readBack(writeExportInFolder(grey(), folder, "loc", jpeg(), ExportMetadata::fromSource(source, true, false)));
    EXPECT_TRUE(located.has("Exif.GPSInfo.GPSLatitude"));
    EXPECT_TRUE(located.has("Iptc.Application2.City"));
    EXPECT_TRUE(located.xmpContains("photoshop.City"));
    // The thumbnail goes even when the location stays; its removal does not hang on that flag.
    EXPECT_FALSE(located.hasGroup("Thumbnail"));

    const ReadBack bare =
        readBack(writeExportInFolder(grey(), folder, "bare", jpeg(), ExportMetadata::fromSource(source, false, false)));
    EXPECT_FALSE(bare.has("Exif.Image.Make"));
    EXPECT_FALSE(bare.hasGroup("GPSInfo"));
    EXPECT_TRUE(bare.iptc.empty());
    EXPECT_TRUE(bare.xmp.empty());
    // Orientation and software are written even without any source tags, so the EXIF block is not
    // empty here, unlike IPTC and XMP.
    EXPECT_EQ(bare.number("Exif.Image.Orientation"), 1);
    EXPECT_EQ(bare.text("Exif.Image.Software"), "Tarnholm Orvane");
}

TEST(MetadataTest, RealPhotosLoseGpsMakerNotesAndEmbeddedPictures) {
    const fs::path folder = test::freshFolder("meta3");
    struct Case {
        const char* fixture;
        ExportFormat format;
    };
    // Pairs each camera file with an export format; the NEF raw file goes out as TIFF.
    for (const Case& c : {Case{"gowebp_source.jpg", ExportFormat::jpeg}, Case{"iphone13pro_portrait_depth_gainmap.heic", ExportFormat::heic},
                          Case{"motorola_xt912_gdepth.jpg", ExportFormat::jpeg}, Case{"nikon_d1.nef", ExportFormat::tiff}}) {
        SCOPED_TRACE(c.fixture);
        const fs::path source = test::fixture(c.fixture);
        ExportSettings s;
        s.format = c.format;
        // Two cases write a JPEG under the name "real", so the file is read from the path the
        // writer returns, not from one put together here.
        const ReadBack r =
            readBack(writeExportInFolder(grey(), folder, "real", s, ExportMetadata::fromSource(source, true, true)));
        EXPECT_FALSE(r.hasGroup("GPSInfo"));
        EXPECT_FALSE(r.has("Exif.Photo.MakerNote"));
        EXPECT_FALSE(r.hasGroup("Thumbnail"));
        // GDepth and GImage are XMP namespaces that can hold whole encoded pictures; the substring
        // search catches their prefixes in the keys.
        EXPECT_FALSE(r.xmpContains("GDepth"));
        EXPECT_FALSE(r.xmpContains("GImage"));
        EXPECT_EQ(r.text("Exif.Image.Software"), "Tarnholm Orvane");
        EXPECT_EQ(r.number("Exif.Image.Orientation"), 1);
    }
    // With location kept, a phone photo's GPS comes along.
    const ReadBack gps = readBack(writeExportInFolder(grey(), folder, "gps", jpeg(),
                                                      ExportMetadata::fromSource(test::fixture("iphone13pro_portrait_depth_gainmap.heic"),
                                                                                 true, false)));
    EXPECT_TRUE(gps.hasGroup("GPSInfo"));
    EXPECT_TRUE(gps.has("Exif.Image.Make"));
}

// One source exists but holds plain text, the other does not exist. Neither may stop the export:
// fromSource has to return normally and the file still gets its software tag.
TEST(MetadataTest, UnreadableSourceGivesTheMinimalSet) {
    const fs::path folder = test::freshFolder("meta4");
    const fs::path broken = folder / "broken.jpg";
    std::ofstream(broken) << "not a photo";
    for (const fs::path& source : {broken, folder / "missing.jpg"}) {
        const ReadBack r =
            readBack(writeExportInFolder(grey(), folder, "min", jpeg(), ExportMetadata::fromSource(source, true, true)));
        EXPECT_EQ(r.text("Exif.Image.Software"), "Tarnholm Orvane");
        EXPECT_FALSE(r.has("Exif.Image.Make"));
    }
}

#pragma GCC diagnostic pop
