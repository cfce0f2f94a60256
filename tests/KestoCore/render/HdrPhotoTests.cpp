// Photos with an HDR transfer (BT.2100 PQ or HLG), as cameras and phones
// write them: decoded into extended linear values with standard white at 1,
// shown in standard range with the highlights rolled off, and kept in an HDR
// export.
#include "KestoCore/base/Error.h"
#include "KestoCore/export/Exporter.h"
#include "KestoCore/render/HDR.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"

#include "support/TestSupport.h"
#include "tests/KestoCore/render/DecodeSynthetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace kesto;
namespace fs = std::filesystem;

namespace {

// Three patches side by side, 32 px each: mid grey, standard white and a
// highlight (linear, standard white 1).
constexpr int patch = 32;
constexpr double grey = 0.18;

struct HdrCase {
    const char* name;
    int transfer; // 16 PQ, 18 HLG
    bool av1;
    double highlight;
};

std::ostream& operator<<(std::ostream& out, const HdrCase& c) { return out << c.name; }

double signalOf(const HdrCase& c, double linear) {
    if (c.transfer == 16) return test::pqSignal(linear * 203);
    const double a = 0.17883277, b = 0.28466892, cc = 0.55991073;
    const double white = (std::exp((0.75 - cc) / a) + b) / 12; // the scene light HLG puts at 75 %
    return test::hlgSignalOfScene(linear * white);
}

// The photo written once per case; empty when this libheif cannot encode it.
fs::path hdrPhoto(const HdrCase& c) {
    const fs::path path = test::freshFolder("hdr-photo") / (std::string(c.name) + (c.av1 ? ".avif" : ".heic"));
    cv::Mat signal(48, 3 * patch, CV_32FC3);
    const double levels[3] = {grey, 1.0, c.highlight};
    for (int x = 0; x < 3; ++x) signal.colRange(x * patch, (x + 1) * patch).setTo(cv::Scalar::all(signalOf(c, levels[x])));
    return test::writeTenBitHeif(path, signal, c.transfer, c.av1) ? path : fs::path();
}

// The mean of a patch's middle (away from the coding's edge ringing), one
// number per channel; the image's extent may start anywhere.
cv::Vec3f patchMean(const Image& image, int index) {
    const double sx = image.width() / (3.0 * patch), sy = image.height() / 48.0;
    const cv::Rect middle(int((index * patch + 8) * sx), int(16 * sy), int(16 * sx), int(16 * sy));
    const cv::Scalar m = cv::mean(image.mat()(middle));
    return {float(m[0]), float(m[1]), float(m[2])};
}

float rolledOff(double v) { return v <= 0.75 ? float(v) : float(0.75 + 0.25 * (1 - std::exp(-(v - 0.75) / 0.25))); }

class HdrPhotoTest : public ::testing::TestWithParam<HdrCase> {
protected:
    void SetUp() override {
        HDR::warmUp();
        file_ = hdrPhoto(GetParam());
        if (file_.empty()) GTEST_SKIP() << "no encoder for " << GetParam().name;
    }
    fs::path file_;
};

} // namespace

TEST_P(HdrPhotoTest, DecodesToExtendedLinearWithHighlightsRolledOffInTheStandardImage) {
    const HdrCase& c = GetParam();
    const auto source = std::make_shared<SourceImage>(file_);
    EXPECT_TRUE(source->hasExtendedRange());
    if (HDR::isAvailable()) {
        EXPECT_TRUE(source->isHDRCapable());
    }

    // The extended values: white at 1, the highlight above it.
    const Image extended = source->extendedRangeImage();
    ASSERT_EQ(extended.width(), 3 * patch);
    const double expected[3] = {grey, 1.0, c.highlight};
    for (int i = 0; i < 3; ++i) {
        const cv::Vec3f m = patchMean(extended, i);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[k], expected[i], 0.04 * expected[i] + 0.005) << i << " " << k;
    }

    // The working image is the standard rendition: midtones as they are,
    // white and the highlight rolled off below 1 in order, neutral kept.
    const Image sdr = source->image(0, 0, 0, 0, 0, true);
    for (int i = 0; i < 3; ++i) {
        const cv::Vec3f m = patchMean(sdr, i);
        EXPECT_NEAR(m[1], rolledOff(patchMean(extended, i)[1]), 0.01) << i;
        EXPECT_NEAR(m[0], m[2], 0.02 * m[1]) << i;
    }
    std::vector<cv::Mat> planes;
    cv::split(sdr.mat(), planes);
    for (int k = 0; k < 3; ++k) {
        double largest = 0;
        cv::minMaxLoc(planes[size_t(k)], nullptr, &largest);
        EXPECT_LT(largest, 1.0) << k;
    }
    EXPECT_GT(patchMean(sdr, 2)[1], patchMean(sdr, 1)[1] + 0.03);

    // A preview decodes at a bounded size with the same values.
    const SourceImage preview(file_, 48);
    EXPECT_EQ(preview.size(), (Size{48, 24}));
    EXPECT_NEAR(patchMean(preview.image(0, 0, 0, 0, 0, true), 0)[1], grey, 0.01);
    EXPECT_NEAR(patchMean(preview.extendedRangeImage(), 2)[1], c.highlight, 0.06 * c.highlight);
}

TEST_P(HdrPhotoTest, HdrRenditionGivesTheHighlightsBack) {
    if (!HDR::isAvailable()) GTEST_SKIP() << "no 10-bit HEVC encoder";
    const HdrCase& c = GetParam();
    Renderer renderer;
    const auto source = std::make_shared<SourceImage>(file_);
    const Image sdr = renderer.process(EditRecipe(), source, nullptr, 33);
    const auto hdr = renderer.processHDR(EditRecipe(), source, nullptr, 33, sdr);
    ASSERT_TRUE(hdr);
    EXPECT_EQ(hdr->extent(), sdr.extent());
    // Mid grey gains nothing; the highlight comes back to its own level over
    // the standard render (the plain recipe leaves the light as it is).
    EXPECT_NEAR(patchMean(*hdr, 0)[1], patchMean(sdr, 0)[1], 0.01);
    EXPECT_NEAR(patchMean(*hdr, 1)[1], 1.0, 0.06);
    EXPECT_NEAR(patchMean(*hdr, 2)[1], c.highlight, 0.08 * c.highlight);
}

TEST_P(HdrPhotoTest, HdrExportKeepsTheHighlights) {
    if (!HDR::isAvailable()) GTEST_SKIP() << "no 10-bit HEVC encoder";
    const HdrCase& c = GetParam();
    Renderer renderer;
    ExportSettings settings;
    settings.format = ExportFormat::heic;
    settings.hdr = true;
    const fs::path folder = test::freshFolder("hdr-photo-export");
    const fs::path written = Exporter::exportPhoto(file_, EditRecipe(), std::nullopt, settings, folder, renderer);
    const SourceImage exported(written);
    ASSERT_TRUE(exported.hasExtendedRange());
    const Image extended = exported.extendedRangeImage();
    EXPECT_NEAR(patchMean(extended, 1)[1], 1.0, 0.06);
    // HLG files of ours hold highlights up to about 3.8 times white, softly
    // compressed above 2.3.
    EXPECT_GT(patchMean(extended, 2)[1], std::min(c.highlight, 2.2) * 0.94);
}

INSTANTIATE_TEST_SUITE_P(Transfers, HdrPhotoTest,
                         ::testing::Values(HdrCase{"pq_heic", 16, false, 4.0}, HdrCase{"pq_avif", 16, true, 4.0},
                                           HdrCase{"hlg_heic", 18, false, 2.5}, HdrCase{"hlg_avif", 18, true, 2.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HdrPhotoFailure, HdrExportThatCannotKeepTheHighlightsSaysSo) {
    if (!HDR::isAvailable()) GTEST_SKIP() << "no 10-bit HEVC encoder";
    HDR::warmUp();
    // A HEIC that announces an ISO gain map (its brand) without holding one.
    std::ifstream in(test::fixture("libheif_example.heic"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.substr(0x18, 4), "hevc");
    bytes.replace(0x18, 4, "tmap");
    const fs::path folder = test::freshFolder("hdr-unkept");
    const fs::path photo = folder / "announced.heic";
    std::ofstream(photo, std::ios::binary) << bytes;
    ASSERT_TRUE(SourceImage(photo, 64).isHDRCapable());

    Renderer renderer;
    ExportSettings settings;
    settings.format = ExportFormat::heic;
    settings.hdr = true;
    settings.longEdge = 200;
    const fs::path out = folder / "out";
    fs::create_directories(out);
    try {
        Exporter::exportPhoto(photo, EditRecipe(), std::nullopt, settings, out, renderer);
        FAIL() << "exported without its highlights";
    } catch (const VxError& e) {
        EXPECT_STREQ(e.what(), "Couldn't keep the HDR highlights of announced.heic");
    }
    EXPECT_TRUE(fs::is_empty(out));
    // Without HDR asked the same photo exports as a standard file.
    settings.hdr = false;
    EXPECT_TRUE(fs::exists(Exporter::exportPhoto(photo, EditRecipe(), std::nullopt, settings, out, renderer)));
}
