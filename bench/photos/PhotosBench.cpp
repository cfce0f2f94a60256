// The photo-library extension's editing model measured as the user meets it,
// from the main thread: opening a photo (to the controls being live and to
// the first preview), one slider change to its preview, a slider drag (the
// last value to its preview, and how many frames were drawn on the way), and
// Done (the full-size render and JPEG). Each benchmark also reports the
// longest time the main thread's event loop went without running (the
// editor must never freeze) and the process's peak resident memory so far.
//
//   orvane-photos-bench [--photo=FILE ...] [--support=DIR] [benchmark options]
//
// Without --photo, two kept fixtures are measured: a 2560 x 1600 JPEG and a
// 12 MP phone HEIC with a depth map. Times come from the steady clock around
// the model's own signals, with the event loop sleeping in between.

#include "KestoUI/photos/PhotosEditorModel.h"
#include "KestoUI/photos/PhotosEditorView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace kesto;
using namespace kesto::ui;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

fs::path support;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sleeps in the event loop as the extension's host does; a ticking timer
// notes the longest gap between two turns of the loop.
class LoopWatch {
public:
    LoopWatch() {
        tick_.setInterval(1);
        QObject::connect(&tick_, &QTimer::timeout, [this] { note(); });
        tick_.start();
        last_ = Clock::now();
    }
    bool spinUntil(const std::function<bool()>& done, int timeoutMs = 300000) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            note();
        }
        return true;
    }
    void reset() {
        last_ = Clock::now();
        longest_ = 0;
        overFrame_ = 0;
    }
    // Gaps longer than a 60 Hz frame since the last reset.
    int gapsOverFrame() const { return overFrame_; }
    double longestStallMs() const { return longest_; }

private:
    void note() {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
        longest_ = std::max(longest_, gap);
        if (gap > 16) ++overFrame_;
        last_ = now;
    }
    QTimer tick_;
    Clock::time_point last_;
    double longest_ = 0;
    int overFrame_ = 0;
};

double peakResidentMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void reportPercentiles(benchmark::State& state, std::vector<double> samples, const std::string& prefix) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double p) {
        return samples[std::min(samples.size() - 1, size_t(p * double(samples.size() - 1) + 0.5))];
    };
    state.counters[prefix + "median_ms"] = at(0.5);
    state.counters[prefix + "p95_ms"] = at(0.95);
}

void finish(benchmark::State& state, const LoopWatch& watch, double stall) {
    state.counters["main_stall_max_ms"] = std::max(stall, watch.longestStallMs());
    state.counters["main_gaps_over_16ms"] = watch.gapsOverFrame();
    state.counters["peak_rss_mb"] = peakResidentMB();
}

// A model with the photo loaded and its first preview drawn.
std::unique_ptr<PhotosEditorModel> loadedModel(const fs::path& photo, LoopWatch& watch) {
    auto model = std::make_unique<PhotosEditorModel>();
    model->load(photo, 1, std::nullopt);
    if (!watch.spinUntil([&] { return !model->loading() && !model->rendering(); }) || !model->hasSource())
        return nullptr;
    return model;
}

// load() → controls live (the photo decoded and analysed, the original and
// the look thumbnails published), then → first preview.
void Load(benchmark::State& state, const fs::path photo) {
    LoopWatch watch;
    std::vector<double> loaded, previews;
    double stall = 0;
    for (auto _ : state) {
        PhotosEditorModel model;
        int published = 0;
        QObject::connect(&model, &PhotosEditorModel::previewChanged, [&] { ++published; });
        watch.reset();
        const auto start = Clock::now();
        model.load(photo, 1, std::nullopt);
        if (!watch.spinUntil([&] { return !model.loading(); }) || !model.hasSource()) {
            state.SkipWithError("the photo did not load");
            return;
        }
        loaded.push_back(millisSince(start));
        watch.spinUntil([&] { return published > 0; });
        const double ms = millisSince(start);
        previews.push_back(ms);
        state.SetIterationTime(ms / 1000);
        stall = std::max(stall, watch.longestStallMs());
    }
    reportPercentiles(state, loaded, "loaded_");
    reportPercentiles(state, previews, "preview_");
    finish(state, watch, stall);
}

// One slider change (exposure) from an idle model → its preview published.
void SliderToPreview(benchmark::State& state, const fs::path photo) {
    LoopWatch watch;
    auto model = loadedModel(photo, watch);
    if (!model) {
        state.SkipWithError("the photo did not load");
        return;
    }
    int published = 0;
    QObject::connect(model.get(), &PhotosEditorModel::previewChanged, [&] { ++published; });
    std::vector<double> samples;
    int frame = 0;
    watch.reset();
    for (auto _ : state) {
        EditRecipe next = model->recipe();
        next.exposure = 0.01 * (++frame % 100 + 1);
        const int before = published;
        const auto start = Clock::now();
        model->setRecipe(next);
        watch.spinUntil([&] { return published > before && !model->rendering(); });
        const double ms = millisSince(start);
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    reportPercentiles(state, samples, "");
    finish(state, watch, 0);
}

// A drag: 60 exposure values, one every 16 ms (a 60 Hz pointer), then the
// time from the last value to the preview that shows it, and how many
// previews were drawn during the drag (the newest recipe wins).
void SliderDrag(benchmark::State& state, const fs::path photo, bool withView) {
    LoopWatch watch;
    auto model = loadedModel(photo, watch);
    if (!model) {
        state.SkipWithError("the photo did not load");
        return;
    }
    // With the editor shown, each preview is also scaled and painted on
    // the main thread.
    std::unique_ptr<PhotosEditorView> view;
    if (withView) {
        view = std::make_unique<PhotosEditorView>(model.get());
        view->resize(1100, 720);
        view->show();
        // The first paint of the whole editor is not part of the drag.
        const auto shown = Clock::now() + std::chrono::milliseconds(500);
        watch.spinUntil([&] { return Clock::now() >= shown && !model->rendering(); });
    }
    int published = 0;
    QObject::connect(model.get(), &PhotosEditorModel::previewChanged, [&] { ++published; });
    constexpr int steps = 60;
    std::vector<double> settle, frames;
    watch.reset();
    int round = 0;
    for (auto _ : state) {
        const int before = published;
        const double base = 0.5 * (++round % 2);
        for (int i = 1; i <= steps; ++i) {
            EditRecipe next = model->recipe();
            next.exposure = base + 0.005 * i;
            model->setRecipe(next);
            const auto wake = Clock::now() + std::chrono::milliseconds(16);
            watch.spinUntil([&] { return Clock::now() >= wake; });
        }
        const auto last = Clock::now();
        watch.spinUntil([&] { return !model->rendering(); });
        const double ms = millisSince(last);
        settle.push_back(ms);
        frames.push_back(double(published - before));
        state.SetIterationTime(ms / 1000);
    }
    reportPercentiles(state, settle, "settle_");
    state.counters["previews_per_60_steps"] = frames.empty() ? 0 : frames[frames.size() / 2];
    finish(state, watch, 0);
}

// Done: save() → completion, the full-size render with the fine cube and
// the JPEG written.
void Save(benchmark::State& state, const fs::path photo) {
    LoopWatch watch;
    auto model = loadedModel(photo, watch);
    if (!model) {
        state.SkipWithError("the photo did not load");
        return;
    }
    EditRecipe edit = model->recipe();
    edit.exposure = 0.3;
    edit.contrast = 12;
    edit.vibrance = 20;
    model->setRecipe(edit);
    watch.spinUntil([&] { return !model->rendering(); });
    int count = 0;
    watch.reset();
    for (auto _ : state) {
        const fs::path out = support / ("saved-" + std::to_string(count++) + ".jpg");
        std::error_code ignored;
        fs::remove(out, ignored);
        bool done = false, ok = false;
        const auto start = Clock::now();
        model->save(photo, 1, out, [&](bool result) {
            ok = result;
            done = true;
        });
        watch.spinUntil([&] { return done; });
        const double ms = millisSince(start);
        if (!ok) {
            state.SkipWithError("the save failed");
            return;
        }
        state.SetIterationTime(ms / 1000);
        fs::remove(out, ignored);
    }
    finish(state, watch, 0);
}

bool takeOption(const std::string& arg, const char* name, std::string& into) {
    const std::string prefix = std::string("--") + name + "=";
    if (arg.rfind(prefix, 0) != 0) return false;
    into = arg.substr(prefix.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    std::vector<fs::path> photos;
    std::string value;
    for (int i = 1; i < argc; ++i) {
        if (takeOption(argv[i], "photo", value)) {
            photos.push_back(fs::absolute(value));
            continue;
        }
        if (takeOption(argv[i], "support", value)) {
            support = fs::absolute(value);
            continue;
        }
        rest.push_back(argv[i]);
    }
    if (photos.empty())
        for (const char* name : {"EveningGlow_2560x1600.jpg", "iphone13pro_portrait_depth_gainmap.heic"})
            photos.push_back(fs::path(ORVANE_FIXTURES_DIR) / name);
    if (support.empty()) support = fs::temp_directory_path() / ("orvane-photos-bench-" + std::to_string(::getpid()));
    fs::create_directories(support);
    // Nothing of a benchmark touches the user's settings or support folder.
    setenv("XDG_CONFIG_HOME", (support / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (support / "data").c_str(), 1);

    int qtArgc = 1;
    // The editor view paints offscreen unless a display is asked for.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(qtArgc, argv);
    int benchArgc = int(rest.size());
    benchmark::Initialize(&benchArgc, rest.data());

    for (const fs::path& photo : photos) {
        const std::string name = photo.filename().string();
        benchmark::RegisterBenchmark(("Load/" + name).c_str(), Load, photo)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
        benchmark::RegisterBenchmark(("SliderToPreview/" + name).c_str(), SliderToPreview, photo)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
        benchmark::RegisterBenchmark(("SliderDrag/" + name).c_str(), SliderDrag, photo, false)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
        benchmark::RegisterBenchmark(("SliderDragWithView/" + name).c_str(), SliderDrag, photo, true)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
        benchmark::RegisterBenchmark(("Save/" + name).c_str(), Save, photo)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(support, ignored);
    return 0;
}
