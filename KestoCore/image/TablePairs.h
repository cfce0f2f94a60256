#pragma once

// Eight-lane helpers for table lookups, shared by the colour cube rows and
// the transfer curves. Compiled for AVX2 whatever the build's baseline; call
// them only from functions built for AVX2, after hasAVX2().

// clang reads no "#pragma GCC target": its builds (the fuzzing ones) take the
// plain loops.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define KESTO_TABLE_AVX2 1

namespace kesto::simd {

#pragma GCC push_options
#pragma GCC target("avx2")

inline __m256 lerp(__m256 a, __m256 b, __m256 t) { return _mm256_add_ps(a, _mm256_mul_ps(t, _mm256_sub_ps(b, a))); }

// table[i] and table[i + 1] for eight indices. Neighbouring entries come in
// one 64-bit load each: on processors whose gathers are microcoded (AMD's)
// eight loads and two shuffles take well under half the time of two gathers,
// and elsewhere no longer.
inline void loadPairs(const float* table, __m256i index, __m256& at, __m256& next) {
    alignas(32) int k[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(k), index);
    // [t[a] t[a + 1] t[b] t[b + 1]]
    const auto pair = [table](int a, int b) {
        // Any alignment: table + a need not sit on 8 bytes.
        const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + a)));
        return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(table + b));
    };
    const __m256 x = _mm256_set_m128(pair(k[4], k[5]), pair(k[0], k[1]));
    const __m256 y = _mm256_set_m128(pair(k[6], k[7]), pair(k[2], k[3]));
    at = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
    next = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
}

#pragma GCC pop_options

inline bool hasAVX2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

} // namespace kesto::simd

#endif
