#include "KestoUI/model/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace kesto::ui {

void runOn(QObject* context, std::function<void()> job) {
    QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
}

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace kesto::ui
