/*
 * Runs submitted jobs one at a time and keeps only the newest waiting one: with A running,
 * submitting B then C drops B. A drain is queued only when none is active.
 */
#include "KestoUI/model/RenderService.h"

namespace kesto::ui {

void LatestWins::submit(std::function<void()> job) {
    {
        std::lock_guard held(lock_);
        latest_ = std::move(job);
        if (running_) return;
        running_ = true;
    }
    queue_.async([this] { drain(); });
}

void LatestWins::drain() {
    std::unique_lock held(lock_);
    while (latest_) {
        std::function<void()> job = std::move(latest_);
        latest_ = nullptr;
        held.unlock();
        job();
        // Release what the job captured (sources, masks, images) before waiting.
        job = nullptr;
        held.lock();
    }
    // The lock is held since latest_ was found empty, so no submit() can slip in between and leave
    // its job undrained.
    running_ = false;
}

bool LatestWins::idle() {
    std::lock_guard held(lock_);
    return !running_ && !latest_;
}

RenderService::RenderService() : renderer_(std::make_unique<Renderer>()) {}

RenderService::~RenderService() = default;

// Jobs can hand work to another queue, so the passes repeat until both slots are idle.
void RenderService::waitUntilIdle() {
    for (;;) {
        queue_.sync([] {});
        finishing_.sync([] {});
        background_.sync([] {});
        queue_.sync([] {});
        finishing_.sync([] {});
        if (render_.idle() && finish_.idle()) return;
    }
}

} // namespace kesto::ui
