#include "KestoUI/model/RenderService.h"

namespace kesto::ui {

RenderService::RenderService() : renderer_(std::make_unique<Renderer>()) {}

RenderService::~RenderService() = default;

void RenderService::submit(std::function<void()> job) {
    {
        std::lock_guard held(lock_);
        latest_ = std::move(job);
        if (running_) return;
        running_ = true;
    }
    queue_.async([this] { drain(); });
}

void RenderService::drain() {
    std::unique_lock held(lock_);
    while (latest_) {
        std::function<void()> job = std::move(latest_);
        latest_ = nullptr;
        held.unlock();
        job();
        // Release what the job captured (sources, masks) before waiting.
        job = nullptr;
        held.lock();
    }
    running_ = false;
}

void RenderService::waitUntilIdle() {
    for (;;) {
        queue_.sync([] {});
        background_.sync([] {});
        queue_.sync([] {});
        std::lock_guard held(lock_);
        if (!running_ && !latest_) return;
    }
}

} // namespace kesto::ui
