/*
 * Carries coroutine tasks into callback code. A started task moves into a self-owning coroutine
 * frame, which awaits it and then calls the finish callback, whether the task returned or threw.
 * Pause lengths are worked out here from seconds, and a single-shot Qt timer resumes the waiting
 * task.
 */
#include "KestoUI/automation/AutomationTask.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>

namespace kesto::ui {

namespace {

// The frame that owns a started task: begins at once, ends by itself.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        // Not suspending at the end makes the frame destroy itself, along with the task it holds,
        // so no handle has to be kept.
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept {}
    };
};

Detached runDetached(Task task, std::function<void()> finished) {
    try {
        co_await task;
    } catch (...) {
        // Nothing to tell: the run simply ends here.
    }
    if (finished) finished();
}

class TimerClock final : public AutomationClock {
public:
    void after(std::chrono::nanoseconds duration, std::function<void()> resume) override {
        const auto millis = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
        // With the application object as context, the callback runs on its thread and is dropped
        // once that object is destroyed.
        QTimer::singleShot(std::chrono::milliseconds(millis), Qt::PreciseTimer, QCoreApplication::instance(),
                           std::move(resume));
    }
};

} // namespace

void startDetached(Task task, std::function<void()> finished) { runDetached(std::move(task), std::move(finished)); }

std::shared_ptr<AutomationClock> makeTimerClock() { return std::make_shared<TimerClock>(); }

std::chrono::nanoseconds pauseDuration(double seconds) {
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);
    const double capped = std::min(seconds, 3600.0);
    return std::chrono::nanoseconds(int64_t(capped * 1e9));
}

} // namespace kesto::ui
