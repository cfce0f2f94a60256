/*
 * Lets tests wait for the model's queued work by running the Qt event loop on the calling thread,
 * and gives them a model with its own folder, clock and sample files.
 */
#include "ModelTestSupport.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace kesto::test {

bool waitFor(const std::function<bool()>& condition, int millis) {
#if defined(__SANITIZE_THREAD__)
    // Everything runs several times slower under ThreadSanitizer; these
    // waits only tell a hang from work that is still going on.
    const qint64 limit = qint64(millis) * 10;
#else
    const qint64 limit = millis;
#endif
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        // The condition is tested before the time, so one that already holds succeeds even with a
        // limit of 0.
        if (clock.elapsed() > limit) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool settle(ui::AppModel& model, int millis) {
    // Events already posted run first, so work they queue is counted before pendingWork() is first
    // read.
    QCoreApplication::processEvents();
    return waitFor([&] { return model.pendingWork() == 0; }, millis);
}

ModelFixture::ModelFixture() : support(freshFolder("support")) {
    model = std::make_unique<ui::AppModel>(support);
    // The function points into this fixture's clock, which is declared before the model and so
    // outlives it.
    model->setClock(clock.function());
}

ModelFixture::~ModelFixture() {
    // A test may have reset the model already.
    if (model) settle(*model, 60000);
}

std::filesystem::path samplePhoto() {
    return std::filesystem::path(ORVANE_RESOURCES_DIR) / "Samples" / "sample.jpg";
}

std::filesystem::path copyInto(const std::filesystem::path& file, const std::filesystem::path& folder,
                               const std::string& name) {
    std::filesystem::create_directories(folder);
    const auto target = folder / (name.empty() ? file.filename().string() : name);
    std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

} // namespace kesto::test
