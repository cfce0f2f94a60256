#include "KestoCore/base/Parallel.h"

#include <algorithm>
#include <opencv2/core.hpp>
#include <thread>

namespace kesto {

namespace {
thread_local bool serialLoops = false;
}

int hardwareThreads() { return std::max(1, cv::getNumThreads()); }

SerialLoops::SerialLoops() : previous_(serialLoops) { serialLoops = true; }
SerialLoops::~SerialLoops() { serialLoops = previous_; }

void parallelFor(int begin, int end, const std::function<void(int)>& body) {
    if (end <= begin) return;
    if (serialLoops) {
        for (int i = begin; i < end; ++i) body(i);
        return;
    }
    cv::parallel_for_(cv::Range(begin, end), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) body(i);
    });
}

void parallelForRange(int begin, int end, const std::function<void(int, int)>& body, int grain) {
    if (end <= begin) return;
    const int count = end - begin;
    grain = std::max(1, grain);
    // Many small stripes rather than a few per core: a pass ends when its
    // last stripe does, and a core held up for a moment (by the window, by
    // another process) left a quarter of a core's share behind with four a
    // core. Sixteen took 3 ms off a 36-ms preview (and nothing from exports).
    const int stripes = std::max(1, std::min(count / grain, hardwareThreads() * 16));
    if (stripes == 1 || serialLoops) {
        body(begin, end);
        return;
    }
    cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& r) {
        for (int s = r.start; s < r.end; ++s) {
            const int from = begin + int(int64_t(count) * s / stripes);
            const int to = begin + int(int64_t(count) * (s + 1) / stripes);
            if (to > from) body(from, to);
        }
    });
}

} // namespace kesto
