// Photo formats, decoding of every fixture, orientation, colour and bad input.
#include "KestoCore/base/Error.h"
#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/Transfer.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/color/IccDecode.h"
#include "KestoCore/render/PhotoFormats.h"
#include "KestoCore/render/SourceImage.h"
#include "support/FixtureCopies.h"
#include "support/TestSupport.h"
#include "tests/KestoCore/render/DecodeSynthetic.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <lcms2.h>

#include <fstream>
#include <set>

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

std::string messageOf(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const VxError& error) {
        EXPECT_EQ(error.code(), ErrorCode::cannotOpenPhoto);
        return error.message();
    }
    return "no error";
}

uint32_t crc32Of(const char* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint8_t(data[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

cv::Vec3d meanRgb(const Image& image, cv::Rect area) {
    const cv::Scalar m = cv::mean(image.mat()(area));
    return {m[0], m[1], m[2]};
}

// A lossy WebP of the sunset with a phone's EXIF block (camera, GPS).
const fs::path& phoneWebp() {
    static const fs::path path =
        test::encodedCopy("EveningGlow_2560x1600.jpg", 1200,
                          {.container = test::Container::webp, .exif = test::phoneTags(), .quality = 80}, "phone.webp");
    return path;
}

// A demosaiced ("linear raw") DNG of a real photo, as raw converters write
// them: three samples a pixel, no mosaic.
const fs::path& linearDng() {
    static const fs::path path = [] {
        const cv::Mat bgr = cv::imread(test::fixture("gowebp_source.jpg").string(), cv::IMREAD_COLOR);
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        test::SyntheticDng dng;
        rgb.convertTo(dng.scene, CV_32FC3, 1.0 / 255);
        cv::pow(dng.scene, 2.2, dng.scene);
        dng.asShotNeutral = {0.55f, 1.0f, 0.7f};
        dng.linear = true;
        const fs::path file = test::freshFolder("linear") / "linear.dng";
        EXPECT_TRUE(test::writeDng(file, dng));
        return file;
    }();
    return path;
}

// The fixture table's names: kept fixtures, and copies written on the spot.
fs::path sourceOf(const std::string& name) {
    if (name == "turned camera JPEG") return test::turnedCameraJpeg();
    if (name == "phone WebP") return phoneWebp();
    if (name == "linear DNG") return linearDng();
    return test::fixture(name);
}

// ---------------------------------------------------------------- formats

TEST(DecodeFormats, ExtensionsAndRawTypes) {
    EXPECT_EQ(PhotoFormats::extensions().size(), 31u);
    for (const char* name : {"a.JPEG", "b.Heic", "c.DNG", "d.jpg", "e.avif", "f.webp", "g.tiff", "h.3fr"})
        EXPECT_TRUE(PhotoFormats::isPhoto(name)) << name;
    for (const char* name : {"a.jpe", "b.gif", "noextension", "trailing.", ".hidden", "x.raw"})
        EXPECT_FALSE(PhotoFormats::isPhoto(name)) << name;
    for (const char* name : {"a.dng", "b.NEF", "c.cr3", "d.raw", "e.Fff"}) EXPECT_TRUE(PhotoFormats::isRAW(name)) << name;
    for (const char* name : {"a.jpg", "b.heic", "c.tif", "noextension"}) EXPECT_FALSE(PhotoFormats::isRAW(name)) << name;
}

TEST(DecodeFormats, ExifOrientationReaderIsBoundsSafe) {
    const uint8_t good[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0};
    EXPECT_EQ(codecs::exifOrientation(good, sizeof good), 6);
    for (size_t n = 0; n < sizeof good; ++n) EXPECT_EQ(codecs::exifOrientation(good, n), 1) << n;
    const uint8_t farIfd[] = {'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0};
    EXPECT_EQ(codecs::exifOrientation(farIfd, sizeof farIfd), 1);
}

// ---------------------------------------------------------------- fixtures

struct FixtureCase {
    const char* name;
    int maxPixel; // 0: full size
    int fullWidth, fullHeight;
    int width, height;
    bool raw;
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class DecodeFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(DecodeFixture, DecodesUprightAtTheAskedSize) {
    const FixtureCase& c = GetParam();
    const std::optional<int> maxPixel = c.maxPixel > 0 ? std::optional<int>(c.maxPixel) : std::nullopt;
    SourceImage source(sourceOf(c.name), maxPixel);
    EXPECT_EQ(source.isRAW(), c.raw);
    EXPECT_EQ(source.fullSize(), (Size{double(c.fullWidth), double(c.fullHeight)}));
    EXPECT_EQ(source.size(), (Size{double(c.width), double(c.height)}));
    const Image image = source.image(0, 0, 0, 0, 0, true);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.width(), c.width);
    EXPECT_EQ(image.height(), c.height);
    EXPECT_EQ(image.extent().x, 0);
    EXPECT_EQ(image.extent().y, 0);
    // Plausible pictures: finite, mostly within range, not black.
    const cv::Scalar mean = cv::mean(image.mat());
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_TRUE(std::isfinite(mean[ch]));
        EXPECT_GT(mean[ch], 0.01) << "channel " << ch;
        EXPECT_LT(mean[ch], 1.0) << "channel " << ch;
    }
    EXPECT_NEAR(mean[3], 1.0, 1e-4);
    if (!c.raw) {
        // Ordinary files ignore the development arguments.
        const Image again = source.image(40, -30, 2, 50, 50, false);
        EXPECT_EQ(again.mat().data, image.mat().data);
        EXPECT_EQ(source.asShotTemperature(), 6504);
        EXPECT_EQ(source.asShotTint(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeFixture,
    ::testing::Values(FixtureCase{"turned camera JPEG", 0, 562, 900, 562, 900, false},
                      FixtureCase{"gowebp_source.jpg", 450, 900, 562, 450, 281, false},
                      FixtureCase{"EveningGlow_2560x1600.jpg", 640, 2560, 1600, 640, 400, false},
                      FixtureCase{"flower.jpg", 640, 640, 427, 640, 427, false},
                      FixtureCase{"motorola_xt912_gdepth.jpg", 512, 1536, 2048, 384, 512, false},
                      FixtureCase{"ultrahdr_render_gainmap_NOT_CAMERA.jpg", 960, 3840, 2160, 960, 540, false},
                      FixtureCase{"astronaut.png", 0, 512, 512, 512, 512, false},
                      FixtureCase{"vips_sample_16bit.tif", 0, 290, 442, 290, 442, false},
                      FixtureCase{"phone WebP", 600, 1200, 750, 600, 375, false},
                      FixtureCase{"libheif_example.heic", 640, 1280, 854, 640, 427, false},
                      FixtureCase{"avif-orientation-6.avif", 400, 3024, 4032, 300, 400, false},
                      FixtureCase{"RAW_KODAK_C330_FORMAT_NONE_YRGB.raw", 0, 1216, 912, 1216, 912, true},
                      FixtureCase{"nikon_d1.nef", 503, 2012, 1324, 503, 331, true},
                      FixtureCase{"canon_eos_d30.crw", 544, 2176, 1448, 544, 362, true},
                      FixtureCase{"canon_eos_550d_magiclantern.dng", 867, 1734, 1156, 867, 578, true},
                      FixtureCase{"linear DNG", 450, 900, 562, 450, 281, true}));

// A small picture of a HEIF comes from the file's own thumbnail when that is
// large enough (the phone's 512 x 236 one here), else from the full picture,
// either reduced by a whole factor in the decoder's buffer; read as stored, the
// thumbnail (which shows the turned picture) is never taken.
TEST(DecodeHeifSmall, ThumbnailWhenLargeEnoughElseWholeFactorReduction) {
    struct Case {
        const char* file;
        int minLongSide;
        bool turned;
        int width, height;
    };
    const Case cases[] = {
        {"samsung_s25ultra_gainmap.heic", 220, true, 256, 118},           // the thumbnail, halved
        {"samsung_s25ultra_gainmap.heic", 512, true, 512, 236},           // exactly its size
        {"samsung_s25ultra_gainmap.heic", 513, true, 571, 264},           // 4000 / 7
        {"samsung_s25ultra_gainmap.heic", 220, false, 222, 102},          // stored pixels: 4000 / 18
        {"samsung_s25ultra_gainmap.heic", 0, true, 4000, 1848},           // full size
        {"iphone13pro_portrait_depth_gainmap.heic", 220, true, 224, 168}, // no thumbnail: 4032 / 18
        {"iphone13pro_portrait_depth_gainmap.heic", 3000, true, 4032, 3024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.minLongSide));
        auto codec = codecs::PhotoCodec::open(test::fixture(c.file));
        ASSERT_TRUE(codec);
        const auto raster = codec->decode(c.minLongSide, c.turned);
        ASSERT_TRUE(raster);
        EXPECT_EQ(raster->pixels.cols, c.width);
        EXPECT_EQ(raster->pixels.rows, c.height);
        EXPECT_FALSE(raster->icc.empty()); // the picture's profile, also for its thumbnail
    }
    // Either way the thumbnail shows the photo's colours where they are.
    for (const char* file : {"samsung_s25ultra_gainmap.heic", "iphone13pro_portrait_depth_gainmap.heic"}) {
        const Image small = SourceImage(test::fixture(file), 220).image(0, 0, 0, 0, 0, false);
        const Image large = SourceImage(test::fixture(file), 1100).image(0, 0, 0, 0, 0, false);
        ASSERT_EQ(std::max(small.width(), small.height()), 220) << file;
        cv::Mat shrunk;
        cv::resize(large.mat(), shrunk, small.mat().size(), 0, 0, cv::INTER_AREA);
        cv::Mat difference;
        cv::absdiff(small.mat(), shrunk, difference);
        const cv::Scalar mean = cv::mean(difference);
        for (int k = 0; k < 3; ++k) EXPECT_LT(mean[k], 0.03) << file << " " << k;
    }
}

// A whole-factor reduction of a HEIF picture is made from the decoder's YCbCr
// planes; it must give the codes of the full RGB decode averaged down.
TEST(DecodeHeifSmall, ReducedDecodeMatchesTheFullDecodeAveragedDown) {
    struct Case {
        const char* file;
        int minLongSide;
        bool turned;
    };
    const Case cases[] = {
        {"iphone13pro_portrait_depth_gainmap.heic", 220, true},
        {"iphone13pro_portrait_depth_gainmap.heic", 360, true},
        {"iphone13pro_portrait_depth_gainmap.heic", 900, false},
        {"samsung_s25ultra_gainmap.heic", 220, false}, // the stored picture, not its thumbnail
        {"libheif_example.heic", 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.minLongSide));
        const auto reduced = codecs::PhotoCodec::open(test::fixture(c.file))->decode(c.minLongSide, c.turned);
        const auto full = codecs::PhotoCodec::open(test::fixture(c.file))->decode(0, c.turned);
        ASSERT_TRUE(reduced && full);
        ASSERT_EQ(reduced->pixels.type(), full->pixels.type());
        ASSERT_LT(std::max(reduced->pixels.cols, reduced->pixels.rows), std::max(full->pixels.cols, full->pixels.rows) / 2);
        EXPECT_EQ(reduced->icc, full->icc);
        cv::Mat averaged, difference;
        cv::resize(full->pixels, averaged, reduced->pixels.size(), 0, 0, cv::INTER_AREA);
        cv::absdiff(reduced->pixels, averaged, difference);
        double worst = 0;
        cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
        // A wrong matrix or range moves every pixel; the chroma upsampling
        // the RGB decode makes moves a few at sharp colour edges.
        EXPECT_LE(worst, 10);
        const cv::Scalar mean = cv::mean(difference);
        for (int k = 0; k < 3; ++k) EXPECT_LT(mean[k], 0.6) << k;
    }
}

// A 4000 x 3000 photo with orientation 6 is 3000 x 4000 upright; at maxPixel
// 1000 it is 750 x 1000. The same file read "as stored" is not turned.
TEST(DecodeOrientation, ExifOrientationIsAppliedExactlyOnce) {
    cv::Mat stored(300, 400, CV_8UC3, cv::Scalar(128, 128, 128));
    stored(cv::Rect(0, 0, 40, 30)).setTo(cv::Scalar(255, 0, 0)); // red top-left corner
    const fs::path path = test::freshFolder("orient") / "turned.jpg";
    ASSERT_TRUE(test::writeJpeg(path, stored, 6, 95));

    SourceImage upright(path);
    EXPECT_EQ(upright.fullSize(), (Size{300, 400}));
    const Image image = upright.image(0, 0, 0, 0, 0, false);
    ASSERT_EQ(image.width(), 300);
    ASSERT_EQ(image.height(), 400);
    // Turned a quarter clockwise: the stored top-left corner is now top-right.
    EXPECT_GT(meanRgb(image, {275, 5, 20, 30})[0], 0.8);
    EXPECT_LT(meanRgb(image, {5, 5, 20, 30})[0], 0.4);

    SourceImage small(path, 100);
    EXPECT_EQ(small.fullSize(), (Size{300, 400}));
    EXPECT_EQ(small.size(), (Size{75, 100}));

    SourceImage asStored(path, 1, 100);
    EXPECT_EQ(asStored.fullSize(), (Size{400, 300}));
    EXPECT_EQ(asStored.size(), (Size{100, 75}));
    EXPECT_FALSE(asStored.isRAW());
    SourceImage given(path, 8, std::nullopt);
    EXPECT_EQ(given.fullSize(), (Size{300, 400}));
    EXPECT_GT(meanRgb(given.image(0, 0, 0, 0, 0, false), {5, 365, 20, 30})[0], 0.8); // now bottom-left
}

TEST(DecodeOrientation, FixtureTurnedMatchesStoredPixelsTurned) {
    const fs::path path = test::turnedCameraJpeg();
    const Image turned = SourceImage(path).image(0, 0, 0, 0, 0, false);
    const Image stored = SourceImage(path, 1, std::nullopt).image(0, 0, 0, 0, 0, false);
    ASSERT_EQ(stored.width(), 900);
    cv::Mat rotated;
    cv::rotate(stored.mat(), rotated, cv::ROTATE_90_CLOCKWISE);
    EXPECT_EQ(cv::norm(rotated, turned.mat(), cv::NORM_INF), 0.0);
}

// A HEIC as phones write it: the container turns the picture and its EXIF
// says 6 as well; its Display P3 profile reaches outside sRGB. The real
// phone HEIC keeps its P3 colours too.
TEST(DecodeOrientation, PhoneHeicIsTurnedOnceAndKeepsItsWideColours) {
    const fs::path path = test::encodedCopy(
        "EveningGlow_2560x1600.jpg", 1024,
        {.signal = test::Signal::displayP3, .orientation = 6, .exif = test::phoneTags()}, "phone.heic");
    SourceImage heic(path, 400);
    EXPECT_EQ(heic.fullSize(), (Size{640, 1024}));
    EXPECT_EQ(heic.size(), (Size{250, 400}));
    // Saturated colours outside sRGB go below 0 in at least one channel.
    const auto lowest = [](const Image& image) {
        double minValue = 0, maxValue = 0;
        cv::minMaxLoc(image.mat().reshape(1), &minValue, &maxValue);
        return minValue;
    };
    const Image image = heic.image(0, 0, 0, 0, 0, false);
    ASSERT_EQ(image.width(), 250);
    EXPECT_LT(lowest(image), -0.001);
    // Turned once, clockwise (twice would keep the stored shape): the photo
    // it was made from, turned the same way, is close to what comes out; the
    // other way round is far.
    cv::Mat made = cv::imread(test::fixture("EveningGlow_2560x1600.jpg").string(), cv::IMREAD_COLOR);
    cv::resize(made, made, cv::Size(1024, 640), 0, 0, cv::INTER_AREA);
    cv::cvtColor(made, made, cv::COLOR_BGR2RGB);
    cv::Mat clockwise, anticlockwise;
    cv::rotate(made, clockwise, cv::ROTATE_90_CLOCKWISE);
    cv::rotate(made, anticlockwise, cv::ROTATE_90_COUNTERCLOCKWISE);
    const cv::Mat upright = toMat8(SourceImage(path).image(0, 0, 0, 0, 0, false), 3);
    ASSERT_EQ(upright.size(), clockwise.size());
    EXPECT_LT(cv::norm(upright, clockwise, cv::NORM_L1), 0.5 * cv::norm(upright, anticlockwise, cv::NORM_L1));

    EXPECT_LT(lowest(SourceImage(test::fixture("iphone13pro_portrait_depth_gainmap.heic"), 400).image(0, 0, 0, 0, 0,
                                                                                                       false)),
              -0.001);
}

TEST(DecodeSize, LongSideEqualToMaxPixelDecodesInFull) {
    SourceImage exact(test::fixture("flower.jpg"), 640);
    EXPECT_EQ(exact.size(), (Size{640, 427}));
    SourceImage smaller(test::fixture("flower.jpg"), 639);
    EXPECT_EQ(smaller.size(), (Size{639, 426}));
    // A thumbnail is a faithful reduction of the full decode.
    const Image full = SourceImage(test::fixture("EveningGlow_2560x1600.jpg")).image(0, 0, 0, 0, 0, false);
    const Image thumb = SourceImage(test::fixture("EveningGlow_2560x1600.jpg"), 220).image(0, 0, 0, 0, 0, false);
    ASSERT_EQ(thumb.width(), 220);
    ASSERT_EQ(thumb.height(), 138);
    cv::Mat reduced;
    cv::resize(full.mat(), reduced, cv::Size(220, 138), 0, 0, cv::INTER_AREA);
    cv::Mat diff;
    cv::absdiff(reduced, thumb.mat(), diff);
    EXPECT_LT(cv::mean(diff)[0], 0.01);
}

// ---------------------------------------------------------------- colour

TEST(DecodeColor, SixteenBitTiffKeepsItsPrecision) {
    const Image image = SourceImage(test::fixture("vips_sample_16bit.tif")).image(0, 0, 0, 0, 0, false);
    ASSERT_FALSE(image.empty());
    // Re-encoded to sRGB codes, most values fall between 8-bit steps.
    int between = 0, total = 0;
    for (int r = 0; r < image.height(); r += 3)
        for (int x = 0; x < image.width(); x += 3) {
            const double code = srgbEncodeExact(image.at(x, r)[1]) * 255.0;
            between += std::abs(code - std::round(code)) > 0.05;
            ++total;
        }
    EXPECT_GT(between, total / 2);
}

TEST(DecodeColor, DisplayP3ProfileMapsToExtendedSrgb) {
    // Pure P3 red through the decoder's colour path lands on the known
    // linear sRGB value (1.2249, -0.0421, -0.0196).
    const std::vector<uint8_t> p3 = [] {
        cmsCIExyY d65{0.3127, 0.3290, 1};
        cmsCIExyYTRIPLE prim{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
        const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
        cmsToneCurve* curves[3] = {curve, curve, curve};
        cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &prim, curves);
        cmsUInt32Number size = 0;
        cmsSaveProfileToMem(profile, nullptr, &size);
        std::vector<uint8_t> bytes(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
        cmsCloseProfile(profile);
        cmsFreeToneCurve(curve);
        return bytes;
    }();
    cv::Mat red(1, 1, CV_8UC3, cv::Scalar(255, 0, 0));
    const Image out = color::linearImageFromStored(red, p3);
    EXPECT_NEAR(out.at(0, 0)[0], 1.2249, 0.01);
    EXPECT_NEAR(out.at(0, 0)[1], -0.0421, 0.005);
    EXPECT_NEAR(out.at(0, 0)[2], -0.0196, 0.005);
    // Without a profile the same code is plain sRGB red.
    const Image plain = color::linearImageFromStored(red, {});
    EXPECT_FLOAT_EQ(plain.at(0, 0)[0], 1.0f);
    EXPECT_FLOAT_EQ(plain.at(0, 0)[1], 0.0f);
}

// Layouts the direct TIFF reader leaves to libtiff's RGBA reader (here a
// palette image) come out as stored and are turned once, like every format.
TEST(DecodeColor, PaletteTiffWithOrientation) {
    const fs::path path = test::freshFolder("tiff") / "palette.tif";
    {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        const int w = 40, h = 30;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(6));
        std::vector<uint16_t> red(256, 0), green(256, 0), blue(256, 0);
        red[1] = 65535;  // index 1: red
        blue[2] = 65535; // index 2: blue
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        std::vector<uint8_t> row(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) row[size_t(x)] = (x < 10 && y < 10) ? 1 : 2;
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
        TIFFClose(tif);
    }
    SourceImage source(path);
    EXPECT_EQ(source.fullSize(), (Size{30, 40}));
    const Image image = source.image(0, 0, 0, 0, 0, false);
    ASSERT_EQ(image.width(), 30);
    const cv::Vec3d corner = meanRgb(image, {22, 2, 6, 6}); // stored top-left, now top-right
    EXPECT_NEAR(corner[0], 1.0, 1e-3);
    EXPECT_NEAR(corner[2], 0.0, 1e-3);
    const cv::Vec3d rest = meanRgb(image, {2, 30, 6, 6});
    EXPECT_NEAR(rest[2], 1.0, 1e-3);
    EXPECT_NEAR(rest[0], 0.0, 1e-3);
}

// ---------------------------------------------------------------- bad input

TEST(DecodeBadInput, EveryBrokenFileGivesTheCodeOneError) {
    const fs::path dir = test::freshFolder("bad");
    const std::string jpeg = readBytes(test::fixture("gowebp_source.jpg"));
    const std::string png = readBytes(test::fixture("astronaut.png"));
    const std::string heic = readBytes(test::fixture("libheif_example.heic"));
    const std::string webp = readBytes(phoneWebp());
    const std::string tiff = readBytes(test::fixture("vips_sample_16bit.tif"));

    std::string corruptPng = png;
    const size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    for (size_t i = idat + 40; i < idat + 2000; ++i) corruptPng[i] = char(corruptPng[i] ^ 0x5A);
    // A PNG header claiming 100000 x 100000 pixels (CRC fixed up), then nothing.
    std::string bombPng = png.substr(0, 33);
    const uint32_t side = 100000;
    for (int k : {16, 20})
        for (int b = 0; b < 4; ++b) bombPng[size_t(k + b)] = char((side >> (24 - 8 * b)) & 0xFF);
    {
        const uint32_t crc = crc32Of(bombPng.data() + 12, 17);
        for (int b = 0; b < 4; ++b) bombPng[size_t(29 + b)] = char((crc >> (24 - 8 * b)) & 0xFF);
    }
    // A JPEG whose frame header claims 65000 x 65000.
    std::string bombJpeg = jpeg;
    size_t sof = 2; // walk the segments: an EXIF thumbnail has a frame header of its own
    while (sof + 4 < jpeg.size() && !(uint8_t(jpeg[sof + 1]) >= 0xC0 && uint8_t(jpeg[sof + 1]) <= 0xC2))
        sof += 2 + (size_t(uint8_t(jpeg[sof + 2])) << 8 | uint8_t(jpeg[sof + 3]));
    ASSERT_LT(sof + 9, jpeg.size());
    bombJpeg[sof + 5] = char(0xFD), bombJpeg[sof + 6] = char(0xE8), bombJpeg[sof + 7] = char(0xFD),
    bombJpeg[sof + 8] = char(0xE8);

    struct Case {
        const char* file;
        std::string bytes;
        const char* message;
    };
    const std::vector<Case> cases{
        {"empty.jpg", "", "Can't open empty.jpg"},
        {"text.jpg", "this is not a photo", "Can't open text.jpg"},
        {"anim.gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", "Can't open anim.gif"},
        {"half.jpg", jpeg.substr(0, jpeg.size() / 2), "Can't decode half.jpg"},
        {"header.jpg", jpeg.substr(0, 300), "Can't decode header.jpg"},
        {"corrupt.png", corruptPng, "Can't decode corrupt.png"},
        {"half.png", png.substr(0, png.size() / 2), "Can't decode half.png"},
        {"bomb.png", bombPng, "Can't decode bomb.png"},
        {"bomb.jpg", bombJpeg, "Can't decode bomb.jpg"},
        {"half.heic", heic.substr(0, heic.size() / 3), "Can't decode half.heic"},
        {"half.webp", webp.substr(0, webp.size() / 2), "Can't decode half.webp"},
        {"half.tif", tiff.substr(0, tiff.size() / 2), "Can't decode half.tif"},
        {"fake.nef", "not a raw file at all", "Can't open fake.nef"},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / c.file;
        writeBytes(path, c.bytes);
        EXPECT_EQ(messageOf([&] { SourceImage s(path, 512); }), c.message) << c.file;
    }
    EXPECT_EQ(messageOf([&] { SourceImage s(dir / "missing.jpg"); }), "Can't open missing.jpg");
    EXPECT_EQ(messageOf([&] { SourceImage s(dir / "missing.jpg", 1, std::nullopt); }), "Can't decode missing.jpg");
    EXPECT_EQ(messageOf([&] { SourceImage s(dir / "text.jpg", 6, 100); }), "Can't decode text.jpg");
    EXPECT_EQ(messageOf([&] { SourceImage s(dir); }), "Can't open " + dir.filename().string());
}

TEST(DecodeBadInput, ContentDecidesTheFormatNotTheName) {
    const fs::path dir = test::freshFolder("named");
    writeBytes(dir / "really-a-png.jpg", readBytes(test::fixture("astronaut.png")));
    EXPECT_EQ(SourceImage(dir / "really-a-png.jpg").size(), (Size{512, 512}));
    // A JPEG named like a RAW file: the RAW decoder refuses it, the ordinary
    // decoders read it.
    writeBytes(dir / "really-a-jpeg.nef", readBytes(test::fixture("flower.jpg")));
    SourceImage source(dir / "really-a-jpeg.nef");
    EXPECT_FALSE(source.isRAW());
    EXPECT_EQ(source.size(), (Size{640, 427}));
}

// A camera DNG turned by its orientation whose image data was cut off after
// the header and the first rows.
TEST(DecodeBadInput, RawWithItsImageDataCutOutDoesNotCrash) {
    const fs::path path = test::taggedCopy("canon_eos_550d_magiclantern.dng", {{"Exif.Image.Orientation", "6"}});
    fs::resize_file(path, 64 * 1024);
    try {
        SourceImage source(path, 256);
        EXPECT_EQ(source.fullSize(), (Size{1156, 1734}));
        const Image image = source.image(0, 0, 0, 0, 0, true);
        if (!image.empty()) {
            EXPECT_EQ(image.width(), int(source.size().width));
            EXPECT_EQ(image.height(), int(source.size().height));
        }
    } catch (const VxError& error) {
        EXPECT_EQ(error.code(), ErrorCode::cannotOpenPhoto);
    }
}

} // namespace
} // namespace kesto
