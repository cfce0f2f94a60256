#pragma once

// Library thumbnails made on several threads at once and landed in the order
// they were asked for.
//
// A job runs on one of the workers and returns its landing: what has to
// happen on the main thread with its result. Landings run in submission
// order, whichever job finished first, so the library fills in as it would
// from one queue; a job that throws lands nothing but still takes its turn.
// Landings are handed to the main thread in batches under a time budget
// (land()), so a flood of finished thumbnails never holds the event loop.
//
// The thread that submits and lands (the main thread) never waits for a
// worker: jobs go in and landings come out through lists that are pushed to
// and emptied whole with single atomic operations. The workers' own lock
// guards only what the workers share among themselves, and the workers run
// nicer than the main thread, so one of them may hold it for a whole turn
// on a busy machine; no call the main thread makes takes it.
//
// Memory stays bounded: no job starts more than `ahead` places past the
// oldest one not landed yet, so finished thumbnails waiting for a slow one
// in front of them are few. While a hold() is alive no job starts (those
// running finish): the photo the user is waiting for is decoded first. A
// hold of the jobs in order only lets the urgent ones start.
//
// Urgent jobs (the thumbnails of rows on screen) start before any job in
// order and land as soon as they are done, outside the order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kesto::ui {

class ThumbnailPool {
public:
    using Landing = std::function<void()>;
    using Job = std::function<Landing()>;

    // `schedule` is called on a worker when landings are ready and none is
    // scheduled (once for a whole batch that finishes meanwhile); it must
    // make land() run on the main thread soon.
    ThumbnailPool(int workers, int ahead, std::function<void()> schedule);
    // Drops the jobs not started, finishes the running ones, joins. Their
    // landings are dropped.
    ~ThumbnailPool();
    ThumbnailPool(const ThumbnailPool&) = delete;
    ThumbnailPool& operator=(const ThumbnailPool&) = delete;

    // Any thread; never waits.
    void submit(Job job);
    // Several jobs in the order given, with one wake-up.
    void submit(std::vector<Job> jobs);
    // Starts before every job in order (urgent ones in the order asked) and
    // lands as soon as it is done.
    void submitUrgent(Job job);

    // The thread that lands (one only, the main thread): runs the landings
    // that are ready, in order, until none is left or the budget is spent
    // (at least one runs). True when some are left: call again soon. False
    // when none is: the next one is scheduled by the worker that makes it
    // ready. Never waits for a worker.
    bool land(std::chrono::steady_clock::duration budget);

    enum class Hold {
        all,     // no job starts
        ordered, // only urgent jobs start
    };
    // Nothing of `what` starts while the returned token (or a copy) lives.
    // The token keeps what it needs itself: it may outlive the pool, and be
    // let go on any thread.
    std::shared_ptr<void> hold(Hold what = Hold::all);

    // Waits until every job submitted so far has run (its landing may still
    // be to land), or the time is up: false then. For tests and benchmarks.
    bool waitUntilRun(std::chrono::steady_clock::duration timeout);
    // Waits until every worker either runs a job or has found nothing it may
    // start and sleeps, or the time is up: false then. What has not started
    // by then does not start until something changes. For tests.
    bool waitUntilIdle(std::chrono::steady_clock::duration timeout);
    // Takes the workers' own lock, as a worker preempted while holding it
    // would. For tests.
    std::unique_lock<std::mutex> lockWorkersForTest();

    int workers() const { return int(threads_.size()); }

    // How much nicer than the thread that made the pool its workers run.
    static constexpr int workerNiceness = 5;

private:
    // A job on its way in or a landing on its way out.
    struct Node {
        Job job;
        Landing landing;
        bool urgent = false;
        Node* next = nullptr;
    };
    // Pushed to by any thread, emptied whole by one: a push is one
    // compare-and-swap, taking is one exchange, so neither side can be kept
    // waiting by the other.
    class Handover {
    public:
        ~Handover();
        // Pushes a chain of nodes linked first to last.
        void push(Node* first, Node* last);
        // Everything pushed so far, oldest first.
        Node* takeAll();
        bool empty() const { return head_.load() == nullptr; }

    private:
        std::atomic<Node*> head_{nullptr}; // newest first
    };
    // What a hold token and the workers share; a token keeps it alive.
    struct Shared {
        std::atomic<int> holdsAll{0};
        std::atomic<int> holdsOrdered{0};
        // Bumped on every change a sleeping worker may care about; the
        // workers sleep on it.
        std::atomic<uint32_t> signal{0};
        void wake();
    };

    void work();
    void takeIncoming(); // with lock_ held
    bool startable() const; // with lock_ held
    void pushIn(Node* first, Node* last);

    const int ahead_;
    const std::function<void()> schedule_;
    const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    Handover incoming_;
    Handover ready_;
    // Whether a landing is scheduled and not yet begun.
    std::atomic<bool> landingScheduled_{false};
    // Jobs in order landed so far: the main thread counts, workers read.
    std::atomic<uint64_t> landed_{0};
    // The main thread's: landings taken and not run yet.
    std::deque<Node*> toLand_;

    // The workers' own; never taken by the thread that submits and lands.
    std::mutex lock_;
    std::condition_variable idle_; // waitUntilRun: a job finished
    std::deque<std::pair<uint64_t, Job>> waiting_;
    std::deque<Job> urgent_;
    std::map<uint64_t, Landing> finished_;
    uint64_t nextNumber_ = 0;
    uint64_t nextReady_ = 0;
    int running_ = 0;
    int asleep_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace kesto::ui
