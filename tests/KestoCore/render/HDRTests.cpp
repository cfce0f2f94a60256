/*
 * Checks how HDR gain is computed, stored and found in files. A gain g from 1 to 16 is kept as (g
 * - 1) / 15, so 0 means no change and 1 means sixteen times brighter. The tests go from the scalar
 * kernel to whole gain images, then to capability and gain maps read from fixture photos, whose
 * sizes are fixed expectations. SourceImage learns about capability through a hook that
 * HDR::warmUp installs, so the test relying on it calls that first.
 */
#include "KestoCore/render/HDR.h"
#include "KestoCore/render/SourceImage.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kesto;

TEST(HDRGainTest, KernelFormula) {
    struct Case {
        double h, s, e;
    };
    // The fade runs from s = 0.15 to 0.5, so 0.325 keeps half the extra gain: 0.6 / 0.325 = 1.846,
    // half of 0.846 is 0.423, stored as 0.0282.
    const Case cases[] = {
        {4.0, 0.10, 0.0},              // shadows of the standard rendition get no gain
        {4.0, 0.5, 7.0 / 15},          // 4 / 0.5 = 8
        {100.0, 0.6, 1.0},             // limited to 16
        {0.3, 0.6, 0.0},               // h below s: g = 1
        {0.2, 0.01, 0.0},              // s < 0.15: faded out entirely
        {0.6, 0.325, (1 + 0.5 * (0.6 / 0.325 - 1) - 1) / 15}, // halfway up the fade
    };
    for (const Case& c : cases) EXPECT_NEAR(HDR::gainKernel(c.h, c.s), c.e, 1e-9) << c.h << " " << c.s;
}

TEST(HDRGainTest, GainImageAndApplyGainInvertEachOther) {
    Image sdr = Image::filled(8, 4, cv::Scalar(0.6, 0.3, 0.1, 1), 10, 20);
    Image hdr = Image::filled(8, 4, cv::Scalar(2.4, 1.2, 0.4, 1), 10, 20);
    const Image gain = HDR::gainImage(hdr, sdr);
    // The HDR picture is four times the SDR in each colour, and (4 - 1) / 15 = 0.2.
    EXPECT_NEAR(gain.at(3, 2)[0], 3.0 / 15, 1e-6);
    EXPECT_EQ(gain.at(3, 2)[3], 1.0f);
    const Image out = HDR::applyGain(gain, sdr);
    EXPECT_EQ(out.extent(), sdr.extent());
    EXPECT_NEAR(out.at(3, 2)[0], 2.4, 1e-5);
    // Blue is 0.1 in the SDR, where the kernel alone would give no gain. Getting 0.4 back shows
    // that a pixel's channels share one gain.
    EXPECT_NEAR(out.at(3, 2)[2], 0.4, 1e-5);
    // A smaller gain at another origin is scaled and moved onto the SDR.
    const Image half = Image::filled(4, 2, cv::Scalar(1, 1, 1, 1), 0, 0);
    const Image brighter = HDR::applyGain(half, sdr);
    // Pixel (7, 3) lies outside a 4 x 2 gain that was not scaled up. A stored 1 means 1 + 15 = 16
    // times.
    EXPECT_NEAR(brighter.at(7, 3)[0], 0.6 * 16, 1e-4);
}

TEST(HDRCapabilityTest, GainMapPhotosAndRawAreCapable) {
    ASSERT_TRUE(HDR::isAvailable());
    for (const char* name : {"iphone13pro_portrait_depth_gainmap.heic", "samsung_s25ultra_gainmap.heic",
                             "ultrahdr_render_gainmap_NOT_CAMERA.jpg", "nikon_d1.nef", "canon_eos_d30.crw"})
        EXPECT_TRUE(HDR::isCapable(test::fixture(name))) << name;
    // A missing path has to answer false as well, not throw.
    for (const char* name : {"flower.jpg", "gowebp_source.jpg", "motorola_xt912_gdepth.jpg", "astronaut.png",
                             "libheif_example.heic", "vips_sample_16bit.tif", "does-not-exist.jpg"})
        EXPECT_FALSE(HDR::isCapable(test::fixture(name))) << name;
}

TEST(HDRCapabilityTest, SourceImageAsksTheCapabilityTest) {
    HDR::warmUp(); // installs HDR::isCapable (other tests may have replaced it)
    const SourceImage phone(test::fixture("samsung_s25ultra_gainmap.heic"), 256);
    EXPECT_TRUE(phone.isHDRCapable());
    const SourceImage plain(test::fixture("flower.jpg"), 256);
    EXPECT_FALSE(plain.isHDRCapable());
}

TEST(HDRGainMapTest, ReadsAppleGainMapAndBuildsThePair) {
    const auto file = test::fixture("iphone13pro_portrait_depth_gainmap.heic");
    const auto map = HDR::readGainMap(file);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->ratio.width(), 2016);
    EXPECT_EQ(map->ratio.height(), 1512);
    EXPECT_GT(map->headroom, 1.0);
    EXPECT_LE(map->headroom, 16.0);
    EXPECT_NE(map->headroom, 4.0) << "headroom comes from the maker note, not the default";

    // Flat 0.7 is above the 0.5 where the kernel's fade ends, so a shadow fade cannot hide the
    // map's gain.
    const Image sdr = Image::filled(400, 300, cv::Scalar(0.7, 0.7, 0.7, 1));
    const auto gain = HDR::gainMap(file, sdr);
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->extent(), sdr.extent());
    double top = 0;
    cv::minMaxLoc(gain->mat().reshape(1), nullptr, &top);
    EXPECT_GT(top, 0.0); // some part of the photo holds highlights
    EXPECT_LE(top, 1.0);

    EXPECT_FALSE(HDR::sourcePair(test::fixture("flower.jpg"), sdr));
}

TEST(HDRGainMapTest, ReadsUltraHdrJpegGainMap) {
    const auto map = HDR::readGainMap(test::fixture("ultrahdr_render_gainmap_NOT_CAMERA.jpg"));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->ratio.width(), 960);
    EXPECT_EQ(map->ratio.height(), 540);
    double lo = 0, hi = 0;
    // The ratio is a plain multiplier, not the stored 0 to 1 form: 1 leaves a pixel alone and 16
    // is the limit. reshape(1) makes the bounds cover every channel.
    cv::minMaxLoc(map->ratio.mat().reshape(1), &lo, &hi);
    EXPECT_GE(lo, 1.0);
    EXPECT_GT(hi, 2.0);
    EXPECT_LE(hi, 16.0);
}

TEST(HDRGainMapTest, FitToWorkingSize) {
    const Image map = Image::filled(20, 10, cv::Scalar(0.5, 0.5, 0.5, 1), 5, 5);
    // The size already matches, yet the origin still has to move from (5, 5) to (0, 0).
    const Image same = HDR::fitToWorkingSize(map, {20, 10});
    EXPECT_EQ(same.extent(), (PixelRect{0, 0, 20, 10}));
    const Image scaled = HDR::fitToWorkingSize(map, {80, 40});
    EXPECT_EQ(scaled.extent(), (PixelRect{0, 0, 80, 40}));
    EXPECT_NEAR(scaled.at(40, 20)[0], 0.5, 1e-6);
}
