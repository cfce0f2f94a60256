#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <future>

namespace kesto::test {

// Runs the event loop until the condition holds; false after a minute,
// which the caller's check turns into a failure.
inline bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 60'000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Holds a queue job until the test opens it, so the test can act while the
// job is in flight. Opens itself when it goes, so a failed check never
// leaves a queue blocked: declare it after the model whose queue waits on it.
class Gate {
public:
    void open() {
        if (!opened_) {
            opened_ = true;
            promise_.set_value();
        }
    }
    // What the job waits on; the job keeps its own copy, which outlives the gate.
    std::shared_future<void> passage() const { return future_; }
    ~Gate() { open(); }

private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
    bool opened_ = false;
};

} // namespace kesto::test
