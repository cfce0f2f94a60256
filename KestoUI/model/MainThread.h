#pragma once

#include <QObject>

#include <functional>

namespace kesto::ui {

// Runs the job on the thread of the context object (the main thread for the
// model and every view) through its event loop. Work on the serial queues
// publishes its results this way; the job is dropped if the context has gone
// by the time the event loop reaches it.
void runOn(QObject* context, std::function<void()> job);

// True on the thread that owns the QCoreApplication.
bool isMainThread();

// Asks the scheduler to give the calling thread short turns on a core, so
// that it gets one soon after it wakes while other work fills every core.
// Its share of the processor stays what it was; threads it starts later get
// the ordinary turns. Does nothing where the system has no such request, or
// where the thread runs under another policy or a raised priority.
void preferShortTurns();

// How long a turn preferShortTurns() asks for: the shortest the kernel
// grants. Against the ordinary 2.8 ms it roughly halved the longest waits of
// an import's main thread at load 40-50 on 8 cores, where half a
// millisecond took off about a quarter.
inline constexpr long shortTurnMicros = 100;

} // namespace kesto::ui
