#include "KestoCore/export/Exporter.h"
#include "KestoCore/render/HDR.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <libheif/heif.h>

#include <cstdlib>

using namespace kesto;
namespace fs = std::filesystem;

namespace {

// A gain-map photo with strong highlights all over (the phone HEICs the
// repository may keep hold little headroom); the tests share one small
// decode (each test's own renderer still computes its own gain). The export
// test below takes a phone HEIC's Apple gain map.
const std::shared_ptr<SourceImage>& gainMapPhoto() {
    static const auto source = std::make_shared<SourceImage>(test::fixture("ultrahdr_render_gainmap_NOT_CAMERA.jpg"), 384);
    return source;
}

float largestColour(const Image& image) {
    float m = 0;
    for (int r = 0; r < image.height(); ++r)
        for (int c = 0; c < image.width(); ++c) {
            const cv::Vec4f p = image.at(c, r);
            m = std::max({m, p[0], p[1], p[2]});
        }
    return m;
}

EditRecipe croppedAndStraightened() {
    EditRecipe recipe;
    recipe.crop = CropSpec(0.1, 0.15, 0.7, 0.6, 6, CropAspect::free);
    return recipe;
}

} // namespace

TEST(HDRRenditionTest, PlainPhotoHasNoRenditionAndIsNotRendered) {
    Renderer renderer;
    auto source = std::make_shared<SourceImage>(test::fixture("flower.jpg"), 256);
    EXPECT_FALSE(renderer.processHDR(EditRecipe(), source, nullptr, 33));
    EXPECT_EQ(renderer.cacheStats().cubeBuilds, 0u);
    EXPECT_FALSE(renderer.cachedGainImage(source.get(), true));
}

TEST(HDRRenditionTest, GainMapPhotoGivesBrighterRenditionOverTheSdrExtent) {
    if (!HDR::isAvailable()) GTEST_SKIP() << "no 10-bit HEVC encoder";
    Renderer renderer;
    auto source = gainMapPhoto();
    for (const EditRecipe& recipe : {EditRecipe(), croppedAndStraightened()}) {
        SCOPED_TRACE(recipe.crop ? "crop" : "full");
        const Image sdr = renderer.process(recipe, source, nullptr, 33);
        const auto hdr = renderer.processHDR(recipe, source, nullptr, 33);
        ASSERT_TRUE(hdr);
        EXPECT_EQ(hdr->extent(), sdr.extent());
        EXPECT_GT(largestColour(*hdr), 1.1f * largestColour(sdr));
        EXPECT_GT(largestColour(*hdr), 1.0f);
        // The rendition is the SDR render times a grey gain of at least 1.
        for (int r = 0; r < sdr.height(); r += 7)
            for (int c = 0; c < sdr.width(); c += 7) {
                const cv::Vec4f s = sdr.at(c, r), h = hdr->at(c, r);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_GE(h[k], s[k] - 1e-5f) << c << "," << r;
                }
                if (s[0] > 0.05f && s[2] > 0.05f) {
                    ASSERT_NEAR(h[0] / s[0], h[2] / s[2], 1e-3) << c << "," << r;
                }
            }
    }
}

TEST(HDRRenditionTest, GainIsComputedOncePerSourceAndLens) {
    if (!HDR::isAvailable()) GTEST_SKIP() << "no 10-bit HEVC encoder";
    Renderer renderer;
    auto source = gainMapPhoto();
    ASSERT_TRUE(renderer.processHDR(EditRecipe(), source, nullptr, 33));
    const auto cached = renderer.cachedGainImage(source.get(), true);
    ASSERT_TRUE(cached);
    EXPECT_FALSE(renderer.cachedGainImage(source.get(), false));

    // Another edit of the same photo reuses the stored gain, not a new one.
    EditRecipe brighter;
    brighter.exposure = 0.5;
    ASSERT_TRUE(renderer.processHDR(brighter, source, nullptr, 33));
    ASSERT_TRUE(renderer.processHDR(croppedAndStraightened(), source, nullptr, 33));
    const auto after = renderer.cachedGainImage(source.get(), true);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->mat().data, cached->mat().data);
    EXPECT_EQ(renderer.gainImage(source, true)->mat().data, cached->mat().data);
}

TEST(HDRRenditionTest, GivenSdrIsUsedUnchanged) {
    if (!HDR::isAvailable()) GTEST_SKIP() << "no 10-bit HEVC encoder";
    Renderer renderer;
    auto source = gainMapPhoto();
    const EditRecipe recipe = croppedAndStraightened();
    const Image rendered = renderer.process(recipe, source, nullptr, 33);
    const auto reference = renderer.processHDR(recipe, source, nullptr, 33, rendered);
    ASSERT_TRUE(reference);
    const uint64_t builds = renderer.cacheStats().cubeBuilds;

    const PixelRect e = rendered.extent();
    const Image grey = Image::filled(e.width, e.height, cv::Scalar(0.5, 0.5, 0.5, 1), e.x, e.y);
    const auto hdr = renderer.processHDR(recipe, source, nullptr, 33, grey);
    ASSERT_TRUE(hdr);
    EXPECT_EQ(renderer.cacheStats().cubeBuilds, builds); // nothing rendered again
    EXPECT_EQ(hdr->extent(), e);
    EXPECT_EQ(grey.at(5, 5)[0], 0.5f);
    // Same gain as with the real render, now on the grey picture.
    for (int r = 0; r < e.height; r += 5)
        for (int c = 0; c < e.width; c += 5) {
            const cv::Vec4f s = rendered.at(c, r), h = reference->at(c, r), g = hdr->at(c, r);
            ASSERT_GE(g[0], 0.5f - 1e-6f);
            ASSERT_EQ(g[0], g[2]);
            if (s[1] > 0.05f) {
                ASSERT_NEAR(g[1] / 0.5f, h[1] / s[1], 2e-3) << c << "," << r;
            }
        }
}

TEST(HDRRenditionTest, HdrHeicExportIsTenBitHlg) {
    if (!HDR::isAvailable()) GTEST_SKIP() << "no 10-bit HEVC encoder";
    Renderer renderer;
    ExportSettings settings;
    settings.format = ExportFormat::heic;
    settings.hdr = true;
    settings.longEdge = 320;
    const fs::path out = test::freshFolder("hdr-export");
    const fs::path file = Exporter::exportPhoto(test::fixture("iphone13pro_portrait_depth_gainmap.heic"), EditRecipe(),
                                                std::nullopt, settings, out, renderer);
    EXPECT_EQ(file.filename(), "iphone13pro_portrait_depth_gainmap-vx.heic");

    heif_context* ctx = heif_context_alloc();
    ASSERT_EQ(heif_context_read_from_file(ctx, file.c_str(), nullptr).code, heif_error_Ok);
    heif_image_handle* handle = nullptr;
    ASSERT_EQ(heif_context_get_primary_image_handle(ctx, &handle).code, heif_error_Ok);
    EXPECT_EQ(heif_image_handle_get_luma_bits_per_pixel(handle), 10);
    EXPECT_EQ(std::max(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)), 320);
    heif_color_profile_nclx* nclx = nullptr;
    ASSERT_EQ(heif_image_handle_get_nclx_color_profile(handle, &nclx).code, heif_error_Ok);
    EXPECT_EQ(nclx->transfer_characteristics, heif_transfer_characteristic_ITU_R_BT_2100_0_HLG);
    heif_nclx_color_profile_free(nclx);
    heif_image_handle_release(handle);
    heif_context_free(ctx);

    if (fs::exists("/usr/bin/heif-info")) {
        const std::string command = "/usr/bin/heif-info '" + file.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}
