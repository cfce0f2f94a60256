#include "KestoUI/model/MainThread.h"

#include "KestoCore/base/SerialQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>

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
