#include "KestoUI/model/ThumbnailPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kesto::ui;
using namespace std::chrono_literals;

namespace {

// Generous: these bound a hang, they time nothing. The workers run nicer
// than the test, on a machine that may be busy with other work.
constexpr auto patience = 60s;

// Jobs wait on it until it opens. Declared after the pool, it opens before
// the pool joins its workers, so a failed assertion cannot leave a job
// waiting for ever.
class Gate {
public:
    ~Gate() { open(); }
    void open() {
        if (!opened_.exchange(true)) promise_.set_value();
    }
    void wait() const { future_.wait(); }

private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
    std::atomic<bool> opened_{false};
};

// Calls land() as the main thread would, until `count` landings have run.
// False when they have not run in time.
[[nodiscard]] bool landUntil(ThumbnailPool& pool, const std::vector<int>& landed, size_t count) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (landed.size() < count && std::chrono::steady_clock::now() < end) {
        pool.land(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(1ms);
    }
    return landed.size() >= count;
}

[[nodiscard]] bool waitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The landings of jobs in order (numbered below 100), in the order landed.
std::vector<int> inOrder(const std::vector<int>& landed) {
    std::vector<int> kept;
    for (const int i : landed)
        if (i < 100) kept.push_back(i);
    return kept;
}

ThumbnailPool::Job recording(std::vector<int>& landed, int i) {
    return [&landed, i]() -> ThumbnailPool::Landing { return [&landed, i] { landed.push_back(i); }; };
}

} // namespace

TEST(ThumbnailPool, LandsInSubmissionOrderWhicheverJobFinishesFirst) {
    std::atomic<int> scheduled{0};
    ThumbnailPool pool(4, 64, [&] { ++scheduled; });
    Gate first;
    std::atomic<int> finished{0};
    std::vector<int> landed;
    for (int i = 0; i < 12; ++i)
        pool.submit([&, i]() -> ThumbnailPool::Landing {
            if (i == 0) first.wait(); // the first is the slowest
            if (i == 5) throw std::runtime_error("undecodable");
            ++finished;
            return [&landed, i] { landed.push_back(i); };
        });
    // Every other job finishes while the first still runs; nothing lands.
    ASSERT_TRUE(waitFor([&] { return finished == 10; }));
    ASSERT_TRUE(pool.waitUntilIdle(patience));
    EXPECT_FALSE(pool.land(std::chrono::milliseconds(50)));
    EXPECT_TRUE(landed.empty());
    EXPECT_EQ(scheduled, 0);

    first.open();
    ASSERT_TRUE(landUntil(pool, landed, 11));
    // The job that threw lands nothing and holds up none behind it.
    EXPECT_EQ(landed, (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}));
    EXPECT_GE(scheduled, 1);
}

TEST(ThumbnailPool, JobsHandedOverTogetherTakeTheirPlacesAmongSingleOnes) {
    ThumbnailPool pool(4, 64, [] {});
    Gate first;
    std::vector<int> landed;
    const auto job = [&](int i) -> ThumbnailPool::Job {
        return [&, i]() -> ThumbnailPool::Landing {
            if (i == 0) first.wait();
            return [&landed, i] { landed.push_back(i); };
        };
    };
    pool.submit(job(0));
    pool.submit(std::vector<ThumbnailPool::Job>{job(1), job(2), job(3)});
    pool.submit(std::vector<ThumbnailPool::Job>{});
    pool.submit(job(4));
    pool.submit(std::vector<ThumbnailPool::Job>{job(5), job(6)});
    first.open();
    ASSERT_TRUE(landUntil(pool, landed, 7));
    EXPECT_EQ(landed, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(ThumbnailPool, StartsNoJobFarAheadOfTheOldestNotLandedNorWhileHeld) {
    ThumbnailPool pool(4, 3, [] {});
    Gate first;
    std::atomic<int> started{0};
    std::vector<int> landed;
    for (int i = 0; i < 8; ++i)
        pool.submit([&, i]() -> ThumbnailPool::Landing {
            ++started;
            if (i == 0) first.wait();
            return [&landed, i] { landed.push_back(i); };
        });
    // Once every worker has settled: three places from the first, which has
    // not landed, so jobs 0 to 2 only.
    ASSERT_TRUE(waitFor([&] { return started >= 3; }));
    ASSERT_TRUE(pool.waitUntilIdle(patience));
    EXPECT_EQ(started, 3);

    std::shared_ptr<void> hold = pool.hold();
    first.open();
    ASSERT_TRUE(landUntil(pool, landed, 3));
    EXPECT_EQ(landed, (std::vector<int>{0, 1, 2}));
    ASSERT_TRUE(pool.waitUntilIdle(patience));
    EXPECT_EQ(started, 3); // held: nothing new starts though places came free

    hold.reset();
    ASSERT_TRUE(landUntil(pool, landed, 8));
    EXPECT_EQ(landed, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(ThumbnailPool, AHoldOfTheJobsInOrderLetsUrgentOnesThrough) {
    ThumbnailPool pool(2, 64, [] {});
    std::vector<int> landed;
    std::shared_ptr<void> pause = pool.hold(ThumbnailPool::Hold::ordered);
    for (int i = 0; i < 4; ++i) pool.submit(recording(landed, i));
    pool.submitUrgent(recording(landed, 100));
    pool.submitUrgent(recording(landed, 101));
    ASSERT_TRUE(landUntil(pool, landed, 2));
    ASSERT_TRUE(pool.waitUntilIdle(patience));
    EXPECT_FALSE(pool.land(std::chrono::milliseconds(50)));
    std::sort(landed.begin(), landed.end()); // each lands when done
    EXPECT_EQ(landed, (std::vector<int>{100, 101}));

    // A hold of everything keeps the urgent ones back too.
    std::shared_ptr<void> all = pool.hold(ThumbnailPool::Hold::all);
    pool.submitUrgent(recording(landed, 102));
    ASSERT_TRUE(pool.waitUntilIdle(patience));
    EXPECT_FALSE(pool.land(std::chrono::milliseconds(50)));
    EXPECT_EQ(landed.size(), 2u);

    all.reset();
    pause.reset();
    ASSERT_TRUE(landUntil(pool, landed, 7));
    EXPECT_EQ(landed.size(), 7u);
    EXPECT_EQ(std::count(landed.begin(), landed.end(), 102), 1);
    EXPECT_EQ(inOrder(landed), (std::vector<int>{0, 1, 2, 3}));
}

TEST(ThumbnailPool, HandsAFloodOfLandingsOverInPortionsAndLosesNone) {
    std::atomic<int> scheduled{0};
    ThumbnailPool pool(2, 1000, [&] { ++scheduled; });
    constexpr int count = 200;
    std::vector<int> landed;
    auto hold = pool.hold();
    for (int i = 0; i < count; ++i) pool.submit(recording(landed, i));
    hold.reset();
    ASSERT_TRUE(pool.waitUntilRun(patience));
    // One landing scheduled for the whole batch, not one per job.
    EXPECT_EQ(scheduled, 1);

    // With no time to spare each call lands a portion and says more are due.
    int calls = 1;
    while (pool.land(std::chrono::steady_clock::duration::zero()) && calls <= count) ++calls;
    EXPECT_GT(calls, 1);
    ASSERT_EQ(landed.size(), size_t(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(landed[size_t(i)], i);

    // Once nothing is due, the next finished job schedules a landing again.
    pool.submit(recording(landed, count));
    ASSERT_TRUE(pool.waitUntilRun(patience));
    EXPECT_EQ(scheduled, 2);
    EXPECT_FALSE(pool.land(std::chrono::milliseconds(50)));
    EXPECT_EQ(landed.back(), count);
}

TEST(ThumbnailPool, TheThreadThatSubmitsAndLandsNeverWaitsForTheWorkersLock) {
    ThumbnailPool pool(2, 64, [] {});
    std::vector<int> landed;
    pool.submit(recording(landed, 0));
    ASSERT_TRUE(landUntil(pool, landed, 1));
    {
        // Made before the lock is taken, so that the lock goes first: a call
        // stuck on it then finishes instead of keeping the test for ever.
        std::future<void> calls;
        // A worker preempted while it holds its lock, on a busy machine.
        const std::unique_lock workersLock = pool.lockWorkersForTest();
        calls = std::async(std::launch::async, [&] {
            pool.submit(recording(landed, 1));
            pool.submit(std::vector<ThumbnailPool::Job>{recording(landed, 2), recording(landed, 3)});
            pool.submitUrgent(recording(landed, 104));
            std::shared_ptr<void> hold = pool.hold();
            hold.reset();
            hold = pool.hold(ThumbnailPool::Hold::ordered);
            hold.reset();
            pool.land(std::chrono::milliseconds(1));
        });
        // Only a hang could fail this.
        ASSERT_EQ(calls.wait_for(patience), std::future_status::ready);
    }
    ASSERT_TRUE(landUntil(pool, landed, 5));
    EXPECT_EQ(inOrder(landed), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(std::count(landed.begin(), landed.end(), 104), 1);
}

TEST(ThumbnailPool, AHoldMayOutliveItsPoolAndGoOnAnyThread) {
    // Shows its fault under the sanitizers (a token that reaches back into
    // the pool it came from touches freed memory).
    std::shared_ptr<void> all, ordered;
    {
        ThumbnailPool pool(1, 4, [] {});
        all = pool.hold();
        ordered = pool.hold(ThumbnailPool::Hold::ordered);
    }
    std::thread([&] {
        all.reset();
        ordered.reset();
    }).join();
}
