// Steps 40-45 of the scripted mode: the self-test, full screen, and the
// ending every scripted launch shares (delay, snapshot, notes and render
// time), then the optional quit.

#include "KestoUI/automation/AutomationRunner.h"

#include "KestoUI/automation/AutomationWindows.h"
#include "KestoUI/model/AppModel.h"

#include <algorithm>
#include <cmath>

namespace kesto::ui {

Task LaunchAutomation::ending() {
    // 40: the self-test prints its own lines, then its summary here.
    if (has("--ui-test") && env_.selfTest) {
        auto failures = std::make_shared<std::optional<int64_t>>();
        env_.selfTest([this](const QString& line) { print(line); },
                      [failures](int64_t count) { *failures = count; });
        while (!*failures) co_await pause(pollInterval);
        print(**failures == 0 ? QStringLiteral("UI-TEST: ALL PASS")
                              : QStringLiteral("UI-TEST: ") + QString::number(**failures) +
                                    QStringLiteral(" FAILURE(S)"));
    }

    // 41
    if (has("--fullscreen")) {
        if (QWidget* window = firstWindow()) {
            toggleFullScreen(window);
            co_await pause(2.5);
        }
    }

    // 42: the delay from the command line, within 0 s and ten minutes; an
    // infinity or not-a-number is no number here.
    print(QStringLiteral("STEP: delay"));
    double delay = defaultDelay;
    if (const auto text = first("--delay"))
        if (const auto seconds = parseFiniteDouble(*text)) delay = *seconds;
    co_await pause(std::clamp(delay, 0.0, longestDelay));
    // The snapshot and the render time show the model's last word.
    co_await settle();

    // 43
    print(QStringLiteral("STEP: snapshot"));
    if (const auto path = first("--snapshot")) writeWindowSnapshot(*path, env_.windows(), [this](const QString& line) {
        print(line);
    });

    // 44
    if (!model().notes().empty()) {
        QStringList notes;
        for (const std::string& note : model().notes()) notes.append(QString::fromStdString(note));
        print(QStringLiteral("NOTES: ") + notes.join(QStringLiteral(" | ")));
    }
    print(QStringLiteral("RENDER_MS: ") + QString::number(model().renderMillis()));

    // 45
    if (has("--quit")) {
        model().setShowExport(false);
        model().setShowSaveLook(false);
        co_await pause(0.4);
        model().saveAllRecipes();
        if (env_.exit) env_.exit(0);
    }
}

} // namespace kesto::ui
