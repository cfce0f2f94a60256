// The application model measured as the user meets it: from a recipe
// assignment on the main thread to the preview published back, and from
// selecting a photo to its first preview and to its finished analysis.
//
//   orvane-model-bench --recipe heavy.json --dng photo.dng --jpeg photo.jpg
//                      [--browse photo] [--support DIR] [benchmark options]
//
// Times come from the steady clock around the model's own signals, with the
// event loop spinning in between (manual time). Each selection benchmark
// makes a fresh model per iteration, so nothing is cached from an earlier
// one; the first iteration of a process also loads the analysis models.

#include "KestoUI/model/AppModel.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/recipe/RecipeJson.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace kesto;
using namespace kesto::ui;
namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path recipe, dng, jpeg, browse, support;
} options;

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sleeps in the event loop as the application does (a busy loop here would
// take a core from the render threads).
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 120000) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick; // wakes the loop now and then to look at the time
    tick.start(50);
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

fs::path freshSupport() {
    static int counter = 0;
    fs::path folder = options.support / ("model-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void reportPercentiles(benchmark::State& state, std::vector<double> samples, const std::string& prefix) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double p) { return samples[std::min(samples.size() - 1, size_t(p * (samples.size() - 1) + 0.5))]; };
    state.counters[prefix + "median_ms"] = at(0.5);
    state.counters[prefix + "p95_ms"] = at(0.95);
}

EditRecipe heavyRecipe() {
    const auto bytes = readFile(options.recipe);
    if (!bytes) return EditRecipe();
    return decodeRecipe(*bytes).value_or(EditRecipe());
}

// Recipe assignment → preview published, with the heavy recipe on a photo
// loaded at its 2400-px working size. Every frame moves exposure and
// clarity, as a slider drag does.
void RecipeToPreview(benchmark::State& state, const fs::path* photo) {
    if (photo->empty()) {
        state.SkipWithError("no photo given");
        return;
    }
    AppModel model(freshSupport());
    model.open({*photo});
    if (!spinUntil([&] { return model.pendingWork() == 0 && model.preview(); })) {
        state.SkipWithError("the photo did not load");
        return;
    }
    const EditRecipe base = heavyRecipe();
    model.setRecipe(base);
    spinUntil([&] { return model.pendingWork() == 0; });

    int published = 0;
    QObject::connect(&model, &AppModel::previewChanged, [&] { ++published; });
    std::vector<double> samples;
    int frame = 0;
    for (auto _ : state) {
        EditRecipe next = base;
        next.exposure = base.exposure + 0.01 * (++frame % 50);
        next.clarity = base.clarity + (frame % 7);
        const int before = published;
        const auto start = Clock::now();
        model.setRecipe(next);
        spinUntil([&] { return published > before; });
        const double ms = millisSince(start);
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000);
        state.PauseTiming();
        // The next assignment starts from an idle render queue, as the
        // first change of a drag does.
        spinUntil([&] { return model.pendingWork() == 0; });
        state.ResumeTiming();
    }
    reportPercentiles(state, samples, "");
}

// Selecting a photo → first preview, then → analysis finished.
void SelectToFirstPreview(benchmark::State& state, const fs::path* photo) {
    if (photo->empty()) {
        state.SkipWithError("no photo given");
        return;
    }
    std::vector<double> previews, analyses;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<AppModel>(freshSupport());
        model->ephemeralLibrary = true;
        // Importing makes the photo current and loads it once (the analysis
        // models load then, too); the timed selection is of a second library
        // entry for the same file, never decoded or analysed in this model:
        // what the user gets when clicking a photo for the first time in a run.
        model->open({*photo});
        spinUntil([&] { return model->pendingWork() == 0; });
        const PhotoRef entry = model->photos().front();
        auto fresh = std::make_shared<Photo>(entry->url, EditRecipe());
        model->setPhotos({entry, fresh});
        state.ResumeTiming();

        const auto start = Clock::now();
        model->select(fresh->id);
        spinUntil([&] { return bool(model->preview()); });
        const double firstPreview = millisSince(start);
        spinUntil([&] { return fresh->analyzed; });
        const double analysed = millisSince(start);
        state.SetIterationTime(firstPreview / 1000);
        previews.push_back(firstPreview);
        analyses.push_back(analysed - firstPreview);

        state.PauseTiming();
        spinUntil([&] { return model->pendingWork() == 0; });
        model.reset();
        state.ResumeTiming();
    }
    reportPercentiles(state, previews, "preview_");
    reportPercentiles(state, analyses, "analysis_after_");
}

// Browsing: the arrow key held through the library. From a settled library
// of copies of one photo (each its own file, never decoded in this model),
// one selection of the next photo is timed to its first preview (a single
// switch); then 12 photos are passed at 80 ms each and the one stopped on is
// timed from its selection to its first preview. With `edited` every photo
// carries an edit the style memory learns from when it is left.
void BrowseThenStop(benchmark::State& state, bool edited) {
    if (options.browse.empty()) {
        state.SkipWithError("no photo given (--browse)");
        return;
    }
    constexpr int passed = 12;
    constexpr int stepMs = 80;
    std::vector<double> singles, stops;
    std::vector<double> decodedPassed;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path support = freshSupport();
        const fs::path folder = support / "photos";
        fs::create_directories(folder);
        std::vector<fs::path> files;
        for (int i = 0; i < passed + 3; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "p%02d%s", i, options.browse.extension().c_str());
            files.push_back(folder / name);
            std::error_code ec;
            fs::create_hard_link(options.browse, files.back(), ec);
            if (ec) fs::copy_file(options.browse, files.back());
        }
        auto model = std::make_unique<AppModel>(support);
        model->ephemeralLibrary = true;
        model->learnInTests = edited;
        if (edited) {
            EditRecipe recipe;
            recipe.exposure = 0.3;
            recipe.contrast = 10;
            for (const fs::path& file : files) model->recipes().save(recipe, file);
        }
        model->open(files);
        spinUntil([&] { return model->pendingWork() == 0; });
        const std::vector<PhotoRef> photos = model->photos();

        // One switch from a settled library.
        auto start = Clock::now();
        model->select(photos[1]->id);
        spinUntil([&] { return bool(model->preview()); });
        singles.push_back(millisSince(start));
        spinUntil([&] { return model->pendingWork() == 0; });

        // Passing 12 photos, then stopping on the next.
        for (int i = 2; i < passed + 2; ++i) {
            model->select(photos[size_t(i)]->id);
            const auto step = Clock::now();
            spinUntil([&] { return millisSince(step) >= stepMs; });
        }
        start = Clock::now();
        model->select(photos[size_t(passed + 2)]->id);
        spinUntil([&] { return bool(model->preview()); });
        const double stop = millisSince(start);
        stops.push_back(stop);
        state.SetIterationTime(stop / 1000);
        spinUntil([&] { return model->pendingWork() == 0; });
        int analysed = 0;
        for (int i = 2; i < passed + 2; ++i) analysed += photos[size_t(i)]->analyzed ? 1 : 0;
        decodedPassed.push_back(analysed);
        model.reset();
        std::error_code ignored;
        fs::remove_all(support, ignored);
        state.ResumeTiming();
    }
    reportPercentiles(state, singles, "single_switch_");
    reportPercentiles(state, stops, "stop_after_12_");
    double analysedTotal = 0;
    for (double n : decodedPassed) analysedTotal += n;
    if (!decodedPassed.empty()) state.counters["passed_analysed"] = analysedTotal / double(decodedPassed.size());
}

bool takeOption(const char* arg, const char* name, fs::path& into) {
    const std::string prefix = std::string("--") + name + "=";
    if (std::string(arg).rfind(prefix, 0) != 0) return false;
    into = fs::absolute(std::string(arg).substr(prefix.size()));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (takeOption(argv[i], "recipe", options.recipe) || takeOption(argv[i], "dng", options.dng) ||
            takeOption(argv[i], "jpeg", options.jpeg) || takeOption(argv[i], "browse", options.browse) ||
            takeOption(argv[i], "support", options.support))
            continue;
        rest.push_back(argv[i]);
    }
    if (options.support.empty()) options.support = fs::temp_directory_path() / "orvane-model-bench";
    // Settings and the support folder of a benchmark never touch the user's.
    setenv("XDG_CONFIG_HOME", (options.support / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (options.support / "data").c_str(), 1);

    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    int benchArgc = int(rest.size());
    benchmark::Initialize(&benchArgc, rest.data());

    benchmark::RegisterBenchmark("RecipeToPreview/dng-heavy-2400", RecipeToPreview, &options.dng)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(60);
    benchmark::RegisterBenchmark("SelectToFirstPreview/jpeg-24mp", SelectToFirstPreview, &options.jpeg)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("SelectToFirstPreview/dng-24mp", SelectToFirstPreview, &options.dng)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("BrowseThenStop/unedited", BrowseThenStop, false)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("BrowseThenStop/edited", BrowseThenStop, true)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(options.support, ignored);
    return 0;
}
