#pragma once

// The application's one renderer and its serial queues.
//
// A preview goes through two stages, each behind a latest-wins slot: submit()
// keeps just the newest waiting job, a running job is never interrupted, and
// when it ends only the newest job submitted meanwhile runs next. Dragging a
// slider therefore never builds a backlog. "vx.render" renders and publishes
// the preview; finish() hands the rest of its work (counting the scopes) to
// "vx.preview", so the next render starts as soon as one preview is out.
// Finishing jobs run one at a time in the order they were handed over, so
// their results are published in order; one overtaken by a newer one before
// it started is dropped.
//
// "vx.background" runs everything else that takes time (decoding and analysis
// of the current photo, before images, look thumbnails, enhancement,
// matching, style learning, export) in submission order. Library thumbnails
// have workers of their own (a ThumbnailPool, owned by the model's
// ThumbnailScheduler). Jobs get copies of what they need and publish back to
// the main thread with runOn(); they never touch model state on their own
// thread.

#include "KestoCore/base/Memory.h"
#include "KestoCore/base/SerialQueue.h"
#include "KestoCore/render/Renderer.h"

#include <functional>
#include <memory>
#include <mutex>

namespace kesto::ui {

// A one-job waiting slot in front of a serial queue: a submission replaces
// the job that waited there.
class LatestWins {
public:
    explicit LatestWins(SerialQueue& queue) : queue_(queue) {}
    LatestWins(const LatestWins&) = delete;
    LatestWins& operator=(const LatestWins&) = delete;

    // Any thread. Stores the job as the newest waiting one and schedules a
    // drain unless one is scheduled or running.
    void submit(std::function<void()> job);
    // True when nothing waits and no drain is scheduled or running.
    bool idle();

private:
    // Runs on the queue: takes the waiting job out and runs it, until the
    // slot is empty.
    void drain();

    SerialQueue& queue_;
    std::mutex lock_; // guards latest_ and running_ only; never held while a job runs
    std::function<void()> latest_;
    bool running_ = false;
};

class RenderService {
public:
    RenderService();
    // Finishes the jobs already queued on every queue, then joins them.
    ~RenderService();
    RenderService(const RenderService&) = delete;
    RenderService& operator=(const RenderService&) = delete;

    // Shared by every queue; it guards its own caches.
    Renderer& renderer() { return *renderer_; }
    SerialQueue& queue() { return queue_; }
    SerialQueue& background() { return background_; }
    // The bytes of the previews' screen bitmaps, from one frame of a drag to
    // the next.
    const std::shared_ptr<BitmapRecycler>& previewBitmaps() const { return previewBitmaps_; }

    // Main thread: the render stage of a preview.
    void submit(std::function<void()> job) { render_.submit(std::move(job)); }
    // From a render job: the finishing stage of the preview it rendered.
    void finish(std::function<void()> job) { finish_.submit(std::move(job)); }

    // Blocks until every queue has nothing left to run (work queued by work
    // included). For tests, benchmarks and quitting; never call it from a
    // queue. Results posted to the main thread still need its event loop.
    void waitUntilIdle();

private:
    // While the application runs, freed image buffers are kept for reuse
    // only as far as they never raise it above the most image memory it
    // ever had live at once: loading a photo (its decodes, preview, before
    // image, analysis and thumbnails) leaves buffers of many sizes behind,
    // which would otherwise stay resident beside the next full-size job.
    // A buffer made afresh takes the pages of kept ones instead, so a drag
    // still reuses memory the process already holds.
    LeanImageMemory lean_;
    std::unique_ptr<Renderer> renderer_;
    std::shared_ptr<BitmapRecycler> previewBitmaps_ = std::make_shared<BitmapRecycler>();
    // The slots only keep a reference to their queue until used.
    LatestWins render_{queue_};
    LatestWins finish_{finishing_};
    // Declared last so they are joined before the slots and the renderer go;
    // the finishing queue before the render queue, so that it is joined after
    // it and a render still running at the end can hand its preview over.
    SerialQueue finishing_{"vx.preview"};
    SerialQueue queue_{"vx.render"};
    SerialQueue background_{"vx.background"};
};

} // namespace kesto::ui
