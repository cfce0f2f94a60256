#include "KestoUI/model/ThumbnailPool.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kesto::ui {

ThumbnailPool::ThumbnailPool(int workers, int ahead, std::function<void()> schedule)
    : ahead_(std::max(1, ahead)), schedule_(std::move(schedule)) {
    for (int i = 0; i < std::max(1, workers); ++i)
        threads_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "vx.thumbnail");
            // Below the window's own thread: a few thumbnails later are
            // nothing beside a window that stops answering. With every core
            // busy (an import of thousands of photos, other programs), the
            // main thread otherwise waited for a core for up to 50 ms at a
            // time while doing almost nothing itself. The current photo's
            // work is not on these threads and keeps its priority.
            const auto self = id_t(::syscall(SYS_gettid));
            errno = 0;
            const int niceness = ::getpriority(PRIO_PROCESS, self);
            if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(19, niceness + workerNiceness));
            work();
        });
}

ThumbnailPool::~ThumbnailPool() {
    {
        std::lock_guard held(lock_);
        stopping_ = true;
        waiting_.clear();
        urgent_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ThumbnailPool::submit(Job job) {
    bool wake = false;
    {
        std::lock_guard held(lock_);
        waiting_.emplace_back(nextNumber_++, std::move(job));
        // A held pool is woken once, when the hold goes.
        wake = startable();
    }
    if (wake) wake_.notify_one();
}

void ThumbnailPool::submit(std::vector<Job> jobs) {
    bool wake = false;
    {
        std::lock_guard held(lock_);
        for (Job& job : jobs) waiting_.emplace_back(nextNumber_++, std::move(job));
        wake = startable();
    }
    if (wake) wake_.notify_all();
}

bool ThumbnailPool::trySubmit(std::vector<Job>& jobs) {
    if (jobs.empty()) return true;
    bool wake = false;
    {
        std::unique_lock held(lock_, std::try_to_lock);
        if (!held.owns_lock()) return false;
        for (Job& job : jobs) waiting_.emplace_back(nextNumber_++, std::move(job));
        wake = startable();
    }
    jobs.clear();
    if (wake) wake_.notify_all();
    return true;
}

void ThumbnailPool::submitUrgent(Job job) {
    bool wake = false;
    {
        std::lock_guard held(lock_);
        urgent_.push_back(std::move(job));
        wake = startable();
    }
    if (wake) wake_.notify_one();
}

bool ThumbnailPool::startable() const {
    if (holds_ != 0) return false;
    return !urgent_.empty() || (!waiting_.empty() && waiting_.front().first < nextToLand_ + uint64_t(ahead_));
}

void ThumbnailPool::work() {
    std::unique_lock held(lock_);
    for (;;) {
        wake_.wait(held, [this] { return stopping_ || startable(); });
        if (stopping_) return;
        const bool urgent = !urgent_.empty();
        uint64_t number = 0;
        Job job;
        if (urgent) {
            job = std::move(urgent_.front());
            urgent_.pop_front();
        } else {
            number = waiting_.front().first;
            job = std::move(waiting_.front().second);
            waiting_.pop_front();
        }
        ++running_;
        held.unlock();
        Landing landing;
        try {
            landing = job();
        } catch (...) {
            // Lands nothing; the ones behind it still land.
        }
        // What the job captured goes here, off the lock.
        job = nullptr;
        held.lock();
        bool due = false;
        if (urgent) {
            if (landing) urgentFinished_.push_back(std::move(landing));
            due = !urgentFinished_.empty() && !landingScheduled_;
        } else {
            finished_.emplace(number, std::move(landing));
            due = number == nextToLand_ && !landingScheduled_;
        }
        if (due) {
            landingScheduled_ = true;
            held.unlock();
            schedule_();
            held.lock();
        }
        // Counted as running until its landing is scheduled.
        --running_;
        run_.notify_all();
    }
}

bool ThumbnailPool::land(std::chrono::steady_clock::duration budget) {
    const auto start = std::chrono::steady_clock::now();
    // The workers run nicer than the main thread: one preempted while it
    // holds the lock, on a busy machine, held the window for 150 ms. The
    // landings then wait for the next turn instead (still scheduled).
    std::unique_lock held(lock_, std::try_to_lock);
    if (!held.owns_lock()) return true;
    for (;;) {
        // Take a few at a time: the lock is not held while they run.
        std::vector<Landing> batch = std::move(urgentFinished_);
        urgentFinished_.clear();
        for (auto it = finished_.begin(); it != finished_.end() && it->first == nextToLand_ && batch.size() < 16;
             it = finished_.erase(it), ++nextToLand_)
            batch.push_back(std::move(it->second));
        if (batch.empty()) {
            landingScheduled_ = false;
            return false;
        }
        // Places ahead have come free.
        wake_.notify_all();
        held.unlock();
        for (Landing& landing : batch) {
            if (landing) landing();
            landing = nullptr;
        }
        if (!held.try_lock()) return true;
        if (std::chrono::steady_clock::now() - start >= budget) {
            const bool more = !urgentFinished_.empty() ||
                              (!finished_.empty() && finished_.begin()->first == nextToLand_);
            // Stays scheduled when more are due: the caller lands them next.
            if (!more) landingScheduled_ = false;
            return more;
        }
    }
}

std::shared_ptr<void> ThumbnailPool::hold() {
    {
        std::lock_guard held(lock_);
        ++holds_;
    }
    return std::shared_ptr<void>(static_cast<void*>(this), [this](void*) {
        {
            std::lock_guard held(lock_);
            --holds_;
        }
        wake_.notify_all();
    });
}

void ThumbnailPool::waitUntilRun() {
    std::unique_lock held(lock_);
    run_.wait(held, [this] { return ((waiting_.empty() && urgent_.empty()) || stopping_) && running_ == 0; });
}

} // namespace kesto::ui
