// The micro-benchmarks run with the memory settings of the programs that
// render (the application and the harness): without them every fresh image
// is paid for in page faults, and the figures say more about the kernel
// than about the code measured.
#include "KestoCore/base/Memory.h"

namespace {
const bool configured = (kesto::configureProcessMemory(), true);
} // namespace
