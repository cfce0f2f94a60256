#pragma once

#include "KestoUI/model/AppModel.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace kesto::test {

// A steady clock that moves only when told to.
struct FakeClock {
    ui::AppModel::TimePoint now = ui::AppModel::TimePoint{} + std::chrono::hours(1);
    void advance(double seconds) {
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
    ui::AppModel::Clock function() {
        return [this] { return now; };
    }
};

// Counts the emissions of one signal (the model's tests link QtCore alone).
struct SignalCounter {
    int n = 0;
    QMetaObject::Connection connection;
    template <class Sender, class Signal>
    SignalCounter(Sender* sender, Signal signal) {
        connection = QObject::connect(sender, signal, [this] { ++n; });
    }
    ~SignalCounter() { QObject::disconnect(connection); }
    SignalCounter(const SignalCounter&) = delete;
    SignalCounter& operator=(const SignalCounter&) = delete;
    int count() const { return n; }
    void clear() { n = 0; }
};

// Spins the event loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition, int millis = 60000);

// Until every job the model queued has landed on the main thread.
bool settle(ui::AppModel& model, int millis = 60000);

// A model on a fresh support folder with a fake clock.
struct ModelFixture {
    std::filesystem::path support;
    FakeClock clock;
    std::unique_ptr<ui::AppModel> model;
    ModelFixture();
    ~ModelFixture();
    ui::AppModel* operator->() { return model.get(); }
};

// The small real photo that ships with the program (900 × 562 JPEG).
std::filesystem::path samplePhoto();

// Copies a file into the folder (as `name` when given) and returns the copy.
std::filesystem::path copyInto(const std::filesystem::path& file, const std::filesystem::path& folder,
                               const std::string& name = {});

} // namespace kesto::test
