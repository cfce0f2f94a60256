#pragma once

// Loops the compiler vectorises on its own run eight floats wide instead of
// four on processors with AVX2: a function marked with this is built for
// both and the loader picks one when the program starts. AVX2 alone brings
// no fused multiply-add, so both builds give the same floats.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KESTO_WIDE_LOOPS __attribute__((target_clones("avx2", "default")))
#else
#define KESTO_WIDE_LOOPS
#endif
