// One libFuzzer harness; ORVANE_FUZZ_TARGET names the function it drives.
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kesto::fuzz::ORVANE_FUZZ_TARGET(data, size);
    return 0;
}
