#pragma once

// The application's one renderer and its two serial queues.
//
// "vx.render" runs preview jobs only, through a latest-wins slot: submit()
// keeps just the newest waiting job, a running job is never interrupted, and
// when it ends only the newest job submitted meanwhile runs next. Dragging a
// slider therefore never builds a backlog.
//
// "vx.background" runs everything else that takes time (decoding and analysis
// of the current photo, before images, thumbnails, enhancement, matching,
// style learning, export) in submission order. Jobs get copies of what they
// need and publish back to the main thread with runOn(); they never touch
// model state on their own thread.

#include "KestoCore/base/SerialQueue.h"
#include "KestoCore/render/Renderer.h"

#include <functional>
#include <memory>
#include <mutex>

namespace kesto::ui {

class RenderService {
public:
    RenderService();
    // Finishes the jobs already queued on both queues, then joins them.
    ~RenderService();
    RenderService(const RenderService&) = delete;
    RenderService& operator=(const RenderService&) = delete;

    // Shared by both queues; it guards its own caches.
    Renderer& renderer() { return *renderer_; }
    SerialQueue& queue() { return queue_; }
    SerialQueue& background() { return background_; }

    // Main thread. Stores the job as the newest waiting one, dropping the job
    // that waited there, and schedules a drain unless one is scheduled or
    // running.
    void submit(std::function<void()> job);

    // Runs on the render queue: takes the waiting job out and runs it, until
    // the slot is empty.
    void drain();

    // Blocks until both queues have nothing left to run (work queued by work
    // included). For tests, benchmarks and quitting; never call it from a
    // queue. Results posted to the main thread still need its event loop.
    void waitUntilIdle();

private:
    std::unique_ptr<Renderer> renderer_;
    std::mutex lock_; // guards latest_ and running_ only; never held while a job runs
    std::function<void()> latest_;
    bool running_ = false;
    // Declared last so they are joined before the renderer goes.
    SerialQueue queue_{"vx.render"};
    SerialQueue background_{"vx.background"};
};

} // namespace kesto::ui
