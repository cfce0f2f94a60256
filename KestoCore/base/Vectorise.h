#pragma once

// Loops the compiler vectorises on its own run eight floats wide instead of
// four on processors with AVX2: a function marked with this is built for
// both and the loader picks one when the program starts. AVX2 alone brings
// no fused multiply-add, so both builds give the same floats.
// Not under ThreadSanitizer: the loader runs the choosing function while it
// relocates the program, before the sanitizer's runtime is up, and the
// sanitizer's calls in that function would crash it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KESTO_WIDE_LOOPS __attribute__((target_clones("avx2", "default")))
#else
#define KESTO_WIDE_LOOPS
#endif
