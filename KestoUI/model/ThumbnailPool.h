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
// Memory stays bounded: no job starts more than `ahead` places past the
// oldest one not landed yet, so finished thumbnails waiting for a slow one
// in front of them are few. While a hold() is alive no job starts (those
// running finish): the photo the user is waiting for is decoded first.
//
// Urgent jobs (the thumbnails of rows on screen) start before any job in
// order and land as soon as they are done, outside the order.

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

    // `schedule` is called on a worker when a landing becomes due and none
    // is scheduled; it must make land() run on the main thread soon.
    ThumbnailPool(int workers, int ahead, std::function<void()> schedule);
    // Drops the jobs not started, finishes the running ones, joins. Their
    // landings are dropped.
    ~ThumbnailPool();
    ThumbnailPool(const ThumbnailPool&) = delete;
    ThumbnailPool& operator=(const ThumbnailPool&) = delete;

    // Any thread.
    void submit(Job job);
    // Several jobs in the order given, under one lock and one wake-up.
    void submit(std::vector<Job> jobs);
    // The same when the lock is free at once; false (the jobs kept in
    // `jobs`) when another thread holds it.
    bool trySubmit(std::vector<Job>& jobs);
    // Starts before every job in order (urgent ones in the order asked) and
    // lands as soon as it is done.
    void submitUrgent(Job job);

    // Main thread: runs the due landings in order until none is due or the
    // budget is spent. True when more are due, or when a worker held the
    // lock (call again soon, after the event loop has come round); false
    // when the next landing will be scheduled again by the worker that
    // makes it due.
    bool land(std::chrono::steady_clock::duration budget);

    // No job starts while the returned token (or a copy) lives.
    std::shared_ptr<void> hold();

    // Blocks until every submitted job has run (its landing may still be
    // due). For tests and benchmarks.
    void waitUntilRun();

    int workers() const { return int(threads_.size()); }

    // How much nicer than the thread that made the pool its workers run.
    static constexpr int workerNiceness = 5;

private:
    void work();
    bool startable() const; // with lock_ held

    const int ahead_;
    const std::function<void()> schedule_;
    std::mutex lock_;
    std::condition_variable wake_; // workers: a job may start
    std::condition_variable run_;  // waitUntilRun: a job finished
    std::deque<std::pair<uint64_t, Job>> waiting_;
    std::deque<Job> urgent_;
    std::vector<Landing> urgentFinished_;
    std::map<uint64_t, Landing> finished_;
    uint64_t nextNumber_ = 0;
    uint64_t nextToLand_ = 0;
    int running_ = 0;
    int holds_ = 0;
    bool landingScheduled_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace kesto::ui
