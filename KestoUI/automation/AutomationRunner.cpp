#include "KestoUI/automation/AutomationRunner.h"

#include "KestoUI/automation/AutomationWindows.h"
#include "KestoUI/widgets/OutputLine.h"
#include "KestoUI/automation/ScriptedSession.h"
#include "KestoUI/automation/SelfTest.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/InspectorState.h"
#include "KestoUI/model/OpenFailure.h"
#include "KestoUI/model/UserDefaults.h"
#include "KestoUI/update/UpdateChecker.h"

#include "KestoCore/base/Error.h"
#include "KestoCore/recipe/Localized.h"
#include "KestoCore/render/PhotoFormats.h"

#include <QCoreApplication>
#include <QUrl>
#include <QWidget>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace kesto::ui {

namespace fs = std::filesystem;

namespace {

// Why a path named to "--open" adds no photo, or none when the model takes
// it: a folder, or a file named as a photo (one that is missing or damaged
// keeps its place in the library, which says why it shows nothing).
std::optional<std::string> notOpened(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status) || PhotoFormats::isPhoto(path)) return std::nullopt;
    if (!fs::is_regular_file(status)) return openFailureReason(path);
    return std::string(DecodeFailure::unknownKind);
}

void printToStandardOutput(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    errno = 0;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    // A line-buffered stream may fail inside fwrite already; the flag stays.
    if (std::ferror(stdout)) {
        const bool readerGone = errno == EPIPE;
        std::clearerr(stdout);
        if (readerGone) ScriptedSession::outputClosed();
    }
}

// The quit step's end: what the model had to save is saved; the rest of the
// program's ordinary ending (closing windows, releasing the model) is skipped.
[[noreturn]] void exitProcess(int status) {
    std::fflush(stdout);
    userDefaults().sync();
    // The library file is written on a thread of its own: its latest list
    // reaches the disk before the process goes.
    AppModel::shared().flushLibrary();
    ScriptedSession::finish();
    if (const int number = ScriptedSession::endingSignal()) {
        // The reader left (or a signal came) before the quit step: the caller
        // still learns how the run ended.
        ::signal(number, SIG_DFL);
        ::raise(number);
    }
    ::_exit(status);
}

} // namespace

AutomationEnvironment programEnvironment() {
    AutomationEnvironment environment;
    environment.model = &AppModel::shared();
    environment.updates = &UpdateChecker::shared();
    environment.windows = applicationWindows;
    environment.print = printToStandardOutput;
    environment.exit = exitProcess;
    environment.clock = makeTimerClock();
    environment.expandSections = [](const std::set<std::string>& sections) {
        InspectorState::shared().setOpen(InspectorState::Sections(sections.begin(), sections.end()));
    };
    environment.selfTest = [clock = environment.clock](const LinePrinter& print,
                                                       std::function<void(int64_t)> finished) {
        SelfTestEnvironment test;
        test.model = &AppModel::shared();
        test.inspector = &InspectorState::shared();
        test.windows = applicationWindows;
        test.print = print;
        test.clock = clock;
        test.input = makeWindowInput();
        runUITestScript(std::move(test), std::move(finished));
    };
    if (const ScriptedSession* session = ScriptedSession::current())
        environment.styleTestFile = session->styleTestFile();
    return environment;
}

void startLaunchAutomation(const QStringList& arguments, AutomationEnvironment environment,
                           std::function<void()> finished) {
    auto arguments_ = LaunchArguments::fromCommandLine(arguments);
    if (!arguments_.isScripted()) return;
    // The runner lives as long as its task: the detached frame owns it.
    auto runner = std::make_shared<LaunchAutomation>(std::move(arguments_), std::move(environment));
    startDetached(runner->run(), [runner, finished = std::move(finished)] {
        if (finished) finished();
    });
}

void reportNoPrivateFolder() {
    printToStandardOutput(singleLine(QStringLiteral("SCRIPT-FAIL: no private folder could be made in ") +
                                     QString::fromStdString(ScriptedSession::privateBase().string())));
}

void startScriptedMode(const QStringList& arguments) {
    if (!LaunchArguments::fromCommandLine(arguments).isScripted()) return;
    if (!ScriptedSession::current()) {
        // Without its private folder a scripted run would work on the user's
        // own files; it does not start, and the script learns so from the
        // status too.
        reportNoPrivateFolder();
        QCoreApplication::exit(1);
        return;
    }
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { ScriptedSession::finish(); });
    startLaunchAutomation(arguments, programEnvironment());
}

LaunchAutomation::LaunchAutomation(LaunchArguments arguments, AutomationEnvironment environment)
    : args_(std::move(arguments)), env_(std::move(environment)) {
    if (!env_.clock) env_.clock = makeTimerClock();
    if (!env_.windows) env_.windows = [] { return QList<QWidget*>(); };
}

void LaunchAutomation::print(const QString& line) const {
    // Every line of a step goes through here, the snapshot's and the
    // self-test's included; what they carry from outside stays on its line.
    if (env_.print) env_.print(singleLine(line));
}

QWidget* LaunchAutomation::firstWindow() const {
    const QList<QWidget*> windows = env_.windows();
    return windows.isEmpty() ? nullptr : windows.front();
}

void LaunchAutomation::editRecipe(const std::function<void(EditRecipe&)>& change) {
    EditRecipe edited = model().recipe();
    change(edited);
    if (!(edited == model().recipe())) model().setRecipe(std::move(edited));
}

// ---- waits -----------------------------------------------------------------

Task LaunchAutomation::pause(double seconds) { co_await Pause{*env_.clock, pauseDuration(seconds)}; }

Task LaunchAutomation::settle() {
    for (int i = 0; i < settlePolls && model().pendingWork() > 0; ++i) co_await pause(pollInterval);
}

Task LaunchAutomation::pauseAndSettle(double seconds) {
    co_await pause(seconds);
    co_await settle();
}

Task LaunchAutomation::waitForCurrentPhoto() {
    auto ready = [this] {
        if (!model().preview()) return false;
        const PhotoRef current = model().current();
        if (!current || !current->analyzed) return false;
        return bool(model().before());
    };
    for (int i = 0; i < photoPolls; ++i) {
        if (ready()) break;
        // Nothing queued is left to bring the photo: it will not get ready
        // (no current photo, or one that cannot be read).
        if (model().pendingWork() == 0) break;
        co_await pause(pollInterval);
    }
    co_await pause(0.8);
}

Task LaunchAutomation::waitForExport() {
    while (model().exportProgress()) co_await pause(0.2);
}

Task LaunchAutomation::waitForExportOrSignal() {
    // A signal stops the batch after the photo being written; the step then
    // prints what was exported before the run ends.
    AppModel* exporting = &model();
    ScriptedSession::deferInterruption([exporting] {
        if (!exporting->exportProgress()) return false;
        exporting->stopExport();
        return true;
    });
    co_await waitForExport();
    ScriptedSession::clearInterruption();
}

// ---- the run ---------------------------------------------------------------

Task LaunchAutomation::run() {
    if (!args_.isScripted() || !env_.model) co_return;
    // "--choose-export-to" points the export folder question at its folder
    // for this run only; the program asks again afterwards.
    const auto askForExportFolder = model().pickExportFolder;

    co_await pause(startPause);
    co_await windowAndStart();
    co_await libraryAndSelection();
    co_await enhanceLooksAndMasks();
    co_await settingsSectionsAndCrop();
    co_await reviewAndViews();
    co_await exportsAndLearning();
    // A signal during an export ended the run once its line was out.
    if (ScriptedSession::endingSignal() != 0) co_return;
    co_await ending();

    model().pickExportFolder = askForExportFolder;
}

// ---- steps 1-4 ---------------------------------------------------------------

Task LaunchAutomation::windowAndStart() {
    // 1: the content size of the first window, centred on its screen.
    if (const auto text = first("--size")) {
        if (const auto size = parseWindowSize(*text)) {
            if (QWidget* window = firstWindow()) {
                // A window's every pixel is drawn and held, again in its
                // snapshot; beyond this the run would only crawl or fail.
                const int largest = largestWindowSide(window->devicePixelRatioF());
                if (size->first > largest || size->second > largest)
                    print(QStringLiteral("SIZE-FAIL: ") + *text + QStringLiteral(" is larger than the largest window, ") +
                          QString::number(largest) + QStringLiteral(" x ") + QString::number(largest));
                else
                    resizeContent(window, size->first, size->second);
            }
        }
    }

    // 2: the update feed; only a usable address lets the other two act.
    if (const auto text = first("--update-feed"); text && env_.updates) {
        const QUrl address(*text, QUrl::StrictMode);
        if (address.isValid() && !address.isEmpty()) {
            UpdateChecker& updates = *env_.updates;
            updates.configure(address);
            updates.setDryRun(has("--update-dry-run"));
            if (has("--check-updates")) {
                auto finished = std::make_shared<bool>(false);
                const auto connection =
                    QObject::connect(&updates, &UpdateChecker::checkFinished, [finished] { *finished = true; });
                updates.check(true);
                co_await pause(2);
                // A dry run ends with its line; wait for it (the fetch gives
                // up after 15 s). An alert waits for the user, so a check that
                // shows one is left to finish on its own.
                for (int i = 0; i < 200 && updates.dryRun() && !*finished; ++i) co_await pause(pollInterval);
                QObject::disconnect(connection);
            }
        }
    }

    // 3: the sample photos.
    if (has("--samples")) {
        model().loadSamplePhotos();
        co_await waitForCurrentPhoto();
    }

    // 4: the tour at a step (0 when none is given or it is no whole number).
    if (has("--tour")) {
        int64_t step = 0;
        if (const auto text = first("--tour-step"))
            if (const auto number = parseDecimalInt(*text)) step = *number;
        model().setShowTour(true);
        model().setTourStep(int(std::clamp<int64_t>(step, 0, INT_MAX)));
        co_await pause(0.6);
    }
}

// ---- steps 5-8 ---------------------------------------------------------------

Task LaunchAutomation::libraryAndSelection() {
    // 5: the library and the export settings are saved from now on.
    if (has("--keep-library")) model().ephemeralLibrary = false;

    // 6
    if (has("--restore")) {
        model().restoreLibrary();
        co_await waitForCurrentPhoto();
    }

    // 7: every value as a file or folder path, relative ones from the
    // working directory; the model takes what it can use, and a file it
    // cannot is named with the reason.
    if (const QStringList paths = values("--open"); !paths.isEmpty()) {
        std::vector<fs::path> urls;
        for (const QString& path : paths) {
            std::error_code ec;
            const fs::path written = pathFromArgument(path);
            const fs::path absolute = fs::absolute(written, ec);
            urls.push_back(ec ? written : absolute);
            if (const auto reason = notOpened(urls.back()))
                print(QStringLiteral("OPEN-FAIL: ") + path + QStringLiteral(": ") + QString::fromStdString(L(*reason)));
        }
        model().open(urls);
        co_await waitForCurrentPhoto();
    }

    // 8: the photo at a 0-based place in the library.
    if (const auto text = first("--select")) {
        const auto index = parseDecimalInt(*text);
        const auto& photos = model().photos();
        if (index && uint64_t(*index) < uint64_t(photos.size())) {
            model().select(photos[size_t(*index)]->id, false, false);
            co_await waitForCurrentPhoto();
        }
    }
}

} // namespace kesto::ui
