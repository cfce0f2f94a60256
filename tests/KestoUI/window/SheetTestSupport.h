#pragma once

// Small helpers of the sheet, tour and sample-photo tests.

#include "KestoUI/model/AppModel.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <functional>
#include <memory>

namespace kesto::test {

inline bool waitUntil(const std::function<bool()>& condition, int millis = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > millis) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A model on a fresh support folder that lets its queued work land before it
// goes.
struct SheetModel {
    std::filesystem::path support = freshFolder("support");
    std::unique_ptr<ui::AppModel> model = std::make_unique<ui::AppModel>(support);
    ~SheetModel() {
        waitUntil([this] { return model->pendingWork() == 0; });
    }
    ui::AppModel& operator*() { return *model; }
    ui::AppModel* operator->() { return model.get(); }
};

// The small real photo that ships with the program.
inline std::filesystem::path shippedSample() {
    return std::filesystem::path(ORVANE_RESOURCES_DIR) / "Samples" / "sample.jpg";
}

// A picker that answers every request with the same files.
struct FixedPicker : ui::FilePicker {
    std::vector<std::filesystem::path> answer;
    int asked = 0;
    std::vector<std::filesystem::path> pick(const ui::PickRequest&) override {
        ++asked;
        return answer;
    }
};

} // namespace kesto::test
