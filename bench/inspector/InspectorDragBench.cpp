// A drag on the real main window, measured on the main thread, with pointer
// moves posted at a steady rate as a window system would, while previews
// render and land. Over the heavy recipe on a 24 MP photo, one of:
//   slider  the inspector's Exposure slider, back and forth over a third of
//           its track (the default);
//   crop    the crop overlay's top-left corner handle in crop mode, pulled in
//           and out over 120 by 80 points;
//   brush   one long stroke on a new brush layer, back and forth across the
//           middle of the photo (every move adds a point to the recipe).
//
//   orvane-inspector-bench --recipe heavy.json --photo photo.dng [--drag slider|crop|brush]
//                          [--seconds 6] [--rate 120] [--runs 3]
//
// Every event the application delivers is timed (top-level deliveries only,
// so a handler that sends further events is counted once, with them). The
// report gives, per event kind, the count, median, 99th percentile and
// maximum, the number of previews the model published per second, and the
// number of those the canvas painted per second. Run it with a display
// (xvfb-run) for painting like the program's, or offscreen.

#include "KestoUI/canvas/CanvasView.h"
#include "KestoUI/canvas/ToolGeometry.h"
#include "KestoUI/canvas/ToolLayerWidgets.h"
#include "KestoUI/design/DarkLook.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/inspector/InspectorSection.h"
#include "KestoUI/inspector/InspectorView.h"
#include "KestoUI/inspector/VxSlider.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/InspectorState.h"
#include "KestoUI/window/ContentView.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/recipe/RecipeJson.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace kesto;
using namespace kesto::ui;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// CPU time of the calling thread: what a handler costs when no other
// process competes for the core (the machine this runs on is often shared).
double threadCpuMillis() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Times every top-level event delivery while `recording` is on.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0 || !recording) {
            // Paints happen inside a window's update request: timed apart by
            // widget class, to say where painting time goes.
            const bool paint = recording && event->type() == QEvent::Paint;
            const bool newPreview = paint && isNewPreviewPaint && isNewPreviewPaint(receiver);
            const auto start = Clock::now();
            const double cpuStart = paint ? threadCpuMillis() : 0;
            ++depth_;
            const bool r = QApplication::notify(receiver, event);
            --depth_;
            if (paint) {
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                paints[receiver->metaObject()->className()].push_back(ms);
                if (newPreview) {
                    newPreviewPaints.push_back(ms);
                    newPreviewPaintsCpu.push_back(threadCpuMillis() - cpuStart);
                }
            }
            return r;
        }
        const QEvent::Type type = event->type();
        const char* receiverClass = receiver->metaObject()->className();
        ++depth_;
        const auto start = Clock::now();
        const double cpuStart = threadCpuMillis();
        const bool r = QApplication::notify(receiver, event);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        cpu[type].push_back(threadCpuMillis() - cpuStart);
        --depth_;
        samples[type].push_back(ms);
        if (ms > worst.ms) worst = {ms, type, receiverClass};
        return r;
    }

    bool recording = false;
    std::map<QEvent::Type, std::vector<double>> samples;
    std::map<QEvent::Type, std::vector<double>> cpu;
    std::map<std::string, std::vector<double>> paints;
    // Paints of the canvas that show a preview for the first time (the
    // preview is scaled and converted for the screen then).
    std::function<bool(QObject*)> isNewPreviewPaint;
    std::vector<double> newPreviewPaints;
    std::vector<double> newPreviewPaintsCpu;
    struct Worst {
        double ms = 0;
        QEvent::Type type = QEvent::None;
        std::string receiver;
    } worst;

private:
    int depth_ = 0;
};

// Counts paints of the canvas's photo that show a preview not painted before.
class PaintCounter : public QObject {
public:
    PaintCounter(AppModel& model, QWidget* watched) : model_(model) { watched->installEventFilter(this); }
    int newPreviewsPainted = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && model_.preview() && model_.preview().get() != last_) {
            last_ = model_.preview().get();
            ++newPreviewsPainted;
        }
        return false;
    }

private:
    AppModel& model_;
    const void* last_ = nullptr;
};

void spin(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(20);
    while (!done() && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

const char* typeName(QEvent::Type t) {
    switch (t) {
    case QEvent::MouseMove: return "MouseMove";
    case QEvent::MouseButtonPress: return "MouseButtonPress";
    case QEvent::MouseButtonRelease: return "MouseButtonRelease";
    case QEvent::MetaCall: return "MetaCall (queued results)";
    case QEvent::UpdateRequest: return "UpdateRequest (painting)";
    case QEvent::Paint: return "Paint";
    case QEvent::Timer: return "Timer";
    case QEvent::LayoutRequest: return "LayoutRequest";
    default: return nullptr;
    }
}

} // namespace

int main(int argc, char** argv) {
    fs::path recipePath, photoPath;
    double seconds = 6;
    int rate = 120, runs = 3;
    std::string drag = "slider";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--recipe")) recipePath = argv[i + 1];
        else if (!std::strcmp(argv[i], "--drag")) drag = argv[i + 1];
        else if (!std::strcmp(argv[i], "--photo")) photoPath = argv[i + 1];
        else if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rate")) rate = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    }
    if (photoPath.empty() || (drag != "slider" && drag != "crop" && drag != "brush")) {
        std::fprintf(stderr, "usage: orvane-inspector-bench --recipe heavy.json --photo photo.dng "
                             "[--drag slider|crop|brush] [--seconds S] [--rate HZ] [--runs N]\n");
        return 2;
    }
    TimingApplication app(argc, argv);
    applyDarkLook(app);
    KestoFonts::registerFonts();

    EditRecipe heavy;
    if (const auto bytes = readFile(recipePath)) heavy = decodeRecipe(*bytes).value_or(EditRecipe());

    AppModel model;
    model.ephemeralLibrary = true;
    InspectorState state(InspectorState::startSections());
    QMainWindow window;
    auto* content = new ContentView(model, state, {}, &window);
    window.setCentralWidget(content);
    window.resize(1480, 920);
    window.show();

    model.open({photoPath});
    spin([&] { return model.preview() && model.pendingWork() == 0 && !model.analyzing(); }, 120000);
    model.setRecipe(heavy);
    spin([&] { return model.pendingWork() == 0; }, 60000);

    // The dragged widget, where the press lands, and where the pointer is at
    // each point t (0...1) of the back-and-forth path.
    QWidget* target = nullptr;
    QPointF press;
    std::function<QPointF(double)> along;
    auto idle = [&] { return model.pendingWork() == 0; };
    if (drag == "slider") {
        auto* inspector = static_cast<InspectorView*>(content->inspector());
        for (VxSlider* s : inspector->section("light")->findChildren<VxSlider*>())
            if (s->title() == "Exposure") target = s;
        if (!target) {
            std::fprintf(stderr, "no Exposure slider\n");
            return 1;
        }
        const QRectF track = static_cast<VxSlider*>(target)->trackArea();
        press = {track.width() * 0.5, track.center().y()};
        along = [track](double t) { return QPointF(track.width() * (0.35 + 0.3 * t), track.center().y()); };
    } else if (drag == "crop") {
        model.enterCropMode();
        model.setCropAspect(CropAspect::free);
        spin(idle, 60000);
        target = qobject_cast<CropOverlay*>(content->canvas()->toolLayer());
        if (!target) {
            std::fprintf(stderr, "no crop overlay\n");
            return 1;
        }
    } else {
        model.addMask(MaskKind::brush);
        spin(idle, 60000);
        QWidget* brush = content->canvas()->toolLayer();
        if (!qobject_cast<BrushCanvas*>(brush)) {
            std::fprintf(stderr, "no brush canvas\n");
            return 1;
        }
        target = brush;
        const QSizeF size(brush->size());
        along = [size](double t) {
            return QPointF(size.width() * (0.2 + 0.6 * t), size.height() * (0.5 + 0.1 * std::sin(t * 6.283)));
        };
        press = along(0);
    }
    PaintCounter painted(model, content->canvas()->photoStack());
    const void* lastPainted = nullptr;
    QObject* photoStack = content->canvas()->photoStack();
    app.isNewPreviewPaint = [&](QObject* receiver) {
        if (receiver != photoStack || !model.preview() || model.preview().get() == lastPainted) return false;
        lastPainted = model.preview().get();
        return true;
    };

    std::printf("{\"photo\":\"%s\",\"drag\":\"%s\",\"rate_hz\":%d,\"seconds\":%.1f,\"runs\":[\n",
                photoPath.filename().c_str(), drag.c_str(), rate, seconds);
    for (int run = 0; run < runs; ++run) {
        app.samples.clear();
        app.cpu.clear();
        app.newPreviewPaintsCpu.clear();
        app.paints.clear();
        app.newPreviewPaints.clear();
        app.worst = {};
        painted.newPreviewsPainted = 0;
        int published = 0;
        auto counting = QObject::connect(&model, &AppModel::previewChanged, [&] { ++published; });

        auto post = [&](QEvent::Type type, QPointF local) {
            const QPointF global = target->mapToGlobal(local);
            QCoreApplication::postEvent(target, new QMouseEvent(type, local, global, Qt::LeftButton,
                                                                type == QEvent::MouseButtonRelease ? Qt::NoButton
                                                                                                   : Qt::LeftButton,
                                                                Qt::NoModifier));
        };
        if (drag == "crop") {
            // Each run starts from the full frame, on its corner.
            model.resetCrop();
            spin(idle, 30000);
            press = cornerPoint(static_cast<CropOverlay*>(target)->cropViewRect(), CropCorner::topLeft);
            along = [corner = press](double t) { return corner + QPointF(120 * t, 80 * t); };
        }
        app.recording = true;
        post(QEvent::MouseButtonPress, press);
        QElapsedTimer clock;
        clock.start();
        QTimer mover;
        mover.setTimerType(Qt::PreciseTimer);
        int step = 0;
        QObject::connect(&mover, &QTimer::timeout, [&] {
            // Back and forth along the path, one new place per move.
            const double phase = double(step++ % 240) / 240.0;
            const double tri = phase < 0.5 ? phase * 2 : 2 - phase * 2;
            post(QEvent::MouseMove, along(tri));
        });
        mover.start(1000 / rate);
        spin([&] { return clock.elapsed() >= qint64(seconds * 1000); }, int(seconds * 1000) + 5000);
        mover.stop();
        const double elapsed = double(clock.elapsed()) / 1000.0;
        const int paintedDuring = painted.newPreviewsPainted;
        const int publishedDuring = published;
        post(QEvent::MouseButtonRelease, drag == "slider" ? press : along(0));
        spin([&] { return model.pendingWork() == 0; }, 30000);
        app.recording = false;
        QObject::disconnect(counting);

        std::printf("  {\"previews_published_per_s\":%.1f,\"previews_painted_per_s\":%.1f,"
                    "\"worst_event_ms\":%.2f,\"worst_event\":\"%s on %s\",\"events\":{",
                    publishedDuring / elapsed, paintedDuring / elapsed, app.worst.ms,
                    typeName(app.worst.type) ? typeName(app.worst.type) : std::to_string(int(app.worst.type)).c_str(),
                    app.worst.receiver.c_str());
        bool first = true;
        for (const auto& [type, v] : app.samples) {
            const char* name = typeName(type);
            if (!name) continue;
            const auto& c = app.cpu[type];
            std::printf("%s\"%s\":{\"count\":%zu,\"median_ms\":%.3f,\"p99_ms\":%.3f,\"max_ms\":%.2f,"
                        "\"cpu_p99_ms\":%.3f,\"cpu_max_ms\":%.2f}",
                        first ? "" : ",", name, v.size(), percentile(v, 0.5), percentile(v, 0.99),
                        *std::max_element(v.begin(), v.end()), percentile(c, 0.99),
                        *std::max_element(c.begin(), c.end()));
            first = false;
        }
        double otherMax = 0;
        size_t otherCount = 0;
        for (const auto& [type, v] : app.samples)
            if (!typeName(type)) {
                otherCount += v.size();
                otherMax = std::max(otherMax, *std::max_element(v.begin(), v.end()));
            }
        std::printf(",\"other\":{\"count\":%zu,\"max_ms\":%.2f}},\"paints\":{", otherCount, otherMax);
        // The widgets whose paints took longest, slowest first.
        std::vector<std::pair<double, std::string>> slowest;
        for (const auto& [name, v] : app.paints) slowest.emplace_back(*std::max_element(v.begin(), v.end()), name);
        std::sort(slowest.rbegin(), slowest.rend());
        for (size_t i = 0; i < std::min<size_t>(5, slowest.size()); ++i) {
            const auto& v = app.paints[slowest[i].second];
            std::printf("%s\"%s\":{\"count\":%zu,\"median_ms\":%.3f,\"max_ms\":%.2f}", i ? "," : "",
                        slowest[i].second.c_str(), v.size(), percentile(v, 0.5), slowest[i].first);
        }
        std::printf("},\"new_preview_paint\":{\"count\":%zu,\"median_ms\":%.2f,\"max_ms\":%.2f,"
                    "\"cpu_median_ms\":%.2f,\"cpu_max_ms\":%.2f}}%s\n",
                    app.newPreviewPaints.size(), percentile(app.newPreviewPaints, 0.5),
                    percentile(app.newPreviewPaints, 1.0), percentile(app.newPreviewPaintsCpu, 0.5),
                    percentile(app.newPreviewPaintsCpu, 1.0), run + 1 < runs ? "," : "");
        std::fflush(stdout);
    }
    std::printf("]}\n");
    return 0;
}
