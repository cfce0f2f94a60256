#include "KestoUI/model/RenderService.h"

#include <gtest/gtest.h>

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
