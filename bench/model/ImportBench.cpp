// A folder imported into the library as the user meets it: open() of the
// folder on the main thread, then every photo's thumbnail made and landed on
// its photo, with the main thread's event loop running as in the
// application. Prints one JSON line:
//
//   orvane-import-bench --folder DIR [--support DIR] [--runs N] [--turn-micros T]
//
//   {"workload":"import","photos":2000,"runs":1,"all_thumbnails_ms":...,
//    "first_thumbnail_ms":...,"open_ms":...,"open_cpu_ms":...,
//    "longest_stall_ms":...,"longest_stall_at_ms":...,"failed":0,"peak_mb":...}
//
// all_thumbnails_ms: from the call of open() until every photo has its
// thumbnail (or its failure) and the model has no work left. open_ms: the
// open() call itself; open_cpu_ms: the main thread's processor time in it,
// which on a machine shared with other work says more than the wall time.
// longest_stall_ms: the longest time the event loop did
// not come round, measured by a 2 ms probe timer from just before open() to
// the end (open() included). With several runs (a fresh model and support
// folder each) the median of each figure is printed, the stall's maximum.
// longest_stall_at_ms: when that stall began, from the call of open().
// --turn-micros T: the main thread's turn on a core set to T microseconds
// after the model has asked for its own (0: the scheduler's ordinary turn),
// to compare them.
// --background: the folder handed over with openInBackground() (as the
// window does) instead of open(); open_ms is then the call alone.
// --listed-ms N: the run ends N ms after the photos are listed rather than
// once every thumbnail is made (all_thumbnails_ms then 0): a folder of
// 100,000 photos measured for its import alone.
// --screen N: the first N photos are shown as the library panel's rows on
// screen are (AppModel::showThumbnails) once they are listed; then
// first_screen_ms: until each of them shows a thumbnail (a RAW file's camera
// preview counts), first_screen_rendered_ms: until each shows its rendered
// one. Always printed: cpu_s, the process's processor time from the call of
// open() until every thumbnail is made, and cores_busy, that over the wall
// time (how many cores were at work on average).

#include "KestoUI/model/AppModel.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

double threadCpuMillis() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The calling thread's time spent runnable but waiting for a core, from the
// scheduler's own count (0 where the kernel keeps none). A gap that is
// neither CPU nor this was spent blocked: a lock, a page fault's read, a
// sleep.
double threadRunDelayMillis() {
    std::ifstream stat("/proc/thread-self/schedstat");
    double cpuNs = 0, waitNs = 0;
    stat >> cpuNs >> waitNs;
    return waitNs / 1e6;
}

long turnMicros = -1;
bool background = false;
int listedMillis = -1;

// The calling thread's turn length (the kernel's sched_attr, first version;
// a runtime of 0 is the ordinary turn).
void useTurns(long micros) {
#ifdef SYS_sched_setattr
    struct {
        uint32_t size, policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime, deadline, period;
    } attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_OTHER;
    attributes.flags = 0x01; // reset on fork, as the model asked
    attributes.runtime = uint64_t(micros) * 1000;
    errno = 0;
    attributes.nice = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
    if (::syscall(SYS_sched_setattr, 0, &attributes, 0) != 0)
        std::fprintf(stderr, "orvane-import-bench: the turn length could not be set\n");
#endif
}

double processCpuMillis() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

int screenRows = 0;

struct Run {
    double all = 0, first = 0, open = 0, openCpu = 0, stall = 0, stallAt = 0;
    double screen = 0, screenRendered = 0, cpu = 0;
    int photos = 0, failed = 0;
};

Run importOnce(const fs::path& folder, const fs::path& support) {
    Run run;
    AppModel model(support);
    model.ephemeralLibrary = true;
    if (turnMicros >= 0) useTurns(turnMicros);

    // The probe: a precise timer that should fire every 2 ms; any longer gap
    // is time the main thread spent elsewhere.
    constexpr double probeMs = 2;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(int(probeMs));
    Clock::time_point lastTick = Clock::now();
    Clock::time_point start = lastTick;
    // ORVANE_BENCH_VERBOSE=1 lists every gap over 16 ms with the main
    // thread's own CPU time in it and its time waiting for a core: a gap
    // with little CPU is the machine keeping the thread from a core (wait)
    // or the thread blocked (neither).
    const bool verbose = std::getenv("ORVANE_BENCH_VERBOSE") != nullptr;
    double lastCpu = threadCpuMillis();
    double lastWait = verbose ? threadRunDelayMillis() : 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - lastTick).count() - probeMs;
        const double cpu = threadCpuMillis();
        const double wait = verbose ? threadRunDelayMillis() : 0;
        if (verbose && gap > 16)
            std::fprintf(stderr, "gap %.1f ms at %.0f ms, main thread CPU %.1f ms, waiting for a core %.1f ms\n", gap,
                         std::chrono::duration<double, std::milli>(lastTick - start).count(), cpu - lastCpu,
                         wait - lastWait);
        lastCpu = cpu;
        lastWait = wait;
        if (gap > run.stall) {
            run.stall = gap;
            run.stallAt = std::chrono::duration<double, std::milli>(lastTick - start).count();
        }
        lastTick = now;
    });

    QEventLoop loop;
    bool done = false;
    double cpuAtStart = processCpuMillis();
    const auto check = [&] {
        if (done || model.pendingWork() != 0) return;
        // Made once: in memory, or in the disk cache when it has left memory.
        for (const PhotoRef& photo : model.photos())
            if (!photo->thumbnailMade && !photo->failure()) return;
        done = true;
        run.all = millisSince(start);
        run.cpu = processCpuMillis() - cpuAtStart;
        loop.quit();
    };
    QObject::connect(&model, &AppModel::workSettled, &loop, check);

    probe.start();
    // Let the probe settle into its rhythm first.
    QTimer::singleShot(50, &loop, [&] {
        lastTick = Clock::now();
        run.stall = 0;
        run.stallAt = 0;
        start = Clock::now();
        cpuAtStart = processCpuMillis();
        const double cpuStart = threadCpuMillis();
        const auto listed = [&] {
            run.photos = int(model.photos().size());
            // Thumbnails land in library order: the first lands among the
            // first photos, and connecting to each of 100,000 photos would
            // add some 100 ms of the bench's own to the import's stall.
            const auto& photos = model.photos();
            for (size_t i = 0; i < std::min<size_t>(photos.size(), 1024); ++i)
                QObject::connect(photos[i].get(), &Photo::thumbnailChanged, &loop, [&] {
                    if (run.first == 0) run.first = millisSince(start);
                });
            if (screenRows > 0) {
                const std::vector<PhotoRef> screen(photos.begin(),
                                                   photos.begin() + std::min<ptrdiff_t>(screenRows, ptrdiff_t(photos.size())));
                const auto screenCheck = [&, screen] {
                    const auto shown = [](const PhotoRef& p) { return p->thumbnail() || p->failure(); };
                    const auto rendered = [](const PhotoRef& p) { return p->thumbnailMade || p->failure(); };
                    if (run.screen == 0 && std::all_of(screen.begin(), screen.end(), shown)) run.screen = millisSince(start);
                    if (run.screenRendered == 0 && std::all_of(screen.begin(), screen.end(), rendered))
                        run.screenRendered = millisSince(start);
                };
                for (const PhotoRef& photo : screen)
                    QObject::connect(photo.get(), &Photo::thumbnailChanged, &loop, screenCheck);
                model.showThumbnails(screen);
            }
            if (listedMillis >= 0)
                QTimer::singleShot(listedMillis, &loop, [&] {
                    done = true;
                    loop.quit();
                });
            check();
        };
        if (background)
            model.openInBackground({folder}, listed);
        else
            model.open({folder});
        run.openCpu = threadCpuMillis() - cpuStart;
        run.open = millisSince(start);
        if (!background) listed();
    });
    loop.exec();
    probe.stop();
    for (const PhotoRef& photo : model.photos()) run.failed += photo->failure() ? 1 : 0;
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    fs::path folder, support;
    int runs = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--folder" && hasValue)
            folder = fs::absolute(argv[++i]);
        else if (arg == "--support" && hasValue)
            support = fs::absolute(argv[++i]);
        else if (arg == "--runs" && hasValue)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--turn-micros" && hasValue)
            turnMicros = std::max(0L, std::atol(argv[++i]));
        else if (arg == "--background")
            background = true;
        else if (arg == "--listed-ms" && hasValue)
            listedMillis = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--screen" && hasValue)
            screenRows = std::max(0, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: orvane-import-bench --folder DIR [--support DIR] [--runs N] [--turn-micros T] [--background]\n"
                         "       [--listed-ms N] [--screen N]\n");
            return 2;
        }
    }
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        std::fprintf(stderr, "orvane-import-bench: --folder must name a folder of photos\n");
        return 2;
    }
    if (support.empty()) support = fs::temp_directory_path() / ("orvane-import-bench-" + std::to_string(::getpid()));
    // Settings and the support folder of a benchmark never touch the user's.
    setenv("XDG_CONFIG_HOME", (support / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (support / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (support / "cache").c_str(), 1);

    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    std::vector<double> all, first, open, openCpu, screen, screenRendered, cpu;
    double stall = 0, stallAt = 0;
    int photos = 0, failed = 0;
    for (int r = 0; r < runs; ++r) {
        const fs::path home = support / ("model-" + std::to_string(r));
        fs::remove_all(home, ec);
        fs::create_directories(home, ec);
        fs::remove_all(support / "cache", ec);
        const Run run = importOnce(folder, home);
        all.push_back(run.all);
        first.push_back(run.first);
        open.push_back(run.open);
        openCpu.push_back(run.openCpu);
        screen.push_back(run.screen);
        screenRendered.push_back(run.screenRendered);
        cpu.push_back(run.cpu);
        if (run.stall >= stall) {
            stall = run.stall;
            stallAt = run.stallAt;
        }
        photos = run.photos;
        failed = std::max(failed, run.failed);
    }
    std::printf("{\"workload\":\"import\",\"photos\":%d,\"runs\":%d,\"all_thumbnails_ms\":%.1f,"
                "\"first_thumbnail_ms\":%.1f,\"open_ms\":%.1f,\"open_cpu_ms\":%.1f,\"longest_stall_ms\":%.1f,"
                "\"longest_stall_at_ms\":%.1f,\"failed\":%d,\"peak_mb\":%ld,\"first_screen_ms\":%.1f,"
                "\"first_screen_rendered_ms\":%.1f,\"cpu_s\":%.2f,\"cores_busy\":%.2f}\n",
                photos, runs, median(all), median(first), median(open), median(openCpu), stall, stallAt, failed,
                peakResidentKiB() / 1024, median(screen), median(screenRendered), median(cpu) / 1e3,
                median(all) > 0 ? median(cpu) / median(all) : 0.0);
    fs::remove_all(support, ec);
    return failed == 0 ? 0 : 1;
}
