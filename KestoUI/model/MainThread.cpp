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

namespace kesto::ui {

void runOn(QObject* context, std::function<void()> job) {
    QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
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
