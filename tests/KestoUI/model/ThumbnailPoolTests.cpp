#include "KestoUI/model/ThumbnailPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kesto::ui;
using namespace std::chrono_literals;

namespace {

// Calls land() as the main thread would, until `count` landings have run or
// the time is up.
void landUntil(ThumbnailPool& pool, const std::vector<int>& landed, size_t count) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (landed.size() < count && std::chrono::steady_clock::now() < end) {
        pool.land(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(1ms);
    }
}

} // namespace

TEST(ThumbnailPool, LandsInSubmissionOrderWhicheverJobFinishesFirst) {
    std::atomic<int> scheduled{0};
    ThumbnailPool pool(4, 64, [&] { ++scheduled; });
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished{0};
    std::vector<int> landed;
    for (int i = 0; i < 12; ++i)
        pool.submit([&, i]() -> ThumbnailPool::Landing {
            if (i == 0) released.wait(); // the first is the slowest
            if (i == 5) throw std::runtime_error("undecodable");
            ++finished;
            return [&landed, i] { landed.push_back(i); };
        });
    // Every other job finishes while the first still runs; nothing lands.
    while (finished < 10) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(pool.land(std::chrono::milliseconds(50)));
    EXPECT_TRUE(landed.empty());
    EXPECT_EQ(scheduled, 0);

    release.set_value();
    landUntil(pool, landed, 11);
    // The job that threw lands nothing and holds up none behind it.
    EXPECT_EQ(landed, (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}));
    EXPECT_GE(scheduled, 1);
}

TEST(ThumbnailPool, JobsHandedOverTogetherTakeTheirPlacesAmongSingleOnes) {
    ThumbnailPool pool(4, 64, [] {});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> landed;
    const auto job = [&](int i) -> ThumbnailPool::Job {
        return [&, i]() -> ThumbnailPool::Landing {
            if (i == 0) released.wait();
            return [&landed, i] { landed.push_back(i); };
        };
    };
    pool.submit(job(0));
    pool.submit(std::vector<ThumbnailPool::Job>{job(1), job(2), job(3)});
    pool.submit(std::vector<ThumbnailPool::Job>{});
    pool.submit(job(4));
    pool.submit(std::vector<ThumbnailPool::Job>{job(5), job(6)});
    release.set_value();
    landUntil(pool, landed, 7);
    EXPECT_EQ(landed, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(ThumbnailPool, StartsNoJobFarAheadOfTheOldestNotLandedNorWhileHeld) {
    ThumbnailPool pool(4, 3, [] {});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    std::vector<int> landed;
    for (int i = 0; i < 8; ++i)
        pool.submit([&, i]() -> ThumbnailPool::Landing {
            ++started;
            if (i == 0) released.wait();
            return [&landed, i] { landed.push_back(i); };
        });
    std::this_thread::sleep_for(100ms);
    // Three places from the first, which has not landed: jobs 0 to 2 only.
    EXPECT_EQ(started, 3);

    std::shared_ptr<void> hold = pool.hold();
    release.set_value();
    landUntil(pool, landed, 3);
    EXPECT_EQ(landed, (std::vector<int>{0, 1, 2}));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(started, 3); // held: nothing new starts

    hold.reset();
    landUntil(pool, landed, 8);
    EXPECT_EQ(landed, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(ThumbnailPool, HandsAFloodOfLandingsOverInPortionsAndLosesNone) {
    std::atomic<int> scheduled{0};
    ThumbnailPool pool(2, 1000, [&] { ++scheduled; });
    constexpr int count = 200;
    std::vector<int> landed;
    auto hold = pool.hold();
    for (int i = 0; i < count; ++i)
        pool.submit([&landed, i]() -> ThumbnailPool::Landing { return [&landed, i] { landed.push_back(i); }; });
    hold.reset();
    pool.waitUntilRun();
    ASSERT_GE(scheduled, 1);

    // With no time to spare each call lands one portion and says more are due.
    int calls = 0;
    while (pool.land(std::chrono::steady_clock::duration::zero())) ++calls;
    ++calls;
    EXPECT_GT(calls, 1);
    ASSERT_EQ(landed.size(), size_t(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(landed[size_t(i)], i);

    // Once nothing is due, the next finished job schedules a landing again.
    const int before = scheduled;
    pool.submit([&landed]() -> ThumbnailPool::Landing { return [&landed] { landed.push_back(int(landed.size())); }; });
    pool.waitUntilRun();
    EXPECT_EQ(scheduled, before + 1);
    // A worker that holds the lock a moment (woken as places come free) makes
    // a call say more are due, as the main thread's next turn would land them.
    int turns = 0;
    while (pool.land(std::chrono::milliseconds(5)) && turns < 1000) ++turns;
    EXPECT_LT(turns, 1000);
    EXPECT_EQ(landed.back(), count);
}
