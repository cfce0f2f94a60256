// The main window measured as the user meets it, one JSON line a workload:
//
//   orvane-window-bench start  [--photos 500]   process start to the restored
//                                               window on screen
//   orvane-window-bench scroll [--photos 2000]  the library panel scrolled from
//                                               top to bottom once every photo
//                                               has its thumbnail; the longest
//                                               main-thread frame, and the
//                                               resident memory with all the
//                                               thumbnails
//   orvane-window-bench canvas                  a new 2400-px preview on the
//                                               canvas (scale and repaint)
//   orvane-window-bench library [--photos 20000] [--browse 300] [--warm]
//                               [--sample PHOTO]
//                                               a large library launched twice:
//                                               the first launch makes every
//                                               thumbnail, the second finds them
//                                               in the disk cache; each with its
//                                               CPU time, peak memory and longest
//                                               main-thread stall; then, in the
//                                               second, the panel scrolled top to
//                                               bottom a screen a frame, a rating
//                                               key, and the memory after
//                                               showing --browse photos one by
//                                               one, each with its analysis;
//                                               --warm fills the cache instead
//                                               of the first launch; --sample
//                                               links the whole library to one
//                                               photo instead of the fixtures;
//                                               --home DIR makes the scratch
//                                               library there and keeps it,
//                                               and reuses it warmed
//   orvane-window-bench accidents [--photos 20000]
//                                               a card of rated photos coming
//                                               back and imported again, then
//                                               every photo rejected under
//                                               "Hide rejected" (below)
//
// Each run makes its own library in a scratch folder from the sample photo
// (hard links, so 2,000 photos cost no disk), imported by a child process;
// `library` links its photos to 36 distinct real photos at 1600 px made
// from the test fixtures, and reports the thumbnail cache's entries and
// size and the bytes each launch read and wrote.
// Without a display the Qt offscreen platform is used; under Xvfb or a
// desktop the real one. ORVANE_BENCH_VERBOSE=1 lists every scroll frame over
// 16 ms with the main thread's own CPU time in it.

#include "KestoCore/base/Parallel.h"
#include "KestoUI/KestoApp.h"
#include "KestoUI/canvas/CanvasView.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/ThumbnailCache.h"
#include "KestoUI/window/ContentView.h"
#include "KestoUI/window/LibraryList.h"
#include "KestoUI/window/LibraryPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QMainWindow>
#include <QProcess>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kesto;
using namespace kesto::ui;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the calling thread: what a frame costs the main thread itself,
// apart from the time a busy machine keeps it waiting for a core.
double threadCpuMillis() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// System time of the calling thread: the kernel's share of a frame (page
// faults, memory given back).
double threadSystemMillis() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs = 600000) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// The photo every library links to: the sample, or the library's --sample.
fs::path librarySample;
fs::path samplePhoto() {
    return librarySample.empty() ? fs::path(ORVANE_RESOURCES_DIR) / "Samples" / "sample.jpg" : librarySample;
}

fs::path benchHome() {
    return fs::temp_directory_path() / ("orvane-window-bench-" + std::to_string(::getpid()));
}

void useHome(const fs::path& home) {
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
}

// The child of every workload: a scratch home at `home` with the data and
// settings folders, `count` photos linked to the sample, the library file
// naming them, and the tour marked as seen.
int makeHomeChild(int count, const fs::path& home) {
    fs::remove_all(home);
    const fs::path photos = home / "photos";
    fs::create_directories(photos);
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo-%05d.jpg", i);
        fs::create_hard_link(samplePhoto(), photos / name);
        files.push_back(photos / name);
    }
    useHome(home);
    const fs::path support = home / "data" / "Tarnholm Orvane";
    fs::create_directories(support);
    std::ofstream(support / "onboarding.json") << R"({"tourSeen":true})";
    AppModel model(support);
    model.open(files);
    spinUntil([&] { return model.pendingWork() == 0; });
    return 0;
}

// The import runs in a child process, so the measured process starts as the
// program does: without the thousands of thumbnails the import made and
// freed (the engine's allocator settings keep freed memory in the heap, and
// a second set of thumbnails made by another thread can land beside it).
fs::path makeHome(const char* self, int count) {
    const fs::path home = benchHome();
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QString::fromLocal8Bit(self),
                {"make-home", QString::number(count), QString::fromStdString(home.string())});
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        std::fprintf(stderr, "the scratch library could not be made\n");
        std::exit(1);
    }
    useHome(home);
    return home;
}

int option(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
    return fallback;
}

// The child of `start`: the program's own start-up, then one line once the
// window is on screen with its library restored and painted.
int startChild() {
    KestoApp orvane(*qApp);
    // The count comes by the environment: a "--" switch would make the
    // launch a scripted one.
    const size_t expected = size_t(std::atoi(std::getenv("ORVANE_BENCH_PHOTOS")));
    orvane.launch();
    QListView* list = orvane.content().libraryPanel()->list();
    spinUntil([&] {
        return orvane.window().isVisible() && orvane.window().windowHandle()->isExposed() &&
               orvane.model().photos().size() == expected && list->model()->rowCount() == int(expected);
    });
    orvane.window().repaint();
    std::printf("READY\n");
    std::fflush(stdout);
    return 0;
}

int benchStart(int argc, char** argv) {
    const int count = option(argc, argv, "--photos", 500);
    const fs::path home = makeHome(argv[0], count);
    std::vector<double> runs;
    for (int run = 0; run < 6; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const auto start = Clock::now();
        setenv("ORVANE_BENCH_PHOTOS", std::to_string(count).c_str(), 1);
        child.start(QString::fromLocal8Bit(argv[0]), {"start-child"});
        child.waitForReadyRead(60000);
        const double ms = millisSince(start);
        const QByteArray line = child.readLine();
        child.kill();
        child.waitForFinished();
        if (!line.startsWith("READY")) {
            std::fprintf(stderr, "start: the child did not come up\n");
            return 1;
        }
        if (run > 0) runs.push_back(ms); // the first run warms the file cache
    }
    std::sort(runs.begin(), runs.end());
    std::printf("{\"workload\":\"start\",\"photos\":%d,\"median_ms\":%.1f,\"max_ms\":%.1f,\"runs\":%zu}\n", count,
                runs[runs.size() / 2], runs.back(), runs.size());
    fs::remove_all(home);
    return 0;
}

int benchScroll(int argc, char** argv) {
    const int count = option(argc, argv, "--photos", 2000);
    const fs::path home = makeHome(argv[0], count);
    KestoApp orvane(*qApp);
    orvane.launch();
    AppModel& model = orvane.model();
    const auto start = Clock::now();
    spinUntil([&] {
        static auto last = Clock::now();
        if (std::getenv("ORVANE_BENCH_VERBOSE") && millisSince(last) > 2000) {
            last = Clock::now();
            std::fprintf(stderr, "photos %zu, with thumbnails %ld, pending %d\n", model.photos().size(),
                         long(std::count_if(model.photos().begin(), model.photos().end(),
                                            [](const PhotoRef& p) { return p->thumbnailMade; })),
                         model.pendingWork());
        }
        return model.photos().size() == size_t(count) &&
               std::all_of(model.photos().begin(), model.photos().end(),
                           [](const PhotoRef& p) { return p->thumbnailMade; });
    });
    const double thumbnailsMs = millisSince(start);
    spinUntil([&] { return model.pendingWork() == 0; });

    QListView* list = orvane.content().libraryPanel()->list();
    QScrollBar* bar = list->verticalScrollBar();
    bar->setValue(0);
    QApplication::processEvents();
    // One frame: a wheel step's worth of scrolling, then the repaint the
    // window would show, all on the main thread.
    std::vector<double> frames, paints, cpu;
    for (int pass = 0; pass < 2; ++pass) {
        bar->setValue(0);
        QApplication::processEvents();
        while (bar->value() < bar->maximum()) {
            const auto frame = Clock::now();
            const double cpuStart = threadCpuMillis();
            const double systemStart = threadSystemMillis();
            bar->setValue(std::min(bar->maximum(), bar->value() + 60));
            QApplication::processEvents();
            const auto paint = Clock::now();
            list->viewport()->repaint();
            paints.push_back(millisSince(paint));
            frames.push_back(millisSince(frame));
            cpu.push_back(threadCpuMillis() - cpuStart);
            if (std::getenv("ORVANE_BENCH_VERBOSE") && frames.back() > 16)
                std::fprintf(stderr, "pass %d, frame %zu, bar at %d: %.1f ms (paint %.1f), main thread CPU %.1f ms (%.1f system)\n",
                             pass, frames.size() - 1, bar->value(), frames.back(), paints.back(), cpu.back(),
                             threadSystemMillis() - systemStart);
        }
    }
    std::sort(paints.begin(), paints.end());
    std::sort(cpu.begin(), cpu.end());
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    const long rss = residentKiB();
    std::printf("{\"workload\":\"scroll\",\"photos\":%d,\"frames\":%zu,\"median_frame_ms\":%.2f,"
                "\"p99_frame_ms\":%.2f,\"max_frame_ms\":%.2f,\"frames_over_16ms\":%ld,"
                "\"median_paint_ms\":%.2f,\"max_paint_ms\":%.2f,\"median_frame_cpu_ms\":%.2f,"
                "\"p99_frame_cpu_ms\":%.2f,\"max_frame_cpu_ms\":%.2f,\"thumbnails_ms\":%.0f,\"resident_mb\":%.0f}\n",
                count, frames.size(), sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100], sorted.back(),
                long(std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16; })),
                paints[paints.size() / 2], paints.back(), cpu[cpu.size() / 2], cpu[cpu.size() * 99 / 100], cpu.back(),
                thumbnailsMs,
                rss / 1024.0);
    fs::remove_all(home);
    return 0;
}

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The library file written directly (an import of 100,000 photos would
// measure the import, not the launch), with the photos linked to the sample.
// The library file naming the photos, none rated or flagged (a kept home's
// last run rated them all).
void writeLibraryFile(int count, const fs::path& home) {
    std::vector<LibraryEntry> entries;
    entries.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo-%06d.jpg", i);
        entries.push_back({(home / "photos" / name).string(), std::nullopt, 0, 0});
    }
    useHome(home);
    const fs::path support = home / "data" / "Tarnholm Orvane";
    fs::create_directories(support);
    std::ofstream(support / "onboarding.json") << R"({"tourSeen":true})";
    LibraryStore(support / "library.json").write(entries);
}

// The distinct pictures a library's photos are hard links of: real,
// detailed photos from the test fixtures at 1600 px on the long side, each
// also mirrored and cropped, so that thumbnails and their cache entries
// come in the sizes a photographer's do. With --sample, that photo alone.
std::vector<fs::path> makeLibrarySources(const fs::path& home) {
    const fs::path folder = home / "sources";
    fs::create_directories(folder);
    if (!librarySample.empty()) {
        fs::copy_file(librarySample, folder / ("sample" + librarySample.extension().string()));
        return {folder / ("sample" + librarySample.extension().string())};
    }
    const char* names[] = {"EveningGlow_2560x1600.jpg", "gowebp_source.jpg", "flower.jpg",
                           "motorola_xt912_gdepth.jpg", "astronaut.png", "vips_sample_16bit.tif"};
    std::vector<fs::path> sources;
    for (const char* name : names) {
        const cv::Mat photo = cv::imread((fs::path(ORVANE_FIXTURES_DIR) / name).string(), cv::IMREAD_COLOR);
        if (photo.empty()) {
            std::fprintf(stderr, "library: the fixture %s could not be read\n", name);
            std::exit(1);
        }
        const cv::Mat variants[] = {photo, photo.colRange(0, photo.cols * 3 / 4),
                                    photo.rowRange(photo.rows / 4, photo.rows)};
        for (int v = 0; v < 3; ++v)
            for (int mirrored = 0; mirrored < 2; ++mirrored) {
                cv::Mat picture = variants[v], scaled;
                if (mirrored) cv::flip(picture, picture, 1);
                const double scale = 1600.0 / std::max(picture.cols, picture.rows);
                cv::resize(picture, scaled, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
                const fs::path file = folder / ("source-" + std::to_string(sources.size()) + ".jpg");
                if (!cv::imwrite(file.string(), scaled, {cv::IMWRITE_JPEG_QUALITY, 92})) {
                    std::fprintf(stderr, "library: %s could not be written\n", file.c_str());
                    std::exit(1);
                }
                sources.push_back(file);
            }
    }
    return sources;
}

// Photo i is a hard link of source i modulo their number (a file takes at
// most 65,000 links: 36 sources serve 2,000,000 photos).
fs::path makeLibraryHome(int count, const fs::path& home) {
    fs::remove_all(home);
    const fs::path photos = home / "photos";
    fs::create_directories(photos);
    const std::vector<fs::path> sources = makeLibrarySources(home);
    std::vector<fs::path> linked;
    for (int i = 0; i < count; ++i) {
        if (i % 60000 == 0) {
            // Fresh copies once a source's links run out.
            linked.clear();
            for (const fs::path& source : sources) {
                fs::path copy = source;
                copy += '.';
                copy += std::to_string(i / 60000);
                fs::copy_file(source, copy);
                linked.push_back(copy);
            }
        }
        char name[32];
        std::snprintf(name, sizeof name, "photo-%06d.jpg", i);
        fs::create_hard_link(linked[size_t(i) % linked.size()], photos / name);
    }
    std::ofstream(home / "sources" / "count") << sources.size();
    writeLibraryFile(count, home);
    return home;
}

// A home kept by an earlier run with --home, with the same number of photos
// and its cache warmed: it is used again as it stands.
bool keptHomeFits(const fs::path& home, int count) {
    std::ifstream marker(home / "warmed-photos");
    int warmed = -1;
    return marker >> warmed && warmed == count;
}

// The thumbnail cache filled as a first launch would leave it, without
// making 100,000 thumbnails of a few dozen files one by one: the program
// makes the thumbnail of each distinct picture, and each photo gets the
// entry of the picture it is a link of, under its own key. Returns the
// seconds it took.
double warmCache(const fs::path& home, int count) {
    const auto start = Clock::now();
    const fs::path photos = home / "photos";
    int distinct = 0;
    std::ifstream(home / "sources" / "count") >> distinct;
    distinct = std::clamp(distinct, 1, count);
    std::vector<fs::path> firsts;
    for (int i = 0; i < distinct; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo-%06d.jpg", i);
        firsts.push_back(photos / name);
    }
    {
        AppModel model(home / "warm-support");
        model.ephemeralLibrary = true;
        model.open(firsts);
        spinUntil([&] {
            if (model.pendingWork() != 0 || model.photos().size() != firsts.size()) return false;
            for (const PhotoRef& photo : model.photos())
                if (!photo->thumbnailMade) return false;
            return true;
        });
    }
    ThumbnailCache cache(ThumbnailCache::defaultFolder());
    // The bound the program gives a library of this size.
    cache.fitLibrary(size_t(count));
    std::vector<ThumbnailCache::Entry> entries;
    for (const fs::path& first : firsts) {
        auto entry = cache.read(*ThumbnailCache::key(first, EditRecipe()), false);
        if (!entry) {
            std::fprintf(stderr, "library: the thumbnail of %s was not cached\n", first.c_str());
            std::exit(1);
        }
        entries.push_back(std::move(*entry));
    }
    std::atomic<int> failed{0};
    parallelForRange(distinct, count, [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "photo-%06d.jpg", i);
            if (!cache.write(*ThumbnailCache::key(photos / name, EditRecipe()), entries[size_t(i % distinct)]))
                ++failed;
        }
    }, 256);
    if (failed) std::fprintf(stderr, "library: %d cache entries could not be written\n", failed.load());
    return millisSince(start) / 1000;
}

// The thumbnail cache's folder as it is: its entries and their bytes.
std::pair<long, double> cacheOnDisk() {
    long entries = 0;
    double bytes = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(ThumbnailCache::defaultFolder(), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code sized;
        if (it->path().extension() != ".thumb" || !it->is_regular_file(sized)) continue;
        ++entries;
        bytes += double(it->file_size(sized));
    }
    return {entries, bytes};
}

// A field of /proc/self/io ("write_bytes:"), in bytes.
double ioBytes(const char* field) {
    std::ifstream io("/proc/self/io");
    std::string name;
    double value = 0;
    while (io >> name >> value)
        if (name == field) return value;
    return -1;
}

// One launch of the program on the library, printed as one JSON object.
int libraryChild() {
    const size_t expected = size_t(std::atoi(std::getenv("ORVANE_BENCH_PHOTOS")));
    const bool scroll = std::getenv("ORVANE_BENCH_SCROLL") != nullptr;
    const int browse = std::getenv("ORVANE_BENCH_BROWSE") ? std::atoi(std::getenv("ORVANE_BENCH_BROWSE")) : 0;

    const bool verbose = std::getenv("ORVANE_BENCH_VERBOSE") != nullptr;
    // The probe: a precise timer due every 2 ms; a longer gap is time the
    // main thread spent elsewhere. The time until the window is first on
    // screen (building it, the fonts, the first paint) is the start-up,
    // measured apart: no one can be kept waiting by a window not yet shown.
    // Every stall from then on counts, the library's restore included.
    double stall = 0, stallAt = 0, shownMs = 0;
    // The same in the main thread's own CPU time: on a loaded machine a
    // gap is mostly waiting for a core; this is what the program spent.
    double stallCpu = 0, lastCpu = threadCpuMillis();
    auto lastTick = Clock::now();
    const auto start = lastTick;
    bool probing = true, shown = false;
    QWidget* window = nullptr;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - lastTick).count() - 2;
        const double at = std::chrono::duration<double, std::milli>(lastTick - start).count();
        if (verbose && gap > 16)
            std::fprintf(stderr, "stall %.1f ms at %.0f ms (clock %.1f)%s\n", gap, at,
                         std::chrono::duration<double, std::milli>(lastTick.time_since_epoch()).count(),
                         shown ? "" : " (window not shown)");
        const double cpuNow = threadCpuMillis();
        if (probing && shown && gap > stall) {
            stall = gap;
            stallAt = at;
        }
        if (probing && shown) stallCpu = std::max(stallCpu, cpuNow - lastCpu);
        lastCpu = cpuNow;
        if (!shown && window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed()) {
            shown = true;
            shownMs = std::chrono::duration<double, std::milli>(now - start).count();
        }
        lastTick = now;
    });
    probe.start();

    KestoApp orvane(*qApp);
    window = &orvane.window();
    if (verbose) std::fprintf(stderr, "window built at %.0f ms\n", millisSince(start));
    orvane.launch();
    if (verbose) std::fprintf(stderr, "launch() returned at %.0f ms\n", millisSince(start));
    AppModel& model = orvane.model();
    QListView* list = orvane.content().libraryPanel()->list();
    long peakDuring = 0;
    // The photos before `done` have their thumbnails: each check goes on
    // from there, so the probe's own walk over 100,000 photos is not timed
    // as the program's stall.
    size_t done = 0;
    const bool landed = spinUntil([&] {
        peakDuring = std::max(peakDuring, statusKiB("VmRSS:"));
        if (model.photos().size() != expected || list->model()->rowCount() != int(expected)) return false;
        const std::vector<PhotoRef>& photos = model.photos();
        while (done < photos.size() && (photos[done]->thumbnailMade || photos[done]->failure())) ++done;
        return done == photos.size() && model.pendingWork() == 0;
    }, 1800000); // a cold 100,000-photo library on a busy machine takes more than ten minutes
    const double seconds = millisSince(start) / 1000;
    const double cpu = processCpuSeconds();
    const double launchStall = stall, launchStallAt = stallAt;
    const auto [cacheEntries, cacheBytes] = cacheOnDisk();
    std::printf("{\"photos\":%zu,\"landed\":%s,\"seconds\":%.1f,\"cpu_s\":%.1f,\"window_shown_ms\":%.0f,"
                "\"longest_stall_ms\":%.1f,\"stall_at_ms\":%.0f,\"longest_stall_cpu_ms\":%.1f,"
                "\"resident_mb\":%ld,\"thumbnail_mb\":%.1f,\"cache_entries\":%ld,\"cache_mb\":%.1f,"
                "\"write_mb\":%.1f,\"read_mb\":%.1f",
                expected, landed ? "true" : "false", seconds, cpu, shownMs, launchStall, launchStallAt, stallCpu,
                statusKiB("VmRSS:") / 1024, model.thumbnailMemoryBytes() / 1048576.0, cacheEntries,
                cacheBytes / 1048576.0, ioBytes("write_bytes:") / 1048576.0, ioBytes("read_bytes:") / 1048576.0);

    if (scroll) {
        QScrollBar* bar = list->verticalScrollBar();
        const auto* delegate = static_cast<const ThumbDelegate*>(list->itemDelegate());
        bar->setValue(0);
        QApplication::processEvents();
        // A screen a frame, at most 3,000 frames.
        const int step = std::max(list->viewport()->height(), (bar->maximum() + 2999) / 3000);
        int frames = 0;
        double slowest = 0;
        const auto scrollStart = Clock::now();
        while (bar->value() < bar->maximum()) {
            const auto frame = Clock::now();
            bar->setValue(std::min(bar->maximum(), bar->value() + step));
            QApplication::processEvents();
            list->viewport()->repaint();
            slowest = std::max(slowest, millisSince(frame));
            ++frames;
            peakDuring = std::max(peakDuring, statusKiB("VmRSS:"));
        }
        const double fps = frames / (millisSince(scrollStart) / 1000);
        // From the scroll resting to the last placeholder on screen replaced.
        const auto rest = Clock::now();
        spinUntil([&] { return !delegate->anyVisibleRowWaiting(); }, 60000);
        const double filled = millisSince(rest);
        std::printf(",\"scroll_frames\":%d,\"scroll_fps\":%.0f,\"slowest_frame_ms\":%.1f,"
                    "\"placeholders_filled_ms\":%.0f,\"resident_after_scroll_mb\":%ld",
                    frames, fps, slowest, filled, statusKiB("VmRSS:") / 1024);

        // A rating key on the whole library: the call itself on the main
        // thread.
        const auto key = Clock::now();
        const double keyCpu = threadCpuMillis();
        model.setRating(3);
        const double ratingMs = millisSince(key);
        // The same key to the frame it changes painted: the call, the list
        // laid out again (the photo's row gains its line of stars) and the
        // repaint, as the event loop runs them. Then a flag on the same
        // photo, whose row keeps its height.
        QApplication::processEvents();
        QApplication::processEvents();
        const double ratingPaintedMs = millisSince(key), ratingCpu = threadCpuMillis() - keyCpu;
        const auto flagKey = Clock::now();
        const double flagKeyCpu = threadCpuMillis();
        model.setFlag(1);
        QApplication::processEvents();
        QApplication::processEvents();
        const double flagPaintedMs = millisSince(flagKey), flagCpu = threadCpuMillis() - flagKeyCpu;
        std::printf(",\"rating_key_ms\":%.1f,\"rating_key_painted_ms\":%.1f,\"rating_key_painted_cpu_ms\":%.1f,"
                    "\"flag_key_painted_ms\":%.1f,\"flag_key_painted_cpu_ms\":%.1f",
                    ratingMs, ratingPaintedMs, ratingCpu, flagPaintedMs, flagCpu);
    }
    if (browse > 0 && !model.photos().empty()) {
        model.select(model.photos().front()->id, false, false);
        for (int i = 0; i < browse; ++i) {
            if (i > 0) model.selectNeighbour(1);
            const PhotoRef photo = model.current();
            spinUntil([&] { return model.preview() && photo && photo->analyzed; }, 60000);
            peakDuring = std::max(peakDuring, statusKiB("VmRSS:"));
        }
        spinUntil([&] { return model.pendingWork() == 0; });
        std::printf(",\"browsed\":%d,\"resident_after_browse_mb\":%ld,\"analysis_mb\":%.1f", browse,
                    statusKiB("VmRSS:") / 1024, model.analysisMemoryBytes() / 1048576.0);
    }
    std::printf(",\"peak_mb\":%ld}\n", std::max(peakDuring, statusKiB("VmHWM:")) / 1024);
    std::fflush(stdout);
    probing = false;
    return 0;
}

int benchLibrary(int argc, char** argv) {
    const int count = option(argc, argv, "--photos", 20000);
    const int browse = option(argc, argv, "--browse", 300);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--sample") librarySample = fs::absolute(argv[i + 1]);
    if (!librarySample.empty() && !fs::is_regular_file(librarySample)) {
        std::fprintf(stderr, "library: %s is not a photo file\n", librarySample.c_str());
        return 2;
    }
    // --warm: no first launch; the cache is filled as it would leave it.
    bool warm = false;
    // --home DIR: the scratch library is made in DIR and left there; a later
    // run with the same DIR, --warm and photo count launches on it at once
    // (warming 100,000 entries takes minutes).
    fs::path keptHome;
    for (int i = 1; i < argc; ++i) {
        warm = warm || std::string(argv[i]) == "--warm";
        if (std::string(argv[i]) == "--home" && i + 1 < argc) keptHome = fs::absolute(argv[i + 1]);
    }
    const bool reuse = warm && !keptHome.empty() && keptHomeFits(keptHome, count);
    const fs::path home = keptHome.empty() ? benchHome() : keptHome;
    if (reuse)
        writeLibraryFile(count, home);
    else
        makeLibraryHome(count, home);
    setenv("ORVANE_BENCH_PHOTOS", std::to_string(count).c_str(), 1);
    std::string lines[2];
    if (reuse) {
        lines[0] = "{\"warmed_s\":0,\"kept_home\":true}";
    } else if (warm) {
        lines[0] = "{\"warmed_s\":" + std::to_string(warmCache(home, count)) + "}";
        if (!keptHome.empty()) std::ofstream(home / "warmed-photos") << count;
    }
    for (int run = warm ? 1 : 0; run < 2; ++run) {
        // The first launch makes every thumbnail; the second finds them all
        // in the disk cache and is the one scrolled and browsed.
        if (run == 1) {
            setenv("ORVANE_BENCH_SCROLL", "1", 1);
            setenv("ORVANE_BENCH_BROWSE", std::to_string(browse).c_str(), 1);
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QString::fromLocal8Bit(argv[0]), {"library-child"});
        child.waitForFinished(-1);
        lines[run] = child.readAllStandardOutput().trimmed().toStdString();
        if (child.exitCode() != 0 || lines[run].empty()) {
            std::fprintf(stderr, "library: launch %d failed\n", run + 1);
            if (keptHome.empty()) fs::remove_all(home);
            return 1;
        }
    }
    std::printf("{\"workload\":\"library\",\"photos\":%d,\"first_launch\":%s,\"relaunch\":%s}\n", count,
                lines[0].c_str(), lines[1].c_str());
    if (keptHome.empty()) fs::remove_all(home);
    return 0;
}

int benchCanvas(int, char** argv) {
    const fs::path home = makeHome(argv[0], 1);
    KestoApp orvane(*qApp);
    orvane.launch();
    AppModel& model = orvane.model();
    spinUntil([&] { return model.preview() && model.pendingWork() == 0; });
    CanvasView* canvas = orvane.content().canvas();
    std::vector<double> frames;
    for (int i = 0; i < 40; ++i) {
        // A fresh 2400 × 1500 preview as a drag publishes them.
        auto bitmap = std::make_shared<Bitmap8>();
        bitmap->width = 2400;
        bitmap->height = 1500;
        bitmap->data.assign(size_t(2400) * 1500 * 4, uint8_t(60 + i));
        const auto frame = Clock::now();
        model.setPreview(std::move(bitmap));
        canvas->repaint();
        if (i >= 2) frames.push_back(millisSince(frame)); // two frames to warm up
    }
    std::sort(frames.begin(), frames.end());
    std::printf("{\"workload\":\"canvas\",\"preview\":\"2400x1500\",\"median_frame_ms\":%.2f,\"max_frame_ms\":%.2f}\n",
                frames[frames.size() / 2], frames.back());
    fs::remove_all(home);
    return 0;
}

// ---- a drive that comes back, and a cull under a filter -------------------
//
// orvane-window-bench accidents [--photos 20000]: the library file names N
// rated photos whose folder is away at launch (a card not mounted), so the
// library shows none and keeps their entries; the folder comes back and is
// imported (Ctrl+O): the wall time until every photo is listed, the main
// thread's CPU time in it, its longest stall and how many photos came back
// with their ratings. Then "Hide rejected", every photo selected and X: the
// call on the main thread, the frame after it, and how many times the list
// was laid out (model resets and row-height changes).
int benchAccidents(int argc, char** argv) {
    const int count = option(argc, argv, "--photos", 20000);
    const fs::path home = makeLibraryHome(count, benchHome());
    {
        std::vector<LibraryEntry> entries;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "photo-%06d.jpg", i);
            entries.push_back({(home / "photos" / name).string(), std::nullopt, i % 6, i % 7 == 0 ? 1 : 0});
        }
        LibraryStore(home / "data" / "Tarnholm Orvane" / "library.json").write(entries);
    }
    const fs::path photos = home / "photos", away = home / "photos-away";
    fs::rename(photos, away);

    KestoApp orvane(*qApp);
    AppModel& model = orvane.model();
    // Until the library has been read: the launch starts reading it on the
    // event loop's first turn.
    bool restored = false;
    QObject::connect(&model, &AppModel::restoringChanged, [&] { restored = restored || !model.restoring(); });
    orvane.launch();
    QListView* list = orvane.content().libraryPanel()->list();
    spinUntil([&] { return orvane.window().isVisible() && restored && model.pendingWork() == 0; });
    const bool emptyAtLaunch = model.photos().empty();

    // A 2-ms probe: a longer gap is time the main thread spent elsewhere;
    // the CPU time the main thread itself spent in the gap tells work from
    // waiting for a core on a busy machine.
    double stall = 0, stallCpu = 0, lastCpu = threadCpuMillis();
    auto lastTick = Clock::now();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double cpuNow = threadCpuMillis();
        stall = std::max(stall, std::chrono::duration<double, std::milli>(now - lastTick).count() - 2);
        stallCpu = std::max(stallCpu, cpuNow - lastCpu);
        lastTick = now;
        lastCpu = cpuNow;
    });

    fs::rename(away, photos);
    probe.start();
    lastTick = Clock::now();
    lastCpu = threadCpuMillis();
    const auto back = Clock::now();
    const double backCpu = threadCpuMillis();
    model.openInBackground({photos});
    const bool listed = spinUntil([&] {
        return model.photos().size() == size_t(count) && list->model()->rowCount() == count;
    });
    const double listedMs = millisSince(back), listedCpu = threadCpuMillis() - backCpu;
    // Half a second more: the list laid out and painted, the first
    // thumbnails asked for.
    const auto listedAt = Clock::now();
    spinUntil([&] { return millisSince(listedAt) > 500; });
    const double returnStall = stall, returnStallCpu = stallCpu;
    probe.stop();
    int marksBack = 0;
    for (const PhotoRef& photo : model.photos()) {
        const std::string name = photo->url.filename().string();
        const int i = std::atoi(name.c_str() + 6);
        const bool back = photo->rating() == i % 6 && photo->flag() == (i % 7 == 0 ? 1 : 0);
        if (!back && marksBack == 0 && std::getenv("ORVANE_BENCH_VERBOSE"))
            std::fprintf(stderr, "%s: rating %d flag %d\n", name.c_str(), photo->rating(), photo->flag());
        marksBack += back;
    }

    // The cull: every photo selected under "Hide rejected", then rejected.
    model.setFilter(LibraryFilter::unrejected);
    model.select(model.photos().front()->id, false, false);
    model.select(model.photos().back()->id, false, true);
    QApplication::processEvents();
    const size_t selected = model.selection().size();
    int layouts = 0;
    const auto reset = QObject::connect(list->model(), &QAbstractItemModel::modelReset, [&] { ++layouts; });
    const auto resized = QObject::connect(list->model(), &QAbstractItemModel::dataChanged,
                                          [&](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                                              if (roles.contains(Qt::SizeHintRole)) ++layouts;
                                          });
    const auto key = Clock::now();
    const double keyCpu = threadCpuMillis();
    model.setFlag(-1);
    const double rejectMs = millisSince(key), rejectCallCpu = threadCpuMillis() - keyCpu;
    QApplication::processEvents();
    QApplication::processEvents();
    const double rejectPaintedMs = millisSince(key), rejectCpu = threadCpuMillis() - keyCpu;
    QObject::disconnect(reset);
    QObject::disconnect(resized);

    std::printf("{\"workload\":\"accidents\",\"photos\":%d,\"empty_at_launch\":%s,\"listed\":%s,"
                "\"returned_ms\":%.0f,\"returned_main_cpu_ms\":%.0f,\"returned_longest_stall_ms\":%.1f,"
                "\"returned_longest_stall_cpu_ms\":%.1f,\"marks_back\":%d,\"cull_selected\":%zu,\"reject_call_ms\":%.1f,\"reject_call_cpu_ms\":%.1f,"
                "\"reject_painted_ms\":%.1f,\"reject_painted_cpu_ms\":%.1f,\"list_layouts\":%d,"
                "\"shown_after\":%d,\"selected_after\":%zu}\n",
                count, emptyAtLaunch ? "true" : "false", listed ? "true" : "false", listedMs, listedCpu, returnStall,
                returnStallCpu, marksBack, selected, rejectMs, rejectCallCpu, rejectPaintedMs, rejectCpu, layouts,
                list->model()->rowCount(), model.selection().size());
    std::fflush(stdout);
    // The thumbnails of the photos that came back are still being made
    // into the home's cache: what is left goes with the bench's scratch
    // folder.
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string what = argc > 1 ? argv[1] : "";
    // The program sees only its own name: the benchmark's switches would
    // make its launch a scripted one.
    int programArgc = 1;
    QApplication app(programArgc, argv);
    if (what == "start-child") return startChild();
    if (what == "library-child") return libraryChild();
    if (what == "library") return benchLibrary(argc, argv);
    if (what == "make-home" && argc > 3) return makeHomeChild(std::atoi(argv[2]), argv[3]);
    if (what == "start") return benchStart(argc, argv);
    if (what == "scroll") return benchScroll(argc, argv);
    if (what == "canvas") return benchCanvas(argc, argv);
    if (what == "accidents") return benchAccidents(argc, argv);
    std::fprintf(stderr,
                 "usage: orvane-window-bench start|scroll|canvas|library|accidents [--photos N] [--browse N]\n");
    return 2;
}
