#pragma once

#include <functional>

namespace kesto {

// The engine's one parallel loop. Runs body(i) for every i in [begin, end)
// spread over the processor's cores and returns when all are done. The work
// runs on OpenCV's shared thread pool, so no thread is started per call; a
// call from inside a running parallel body runs serially.
void parallelFor(int begin, int end, const std::function<void(int)>& body);

// Same, but hands each worker a contiguous range [from, to), for loops whose
// per-index work is too small to pay for a call each (rows of an image).
void parallelForRange(int begin, int end, const std::function<void(int from, int to)>& body,
                      int grain = 16);

int hardwareThreads();

// While one lives, the loops above started on its thread run on that thread
// alone: for work that runs side by side on several threads of its own,
// where splitting every small loop again costs more than it brings and would
// take the cores from the one caller that needs them all.
class SerialLoops {
public:
    SerialLoops();
    ~SerialLoops();
    SerialLoops(const SerialLoops&) = delete;
    SerialLoops& operator=(const SerialLoops&) = delete;

private:
    bool previous_;
};

} // namespace kesto
