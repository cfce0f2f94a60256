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

} // namespace kesto::ui
