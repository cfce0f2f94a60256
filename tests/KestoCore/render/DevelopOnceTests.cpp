// The one-shot development of an export: handing the buffers over changes
// no pixel, a later development still works, and the neutral image the
// analysis takes from the export's own development is the picture a separate
// decode at the analysis size gives.
#include "KestoCore/image/ImageOps.h"
#include "KestoCore/render/SourceImage.h"
#include "support/FixtureCopies.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kesto {
namespace {

double maxDifference(const Image& a, const Image& b) {
    if (a.width() != b.width() || a.height() != b.height()) return INFINITY;
    return cv::norm(a.mat(), b.mat(), cv::NORM_INF);
}

TEST(DevelopOnce, HandsOverTheSameDevelopmentAndCanDevelopAgain) {
    struct Case {
        std::filesystem::path name;
        std::optional<int> maxPixel;
    };
    // The colour checker at full size through our demosaic; reduced, with a
    // lens the lens database knows, through the lens correction.
    for (const Case& c : std::vector<Case>{{test::fixture("canon_eos_550d_magiclantern.dng"), std::nullopt},
                                           {test::lensTaggedRaw(), 600}}) {
        SourceImage kept(c.name, c.maxPixel);
        SourceImage once(c.name, c.maxPixel);
        once.developOnce();
        ASSERT_TRUE(once.isRAW()) << c.name;
        EXPECT_EQ(maxDifference(once.neutralImage(300), kept.neutralImage(300)), 0.0) << c.name;
        const Image edited = once.image(12, -4, 0.3, 0, 0, true);
        ASSERT_FALSE(edited.empty()) << c.name;
        EXPECT_EQ(maxDifference(edited, kept.image(12, -4, 0.3, 0, 0, true)), 0.0) << c.name;
        // After the hand-over: other settings, and the first ones again.
        EXPECT_EQ(maxDifference(once.image(0, 0, 0, 0, 60, false), kept.image(0, 0, 0, 0, 60, false)), 0.0)
            << c.name;
        EXPECT_EQ(maxDifference(once.image(12, -4, 0.3, 0, 0, true), edited), 0.0) << c.name;
    }
}

TEST(DevelopOnce, NeutralImageMatchesASeparateDecodeAtTheAnalysisSize) {
    struct Case {
        std::filesystem::path name;
        std::optional<int> exportSide; // the export's working size
        int analysisSide;
    };
    for (const Case& c : std::vector<Case>{{test::fixture("canon_eos_550d_magiclantern.dng"), std::nullopt, 800},
                                           {test::fixture("nikon_d1.nef"), 1800, 1536},
                                           {test::fixture("flower.jpg"), std::nullopt, 300},
                                           {test::turnedCameraJpeg(), 400, 256}}) {
        SourceImage source(c.name, c.exportSide);
        source.developOnce();
        const Image shared = source.neutralImage(c.analysisSide);
        const Image separate = SourceImage(c.name, c.analysisSide).image(0, 0, 0, 0, 0, true);
        // A scaled JPEG decode rounds its size once more on the way.
        EXPECT_EQ(std::max(shared.width(), shared.height()), c.analysisSide) << c.name;
        EXPECT_NEAR(shared.width(), separate.width(), 1) << c.name;
        EXPECT_NEAR(shared.height(), separate.height(), 1) << c.name;
        const Image same = lanczosResize(separate, shared.width(), shared.height());
        const double psnr = cv::PSNR(toMat8(shared, 3), toMat8(same, 3));
        EXPECT_GT(psnr, 32.0) << c.name;
    }
}

} // namespace
} // namespace kesto
