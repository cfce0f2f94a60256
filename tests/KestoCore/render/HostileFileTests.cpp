// Files made to hurt the decoders: FIFOs under photo names, pictures cut
// short or damaged, headers that claim far more pixels than their data can
// hold, containers whose declared size disagrees with their coded one, and
// RAW files whose embedded JPEG tiles are broken.
#include "KestoCore/base/Error.h"
#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/metadata/AuxiliaryImages.h"
#include "KestoCore/platform/metadata/ExportMetadata.h"
#include "KestoCore/render/SourceImage.h"
#include "support/TestSupport.h"
#include "tests/KestoCore/render/DecodeSynthetic.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <fstream>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesto {
namespace {

namespace fs = std::filesystem;

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The message of the code-1 error the decode throws, "no error" when none.
std::string decodeMessage(const fs::path& path, std::optional<int> maxPixel = std::nullopt) {
    try {
        SourceImage source(path, maxPixel);
        const Image image = source.image(0, 0, 0, 0, 0, false);
        return image.empty() ? "empty" : "no error";
    } catch (const VxError& error) {
        EXPECT_EQ(error.code(), ErrorCode::cannotOpenPhoto);
        return error.message();
    }
}

// A picture with detail everywhere, so that every part of a file matters.
cv::Mat texture(int width, int height) {
    cv::Mat rgb(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgb.at<cv::Vec3b>(y, x) = {uint8_t(x * 7 + y), uint8_t((x ^ y) * 3), uint8_t(y * 5 + (x & 15) * 9)};
    return rgb;
}

std::string jpegBytes(const fs::path& folder, const cv::Mat& rgb) {
    const fs::path path = folder / "seed.jpg";
    EXPECT_TRUE(test::writeJpeg(path, rgb));
    return readBytes(path);
}

// Offset of the first frame header (SOF0...SOF2) of a JPEG.
size_t frameHeader(const std::string& jpeg) {
    size_t at = 2;
    while (at + 4 < jpeg.size() && !(uint8_t(jpeg[at + 1]) >= 0xC0 && uint8_t(jpeg[at + 1]) <= 0xC2))
        at += 2 + (size_t(uint8_t(jpeg[at + 2])) << 8 | uint8_t(jpeg[at + 3]));
    return at;
}

// A little-endian TIFF: one IFD of SHORT/LONG entries and one strip of
// `strip` bytes.
std::string tiffWithHeader(uint32_t width, uint32_t height, uint16_t bits, uint16_t compression,
                           const std::string& strip) {
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const uint32_t stripAt = 8 + 2 + 10 * 12 + 4 + 6;
    const std::vector<Entry> entries{{256, 4, width},       {257, 4, height},         {258, 3, bits},
                                     {259, 3, compression}, {262, 3, 1},              {273, 4, stripAt},
                                     {277, 3, 1},           {278, 4, height},         {279, 4, uint32_t(strip.size())},
                                     {284, 3, 1}};
    std::string out("II*\0\x08\0\0\0", 8);
    auto u16 = [&](uint16_t v) { out.push_back(char(v & 0xFF)), out.push_back(char(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xFFFF)), u16(uint16_t(v >> 16)); };
    u16(uint16_t(entries.size()));
    for (const Entry& e : entries) {
        u16(e.tag), u16(e.type), u32(1);
        if (e.type == 3) u16(uint16_t(e.value)), u16(0);
        else u32(e.value);
    }
    u32(0);
    out.append(6, '\0');
    return out + strip;
}

// --------------------------------------------------------------- FIFOs

TEST(HostileFiles, FifoUnderAPhotoNameIsRefusedAtOnce) {
    const fs::path folder = test::freshFolder("fifo");
    for (const char* name : {"shot.dng", "shot.nef", "shot.jpg", "shot.heic", "shot.cr3"}) {
        const fs::path path = folder / name;
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        auto open = std::async(std::launch::async, [&] {
            const std::string message = decodeMessage(path);
            const bool probed = SourceImage::probeFullSize(path).has_value();
            (void)ExportMetadata::fromSource(path, true, false);
            (void)metadata::readHeifColorFacts(path);
            return probed ? "probed" : message;
        });
        // Watchdog: a reader blocked in open() is set free by a writer.
        if (open.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << name << " blocked";
        }
        EXPECT_EQ(open.get(), "Can't open " + std::string(name)) << name;
    }
}

// ------------------------------------------------------- damaged pictures

TEST(HostileFiles, DamagedOrCutPicturesAreNotDecodedAsGrey) {
    const fs::path folder = test::freshFolder("damaged");
    const std::string jpeg = jpegBytes(folder, texture(256, 192));
    const size_t cut = jpeg.size() * 3 / 10;
    std::string flipped = jpeg;
    for (size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 64; ++i) flipped[i] = char(flipped[i] ^ 0xA5);

    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases{
        {"cut-with-end.jpg", jpeg.substr(0, cut) + "\xFF\xD9"},
        {"cut.jpg", jpeg.substr(0, cut)},
        {"flipped.jpg", flipped},
    };
    for (const Case& c : cases) {
        writeBytes(folder / c.name, c.bytes);
        EXPECT_EQ(decodeMessage(folder / c.name), "Can't decode " + std::string(c.name)) << c.name;
        EXPECT_EQ(decodeMessage(folder / c.name, 64), "Can't decode " + std::string(c.name)) << c.name;
    }
    writeBytes(folder / "whole.jpg", jpeg);
    EXPECT_EQ(decodeMessage(folder / "whole.jpg"), "no error");
}

// Stray bytes between header markers and padding before the end marker are
// common in camera and editor files and leave the picture whole.
TEST(HostileFiles, StrayBytesOutsideThePictureDataAreHarmless) {
    const fs::path folder = test::freshFolder("stray");
    const std::string jpeg = jpegBytes(folder, texture(256, 192));
    const size_t sof = frameHeader(jpeg);
    ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    writeBytes(folder / "whole.jpg", jpeg);
    writeBytes(folder / "stray-in-header.jpg", jpeg.substr(0, sof) + "hello" + jpeg.substr(sof));
    writeBytes(folder / "padded-end.jpg", jpeg.substr(0, jpeg.size() - 2) + std::string(7, '\0') + "\xFF\xD9");
    const Image whole = SourceImage(folder / "whole.jpg", std::nullopt).image(0, 0, 0, 0, 0, false);
    for (const char* name : {"stray-in-header.jpg", "padded-end.jpg"}) {
        EXPECT_EQ(decodeMessage(folder / name), "no error") << name;
        const Image image = SourceImage(folder / name, std::nullopt).image(0, 0, 0, 0, 0, false);
        ASSERT_EQ(image.width(), whole.width()) << name;
        EXPECT_EQ(cv::norm(image.mat(), whole.mat(), cv::NORM_INF), 0.0) << name;
    }
}

// A HEIF whose declared size ('ispe') is not the size its picture decodes to.
TEST(HostileFiles, HeifWhoseDeclaredSizeDisagreesIsRefused) {
    codecs::EncodeOptions options;
    const auto heic = codecs::encodeHeic(texture(64, 64), options);
    if (!heic) GTEST_SKIP() << "no HEVC encoder";
    const size_t ispe = heic->find("ispe");
    ASSERT_NE(ispe, std::string::npos);
    const fs::path folder = test::freshFolder("heif");
    writeBytes(folder / "whole.heic", *heic);
    EXPECT_EQ(decodeMessage(folder / "whole.heic"), "no error");
    for (const uint8_t height : {40, 56, 200}) {
        std::string changed = *heic;
        changed[ispe + 4 + 4 + 4 + 3] = char(height); // version/flags, width, then height's low byte
        const std::string name = "declared-" + std::to_string(height) + ".heic";
        writeBytes(folder / name, changed);
        EXPECT_EQ(decodeMessage(folder / name), "Can't decode " + name);
    }
}

// ----------------------------------------------------- decompression bombs

// Headers that claim far more than their few bytes of data can hold are
// refused before anything is allocated; plausible files that would still
// take more than one decode may have are refused by the budget, and
// thumbnails of them are made without a full-size float image.
TEST(HostileFiles, BombsAreRefusedAndThumbnailsStaySmall) {
    const fs::path folder = test::freshFolder("bombs");
    std::string jpeg = jpegBytes(folder, texture(256, 192));
    const size_t sof = frameHeader(jpeg);
    for (int k : {5, 7}) jpeg[sof + size_t(k)] = char(0x36), jpeg[sof + size_t(k) + 1] = char(0xB0); // 14000
    const std::vector<std::pair<const char*, std::string>> bombs{
        {"claims-14000.jpg", jpeg},
        {"deflate-14142.tif", tiffWithHeader(14142, 14142, 16, 8, std::string(9000, 'x'))},
        {"packbits-14142.tif", tiffWithHeader(14142, 14142, 8, 32773, std::string(9000, 'x'))},
        {"raw-14142.tif", tiffWithHeader(14142, 14142, 8, 1, std::string(9000, 'x'))},
    };
    for (const auto& [name, bytes] : bombs) {
        writeBytes(folder / name, bytes);
        EXPECT_EQ(decodeMessage(folder / name), "Can't decode " + std::string(name));
        EXPECT_EQ(decodeMessage(folder / name, 256), "Can't decode " + std::string(name));
    }

    // A real 3000 x 2000 picture under a budget of 160 MB: its full decode
    // and render would need over 500 MB, its thumbnail a sixth of that.
    cv::Mat big;
    cv::resize(texture(300, 200), big, {3000, 2000}, 0, 0, cv::INTER_NEAREST);
    cv::cvtColor(big, big, cv::COLOR_RGB2RGBA);
    const auto png = codecs::encodePng(big, {});
    ASSERT_TRUE(png);
    writeBytes(folder / "big.png", *png);
    const uint64_t previous = codecs::setDecodeMemoryBudget(160u << 20);
    EXPECT_EQ(decodeMessage(folder / "big.png"), "Can't decode big.png");
    std::optional<SourceImage> thumbnail;
    EXPECT_NO_THROW(thumbnail.emplace(folder / "big.png", 256));
    codecs::setDecodeMemoryBudget(previous);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->size(), (Size{256, 171}));
    // The band-wise reduction shows the same picture as a reduction of the
    // whole: compare with the full decode's own thumbnail.
    const Image full = SourceImage(folder / "big.png").image(0, 0, 0, 0, 0, false);
    cv::Mat expected;
    cv::resize(full.mat(), expected, {256, 171}, 0, 0, cv::INTER_AREA);
    EXPECT_LT(cv::norm(thumbnail->image(0, 0, 0, 0, 0, false).mat(), expected, cv::NORM_L1) / (256.0 * 171 * 4), 0.02);
}

// A photo larger than the decode limits is refused as too large, naming its
// size and the limits, never as damaged; a header whose data cannot hold
// the pixels it claims stays damaged.
TEST(HostileFiles, PhotosBeyondTheLimitsAreCalledTooLarge) {
    const fs::path folder = test::freshFolder("overlimit");
    std::string jpeg = jpegBytes(folder, texture(256, 192));
    const size_t sof = frameHeader(jpeg);
    // 40960 wide, 12288 high: 503 MP.
    jpeg[sof + 5] = char(0x30), jpeg[sof + 6] = char(0x00);
    jpeg[sof + 7] = char(0xA0), jpeg[sof + 8] = char(0x00);
    struct Case {
        const char* name;
        std::string bytes;
        const char* said; // in the reason
    };
    const Case cases[] = {
        {"panorama-503mp.jpg", jpeg, "40960 × 12288 pixels (503 MP), and Orvane opens photos of up to 500 MP"},
        {"square-900mp.tif", tiffWithHeader(30000, 30000, 8, 8, std::string(9000, 'x')), "30000 × 30000 pixels (900 MP)"},
        {"strip-70000.tif", tiffWithHeader(70000, 10, 8, 8, std::string(900, 'x')), "and 65535 pixels a side"},
        {"claims-14142.tif", tiffWithHeader(14142, 14142, 8, 1, std::string(9000, 'x')), nullptr},
    };
    for (const Case& c : cases) {
        writeBytes(folder / c.name, c.bytes);
        for (const std::optional<int> side : {std::optional<int>(), std::optional<int>(256)}) {
            std::string detail = "no error";
            try {
                SourceImage source(folder / c.name, side);
            } catch (const VxError& error) {
                detail = error.detail();
            }
            if (c.said) {
                EXPECT_EQ(detail.rfind(std::string(DecodeFailure::tooLarge) + ": it is ", 0), 0u) << c.name << ": " << detail;
                EXPECT_NE(detail.find(c.said), std::string::npos) << c.name << ": " << detail;
            } else {
                EXPECT_EQ(detail.find(DecodeFailure::tooLarge), std::string::npos) << c.name << ": " << detail;
            }
        }
    }
}

// Many decodes at once never hold more than the budget between them.
TEST(HostileFiles, DecodeReservationsShareTheBudget) {
    const uint64_t previous = codecs::setDecodeMemoryBudget(100);
    {
        codecs::DecodeReservation tooLarge(101);
        EXPECT_FALSE(tooLarge.granted());
        codecs::DecodeReservation first(60);
        ASSERT_TRUE(first.granted());
        auto second = std::async(std::launch::async, [] { return codecs::DecodeReservation(60).granted(); });
        // Waits for the first to go (a condition, not a clock).
        EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        codecs::setDecodeMemoryBudget(200); // room now: the waiter goes on
        EXPECT_TRUE(second.get());
    }
    codecs::setDecodeMemoryBudget(previous);
}

// ---------------------------------------------------------------- RAW

// A lossy DNG: linear RGB in one JPEG-coded 64 x 64 tile.
std::string lossyDng(const fs::path& folder, const std::string& tile) {
    const fs::path path = folder / "lossy.dng";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_TRUE(tif);
    if (!tif) return {};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 64u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, 34892);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 34892);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 64u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 64u);
    TIFFSetField(tif, TIFFTAG_MAKE, "Orvane");
    TIFFSetField(tif, TIFFTAG_MODEL, "Lossy Camera");
    const uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Orvane Lossy Camera");
    const float xyzToCamera[9] = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                                  0.0415560f, 0.0556434f, -0.2040259f, 1.0572252f};
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, xyzToCamera);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21));
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFWriteRawTile(tif, 0, const_cast<char*>(tile.data()), tmsize_t(tile.size()));
    TIFFClose(tif);
    return readBytes(path);
}

TEST(HostileFiles, BrokenLossyDngTilesFailQuietly) {
    const fs::path folder = test::freshFolder("lossy");
    const std::string tile = jpegBytes(folder, texture(64, 64));
    const std::string whole = lossyDng(folder, tile);
    ASSERT_FALSE(whole.empty());
    const size_t at = whole.find(tile.substr(0, 64));
    ASSERT_NE(at, std::string::npos);

    std::string headless = whole;
    headless[at] = 'x'; // no start-of-image marker: libjpeg fails in its header
    const std::vector<std::pair<const char*, std::string>> files{
        {"whole.dng", whole},
        {"cut.dng", whole.substr(0, at + tile.size() / 2)},
        {"headless.dng", headless},
    };
    for (const auto& [name, bytes] : files) {
        writeBytes(folder / name, bytes);
        testing::internal::CaptureStderr();
        const std::string message = decodeMessage(folder / name);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
        if (std::string(name) == "whole.dng")
            EXPECT_EQ(message, "no error");
        else
            EXPECT_NE(message, "no error") << name;
    }
}

} // namespace
} // namespace kesto
