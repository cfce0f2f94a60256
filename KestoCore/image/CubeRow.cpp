#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/TablePairs.h"

#include <algorithm>

namespace kesto {

namespace {

void lookupRowScalar(const ColorCubeLookup& lookup, const cv::Vec4f* in, cv::Vec4f* out, int n, float* fourth,
                     const uint8_t* skipCells, std::vector<int>* skipped, int first) {
    const float scale = float(lookup.size() - 1);
    for (int i = 0; i < n; ++i) {
        const cv::Vec4f p = in[i];
        out[i] = lookup(p, fourth ? fourth + i : nullptr);
        if (skipCells) {
            int c[3];
            float t[3];
            cubeCell(lookup.tables(), scale, lookup.size(), p, c, t);
            const size_t size = size_t(lookup.size());
            if (skipCells[size_t(c[0]) + size * (size_t(c[1]) + size * size_t(c[2]))]) {
                out[i] = p;
                skipped->push_back(first + i);
            }
        }
    }
}

#if KESTO_TABLE_AVX2

#pragma GCC push_options
#pragma GCC target("avx2")

using simd::lerp;
using simd::loadPairs;

// The encoding of eight clamped components into grid cells and fractions,
// the scalar lookups' arithmetic in the same order.
struct CellsAVX2 {
    CellsAVX2(const UnitTransferTables& tables, int size)
        : table(tables.encode), steps(_mm256_set1_ps(float(UnitTransferTables::encodeSteps))),
          scale(_mm256_set1_ps(float(size - 1))), lastCell(_mm256_set1_epi32(size - 2)) {}
    void operator()(__m256 x, __m256i& cell, __m256& t) const {
        x = _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(1.0f)); // NaN takes the zero
        const __m256 v = _mm256_mul_ps(x, steps);
        const __m256i i = _mm256_cvttps_epi32(v);
        const __m256 f = _mm256_sub_ps(v, _mm256_cvtepi32_ps(i));
        __m256 e0, e1;
        loadPairs(table, i, e0, e1);
        const __m256 w = _mm256_mul_ps(lerp(e0, e1, f), scale);
        cell = _mm256_min_epi32(_mm256_cvttps_epi32(w), lastCell);
        t = _mm256_sub_ps(w, _mm256_cvtepi32_ps(cell));
    }
    const float* table;
    __m256 steps, scale;
    __m256i lastCell;
};

// Eight RGBA pixels as four planes: pixels 0-3 in the low lanes, 4-7 in the
// high lanes.
inline void loadPlanes(const float* p, __m256& r, __m256& g, __m256& b, __m256& alpha) {
    const __m256 a0 = _mm256_loadu2_m128(p + 16, p + 0);
    const __m256 a1 = _mm256_loadu2_m128(p + 20, p + 4);
    const __m256 a2 = _mm256_loadu2_m128(p + 24, p + 8);
    const __m256 a3 = _mm256_loadu2_m128(p + 28, p + 12);
    const __m256 t0 = _mm256_unpacklo_ps(a0, a1), t1 = _mm256_unpackhi_ps(a0, a1);
    const __m256 t2 = _mm256_unpacklo_ps(a2, a3), t3 = _mm256_unpackhi_ps(a2, a3);
    r = _mm256_shuffle_ps(t0, t2, 0x44);
    g = _mm256_shuffle_ps(t0, t2, 0xEE);
    b = _mm256_shuffle_ps(t1, t3, 0x44);
    alpha = _mm256_shuffle_ps(t1, t3, 0xEE);
}

// The cells and fractions of a chunk of pixels, the first of the lookups'
// passes. Cell indices count floats, for entries of 1 << entryShift floats.
struct ChunkCells {
    static constexpr int capacity = 128;
    alignas(32) int base[capacity];
    alignas(32) float fr[capacity], fg[capacity], fb[capacity];

    // m pixels from in, m a multiple of 8 and at most capacity.
    void fill(const CellsAVX2& encode, const cv::Vec4f* in, int m, int size, int entryShift) {
        const __m256i sizeV = _mm256_set1_epi32(size);
        for (int j = 0; j < m; j += 8) {
            __m256 r, g, b, alpha;
            loadPlanes(reinterpret_cast<const float*>(in + j), r, g, b, alpha);
            __m256i ir, ig, ib;
            __m256 tr, tg, tb;
            encode(r, ir, tr);
            encode(g, ig, tg);
            encode(b, ib, tb);
            const __m256i cell =
                _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(ib, sizeV), ig), sizeV), ir);
            _mm256_store_si256(reinterpret_cast<__m256i*>(base + j), _mm256_slli_epi32(cell, entryShift));
            _mm256_store_ps(fr + j, tr);
            _mm256_store_ps(fg + j, tg);
            _mm256_store_ps(fb + j, tb);
        }
    }
};

// Eight pixels at a time. Every step is the scalar lookup's arithmetic in the
// same order (multiplies and adds kept apart, no fused multiply-add), so both
// paths give the same floats and a photo renders alike on every machine.
//
// The row goes in chunks, each in three passes (grid cells, interpolation,
// decoding) rather than one pass of all three: one pixel's chain of dependent
// loads is long, and independent iterations let the processor overlap them.
void lookupRowAVX2(const ColorCubeLookup& lookup, const cv::Vec4f* in, cv::Vec4f* out, int n, float* fourth,
                   const uint8_t* skipCells, std::vector<int>* skipped) {
    const float* cube = lookup.cube();
    const int size = lookup.size();
    const UnitTransferTables& tables = lookup.tables();
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 decodeSteps = _mm256_set1_ps(float(UnitTransferTables::decodeSteps));
    const int sg = size * 4, sb = size * size * 4;
    const CellsAVX2 encode(tables, size);

    ChunkCells cells;
    alignas(32) cv::Vec4f looked[ChunkCells::capacity];
    // The chunk's pixels in skipped cells, kept before out (maybe in) is written.
    int kept[ChunkCells::capacity];
    alignas(16) cv::Vec4f keptPixels[ChunkCells::capacity];

    int i = 0;
    while (i + 8 <= n) {
        const int m = std::min(ChunkCells::capacity, (n - i) / 8 * 8);
        cells.fill(encode, in + i, m, size, 2);
        int keptCount = 0;
        // The corners: one pixel's eight are four pairs of neighbouring RGBA
        // entries, so plain vector loads beat 24 gathers. Two pixels share
        // each 256-bit register (one in each half): the lanes do the same
        // arithmetic as the scalar lookup, with half the instructions.
        const __m256i lowHigh = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
        const auto pairOf = [&](const float* t, int k) {
            return _mm256_permutevar8x32_ps(
                _mm256_castps128_ps256(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(t + k)))), lowHigh);
        };
        for (int k = 0; k < m; k += 2) {
            const float* a = cube + cells.base[k];
            const float* b = cube + cells.base[k + 1];
            if (skipCells) {
                for (int s = 0; s < 2; ++s)
                    if (skipCells[cells.base[k + s] >> 2]) {
                        kept[keptCount] = k + s;
                        keptPixels[keptCount++] = in[i + k + s];
                    }
            }
            const __m256 x = pairOf(cells.fr, k), y = pairOf(cells.fg, k), z = pairOf(cells.fb, k);
            const __m256 c00 = lerp(_mm256_loadu2_m128(b, a), _mm256_loadu2_m128(b + 4, a + 4), x);
            const __m256 c10 = lerp(_mm256_loadu2_m128(b + sg, a + sg), _mm256_loadu2_m128(b + sg + 4, a + sg + 4), x);
            const __m256 c01 = lerp(_mm256_loadu2_m128(b + sb, a + sb), _mm256_loadu2_m128(b + sb + 4, a + sb + 4), x);
            const __m256 c11 =
                lerp(_mm256_loadu2_m128(b + sb + sg, a + sb + sg), _mm256_loadu2_m128(b + sb + sg + 4, a + sb + sg + 4), x);
            _mm256_store_ps(&looked[k][0], lerp(lerp(c00, c10, y), lerp(c01, c11, y), z));
        }
        // Back to linear: the table inside 0...1; other values (rare: cubes
        // with headroom) take the scalar curve afterwards. Alpha is the input's.
        for (int j = 0; j < m; j += 8) {
            __m256 c[3], looked4, unused, alpha;
            loadPlanes(reinterpret_cast<const float*>(looked + j), c[0], c[1], c[2], looked4);
            loadPlanes(reinterpret_cast<const float*>(in + i + j), unused, unused, unused, alpha);
            if (fourth) _mm256_storeu_ps(fourth + i + j, looked4);
            int outside = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const __m256 x = c[ch];
                const __m256 inside =
                    _mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GE_OQ), _mm256_cmp_ps(x, one, _CMP_LE_OQ));
                outside |= ~_mm256_movemask_ps(inside) & 0xFF;
                const __m256 xs = _mm256_and_ps(x, inside); // outside lanes look up 0, replaced below
                const __m256 v = _mm256_mul_ps(xs, decodeSteps);
                const __m256i k = _mm256_cvttps_epi32(v);
                const __m256 f = _mm256_sub_ps(v, _mm256_cvtepi32_ps(k));
                __m256 d0, d1;
                loadPairs(tables.decode, k, d0, d1);
                c[ch] = _mm256_blendv_ps(x, lerp(d0, d1, f), inside);
            }
            const __m256 u0 = _mm256_unpacklo_ps(c[0], c[1]), u1 = _mm256_unpackhi_ps(c[0], c[1]);
            const __m256 u2 = _mm256_unpacklo_ps(c[2], alpha), u3 = _mm256_unpackhi_ps(c[2], alpha);
            const __m256 o0 = _mm256_shuffle_ps(u0, u2, 0x44), o1 = _mm256_shuffle_ps(u0, u2, 0xEE);
            const __m256 o2 = _mm256_shuffle_ps(u1, u3, 0x44), o3 = _mm256_shuffle_ps(u1, u3, 0xEE);
            float* q = reinterpret_cast<float*>(out + i + j);
            _mm256_storeu2_m128(q + 16, q + 0, o0);
            _mm256_storeu2_m128(q + 20, q + 4, o1);
            _mm256_storeu2_m128(q + 24, q + 8, o2);
            _mm256_storeu2_m128(q + 28, q + 12, o3);
            if (outside) {
                for (int k = 0; k < 8; ++k) {
                    if (!(outside & (1 << k))) continue;
                    for (int ch = 0; ch < 3; ++ch) {
                        const float x = out[i + j + k][ch];
                        if (!(x >= 0.0f && x <= 1.0f)) out[i + j + k][ch] = tables.decodeAny(x);
                    }
                }
            }
        }
        for (int s = 0; s < keptCount; ++s) {
            out[i + kept[s]] = keptPixels[s];
            skipped->push_back(i + kept[s]);
        }
        i += m;
    }
    lookupRowScalar(lookup, in + i, out + i, n - i, fourth ? fourth + i : nullptr, skipCells, skipped, i);
}

// In chunks of two passes, like the colour lookup.
void scalarLookupRowAVX2(const ScalarCubeLookup& lookup, const cv::Vec4f* in, float* out, int n) {
    const float* v = lookup.values();
    const int size = lookup.size();
    const __m256i dg = _mm256_set1_epi32(size), db = _mm256_set1_epi32(size * size);
    const CellsAVX2 encode(lookup.tables(), size);
    ChunkCells cells;

    int i = 0;
    while (i + 8 <= n) {
        const int m = std::min(ChunkCells::capacity, (n - i) / 8 * 8);
        cells.fill(encode, in + i, m, size, 0);
        for (int j = 0; j < m; j += 8) {
            const __m256i p000 = _mm256_load_si256(reinterpret_cast<const __m256i*>(cells.base + j));
            const __m256 tr = _mm256_load_ps(cells.fr + j), tg = _mm256_load_ps(cells.fg + j);
            const __m256 tb = _mm256_load_ps(cells.fb + j);
            const __m256i p010 = _mm256_add_epi32(p000, dg), p001 = _mm256_add_epi32(p000, db);
            const __m256i p011 = _mm256_add_epi32(p001, dg);
            // Each corner and its red neighbour are one pair.
            const auto along = [&](__m256i index) {
                __m256 a, b;
                loadPairs(v, index, a, b);
                return lerp(a, b, tr);
            };
            const __m256 c00 = along(p000), c10 = along(p010), c01 = along(p001), c11 = along(p011);
            _mm256_storeu_ps(out + i + j, lerp(lerp(c00, c10, tg), lerp(c01, c11, tg), tb));
        }
        i += m;
    }
    for (; i < n; ++i) out[i] = lookup(in[i]);
}

#pragma GCC pop_options


#endif

} // namespace

void ScalarCubeLookup::row(const cv::Vec4f* in, float* out, int n) const {
    if (!values_) {
        std::fill(out, out + n, 0.0f);
        return;
    }
#if KESTO_TABLE_AVX2
    if (simd::hasAVX2()) {
        scalarLookupRowAVX2(*this, in, out, n);
        return;
    }
#endif
    for (int i = 0; i < n; ++i) out[i] = (*this)(in[i]);
}

void ColorCubeLookup::row(const cv::Vec4f* in, cv::Vec4f* out, int n, float* fourth, const uint8_t* skipCells,
                          std::vector<int>* skipped) const {
    if (!cube_) {
        if (in != out) std::copy(in, in + n, out);
        if (fourth) std::fill(fourth, fourth + n, 0.0f);
        return;
    }
    if (!skipped) skipCells = nullptr;
#if KESTO_TABLE_AVX2
    if (simd::hasAVX2()) {
        lookupRowAVX2(*this, in, out, n, fourth, skipCells, skipped);
        return;
    }
#endif
    lookupRowScalar(*this, in, out, n, fourth, skipCells, skipped, 0);
}

} // namespace kesto
