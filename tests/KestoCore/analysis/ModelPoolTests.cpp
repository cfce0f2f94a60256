#include "KestoCore/platform/vision/Vision.h"
#include "KestoCore/platform/vision/VisionModels.h"

#include "AnalysisFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>

using namespace kesto;

namespace {

// An instance that counts how many of its kind are alive.
struct Counted {
    explicit Counted(std::atomic<int>& alive) : alive(alive) { ++alive; }
    ~Counted() { --alive; }
    std::atomic<int>& alive;
};

} // namespace

// Trimming keeps the asked number of idle instances, never takes one that is
// lent out, and the pool goes on making what it lacks.
TEST(ModelPools, TrimKeepsIdleInstancesUpToTheCount) {
    std::atomic<int> alive{0}, made{0};
    vision::models::Pool<Counted> pool([&] {
        ++made;
        return std::make_unique<Counted>(alive);
    });
    {
        std::vector<vision::models::Pool<Counted>::Lease> leases;
        for (int i = 0; i < 4; ++i) leases.push_back(pool.lease());
        std::optional<vision::models::Pool<Counted>::Lease> held = pool.lease();
        leases.clear();
        pool.trim(1);
        EXPECT_EQ(alive, 2); // the one lent out and the one kept
        vision::models::trimPools(0);
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 1); // the lent one came back after the trim
    const int before = made;
    { auto a = pool.lease(), b = pool.lease(); }
    EXPECT_EQ(made, before + 1);
}

// Letting go of the idle networks changes no later analysis.
TEST(ModelPools, FacesAreTheSameAfterTheNetworksAreReleased) {
    // The turned face only the network finds.
    const cv::Mat photo = test::decodeRgb8(std::filesystem::path(ORVANE_EVAL_PHOTOS_DIR) / "cameraman.jpg");
    const auto before = vision::detectFaces(photo);
    vision::releaseIdleModels(0);
    const auto after = vision::detectFaces(photo);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].boundingBox, before[i].boundingBox);
}
