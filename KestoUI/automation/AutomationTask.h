#pragma once

// The scripted mode runs as one task on the main thread that suspends while
// it waits, so the event loop keeps drawing and receiving the model's
// background results. A Task is a C++ coroutine that starts when it is
// awaited and resumes its awaiter when it ends; Pause suspends it on a timer.

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace kesto::ui {

class Task {
public:
    struct promise_type {
        std::coroutine_handle<> continuation;
        std::exception_ptr exception;

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> done) noexcept {
                const auto next = done.promise().continuation;
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { exception = std::current_exception(); }
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return !handle_ || handle_.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    void await_resume() const {
        if (handle_ && handle_.promise().exception) std::rethrow_exception(handle_.promise().exception);
    }

private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

// Runs the task to its end without an awaiter; `finished` is called when it
// has ended, also when it ended by an exception (which goes no further: the
// scripted mode never takes the program down).
void startDetached(Task task, std::function<void()> finished = {});

// Where a task's pauses come from: real timers in the program, a clock that
// moves only when told to in tests.
class AutomationClock {
public:
    virtual ~AutomationClock() = default;
    // Calls `resume` on the main thread once `duration` has passed.
    virtual void after(std::chrono::nanoseconds duration, std::function<void()> resume) = 0;
};

// Qt timers on the main thread, rounded up to whole milliseconds so that a
// pause is never shorter than asked.
std::shared_ptr<AutomationClock> makeTimerClock();

// co_await Pause{clock, duration}: suspends the task for at least the duration.
struct Pause {
    AutomationClock& clock;
    std::chrono::nanoseconds duration;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> task) {
        clock.after(duration, [task] { task.resume(); });
    }
    void await_resume() const noexcept {}
};

// Seconds to whole nanoseconds (the fraction cut off); negative and
// not-a-number durations are no pause, and the longest is an hour.
std::chrono::nanoseconds pauseDuration(double seconds);

} // namespace kesto::ui
