#include "KestoUI/model/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#if defined(__SANITIZE_THREAD__)
extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}
#endif

namespace kesto::ui {

void runOn(QObject* context, std::function<void()> job) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not see into Qt, whose event queue hands the job
    // to the context's thread under Qt's own lock: that handover is declared
    // to it here, and Qt's copy of the call (written on this thread, read on
    // the other) is kept out of its view. Everything the job holds was made
    // before the release, so the sanitizer still checks it.
    struct Handover {
        std::shared_ptr<std::function<void()>> job;
        Handover(std::shared_ptr<std::function<void()>> j) : job(std::move(j)) {}
        Handover(const Handover&) = default;
        Handover(Handover&&) = default;
        // A job dropped with its context is destroyed over there too.
        ~Handover() {
            if (job) __tsan_acquire(job.get());
        }
        void operator()() const {
            __tsan_acquire(job.get());
            (*job)();
        }
    };
    auto shared = std::make_shared<std::function<void()>>(std::move(job));
    __tsan_release(shared.get());
    __tsan_ignore_thread_begin();
    QMetaObject::invokeMethod(context, Handover(std::move(shared)), Qt::QueuedConnection);
    __tsan_ignore_thread_end();
#else
    QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
#endif
}

namespace {

// The kernel's sched_attr, first version (its own header clashes with the C
// library's sched.h).
struct SchedAttributes {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
};
static_assert(sizeof(SchedAttributes) == 48);

constexpr uint64_t resetOnFork = 0x01;

} // namespace

void preferShortTurns() {
#ifdef SYS_sched_setattr
    // With every core busy (a large import's thumbnail workers beside other
    // programs), a thread that wakes for a moment waited up to a quarter of
    // a second for its turn behind threads that use whole ones. On the
    // kernel's earliest-deadline scheduler a shorter turn (the runtime of an
    // ordinary thread) gives it an earlier deadline, and so the core soon
    // after it wakes. No privilege is needed: the thread gets no more of the
    // processor, only in smaller pieces. Older kernels ignore the runtime.
    if (::sched_getscheduler(0) != SCHED_OTHER) return;
    const auto self = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, self);
    // Asking again for the same niceness needs no privilege; a raised
    // priority (below zero) would be dropped by the threads started later.
    if (errno != 0 || nice < 0) return;
    SchedAttributes attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_OTHER;
    // Threads started from here on (the engine's, the toolkit's) keep the
    // ordinary turns: long work gains nothing from short ones.
    attributes.flags = resetOnFork;
    attributes.nice = nice;
    attributes.runtime = uint64_t(shortTurnMicros) * 1000;
    ::syscall(SYS_sched_setattr, 0, &attributes, 0);
#endif
}

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace kesto::ui
