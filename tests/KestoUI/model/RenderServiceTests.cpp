#include "KestoUI/model/RenderService.h"

#include "KestoCore/base/Memory.h"
#include "KestoCore/image/Image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

using namespace kesto::ui;

namespace {

struct Recorder {
    std::mutex lock;
    std::vector<int> ran;
    void add(int n) {
        std::lock_guard held(lock);
        ran.push_back(n);
    }
};

} // namespace

TEST(RenderService, TenSubmissionsWhileAJobRunsGiveOneMoreRunTheTenth) {
    RenderService service;
    Recorder recorder;
    std::promise<void> started, release;
    auto releaseFuture = release.get_future().share();
    service.submit([&] {
        recorder.add(0);
        started.set_value();
        releaseFuture.wait();
    });
    started.get_future().wait();
    for (int i = 1; i <= 10; ++i) service.submit([&recorder, i] { recorder.add(i); });
    release.set_value();
    service.waitUntilIdle();
    EXPECT_EQ(recorder.ran, (std::vector<int>{0, 10}));

    // Once the drain has found the slot empty, a new submission drains again.
    service.submit([&] { recorder.add(11); });
    service.waitUntilIdle();
    EXPECT_EQ(recorder.ran, (std::vector<int>{0, 10, 11}));
}

TEST(RenderService, ASubmissionBeforeTheDrainStartsReplacesTheWaitingJob) {
    RenderService service;
    Recorder recorder;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    // Hold the render queue so the drain is scheduled but has not started.
    service.queue().async([releaseFuture] { releaseFuture.wait(); });
    service.submit([&] { recorder.add(1); });
    service.submit([&] { recorder.add(2); });
    release.set_value();
    service.waitUntilIdle();
    EXPECT_EQ(recorder.ran, (std::vector<int>{2}));
}

TEST(RenderService, RendersGoOnWhileAPreviewFinishesAndOnlyTheNewestWaitingFinishRuns) {
    RenderService service;
    Recorder rendered, finished;
    std::promise<void> finishing, release;
    auto releaseFuture = release.get_future().share();
    service.submit([&] {
        rendered.add(1);
        service.finish([&] {
            finished.add(1);
            finishing.set_value();
            releaseFuture.wait();
        });
    });
    finishing.get_future().wait();

    // The first preview's finishing holds its queue; the next renders still
    // run, and of their finishing jobs only the newest waits.
    for (int i = 2; i <= 3; ++i) {
        std::promise<void> done;
        service.submit([&, i] {
            rendered.add(i);
            service.finish([&finished, i] { finished.add(i); });
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    EXPECT_EQ(rendered.ran, (std::vector<int>{1, 2, 3}));
    release.set_value();
    service.waitUntilIdle();
    EXPECT_EQ(finished.ran, (std::vector<int>{1, 3}));
}

// While the application's renderer lives, buffers left behind by images of
// one size (a photo's decodes and renders) do not stay resident beside
// images of another: the process never holds more image memory, live and
// kept, than it once had live at once.
TEST(RenderService, KeptImageBuffersNeverRaiseTheProcessAboveItsLivePeak) {
    kesto::configureProcessMemory();
    kesto::releaseKeptImageMemory();
    RenderService service;
    size_t peak = 0;
    {
        const kesto::Image working(2400, 1600); // 61 MB
        peak = kesto::imageMemoryUse().live;
    }
    EXPECT_GT(kesto::imageMemoryUse().kept, 0u) << "kept for the next image of its size";
    std::vector<kesto::Image> others;
    for (int i = 0; i < 2; ++i) others.emplace_back(1536, 1024); // 25 MB each, another size
    const kesto::ImageMemoryUse use = kesto::imageMemoryUse();
    EXPECT_LE(use.live + use.kept, peak);
}
