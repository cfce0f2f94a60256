#include "KestoCore/base/Parallel.h"

#include <algorithm>
#include <opencv2/core.hpp>
#include <thread>

#if defined(__SANITIZE_THREAD__)
extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
}
#endif

namespace kesto {

namespace {

thread_local bool serialLoops = false;

// A parallel loop's body. ThreadSanitizer cannot see OpenCV's workers (TBB's
// threads) take the stripes and hand them back, so in its build the start and
// the end of the loop are declared to it: it still checks what the stripes do
// to each other and to what other threads touch.
template <class Body>
class Stripes final : public cv::ParallelLoopBody {
public:
    explicit Stripes(const Body& body) : body_(body) {}
    void operator()(const cv::Range& range) const override {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(&start_);
        body_(range);
        __tsan_release(&end_);
#else
        body_(range);
#endif
    }
    void run(const cv::Range& range) {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(&start_);
        cv::parallel_for_(range, *this);
        __tsan_acquire(&end_);
#else
        cv::parallel_for_(range, *this);
#endif
    }

private:
    const Body& body_;
    mutable char start_ = 0, end_ = 0;
};

template <class Body>
void runStripes(const cv::Range& range, const Body& body) {
    Stripes<Body>(body).run(range);
}

} // namespace

int hardwareThreads() { return std::max(1, cv::getNumThreads()); }

SerialLoops::SerialLoops() : previous_(serialLoops) { serialLoops = true; }
SerialLoops::~SerialLoops() { serialLoops = previous_; }

void parallelFor(int begin, int end, const std::function<void(int)>& body) {
    if (end <= begin) return;
    if (serialLoops) {
        for (int i = begin; i < end; ++i) body(i);
        return;
    }
    runStripes(cv::Range(begin, end), [&](const cv::Range& r) {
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
    runStripes(cv::Range(0, stripes), [&](const cv::Range& r) {
        for (int s = r.start; s < r.end; ++s) {
            const int from = begin + int(int64_t(count) * s / stripes);
            const int to = begin + int(int64_t(count) * (s + 1) / stripes);
            if (to > from) body(from, to);
        }
    });
}

} // namespace kesto
