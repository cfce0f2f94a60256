#pragma once

// The scripted mode. When the program is started with switches (arguments
// that begin with "--") it runs a fixed list of steps on the live program,
// whatever the order of the switches: it sizes the window, opens and selects
// photos, edits them through the model's own operations, opens sheets,
// exports, learns a style, runs the self-test, waits, writes a snapshot,
// prints result lines on standard output and, with "--quit", ends.
//
// The steps run as one task on the main thread. Every wait suspends the task
// and leaves the event loop free. The fixed pauses are minimums: after one
// that follows work of the model, the task also waits until the model's
// queued work has landed, so what a later step reads never depends on how
// busy the machine is.

#include "KestoUI/automation/AutomationParsers.h"
#include "KestoUI/automation/AutomationTask.h"
#include "KestoUI/automation/LaunchArguments.h"

#include <QList>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QWidget;

namespace kesto::ui {

class AppModel;
class UpdateChecker;

// What the steps reach outside themselves. The program's entry fills it
// with the shared instances; tests give their own.
struct AutomationEnvironment {
    AppModel* model = nullptr;
    UpdateChecker* updates = nullptr;
    // The application's window list, in its order.
    std::function<QList<QWidget*>()> windows;
    // One result line, without its line feed.
    LinePrinter print;
    // Ends the process with the status (after the quit step has saved).
    std::function<void(int status)> exit;
    std::shared_ptr<AutomationClock> clock;
    // Makes exactly these inspector sections the expanded ones.
    std::function<void(const std::set<std::string>& sections)> expandSections;
    // The interface self-test ("--ui-test"): prints its lines through
    // `print` and calls `finished` with its failure count. Without it the
    // step does nothing.
    std::function<void(const LinePrinter& print, std::function<void(int64_t failures)> finished)> selfTest;
    // The temporary style memory of "--learn-all"; none turns that step off.
    std::optional<std::filesystem::path> styleTestFile;
};

// The program's scripted mode, given the whole argument list (program path
// included). Returns at once: for an ordinary launch it does nothing,
// otherwise it starts the steps in the private folder ScriptedSession
// prepared, which end the process themselves with "--quit" and otherwise
// leave the program open in the state they made.
void startScriptedMode(const QStringList& arguments);
// The "SCRIPT-FAIL:" line of a scripted launch that has no private folder.
void reportNoPrivateFolder();

// Starts the steps with the given environment; `finished` is called after
// the last step when the run does not quit. Nothing happens for a command
// line without switches.
void startLaunchAutomation(const QStringList& arguments, AutomationEnvironment environment,
                           std::function<void()> finished = {});

// The environment of the real program: the shared model and update checker,
// the application's windows, standard output, timers and the process exit.
AutomationEnvironment programEnvironment();

class LaunchAutomation {
public:
    LaunchAutomation(LaunchArguments arguments, AutomationEnvironment environment);

    // The whole run: the start pause, then every step in its fixed order.
    Task run();

    // ---- the waits
    // A fixed pause of at least the given seconds.
    Task pause(double seconds);
    // Until the model's queued work has landed (checked every 0.1 s, for at
    // most a minute).
    Task settle();
    // A step's pause: the fixed time, then settle().
    Task pauseAndSettle(double seconds);
    // Until the current photo shows its preview, its analysis and its before
    // image (checked every 0.1 s, at most 300 times, and no longer once the
    // model has nothing left to deliver), then 0.8 s.
    Task waitForCurrentPhoto();

    static constexpr double startPause = 0.6;
    static constexpr double pollInterval = 0.1;
    static constexpr int photoPolls = 300;
    static constexpr int settlePolls = 600;
    static constexpr double defaultDelay = 1.5;
    static constexpr double longestDelay = 600;

private:
    // Steps 1-4: window size, update feed and check, samples, tour.
    Task windowAndStart();
    // Steps 5-8: keep library, restore, open, select.
    Task libraryAndSelection();
    // Steps 9-14: reset, select all, enhance, looks, masks.
    Task enhanceLooksAndMasks();
    // Steps 15-21: slider and mask settings, overlay, sections, crop.
    Task settingsSectionsAndCrop();
    // Steps 22-35: review and view state, sheets.
    Task reviewAndViews();
    // Steps 36-39: exports, style learning and the My Style comparison.
    Task exportsAndLearning();
    Task learnAll();
    Task compareMyStyle();
    // Steps 40-45: self-test, full screen, delay, snapshot, results, quit.
    Task ending();

    // Copy, change, compare, assign: the one way the steps edit the recipe.
    void editRecipe(const std::function<void(EditRecipe&)>& change);
    // Sleeps of 0.2 s until the model's export has ended.
    Task waitForExport();
    // The same, while a caught signal stops the export after the photo
    // being written instead of ending the run at once.
    Task waitForExportOrSignal();
    QWidget* firstWindow() const;
    void print(const QString& line) const;
    AppModel& model() const { return *env_.model; }
    QStringList values(const char* name) const { return args_.argumentValues(QLatin1String(name)); }
    std::optional<QString> first(const char* name) const { return args_.firstArgumentValue(QLatin1String(name)); }
    bool has(const char* name) const { return args_.hasArgument(QLatin1String(name)); }

    LaunchArguments args_;
    AutomationEnvironment env_;
};

} // namespace kesto::ui
