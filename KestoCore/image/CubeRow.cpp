#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/TablePairs.h"

#include <algorithm>

namespace kesto {

namespace {

void lookupRowScalar(const ColorCubeLookup& lookup, const cv::Vec4f* in, cv::Vec4f* out, int n, float* fourth,
                     const uint8_t* skipCells, std::vector<int>* skipped, int first) {
    for (int i = 0; i < n; ++i) {
        const cv::Vec4f p = in[i];
        out[i] = lookup(p, fourth ? fourth + i : nullptr);
        if (skipCells) {
            int c[3];
            float t[3];
            lookup.cell(p, c, t);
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

inline __m256i ge(__m256 x, __m256 y) { return _mm256_castps_si256(_mm256_cmp_ps(x, y, _CMP_GE_OQ)); }
inline __m256i le(__m256 x, __m256 y) { return _mm256_castps_si256(_mm256_cmp_ps(x, y, _CMP_LE_OQ)); }

// A chunk's tetrahedra (ColorCubeLookup::tetraCorners) from its cells:
// the offsets of the two corners between the lowest and the highest, in
// floats from the lowest, and per pixel the sorted fractions (high, mid, low,
// 0), so that a pair of pixels finds its weights in one load.
struct TetraCells {
    alignas(32) int first[ChunkCells::capacity], second[ChunkCells::capacity];
    alignas(32) float weights[ChunkCells::capacity][4];

    void fill(const ChunkCells& cells, int m, int sg, int sb) {
        const __m256i stepR = _mm256_set1_epi32(4), stepG = _mm256_set1_epi32(sg), stepB = _mm256_set1_epi32(sb);
        const __m256i all = _mm256_set1_epi32(4 + sg + sb);
        const __m256 zero = _mm256_setzero_ps();
        for (int j = 0; j < m; j += 8) {
            const __m256 r = _mm256_load_ps(cells.fr + j), g = _mm256_load_ps(cells.fg + j),
                         b = _mm256_load_ps(cells.fb + j);
            // The largest: red if it is at least both, else green if at
            // least blue, else blue; the smallest likewise.
            const __m256i largest = _mm256_blendv_epi8(_mm256_blendv_epi8(stepB, stepG, ge(g, b)), stepR,
                                                       _mm256_and_si256(ge(r, g), ge(r, b)));
            const __m256i smallest = _mm256_blendv_epi8(_mm256_blendv_epi8(stepB, stepG, le(g, b)), stepR,
                                                        _mm256_and_si256(le(r, g), le(r, b)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(first + j), largest);
            _mm256_store_si256(reinterpret_cast<__m256i*>(second + j), _mm256_sub_epi32(all, smallest));
            const __m256 high = _mm256_max_ps(_mm256_max_ps(r, g), b);
            const __m256 low = _mm256_min_ps(_mm256_min_ps(r, g), b);
            const __m256 mid = _mm256_max_ps(_mm256_min_ps(r, g), _mm256_min_ps(_mm256_max_ps(r, g), b));
            // Eight (high, mid, low, 0) quadruples, stored a pair of pixels
            // at a time as they are loaded: a load that spans two stores
            // waits for both to leave the store buffer.
            const __m256 u0 = _mm256_unpacklo_ps(high, mid), u1 = _mm256_unpackhi_ps(high, mid);
            const __m256 u2 = _mm256_unpacklo_ps(low, zero), u3 = _mm256_unpackhi_ps(low, zero);
            const __m256 p04 = _mm256_shuffle_ps(u0, u2, 0x44), p15 = _mm256_shuffle_ps(u0, u2, 0xEE);
            const __m256 p26 = _mm256_shuffle_ps(u1, u3, 0x44), p37 = _mm256_shuffle_ps(u1, u3, 0xEE);
            float* q = weights[j];
            _mm256_store_ps(q + 0, _mm256_permute2f128_ps(p04, p15, 0x20));
            _mm256_store_ps(q + 8, _mm256_permute2f128_ps(p26, p37, 0x20));
            _mm256_store_ps(q + 16, _mm256_permute2f128_ps(p04, p15, 0x31));
            _mm256_store_ps(q + 24, _mm256_permute2f128_ps(p26, p37, 0x31));
        }
    }
};

// The inverse of loadPlanes.
inline void storePlanes(float* q, __m256 r, __m256 g, __m256 b, __m256 alpha) {
    const __m256 u0 = _mm256_unpacklo_ps(r, g), u1 = _mm256_unpackhi_ps(r, g);
    const __m256 u2 = _mm256_unpacklo_ps(b, alpha), u3 = _mm256_unpackhi_ps(b, alpha);
    _mm256_storeu2_m128(q + 16, q + 0, _mm256_shuffle_ps(u0, u2, 0x44));
    _mm256_storeu2_m128(q + 20, q + 4, _mm256_shuffle_ps(u0, u2, 0xEE));
    _mm256_storeu2_m128(q + 24, q + 8, _mm256_shuffle_ps(u1, u3, 0x44));
    _mm256_storeu2_m128(q + 28, q + 12, _mm256_shuffle_ps(u1, u3, 0xEE));
}

// The lanes of eight pixels whose looked-up values left 0...1 (bit k of
// `outside` for pixel k) take the scalar curve.
void decodeOutsideLanes(const UnitTransferTables& tables, cv::Vec4f* px, int outside) {
    for (int k = 0; k < 8; ++k) {
        if (!(outside & (1 << k))) continue;
        for (int ch = 0; ch < 3; ++ch) {
            const float x = px[k][ch];
            if (!(x >= 0.0f && x <= 1.0f)) px[k][ch] = tables.decodeAny(x);
        }
    }
}

// Back to linear: the table inside 0...1; other values (rare: cubes with
// headroom) take the scalar curve afterwards. Alpha is the input's. The last
// pass of a chunk of m looked-up pixels (m a multiple of 8), in becoming out.
void toLinear(const UnitTransferTables& tables, const cv::Vec4f* looked, const cv::Vec4f* in, cv::Vec4f* out, int m,
              float* fourth) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 decodeSteps = _mm256_set1_ps(float(UnitTransferTables::decodeSteps));
    for (int j = 0; j < m; j += 8) {
        __m256 c[3], looked4, unused, alpha;
        loadPlanes(reinterpret_cast<const float*>(looked + j), c[0], c[1], c[2], looked4);
        loadPlanes(reinterpret_cast<const float*>(in + j), unused, unused, unused, alpha);
        if (fourth) _mm256_storeu_ps(fourth + j, looked4);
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
        storePlanes(reinterpret_cast<float*>(out + j), c[0], c[1], c[2], alpha);
        if (outside) decodeOutsideLanes(tables, out + j, outside);
    }
}

#pragma GCC push_options
#pragma GCC target("avx2,fma")

// The cells of a chunk as ChunkCells::fill finds them, by the draft's
// encoding (DraftEncode::unit lane by lane).
void fillDraftCells(ChunkCells& cells, const cv::Vec4f* in, int m, int size) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 foot = _mm256_set1_ps(DraftEncode::foot), slope = _mm256_set1_ps(DraftEncode::slope);
    const __m256 offset = _mm256_set1_ps(-DraftEncode::offset);
    const __m256 k0 = _mm256_set1_ps(DraftEncode::c[0]), k1 = _mm256_set1_ps(DraftEncode::c[1]),
                 k2 = _mm256_set1_ps(DraftEncode::c[2]), k3 = _mm256_set1_ps(DraftEncode::c[3]),
                 k4 = _mm256_set1_ps(DraftEncode::c[4]);
    const __m256 lowScales = _mm256_loadu_ps(DraftEncode::scale);
    const __m256 highScales = _mm256_setr_ps(DraftEncode::scale[8], DraftEncode::scale[9], 0, 0, 0, 0, 0, 0);
    const __m256i bias = _mm256_set1_epi32(127 - 9), seven = _mm256_set1_epi32(7);
    const __m256i mantissa = _mm256_set1_epi32(0x7FFFFF), exponent0 = _mm256_set1_epi32(0x3F800000);
    const __m256 scale = _mm256_set1_ps(float(size - 1));
    const __m256i lastCell = _mm256_set1_epi32(size - 2), sizeV = _mm256_set1_epi32(size);
    const auto encode = [&](__m256 x, __m256i& cell, __m256& t) {
        x = _mm256_min_ps(_mm256_max_ps(x, zero), one); // NaN takes the zero
        const __m256i bits = _mm256_castps_si256(x);
        const __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), bias); // e + 9
        const __m256 m = _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, mantissa), exponent0));
        __m256 p = _mm256_fmadd_ps(k4, m, k3);
        p = _mm256_fmadd_ps(p, m, k2);
        p = _mm256_fmadd_ps(p, m, k1);
        p = _mm256_fmadd_ps(p, m, k0);
        const __m256 s = _mm256_blendv_ps(_mm256_permutevar8x32_ps(lowScales, e),
                                          _mm256_permutevar8x32_ps(highScales, e),
                                          _mm256_castsi256_ps(_mm256_cmpgt_epi32(e, seven)));
        const __m256 y = _mm256_blendv_ps(_mm256_fmadd_ps(s, p, offset), _mm256_mul_ps(x, slope),
                                          _mm256_cmp_ps(x, foot, _CMP_LE_OQ));
        const __m256 w = _mm256_mul_ps(y, scale);
        cell = _mm256_min_epi32(_mm256_cvttps_epi32(w), lastCell);
        t = _mm256_sub_ps(w, _mm256_cvtepi32_ps(cell));
    };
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
        _mm256_store_si256(reinterpret_cast<__m256i*>(cells.base + j), _mm256_slli_epi32(cell, 2));
        _mm256_store_ps(cells.fr + j, tr);
        _mm256_store_ps(cells.fg + j, tg);
        _mm256_store_ps(cells.fb + j, tb);
    }
}

// toLinear for drafts: DraftDecode's line and polynomial instead of the
// table, the scalar form's fused multiply-adds lane by lane. (Only this
// function is built with fused multiply-adds: elsewhere the compiler could
// fuse the exact lookup's multiplies and adds and move its floats.)
void toLinearDraft(const UnitTransferTables& tables, const cv::Vec4f* looked, const cv::Vec4f* in, cv::Vec4f* out,
                   int m, float* fourth) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 foot = _mm256_set1_ps(DraftDecode::foot), slope = _mm256_set1_ps(DraftDecode::slope);
    const __m256 k0 = _mm256_set1_ps(DraftDecode::c[0]), k1 = _mm256_set1_ps(DraftDecode::c[1]),
                 k2 = _mm256_set1_ps(DraftDecode::c[2]), k3 = _mm256_set1_ps(DraftDecode::c[3]),
                 k4 = _mm256_set1_ps(DraftDecode::c[4]), k5 = _mm256_set1_ps(DraftDecode::c[5]);
    for (int j = 0; j < m; j += 8) {
        __m256 c[3], looked4, unused, alpha;
        loadPlanes(reinterpret_cast<const float*>(looked + j), c[0], c[1], c[2], looked4);
        loadPlanes(reinterpret_cast<const float*>(in + j), unused, unused, unused, alpha);
        if (fourth) _mm256_storeu_ps(fourth + j, looked4);
        int outside = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const __m256 x = c[ch];
            const __m256 inside =
                _mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GE_OQ), _mm256_cmp_ps(x, one, _CMP_LE_OQ));
            outside |= ~_mm256_movemask_ps(inside) & 0xFF;
            __m256 p = _mm256_fmadd_ps(k5, x, k4);
            p = _mm256_fmadd_ps(p, x, k3);
            p = _mm256_fmadd_ps(p, x, k2);
            p = _mm256_fmadd_ps(p, x, k1);
            p = _mm256_fmadd_ps(p, x, k0);
            const __m256 v = _mm256_blendv_ps(p, _mm256_mul_ps(x, slope), _mm256_cmp_ps(x, foot, _CMP_LE_OQ));
            c[ch] = _mm256_blendv_ps(x, v, inside);
        }
        storePlanes(reinterpret_cast<float*>(out + j), c[0], c[1], c[2], alpha);
        if (outside) decodeOutsideLanes(tables, out + j, outside);
    }
}

#pragma GCC pop_options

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
    const int sg = size * 4, sb = size * size * 4;
    const CellsAVX2 encode(tables, size);
    const bool draft = lookup.draft();

    ChunkCells cells;
    TetraCells tetra;
    const uint8_t* bent = lookup.bentCells();
    // Trilinear, for two pixels (k and k + 1 of the chunk).
    alignas(32) cv::Vec4f looked[ChunkCells::capacity];
    const __m256i lowHigh = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const auto pairOf = [&](const float* t, int k) {
        return _mm256_permutevar8x32_ps(
            _mm256_castps128_ps256(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(t + k)))), lowHigh);
    };
    const auto trilinear = [&](int k) {
        const float* a = cube + cells.base[k];
        const float* b = cube + cells.base[k + 1];
        const __m256 x = pairOf(cells.fr, k), y = pairOf(cells.fg, k), z = pairOf(cells.fb, k);
        const __m256 c00 = lerp(_mm256_loadu2_m128(b, a), _mm256_loadu2_m128(b + 4, a + 4), x);
        const __m256 c10 = lerp(_mm256_loadu2_m128(b + sg, a + sg), _mm256_loadu2_m128(b + sg + 4, a + sg + 4), x);
        const __m256 c01 = lerp(_mm256_loadu2_m128(b + sb, a + sb), _mm256_loadu2_m128(b + sb + 4, a + sb + 4), x);
        const __m256 c11 =
            lerp(_mm256_loadu2_m128(b + sb + sg, a + sb + sg), _mm256_loadu2_m128(b + sb + sg + 4, a + sb + sg + 4), x);
        return lerp(lerp(c00, c10, y), lerp(c01, c11, y), z);
    };
    // The chunk's pixels in skipped cells, kept before out (maybe in) is written.
    int kept[ChunkCells::capacity];
    alignas(16) cv::Vec4f keptPixels[ChunkCells::capacity];

    int i = 0;
    while (i + 8 <= n) {
        const int m = std::min(ChunkCells::capacity, (n - i) / 8 * 8);
        if (draft) fillDraftCells(cells, in + i, m, size);
        else cells.fill(encode, in + i, m, size, 2);
        int keptCount = 0;
        if (draft) {
            tetra.fill(cells, m, sg, sb);
            // Four corners a pixel instead of eight, two pixels a register
            // as below; the weights of a pair are one load.
            const int diagonal = 4 + sg + sb;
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
                // A pixel in a bent cell takes trilinear (a branch, not a
                // second lookup for every pair).
                const int which = bent ? bent[cells.base[k] >> 2] | bent[cells.base[k + 1] >> 2] << 1 : 0;
                if (which == 3) {
                    _mm256_store_ps(&looked[k][0], trilinear(k));
                    continue;
                }
                const __m256 c0 = _mm256_loadu2_m128(b, a);
                const __m256 c1 = _mm256_loadu2_m128(b + tetra.first[k + 1], a + tetra.first[k]);
                const __m256 c2 = _mm256_loadu2_m128(b + tetra.second[k + 1], a + tetra.second[k]);
                const __m256 c3 = _mm256_loadu2_m128(b + diagonal, a + diagonal);
                const __m256 w = _mm256_load_ps(tetra.weights[k]);
                __m256 v = lerp(c0, c1, _mm256_permute_ps(w, 0x00));
                v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_permute_ps(w, 0x55), _mm256_sub_ps(c2, c1)));
                v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_permute_ps(w, 0xAA), _mm256_sub_ps(c3, c2)));
                if (which == 1) v = _mm256_blend_ps(v, trilinear(k), 0x0F);
                else if (which == 2) v = _mm256_blend_ps(v, trilinear(k), 0xF0);
                _mm256_store_ps(&looked[k][0], v);
            }
        } else {
            // The corners: one pixel's eight are four pairs of neighbouring
            // RGBA entries, so plain vector loads beat 24 gathers. Two pixels
            // share each 256-bit register (one in each half): the lanes do
            // the same arithmetic as the scalar lookup, with half the
            // instructions.
            for (int k = 0; k < m; k += 2) {
                if (skipCells) {
                    for (int s = 0; s < 2; ++s)
                        if (skipCells[cells.base[k + s] >> 2]) {
                            kept[keptCount] = k + s;
                            keptPixels[keptCount++] = in[i + k + s];
                        }
                }
                _mm256_store_ps(&looked[k][0], trilinear(k));
            }
        }
        if (draft) toLinearDraft(tables, looked, in + i, out + i, m, fourth ? fourth + i : nullptr);
        else toLinear(tables, looked, in + i, out + i, m, fourth ? fourth + i : nullptr);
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

cv::Vec4f ColorCubeLookup::draftLookup(const cv::Vec4f& p, float* fourth) const {
    int i[3];
    float t[3];
    draftCubeCell(scale_, size_, p, i, t);
    const size_t sg = size_t(size_) * 4, sb = size_t(size_) * size_t(size_) * 4;
    const size_t cell = size_t(i[2]) * size_t(size_) * size_t(size_) + size_t(i[1]) * size_t(size_) + size_t(i[0]);
    const float* p000 = cube_ + 4 * cell;
    // The row form's arithmetic in the same order, so the same floats.
    float v[4];
    if (bent_ && bent_[cell]) {
        for (int ch = 0; ch < 4; ++ch) v[ch] = trilinearChannel(p000, sg, sb, t, ch);
    } else {
        const size_t steps[3] = {4, sg, sb};
        const TetraCorners k = tetraCorners(t);
        const float* p1 = p000 + steps[k.largest];
        const float* p2 = p000 + (4 + sg + sb - steps[k.smallest]);
        const float* p3 = p000 + 4 + sg + sb;
        for (int ch = 0; ch < 4; ++ch) {
            float x = p000[ch] + k.high * (p1[ch] - p000[ch]);
            x = x + k.mid * (p2[ch] - p1[ch]);
            v[ch] = x + k.low * (p3[ch] - p2[ch]);
        }
    }
    cv::Vec4f out;
    for (int ch = 0; ch < 3; ++ch) out[ch] = DraftDecode::any(tables_, v[ch]);
    if (fourth) *fourth = v[3];
    out[3] = p[3];
    return out;
}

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
    // A draft's decoding wants fused multiply-adds too (every processor
    // with AVX2 but a few early ones has them).
    static const bool fma = __builtin_cpu_supports("fma");
    if (simd::hasAVX2() && (fma || !draft_)) {
        lookupRowAVX2(*this, in, out, n, fourth, skipCells, skipped);
        return;
    }
#endif
    lookupRowScalar(*this, in, out, n, fourth, skipCells, skipped, 0);
}

} // namespace kesto
