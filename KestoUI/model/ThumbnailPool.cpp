#include "KestoUI/model/ThumbnailPool.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace kesto::ui {

ThumbnailPool::Handover::~Handover() {
    for (Node* node = head_.exchange(nullptr); node;) delete std::exchange(node, node->next);
}

void ThumbnailPool::Handover::push(Node* first, Node* last) {
    // Kept newest first: the chain goes on in reverse.
    Node* newest = nullptr;
    for (Node* node = first; node;) {
        Node* next = node == last ? nullptr : node->next;
        node->next = newest;
        newest = node;
        node = next;
    }
    Node* head = head_.load();
    do first->next = head;
    while (!head_.compare_exchange_weak(head, newest));
}

ThumbnailPool::Node* ThumbnailPool::Handover::takeAll() {
    Node* node = head_.exchange(nullptr);
    Node* oldest = nullptr;
    while (node) {
        Node* next = node->next;
        node->next = oldest;
        oldest = node;
        node = next;
    }
    return oldest;
}

void ThumbnailPool::Shared::wake() {
    signal.fetch_add(1);
    signal.notify_all();
}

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
    shared_->wake();
    for (std::thread& thread : threads_) thread.join();
    for (Node* node : toLand_) delete node;
    // The handovers delete what is still in them.
}

void ThumbnailPool::pushIn(Node* first, Node* last) {
    incoming_.push(first, last);
    shared_->wake();
}

void ThumbnailPool::submit(Job job) {
    auto* node = new Node{std::move(job), {}, false, nullptr};
    pushIn(node, node);
}

void ThumbnailPool::submit(std::vector<Job> jobs) {
    if (jobs.empty()) return;
    Node* first = nullptr;
    Node* last = nullptr;
    for (Job& job : jobs) {
        auto* node = new Node{std::move(job), {}, false, nullptr};
        (last ? last->next : first) = node;
        last = node;
    }
    pushIn(first, last);
}

void ThumbnailPool::submitUrgent(Job job) {
    auto* node = new Node{std::move(job), {}, true, nullptr};
    pushIn(node, node);
}

void ThumbnailPool::takeIncoming() {
    for (Node* node = incoming_.takeAll(); node;) {
        Node* next = node->next;
        if (node->urgent)
            urgent_.push_back(std::move(node->job));
        else
            waiting_.emplace_back(nextNumber_++, std::move(node->job));
        delete node;
        node = next;
    }
}

bool ThumbnailPool::startable() const {
    if (shared_->holdsAll.load() != 0) return false;
    if (!urgent_.empty()) return true;
    return shared_->holdsOrdered.load() == 0 && !waiting_.empty() &&
           waiting_.front().first < landed_.load() + uint64_t(ahead_);
}

void ThumbnailPool::work() {
    std::unique_lock held(lock_);
    for (;;) {
        // Read before looking: a change made after the look bumps it, so
        // the wait below returns at once rather than missing it.
        const uint32_t seen = shared_->signal.load();
        if (stopping_) return;
        takeIncoming();
        if (!startable()) {
            ++asleep_;
            held.unlock();
            idle_.notify_all();
            shared_->signal.wait(seen);
            held.lock();
            --asleep_;
            continue;
        }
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
        Node* first = nullptr;
        Node* last = nullptr;
        const auto append = [&](Landing done, bool outOfOrder) {
            auto* node = new Node{{}, std::move(done), outOfOrder, nullptr};
            (last ? last->next : first) = node;
            last = node;
        };
        held.lock();
        if (urgent) {
            if (landing) append(std::move(landing), true);
        } else {
            // An empty landing still takes its turn: the count of those
            // landed frees the places ahead.
            finished_.emplace(number, std::move(landing));
            for (auto it = finished_.begin(); it != finished_.end() && it->first == nextReady_;
                 it = finished_.erase(it), ++nextReady_)
                append(std::move(it->second), false);
        }
        // Handed over under the lock, so that another worker's landings
        // later in order cannot overtake these; a push never waits.
        if (first) ready_.push(first, last);
        --running_;
        held.unlock();
        // One scheduled landing for whatever becomes ready until it begins.
        if (first && !landingScheduled_.exchange(true)) schedule_();
        idle_.notify_all();
        held.lock();
    }
}

bool ThumbnailPool::land(std::chrono::steady_clock::duration budget) {
    const auto start = std::chrono::steady_clock::now();
    uint64_t inOrder = 0;
    bool more = false;
    for (;;) {
        for (Node* node = ready_.takeAll(); node; node = node->next) toLand_.push_back(node);
        while (!toLand_.empty()) {
            Node* node = toLand_.front();
            toLand_.pop_front();
            if (!node->urgent) ++inOrder;
            Landing landing = std::move(node->landing);
            delete node;
            if (landing) landing();
            if (std::chrono::steady_clock::now() - start >= budget) break;
        }
        if (!toLand_.empty()) {
            // Stays scheduled: the caller lands the rest next.
            more = true;
            break;
        }
        landingScheduled_.store(false);
        // A worker that found a landing scheduled just before the line
        // above left its landings for this call.
        if (ready_.empty() || landingScheduled_.exchange(true)) break;
        if (std::chrono::steady_clock::now() - start >= budget) {
            more = true;
            break;
        }
    }
    if (inOrder) {
        // Places ahead have come free.
        landed_.fetch_add(inOrder);
        shared_->wake();
    }
    return more;
}

std::shared_ptr<void> ThumbnailPool::hold(Hold what) {
    std::shared_ptr<Shared> shared = shared_;
    std::atomic<int>& count = what == Hold::all ? shared->holdsAll : shared->holdsOrdered;
    count.fetch_add(1);
    return std::shared_ptr<void>(&count, [shared = std::move(shared)](void* held) {
        static_cast<std::atomic<int>*>(held)->fetch_sub(1);
        shared->wake();
    });
}

bool ThumbnailPool::waitUntilIdle(std::chrono::steady_clock::duration timeout) {
    std::unique_lock held(lock_);
    return idle_.wait_for(held, timeout, [this] {
        return incoming_.empty() && !startable() && asleep_ + running_ == int(threads_.size());
    });
}

std::unique_lock<std::mutex> ThumbnailPool::lockWorkersForTest() { return std::unique_lock(lock_); }

bool ThumbnailPool::waitUntilRun(std::chrono::steady_clock::duration timeout) {
    std::unique_lock held(lock_);
    return idle_.wait_for(held, timeout, [this] {
        return incoming_.empty() && ((waiting_.empty() && urgent_.empty()) || stopping_) && running_ == 0;
    });
}

} // namespace kesto::ui
