#include "KestoUI/model/MainThread.h"

#include "KestoCore/base/SerialQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

using namespace kesto;

TEST(MainThread, WorkOnAQueueComesBackToTheMainThread) {
    QObject context;
    SerialQueue queue("vx.test");
    std::atomic<bool> ranOnMain{false}, done{false};
    queue.async([&] {
        EXPECT_FALSE(ui::isMainThread());
        ui::runOn(&context, [&] {
            ranOnMain = ui::isMainThread();
            done = true;
        });
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(done);
    EXPECT_TRUE(ranOnMain);
}

TEST(MainThread, JobForAGoneContextIsDropped) {
    bool ran = false;
    {
        QObject context;
        ui::runOn(&context, [&] { ran = true; });
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

namespace {

// The calling thread's turn on a core in nanoseconds, as the kernel reports
// it; nothing where it reports none.
std::optional<long long> turnNanos() {
    std::ifstream sched("/proc/thread-self/sched");
    std::string word;
    while (sched >> word)
        if (word == "se.slice") {
            std::string colon;
            long long nanos = 0;
            if (sched >> colon >> nanos) return nanos;
        }
    return std::nullopt;
}

} // namespace

TEST(MainThread, ShortTurnsStayWithTheThreadThatAskedForThem) {
    std::optional<long long> before;
    std::thread([&] { before = turnNanos(); }).join();
    ui::preferShortTurns();
    const std::optional<long long> asked = turnNanos();
    if (!before || !asked || *asked != ui::shortTurnMicros * 1000)
        GTEST_SKIP() << "this kernel reports no turn length or grants none on request";
    // A thread started afterwards (the engine's workers) keeps the ordinary
    // turn: thumbnails made in half-millisecond pieces would only cost more
    // switches.
    std::optional<long long> later;
    std::thread([&] { later = turnNanos(); }).join();
    EXPECT_EQ(later, before);
}
