// RAW development: as-shot white balance, the slider rules, colour accuracy on
// a synthetic camera file, orientation, scaling and the colour checker photo.
#include "KestoCore/base/Error.h"
#include "KestoCore/base/Parallel.h"
#include "KestoCore/image/ColorMath.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/codecs/RawDecoder.h"
#include "KestoCore/platform/color/RawWhitePoint.h"
#include "KestoCore/render/SourceImage.h"
#include "support/FixtureCopies.h"
#include "support/TestSupport.h"
#include "tests/KestoCore/render/DecodeSynthetic.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// lensfun 0.3's database loader loses 128 bytes of a glib array on every
// load (a plain load-and-delete program shows it too); the engine loads the
// database once per process. Keeps sanitizer runs about our own leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\nleak:liblensfun.so\n"; }

namespace kesto {
namespace {

namespace fs = std::filesystem;

cv::Vec3d meanRgb(const Image& image, cv::Rect area) {
    const cv::Scalar m = cv::mean(image.mat()(area));
    return {m[0], m[1], m[2]};
}

// Linear sRGB colour of a light, scaled so its largest component is 1: the
// camera's response to a neutral under it when the camera sees in sRGB.
cv::Vec3f lightColor(double kelvin) {
    const color::Chromaticity c = color::chromaticityOf(kelvin, 0);
    const cv::Vec3d xyz(c.x / c.y, 1.0, (1 - c.x - c.y) / c.y);
    const cv::Matx33d toSrgb(3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108, 0.0415560, 0.0556434,
                             -0.2040259, 1.0572252);
    cv::Vec3d rgb = toSrgb * xyz;
    rgb /= std::max({rgb[0], rgb[1], rgb[2]});
    return cv::Vec3f(float(rgb[0]), float(rgb[1]), float(rgb[2]));
}

// Left half a known colour, right half 18% grey, a red block top-left.
struct RawScene {
    static constexpr float colour[3] = {0.40f, 0.20f, 0.08f};
    static constexpr float grey = 0.18f;
};

// The scene's file; `preview` (long side, 0: none) adds a camera preview of
// the scene, stored as the sensor lies like the mosaic, of the scene's shape
// or (`bars`) a 4:3 one with the picture letterboxed in it.
struct ScenePreview {
    int longSide = 0;
    bool jpeg = true;
    bool bars = false;
};

fs::path writeScene(const std::string& name, double lightKelvin, int orientation = 1, int width = 96, int height = 64,
                    ScenePreview preview = {}) {
    test::SyntheticDng dng;
    dng.scene = cv::Mat(height, width, CV_32FC3, cv::Scalar(RawScene::grey, RawScene::grey, RawScene::grey));
    dng.scene(cv::Rect(0, 0, width / 2, height))
        .setTo(cv::Scalar(RawScene::colour[0], RawScene::colour[1], RawScene::colour[2]));
    dng.scene(cv::Rect(0, 0, 16, 12)).setTo(cv::Scalar(0.8, 0.02, 0.02));
    dng.asShotNeutral = lightColor(lightKelvin);
    dng.orientation = orientation;
    if (preview.longSide > 0) {
        const double s = double(preview.longSide) / std::max(width, height);
        cv::Mat small, encoded(std::max(1, int(height * s)), preview.longSide, CV_8UC3);
        cv::resize(dng.scene, small, encoded.size(), 0, 0, cv::INTER_AREA);
        for (int r = 0; r < small.rows; ++r)
            for (int c = 0; c < small.cols; ++c)
                for (int k = 0; k < 3; ++k)
                    encoded.at<cv::Vec3b>(r, c)[k] =
                        cv::saturate_cast<uint8_t>(255.0 * linearToSrgb(small.at<cv::Vec3f>(r, c)[k]));
        if (preview.bars) {
            dng.preview = cv::Mat(preview.longSide * 3 / 4, preview.longSide, CV_8UC3, cv::Scalar::all(0));
            encoded.copyTo(dng.preview(cv::Rect(0, (dng.preview.rows - encoded.rows) / 2, encoded.cols, encoded.rows)));
        } else {
            dng.preview = encoded;
        }
        dng.previewJpeg = preview.jpeg;
    }
    const fs::path path = test::freshFolder("dng") / name;
    EXPECT_TRUE(test::writeDng(path, dng));
    return path;
}

TEST(DecodeRaw, SyntheticCameraFileDevelopsToItsSceneColours) {
    const fs::path path = writeScene("tungsten.dng", 3200);
    SourceImage source(path);
    ASSERT_TRUE(source.isRAW());
    EXPECT_EQ(source.fullSize(), (Size{96, 64}));
    EXPECT_EQ(source.size(), (Size{96, 64}));
    EXPECT_NEAR(source.asShotTemperature(), 3200, 40);
    EXPECT_NEAR(source.asShotTint(), 0, 3);

    const Image image = source.image(0, 0, 0, 0, 0, true);
    ASSERT_EQ(image.width(), 96);
    const cv::Vec3d colour = meanRgb(image, {20, 30, 16, 16});
    const cv::Vec3d grey = meanRgb(image, {64, 24, 16, 16});
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(colour[c], RawScene::colour[c], 0.03 * RawScene::colour[c] + 0.002) << c;
        EXPECT_NEAR(grey[c], RawScene::grey, 0.02 * RawScene::grey) << c;
    }
    EXPECT_GT(meanRgb(image, {2, 2, 10, 8})[0], 0.7); // red corner stays top-left

    // One stop more exposure doubles linear light.
    const cv::Vec3d brighter = meanRgb(source.image(0, 0, 1, 0, 0, true), {64, 24, 16, 16});
    EXPECT_NEAR(brighter[1], 2 * grey[1], 0.01 * grey[1]);
    // Asking for a warmer white than the light had warms the picture.
    const cv::Vec3d warmer = meanRgb(source.image(30, 0, 0, 0, 0, true), {64, 24, 16, 16});
    EXPECT_GT(warmer[0] / warmer[1], grey[0] / grey[1] + 0.03);
    EXPECT_LT(warmer[2] / warmer[1], grey[2] / grey[1] - 0.03);
    // A slider move does not disturb the next as-shot development.
    const cv::Vec3d again = meanRgb(source.image(0, 0, 0, 0, 0, true), {64, 24, 16, 16});
    EXPECT_NEAR(cv::norm(again - grey), 0.0, 1e-6);
}

TEST(DecodeRaw, SliderRulesForTheDecoder) {
    SourceImage source(writeScene("daylight.dng", 5000));
    ASSERT_TRUE(source.isRAW());
    EXPECT_NEAR(source.asShotTemperature(), 5000, 50);
    const double shot = source.asShotTemperature();
    const auto s = source.rawSettings(20, 200, 0.5, 25, 50, true);
    EXPECT_DOUBLE_EQ(s.neutralTemperature, WhiteBalance::kelvin(shot, 20));
    EXPECT_NEAR(s.neutralTemperature, 1e6 / (1e6 / 5000 - 20), 60); // about 5555.6 K
    EXPECT_DOUBLE_EQ(s.neutralTint, 150);                              // clamped after the 1.2 factor
    EXPECT_DOUBLE_EQ(s.exposure, 0.5);
    EXPECT_FLOAT_EQ(s.luminanceNoiseReduction, 0.5f);
    EXPECT_FLOAT_EQ(s.colorNoiseReduction, 0.5f);
    EXPECT_TRUE(s.lensCorrection);
    const auto defaults = source.rawSettings(0, -200, 0, 0, 0, false);
    EXPECT_DOUBLE_EQ(defaults.neutralTemperature, shot);
    EXPECT_DOUBLE_EQ(defaults.neutralTint, std::max(-150.0, source.asShotTint() - 240));
    EXPECT_FLOAT_EQ(defaults.luminanceNoiseReduction, source.defaultLumaNR());
    EXPECT_FLOAT_EQ(defaults.colorNoiseReduction, source.defaultChromaNR());
    EXPECT_FLOAT_EQ(source.rawSettings(0, 0, 0, 80, 250, false).luminanceNoiseReduction, 1.0f);
    EXPECT_FLOAT_EQ(source.rawSettings(0, 0, 0, 80, 250, false).colorNoiseReduction, 1.0f);
}

// Uncompressed mosaics are read in parallel, not by LibRaw's row loop: the
// development is the same to the bit, whatever the byte order, with a
// linearisation table, at a working scale, and for files the parallel read
// leaves to LibRaw (three samples a pixel).
struct ParallelReadCase {
    const char* name;
    int width, height;
    bool bigEndian = false, table = false, linear = false;
    float scale = 1;
};

class ParallelRawRead : public ::testing::TestWithParam<ParallelReadCase> {};

TEST_P(ParallelRawRead, DevelopsAsLibRawsOwnRead) {
    const ParallelReadCase& c = GetParam();
    test::SyntheticDng dng;
    dng.scene = cv::Mat(c.height, c.width, CV_32FC3);
    cv::randu(dng.scene, 0.0, 1.0); // every sample different, so a misplaced row or byte shows
    dng.asShotNeutral = lightColor(4500);
    dng.bigEndian = c.bigEndian;
    dng.linear = c.linear;
    if (c.table)
        for (int i = 0; i < 4096; ++i) dng.linearisation.push_back(uint16_t(65535.0 * std::pow(i / 4095.0, 2.2)));
    const fs::path path = test::freshFolder("parallel-read") / (std::string(c.name) + ".dng");
    ASSERT_TRUE(test::writeDng(path, dng));
    auto parallel = codecs::RawDecoder::open(path);
    auto libraw = codecs::RawDecoder::open(path);
    ASSERT_TRUE(parallel && libraw);
    libraw->ownRawRead = false;
    parallel->scaleFactor = libraw->scaleFactor = c.scale;
    const Image a = parallel->outputImage(), b = libraw->outputImage();
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    EXPECT_EQ(cv::norm(a.mat(), b.mat(), cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    DecodeRaw, ParallelRawRead,
    ::testing::Values(ParallelReadCase{"little_endian", 97, 63}, ParallelReadCase{"big_endian", 96, 64, true},
                      ParallelReadCase{"linearisation_table", 96, 64, false, true},
                      ParallelReadCase{"half_scale", 160, 120, true, false, false, 0.5f},
                      ParallelReadCase{"linear_raw", 64, 48, false, false, true}),
    [](const ::testing::TestParamInfo<ParallelReadCase>& info) { return std::string(info.param.name); });

TEST(DecodeRaw, OrientationAndWorkingScale) {
    const fs::path path = writeScene("turned.dng", 5000, 6, 160, 96);
    SourceImage full(path);
    EXPECT_EQ(full.fullSize(), (Size{96, 160}));
    const Image upright = full.image(0, 0, 0, 0, 0, false);
    ASSERT_EQ(upright.width(), 96);
    ASSERT_EQ(upright.height(), 160);
    EXPECT_GT(meanRgb(upright, {96 - 10, 2, 8, 10})[0], 0.7); // stored top-left is now top-right

    SourceImage small(path, 40); // a quarter: the Bayer quads are merged, no demosaic
    EXPECT_EQ(small.fullSize(), (Size{96, 160}));
    EXPECT_EQ(small.size(), (Size{24, 40}));
    const Image image = small.image(0, 0, 0, 0, 0, false);
    ASSERT_EQ(image.width(), 24);
    ASSERT_EQ(image.height(), 40);
    const cv::Vec3d grey = meanRgb(image, {6, 26, 12, 12}); // the grey half is below after the turn
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(grey[c], RawScene::grey, 0.03 * RawScene::grey) << c;
}

TEST(DecodeRaw, HdrPairAndCapabilityCache) {
    SourceImage raw(writeScene("pair.dng", 5000));
    const auto pair = raw.rawHDRPair(true);
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->sdr.width(), 96);
    EXPECT_EQ(pair->hdr.width(), 96);
    SourceImage jpeg(test::fixture("flower.jpg"));
    EXPECT_FALSE(jpeg.rawHDRPair(true).has_value());

    std::atomic<int> calls{0};
    const auto previous = SourceImage::setHDRCapabilityTest([&](const fs::path&) { return ++calls > 0; });
    EXPECT_TRUE(jpeg.isHDRCapable());
    EXPECT_TRUE(jpeg.isHDRCapable());
    EXPECT_EQ(calls.load(), 1);
    SourceImage::setHDRCapabilityTest([](const fs::path& url) { return url.extension() == ".dng"; });
    EXPECT_TRUE(raw.isHDRCapable());
    SourceImage::setHDRCapabilityTest(previous);
}

// The preview, background and export queues develop one source at once:
// each development sees only its own settings.
TEST(DecodeRaw, ConcurrentDevelopmentsDoNotMixSettings) {
    SourceImage source(writeScene("shared.dng", 4000), 48);
    const Image plain = source.image(0, 0, 0, 0, 0, true).clone();
    const Image edited = source.image(40, 10, 0.5, 60, 60, true).clone();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                const bool first = (t + i) % 2 == 0;
                const Image image = first ? source.image(0, 0, 0, 0, 0, true) : source.image(40, 10, 0.5, 60, 60, true);
                if (cv::norm(image.mat(), (first ? plain : edited).mat(), cv::NORM_INF) != 0) ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Developments of different files run side by side, each in a LibRaw of its
// own, and let go of the sensor data early: decoded from several threads at
// once, full size and reduced, every file still gives exactly what it gives
// alone, also on threads whose loops run serially and whose decodes wait
// behind others (as the library's thumbnails are made).
TEST(DecodeRaw, DevelopmentsOfSeveralFilesAtOnceMatchEachAlone) {
    const fs::path warm = writeScene("warm.dng", 3200, 1, 96, 64);
    const fs::path cool = writeScene("cool.dng", 7500, 6, 80, 120);
    struct Case {
        fs::path path;
        std::optional<int> side;
    };
    const std::vector<Case> cases = {{warm, std::nullopt}, {warm, 40}, {cool, std::nullopt}, {cool, 50}};
    std::vector<Image> alone;
    for (const Case& c : cases) alone.push_back(SourceImage(c.path, c.side).image(0, 0, 0, 0, 0, true).clone());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::optional<SerialLoops> serial;
            std::optional<codecs::BackgroundDecodes> background;
            if (t % 2) {
                serial.emplace();
                background.emplace();
            }
            for (int i = 0; i < 4; ++i) {
                const size_t k = size_t(t + i) % cases.size();
                const Image image = SourceImage(cases[k].path, cases[k].side).image(0, 0, 0, 0, 0, true);
                if (image.empty() || image.mat().size() != alone[k].mat().size() ||
                    cv::norm(image.mat(), alone[k].mat(), cv::NORM_INF) != 0)
                    ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(alone[2].width(), 120); // turned upright
}

// A TIFF's second IFD's strip byte count set to `bytes` (little-endian
// files): a preview that claims more than the file holds.
void forgePreviewLength(const fs::path& path, uint32_t bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    auto read = [&](std::streamoff at, int size) {
        uint8_t b[4] = {};
        file.seekg(at);
        file.read(reinterpret_cast<char*>(b), size);
        return size == 2 ? uint32_t(b[0] | b[1] << 8) : uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
    };
    const uint32_t first = read(4, 4);
    const uint32_t second = read(first + 2 + 12 * read(first, 2), 4);
    ASSERT_NE(second, 0u);
    for (uint32_t i = 0, n = read(second, 2); i < n; ++i) {
        const std::streamoff entry = second + 2 + 12 * i;
        if (read(entry, 2) != 279) continue;
        const bool isShort = read(entry + 2, 2) == 3;
        const uint32_t value = isShort ? std::min<uint32_t>(bytes, 0xFFFF) : bytes;
        const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        file.seekp(entry + 8);
        file.write(reinterpret_cast<const char*>(b), isShort ? 2 : 4);
        return;
    }
    FAIL() << "no strip byte count in the preview's IFD";
}

// The camera's embedded preview, shown while a thumbnail is developed: at
// the working size of the development and turned like it, where the file
// holds one at least that large and of the photo's shape; none otherwise.
struct CameraPreviewCase {
    const char* name;
    std::function<fs::path()> file;
    int maxPixel;
    bool shown;
    // A synthetic scene: the preview must look like the development.
    bool likeDevelopment = false;
};

void PrintTo(const CameraPreviewCase& c, std::ostream* out) { *out << c.name; }

class CameraPreview : public ::testing::TestWithParam<CameraPreviewCase> {};

TEST_P(CameraPreview, ShownWhereItFitsTheDevelopment) {
    const CameraPreviewCase& c = GetParam();
    const fs::path path = c.file();
    const Image preview = SourceImage::cameraPreview(path, c.maxPixel);
    if (!c.shown) {
        EXPECT_TRUE(preview.empty());
        return;
    }
    ASSERT_FALSE(preview.empty());
    SourceImage source(path, c.maxPixel);
    ASSERT_EQ(preview.width(), int(source.size().width));
    ASSERT_EQ(preview.height(), int(source.size().height));
    if (!c.likeDevelopment) return;
    const Image developed = source.image(0, 0, 0, 0, 0, false);
    cv::Mat difference;
    cv::absdiff(preview.mat(), developed.mat(), difference);
    EXPECT_LT(cv::mean(difference)[0] + cv::mean(difference)[1] + cv::mean(difference)[2], 3 * 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    DecodeRaw, CameraPreview,
    ::testing::Values(
        CameraPreviewCase{"camera_jpeg", [] { return test::fixture("canon_eos_d30.crw"); }, 360, true},
        CameraPreviewCase{"camera_bitmap_too_small", [] { return test::fixture("nikon_d1.nef"); }, 360, false},
        CameraPreviewCase{"camera_none", [] { return test::fixture("canon_eos_550d_magiclantern.dng"); }, 360, false},
        CameraPreviewCase{"not_raw", [] { return test::fixture("flower.jpg"); }, 360, false},
        CameraPreviewCase{"jpeg_turned", [] { return writeScene("p.dng", 5000, 6, 192, 128, {120}); }, 60, true, true},
        CameraPreviewCase{"bitmap_turned", [] { return writeScene("p.dng", 5000, 8, 192, 128, {96, false}); }, 60, true,
                          true},
        CameraPreviewCase{"jpeg_as_large_as_asked", [] { return writeScene("p.dng", 5000, 3, 192, 128, {64}); }, 64,
                          true, true},
        CameraPreviewCase{"smaller_than_asked", [] { return writeScene("p.dng", 5000, 1, 192, 128, {48}); }, 64, false},
        CameraPreviewCase{"with_bars", [] { return writeScene("p.dng", 5000, 1, 192, 128, {120, true, true}); }, 60,
                          false},
        CameraPreviewCase{"forged_length",
                          [] {
                              const fs::path path = writeScene("p.dng", 5000, 1, 192, 128, {96, false});
                              forgePreviewLength(path, 0x7FFFFFF0u);
                              return path;
                          },
                          60, false}),
    [](const ::testing::TestParamInfo<CameraPreviewCase>& info) { return std::string(info.param.name); });

// Holds developments midway (RawDecoder::whileDeveloping) until let go, and
// says which have arrived. Every wait gives up after a minute, so a fault
// that keeps a development out fails the test instead of hanging it.
class DevelopmentGate {
public:
    // The hook for one decoder: arrives as `name`, then (when `hold`) waits
    // to be let go.
    std::function<void()> hook(std::string name, bool hold = true) {
        return [this, name, hold] {
            std::unique_lock held(lock_);
            arrived_.push_back(name);
            changed_.notify_all();
            if (hold && !changed_.wait_for(held, std::chrono::minutes(1), [&] { return open_; })) gaveUp_ = true;
        };
    }
    bool waitForArrivals(size_t count) {
        std::unique_lock held(lock_);
        return changed_.wait_for(held, std::chrono::minutes(1), [&] { return arrived_.size() >= count; });
    }
    std::vector<std::string> arrived() {
        std::lock_guard held(lock_);
        return arrived_;
    }
    void open() {
        std::lock_guard held(lock_);
        open_ = true;
        changed_.notify_all();
    }
    bool gaveUp() {
        std::lock_guard held(lock_);
        return gaveUp_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> arrived_;
    bool open_ = false, gaveUp_ = false;
};

// True once `condition` holds; false when it still does not after a minute.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::unique_ptr<codecs::RawDecoder> openScene(const std::string& name, double kelvin) {
    auto decoder = codecs::RawDecoder::open(writeScene(name, kelvin));
    EXPECT_TRUE(decoder);
    return decoder;
}

// The thumbnails of a folder of RAW files develop side by side, each on a
// core of its own: two developments are under way at the same moment.
TEST(DecodeRaw, ThumbnailDevelopmentsRunSideBySide) {
    auto first = openScene("side-a.dng", 3200), second = openScene("side-b.dng", 6500);
    ASSERT_TRUE(first && second);
    DevelopmentGate gate;
    first->whileDeveloping = gate.hook("first");
    second->whileDeveloping = gate.hook("second");
    Image a, b;
    auto develop = [](codecs::RawDecoder& decoder, Image& into) {
        const SerialLoops serial;
        const codecs::BackgroundDecodes background;
        into = decoder.outputImage();
    };
    std::thread one(develop, std::ref(*first), std::ref(a)), two(develop, std::ref(*second), std::ref(b));
    EXPECT_TRUE(gate.waitForArrivals(2)) << "one development waited for the other";
    gate.open();
    one.join();
    two.join();
    EXPECT_FALSE(gate.gaveUp());
    EXPECT_FALSE(a.empty());
    EXPECT_FALSE(b.empty());
}

// Thumbnail developments take at most half the decode memory between them
// (beyond one alone): with one under way, a second waits for memory, while
// the photo the user opens develops at once beside them.
TEST(DecodeRaw, CurrentPhotoIsNeverQueuedBehindThumbnails) {
    const fs::path waitingPath = writeScene("waiting.dng", 4500);
    auto held = openScene("held.dng", 3200), waiting = codecs::RawDecoder::open(waitingPath),
         current = openScene("current.dng", 6500);
    ASSERT_TRUE(held && waiting && current);
    const Image alone = codecs::RawDecoder::open(waitingPath)->outputImage();
    const uint64_t previous = codecs::decodeMemoryBudget();
    DevelopmentGate gate;
    held->whileDeveloping = gate.hook("held");
    waiting->whileDeveloping = gate.hook("waiting");
    current->whileDeveloping = gate.hook("current", false);
    auto thumbnail = [](codecs::RawDecoder& decoder, Image& into) {
        const SerialLoops serial;
        const codecs::BackgroundDecodes background;
        into = decoder.outputImage();
    };
    Image heldImage, waitingImage;
    std::thread first(thumbnail, std::ref(*held), std::ref(heldImage));
    ASSERT_TRUE(gate.waitForArrivals(1));
    // Room for two and a half such developments: the thumbnails' half holds
    // the one under way and not a second.
    const uint64_t one = codecs::decodeMemoryInUse();
    ASSERT_GT(one, 0u);
    codecs::setDecodeMemoryBudget(one * 5 / 2);
    std::thread second(thumbnail, std::ref(*waiting), std::ref(waitingImage));
    EXPECT_TRUE(eventually([] { return codecs::decodesWaiting() == 1; })) << "the second thumbnail did not wait";
    EXPECT_EQ(gate.arrived(), std::vector<std::string>{"held"});

    // The current photo develops to its end while the thumbnails stay
    // where they are.
    EXPECT_FALSE(current->outputImage().empty());
    EXPECT_EQ(gate.arrived(), (std::vector<std::string>{"held", "current"}));
    EXPECT_FALSE(gate.gaveUp()) << "the current photo waited for a thumbnail";
    gate.open();
    first.join();
    second.join();
    codecs::setDecodeMemoryBudget(previous);
    EXPECT_FALSE(gate.gaveUp());
    EXPECT_EQ(gate.arrived().size(), 3u);
    EXPECT_FALSE(heldImage.empty());
    ASSERT_EQ(waitingImage.mat().size(), alone.mat().size());
    EXPECT_EQ(cv::norm(waitingImage.mat(), alone.mat(), cv::NORM_INF), 0.0);
}

// The colour checker photo: once the white balance is set on its light grey
// patch through the temperature and tint sliders, the other bright grey
// patches come out neutral too (the three darkest carry flare from the bluish
// window behind the chart and are left out).
TEST(DecodeRaw, ColourCheckerGreysComeOutNeutral) {
    SourceImage source(test::fixture("canon_eos_550d_magiclantern.dng"), 800);
    ASSERT_TRUE(source.isRAW());
    ASSERT_EQ(source.size(), (Size{800, 533}));
    const Image asShot = source.image(0, 0, 0, 0, 0, true);
    const std::vector<cv::Rect> greys{{319, 427, 16, 16}, {376, 427, 16, 16}, {432, 427, 16, 16}};
    const cv::Vec3d patch = meanRgb(asShot, greys[1]);

    // Find the white that makes this patch neutral, by Newton steps on the
    // light's chromaticity through the decoder's own re-balancing.
    const color::Chromaticity shot = color::chromaticityOf(source.asShotTemperature(), source.asShotTint());
    auto residual = [&](color::Chromaticity w) {
        const cv::Vec3d out = color::rebalanceMatrix(shot, w) * patch;
        return cv::Vec2d(out[0] / out[1] - 1, out[2] / out[1] - 1);
    };
    color::Chromaticity wanted = shot;
    for (int i = 0; i < 20; ++i) {
        const cv::Vec2d r = residual(wanted);
        const double h = 1e-5;
        const cv::Vec2d dx = (residual({wanted.x + h, wanted.y}) - r) / h;
        const cv::Vec2d dy = (residual({wanted.x, wanted.y + h}) - r) / h;
        const cv::Matx22d j(dx[0], dy[0], dx[1], dy[1]);
        const cv::Vec2d step = j.inv() * r;
        wanted = {wanted.x - step[0], wanted.y - step[1]};
    }
    const color::TemperatureTint target = color::temperatureAndTint(wanted);
    const double temperatureSlider = 1e6 / source.asShotTemperature() - 1e6 / target.kelvin;
    const double tintSlider = (target.tint - source.asShotTint()) / 1.2;

    const Image balanced = source.image(temperatureSlider, tintSlider, 0, 0, 0, true);
    for (const cv::Rect& area : greys) {
        const cv::Vec3d g = meanRgb(balanced, area);
        EXPECT_NEAR(g[0] / g[1], 1.0, 0.06) << area;
        EXPECT_NEAR(g[2] / g[1], 1.0, 0.06) << area;
    }
    // As shot, the chart's tungsten light shows: the greys are far from neutral.
    const cv::Vec3d shotGrey = meanRgb(asShot, greys[0]);
    EXPECT_GT(shotGrey[0] / shotGrey[1], 1.5);
}

// A raw file naming a lens the lens database knows: correction brightens the
// corners (vignetting) and moves pixels (distortion), and only when the
// switch is on.
TEST(DecodeRaw, LensCorrectionWhereTheLensIsKnown) {
    SourceImage source(test::lensTaggedRaw(), 600);
    const Image off = source.image(0, 0, 0, 0, 0, false);
    const Image on = source.image(0, 0, 0, 0, 0, true);
    ASSERT_EQ(on.width(), off.width());
    ASSERT_EQ(on.height(), off.height());
    const cv::Rect corner(0, 0, 60, 40), centre(off.width() / 2 - 30, off.height() / 2 - 20, 60, 40);
    const double gainCorner = cv::mean(on.mat()(corner))[1] / cv::mean(off.mat()(corner))[1];
    const double gainCentre = cv::mean(on.mat()(centre))[1] / cv::mean(off.mat()(centre))[1];
    EXPECT_GT(gainCorner, gainCentre * 1.05);
    EXPECT_GT(cv::norm(on.mat(), off.mat(), cv::NORM_L1) / double(on.width() * on.height()), 1e-3);
    // Off again gives the uncorrected development back.
    EXPECT_EQ(cv::norm(source.image(0, 0, 0, 0, 0, false).mat(), off.mat(), cv::NORM_INF), 0.0);
}

TEST(DecodeRaw, CameraFixturesHavePlausibleColour) {
    // Daylight and indoor scenes: no channel dominates the average by far.
    for (const char* name : {"nikon_d1.nef", "canon_eos_d30.crw", "RAW_KODAK_C330_FORMAT_NONE_YRGB.raw"}) {
        SourceImage source(test::fixture(name), 400);
        const cv::Scalar mean = cv::mean(source.image(0, 0, 0, 0, 0, true).mat());
        EXPECT_NEAR(mean[0] / mean[1], 1.0, 0.25) << name;
        EXPECT_NEAR(mean[2] / mean[1], 1.0, 0.3) << name;
        EXPECT_GT(source.asShotTemperature(), 2000) << name;
        EXPECT_LT(source.asShotTemperature(), 12000) << name;
    }
}

} // namespace
} // namespace kesto
