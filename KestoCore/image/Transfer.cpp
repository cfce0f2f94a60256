/*
 * Converts between sRGB codes, sRGB-encoded floats and linear light, decodes PQ and HLG signals to
 * linear light, and compresses highlights. The exact double-precision sRGB formulas fill lookup
 * tables, which are built at first use and only read afterwards, so parallel rows can share them.
 * Float input takes the straight line below the knee, a table above it, and the exact formula
 * where the table ends. Where AVX2 is present, an eight-lane loop handles as many whole groups as
 * fit and returns its count, and a scalar loop finishes the rest from there. Colour goes through
 * the curves; alpha stays linear.
 */
#include "KestoCore/image/Transfer.h"

#include "KestoCore/base/Parallel.h"
#include "KestoCore/image/TablePairs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace kesto {

// Nothing is clamped: values above 1 follow the power branch, and negative ones stay on the
// straight line, so pow never sees a negative base. A NaN fails the comparison and comes out of
// pow as NaN.
double srgbDecodeExact(double x) {
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

// The inverse of srgbDecodeExact, with the same handling of negative, large and NaN input. Its
// steepest part is the line's slope of 12.92, a bound Code8Table depends on.
double srgbEncodeExact(double x) {
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

namespace {

// A curve sampled at the first float of every run of 2^12 floats over the
// octaves [2^lowOctave, 2^highOctave). Between samples the curve is so close
// to a straight line (2048 samples per octave) that linear interpolation is
// exact to about 1e-8 relative, while the lookup is a shift and two loads.
class OctaveTable {
public:
    static constexpr int mantissaBits = 11;
    static constexpr int dropBits = 23 - mantissaBits;

    // Both ends are positive powers of two, so the bit patterns between them rise in the same
    // order as the floats, and a pattern shifted right by dropBits numbers the samples
    // consecutively.
    OctaveTable(int lowOctave, int highOctave, double (*curve)(double))
        : low_(float(std::ldexp(1.0, lowOctave))), high_(float(std::ldexp(1.0, highOctave))) {
        const uint32_t firstBits = bitsOf(low_);
        const uint32_t lastBits = bitsOf(high_);
        first_ = firstBits >> dropBits;
        // The extra entry is the sample at high_ itself, which the lookup reads as index + 1 for
        // the last covered floats. For octaves -5 to 1 that makes 6 * 2048 + 1 = 12289 entries.
        const uint32_t count = (lastBits >> dropBits) - first_ + 1;
        values_.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t bits = (first_ + i) << dropBits;
            float v;
            std::memcpy(&v, &bits, sizeof v);
            values_[i] = float(curve(double(v)));
        }
    }

    // False for NaN, since both comparisons fail, so a NaN never becomes an index.
    bool covers(float x) const { return x >= low_ && x < high_; }
    float low() const { return low_; }
    float high() const { return high_; }
    uint32_t first() const { return first_; }
    const float* values() const { return values_.data(); }

    // Only for covered values.
    float operator()(float x) const {
        const uint32_t bits = bitsOf(x);
        const uint32_t index = (bits >> dropBits) - first_;
        // The dropped 12 bits are the position within the run. Floats inside one octave are evenly
        // spaced, so this is a true linear fraction: low bits of 2048 give 2048 / 4096 = 0.5,
        // halfway between the two samples.
        const float frac = float(bits & ((1u << dropBits) - 1)) * (1.0f / float(1u << dropBits));
        const float a = values_[index];
        return a + frac * (values_[index + 1] - a);
    }

private:
    static uint32_t bitsOf(float v) {
        uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }

    float low_, high_;
    uint32_t first_ = 0;
    std::vector<float> values_;
};

// The static is initialised once even when several threads arrive together. Each call still checks
// that, so the loops below fetch the reference once and pass it along.
const OctaveTable& decodeTable() {
    // 2^-5 = 0.03125 lies below the 0.04045 knee, so every value on the power
    // branch up to 2 is covered.
    static const OctaveTable table(-5, 1, &srgbDecodeExact);
    return table;
}

const OctaveTable& encodeTable() {
    // 2^-9 = 0.00195 lies below the 0.0031308 knee.
    static const OctaveTable table(-9, 1, &srgbEncodeExact);
    return table;
}

// The knee is tested first, so zero and negative values take the line and never reach the table.
// The order of the tests must match curveValuesAVX2, which does the bulk of an array whose tail
// comes here.
inline float decodeFast(const OctaveTable& table, float x) {
    if (x <= 0.04045f) return x * (1.0f / 12.92f);
    if (table.covers(x)) return table(x);
    return float(srgbDecodeExact(x)); // above 2, or NaN (stays NaN)
}

// The table starts below the knee, so values from 2^-9 up to 0.0031308 would be covered too;
// testing the knee first keeps them on the exact line.
inline float encodeFast(const OctaveTable& table, float x) {
    if (x <= 0.0031308f) return x * 12.92f;
    if (table.covers(x)) return table(x);
    return float(srgbEncodeExact(x));
}

inline uint8_t toCode8(float encoded) {
    // NaN fails both comparisons and ends at 0.
    const float v = encoded > 0.0f ? (encoded < 1.0f ? encoded : 1.0f) : 0.0f;
    // Adding a half before truncation rounds to the nearest code: 0.5 gives 127.5 + 0.5 = 128, and
    // 1 gives 255.5, which truncates to 255 and cannot overflow.
    return uint8_t(v * 255.0f + 0.5f);
}

inline uint16_t toCode16(float encoded) {
    const float v = encoded > 0.0f ? (encoded < 1.0f ? encoded : 1.0f) : 0.0f;
    return uint16_t(v * 65535.0f + 0.5f);
}

} // namespace

float srgbDecode(float x) { return decodeFast(decodeTable(), x); }
float srgbEncode(float x) { return encodeFast(encodeTable(), x); }

namespace {

#if KESTO_TABLE_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")

// decodeFast or encodeFast eight values at a time: below the knee the line,
// inside the table the same index, fraction and interpolation as the table's
// own lookup; anything else (above 2, NaN) the scalar form afterwards.
int curveValuesAVX2(const OctaveTable& table, float knee, float slope, double (*exact)(double), float* values,
                    int n) {
    const __m256 kneeV = _mm256_set1_ps(knee), slopeV = _mm256_set1_ps(slope);
    const __m256 low = _mm256_set1_ps(table.low()), high = _mm256_set1_ps(table.high());
    const __m256i first = _mm256_set1_epi32(int(table.first()));
    const __m256i fractionBits = _mm256_set1_epi32((1 << OctaveTable::dropBits) - 1);
    const __m256 fractionScale = _mm256_set1_ps(1.0f / float(1u << OctaveTable::dropBits));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(values + i);
        const __m256 line = _mm256_cmp_ps(x, kneeV, _CMP_LE_OQ);
        // Lanes on the line are taken out here because the encode table begins below its knee, and
        // a lane must belong to one branch only. The ordered comparisons are false for NaN, which
        // leaves such lanes in neither mask.
        const __m256 inTable = _mm256_andnot_ps(
            line, _mm256_and_ps(_mm256_cmp_ps(x, low, _CMP_GE_OQ), _mm256_cmp_ps(x, high, _CMP_LT_OQ)));
        const __m256i bits = _mm256_castps_si256(x);
        // Lanes outside the table read its first entries, and are not used.
        const __m256i index =
            _mm256_and_si256(_mm256_sub_epi32(_mm256_srli_epi32(bits, OctaveTable::dropBits), first),
                             _mm256_castps_si256(inTable));
        const __m256 fraction = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(bits, fractionBits)), fractionScale);
        __m256 a, b;
        simd::loadPairs(table.values(), index, a, b);
        // Lanes outside the table keep x here, and the next blend changes only those on the line.
        // The remaining lanes are therefore stored unconverted, which the loop below needs as
        // input for the exact formula.
        __m256 v = _mm256_blendv_ps(x, simd::lerp(a, b, fraction), inTable);
        v = _mm256_blendv_ps(v, _mm256_mul_ps(x, slopeV), line);
        _mm256_storeu_ps(values + i, v);
        // One bit for each lane that neither branch handled. The loop takes the lowest set bit,
        // clears it and converts that lane, so it costs nothing for ordinary values.
        int rest = ~_mm256_movemask_ps(_mm256_or_ps(line, inTable)) & 0xFF;
        while (rest) {
            const int k = __builtin_ctz(unsigned(rest));
            rest &= rest - 1;
            values[i + k] = float(exact(double(values[i + k])));
        }
    }
    // A multiple of eight, at most n; the caller's scalar loop continues from this index.
    return i;
}

#pragma GCC pop_options
#endif

} // namespace

// Converts in place. With n = 20 the eight-lane loop does 16 values and the scalar loop the last
// 4; without AVX2 the scalar loop starts at 0 and does them all.
void srgbDecodeValues(float* values, int n) {
    const OctaveTable& table = decodeTable();
    int i = 0;
#if KESTO_TABLE_AVX2
    if (simd::hasAVX2()) i = curveValuesAVX2(table, 0.04045f, 1.0f / 12.92f, &srgbDecodeExact, values, n);
#endif
    for (; i < n; ++i) values[i] = decodeFast(table, values[i]);
}

void srgbEncodeValues(float* values, int n) {
    const OctaveTable& table = encodeTable();
    int i = 0;
#if KESTO_TABLE_AVX2
    if (simd::hasAVX2()) i = curveValuesAVX2(table, 0.0031308f, 12.92f, &srgbEncodeExact, values, n);
#endif
    for (; i < n; ++i) values[i] = encodeFast(table, values[i]);
}

// Indexed directly by the 8-bit code. The array is static, so the pointer stays valid for callers
// to keep.
const float* srgb8DecodeTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = float(srgbDecodeExact(i / 255.0));
        return t;
    }();
    return table.data();
}

// One entry for every 16-bit code, so any uint16_t is a valid index without a check.
const float* srgb16DecodeTable() {
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (int i = 0; i < 65536; ++i) t[i] = float(srgbDecodeExact(i / 65535.0));
        return t;
    }();
    return table.data();
}

const UnitTransferTables& unitTransferTables() {
    static const std::vector<float> encode = [] {
        // Entry encodeSteps stands for 1, and the one after it repeats that value through the min.
        // A reader that interpolates between entries i and i + 1 therefore stays inside the table
        // at exactly 1.
        std::vector<float> t(UnitTransferTables::encodeSteps + 2);
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = float(srgbEncodeExact(std::min(1.0, double(i) / UnitTransferTables::encodeSteps)));
        return t;
    }();
    static const std::vector<float> decode = [] {
        std::vector<float> t(UnitTransferTables::decodeSteps + 2);
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = float(srgbDecodeExact(std::min(1.0, double(i) / UnitTransferTables::decodeSteps)));
        return t;
    }();
    // Holds bare pointers into the two static vectors, which must therefore be built first and
    // never resized.
    static const UnitTransferTables tables{encode.data(), decode.data()};
    return tables;
}

uint8_t srgb8Encode(float linear) { return toCode8(srgbEncode(linear)); }
uint16_t srgb16Encode(float linear) { return toCode16(srgbEncode(linear)); }

// Alpha, the fourth float of each pixel, is left as it is, and colour is not divided by it.
void srgbDecodeInPlace(Image& image) {
    if (image.empty()) return;
    const OctaveTable& table = decodeTable();
    const int w = image.width();
    parallelForRange(0, image.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            float* p = image.row(r);
            for (int c = 0; c < w; ++c, p += 4) {
                p[0] = decodeFast(table, p[0]);
                p[1] = decodeFast(table, p[1]);
                p[2] = decodeFast(table, p[2]);
            }
        }
    });
}

void srgbEncodeInPlace(Image& image) {
    if (image.empty()) return;
    const OctaveTable& table = encodeTable();
    const int w = image.width();
    parallelForRange(0, image.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            float* p = image.row(r);
            for (int c = 0; c < w; ++c, p += 4) {
                p[0] = encodeFast(table, p[0]);
                p[1] = encodeFast(table, p[1]);
                p[2] = encodeFast(table, p[2]);
            }
        }
    });
}

namespace {

// The row functions return without touching their output for any other count, so their switch
// defaults and final branches can rely on these three.
bool supportedChannels(int channels) { return channels == 1 || channels == 3 || channels == 4; }

// The table needs an entry for every value Code can hold, as no index is checked. One channel is
// spread to all three colours. Alpha is scaled without a curve, so an 8-bit alpha of 128 becomes
// 128 / 255, about 0.502; without an alpha channel it is 1.
template <class Code>
void decodeRow(const Code* in, int channels, float* out, int width, const float* table, float alphaScale) {
    if (!supportedChannels(channels)) return;
    for (int c = 0; c < width; ++c, out += 4, in += channels) {
        switch (channels) {
        case 1: out[0] = out[1] = out[2] = table[in[0]]; out[3] = 1.0f; break;
        case 3: out[0] = table[in[0]]; out[1] = table[in[1]]; out[2] = table[in[2]]; out[3] = 1.0f; break;
        default:
            out[0] = table[in[0]]; out[1] = table[in[1]]; out[2] = table[in[2]];
            out[3] = float(in[3]) * alphaScale;
            break;
        }
    }
}

// Linear values straight to 8-bit codes, the same codes as
// toCode8(encodeFast(x)) for every float. The unit interval is cut into 4096
// equal buckets; the curve is never steeper than 12.92, so a bucket spans at
// most 0.81 codes and holds at most one step from one code to the next: the
// code at the bucket's start, plus one from the first float of the next code.
class Code8Table {
public:
    // A power of two, so multiplying a float by it and dividing a bucket number by it are both
    // exact, and no value lands in a neighbouring bucket through rounding.
    static constexpr int buckets = 4096;

    Code8Table() {
        const OctaveTable& table = encodeTable();
        const auto code = [&](float x) { return toCode8(encodeFast(table, x)); };
        // The first float of each code, by bisection over the bit patterns of
        // 0...1 (ordered like the floats they stand for).
        std::array<float, 257> first{};
        first[0] = 0.0f;
        // The search needs codes that never fall as the input rises. It holds at the start because
        // 0 gives code 0 and 1.0 (0x3f800000) gives 255, and it ends after about 30 halvings with
        // hi on the first float that reaches code k.
        for (int k = 1; k <= 255; ++k) {
            uint32_t lo = 0, hi = 0x3f800000u; // code(lo) < k <= code(hi)
            while (hi - lo > 1) {
                const uint32_t mid = lo + (hi - lo) / 2;
                float v;
                std::memcpy(&v, &mid, sizeof v);
                (code(v) >= k ? hi : lo) = mid;
            }
            std::memcpy(&first[size_t(k)], &hi, sizeof(float));
        }
        first[256] = 2.0f; // never reached
        // The end is included because an input of exactly 1 lands in bucket 4096, which needs a
        // pair of its own.
        for (int i = 0; i <= buckets; ++i) {
            const float start = float(i) / float(buckets);
            const uint8_t c = code(start);
            // Each bucket is a pair, for eight-lane rows to load at once: the
            // first float of the next code, then the code as an integer's bits.
            paired_[2 * size_t(i)] = first[size_t(c) + 1];
            const uint32_t asInteger = c;
            std::memcpy(&paired_[2 * size_t(i) + 1], &asInteger, sizeof asInteger);
        }
    }

    // For 0.0002 the bucket is int(0.8192) = 0, whose start has code 0. Code 1 begins near 0.5 /
    // (255 * 12.92) = 0.00015, which the input has passed, so the result is 1.
    uint8_t operator()(float linear) const {
        const float x = linear > 0.0f ? (linear < 1.0f ? linear : 1.0f) : 0.0f; // NaN -> 0
        const size_t i = size_t(x * float(buckets));
        uint32_t code;
        std::memcpy(&code, &paired_[2 * i + 1], sizeof code);
        return uint8_t(code + (x >= paired_[2 * i] ? 1 : 0));
    }

    const float* paired() const { return paired_.data(); }

private:
    std::array<float, 2 * (buckets + 1)> paired_{};
};

const Code8Table& code8Table() {
    static const Code8Table table;
    return table;
}

#if KESTO_TABLE_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")

// Two RGBA pixels at a time, colour and alpha codes exactly as one value at a
// time; returns how many pixels it did.
int encodeRow8AVX2(const Code8Table& table, const float* in, uint8_t* out, int channels, int width) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 buckets = _mm256_set1_ps(float(Code8Table::buckets));
    const __m256 alphaScale = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
    const __m256 alphaLanes = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1));
    int c = 0;
    for (; c + 2 <= width; c += 2, in += 8, out += 2 * channels) {
        // x > 0 ? (x < 1 ? x : 1) : 0, NaN to 0: max and min take their
        // second operand when the first is NaN.
        const __m256 x = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(in), zero), one);
        __m256 next, codeBits;
        const __m256i bucket = _mm256_cvttps_epi32(_mm256_mul_ps(x, buckets));
        // The bucket number is doubled because each bucket takes two floats. codeBits carries
        // integers in a float register, so it may only be moved and reinterpreted, never used in
        // float arithmetic.
        simd::loadPairs(table.paired(), _mm256_slli_epi32(bucket, 1), next, codeBits);
        // The comparison's mask is -1 where the next code has begun.
        __m256i code = _mm256_sub_epi32(_mm256_castps_si256(codeBits),
                                        _mm256_castps_si256(_mm256_cmp_ps(x, next, _CMP_GE_OQ)));
        // Computed for every lane, but the blend below keeps it only in lanes 3 and 7, the alphas
        // of the two pixels.
        const __m256i alpha = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(x, alphaScale), half));
        code = _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(code), _mm256_castsi256_ps(alpha), alphaLanes));
        // Packing the low and high halves as separate operands keeps the lanes in pixel order.
        // Codes lie in 0 to 255, so neither pack saturates.
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(code), _mm256_extracti128_si256(code, 1));
        alignas(16) uint8_t bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(words, words));
        switch (channels) {
        case 4: std::memcpy(out, bytes, 8); break;
        case 3:
            // Copies three bytes per pixel, skipping the alpha byte, so nothing is written beyond
            // the two output pixels.
            std::memcpy(out, bytes, 3);
            std::memcpy(out + 3, bytes + 4, 3);
            break;
        // One channel takes only the red code of each pixel; green and blue are not mixed in.
        default:
            out[0] = bytes[0];
            out[1] = bytes[4];
            break;
        }
    }
    return c;
}

#pragma GCC pop_options
#endif

// toCode must do its own clamping, since encodeFast passes negative and large values through.
// Alpha skips the curve: it is clamped here, with NaN going to 0, then scaled by codeMax and
// rounded.
template <class Code, class ToCode>
void encodeRow(const float* in, Code* out, int channels, int width, ToCode toCode, float codeMax) {
    if (!supportedChannels(channels)) return;
    const OctaveTable& table = encodeTable();
    for (int c = 0; c < width; ++c, in += 4, out += channels) {
        out[0] = toCode(encodeFast(table, in[0]));
        if (channels == 1) continue;
        out[1] = toCode(encodeFast(table, in[1]));
        out[2] = toCode(encodeFast(table, in[2]));
        if (channels == 4) {
            const float a = in[3] > 0.0f ? (in[3] < 1.0f ? in[3] : 1.0f) : 0.0f;
            out[3] = Code(a * codeMax + 0.5f);
        }
    }
}

} // namespace

void srgbDecodeRow8(const uint8_t* in, int channels, float* out, int width) {
    decodeRow(in, channels, out, width, srgb8DecodeTable(), 1.0f / 255.0f);
}

void srgbDecodeRow16(const uint16_t* in, int channels, float* out, int width) {
    decodeRow(in, channels, out, width, srgb16DecodeTable(), 1.0f / 65535.0f);
}

void srgbEncodeRow8(const float* in, uint8_t* out, int channels, int width) {
    if (!supportedChannels(channels)) return;
    const Code8Table& table = code8Table();
    int c = 0;
#if KESTO_TABLE_AVX2
    if (simd::hasAVX2()) {
        // Both pointers must move on by the pixels already done, because the loop below steps them
        // from c. A width of 5 leaves one pixel for it.
        c = encodeRow8AVX2(table, in, out, channels, width);
        in += 4 * size_t(c);
        out += size_t(c) * channels;
    }
#endif
    for (; c < width; ++c, in += 4, out += channels) {
        out[0] = table(in[0]);
        if (channels == 1) continue;
        out[1] = table(in[1]);
        out[2] = table(in[2]);
        if (channels == 4) {
            const float a = in[3] > 0.0f ? (in[3] < 1.0f ? in[3] : 1.0f) : 0.0f;
            out[3] = uint8_t(a * 255.0f + 0.5f);
        }
    }
}

void srgbEncodeRow16(const float* in, uint16_t* out, int channels, int width) {
    encodeRow(in, out, channels, width, toCode16, 65535.0f);
}

// ---- HDR transfers

double pqDecode(double signal) {
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                     c3 = 2392.0 / 4096 * 32;
    // Written as a negation so that NaN gives 0 as well as zero and negative signals.
    if (!(signal > 0)) return 0;
    // Capping the signal at 1 keeps p at most 1, so the divisor below never falls under c2 - c3 =
    // 21 / 128.
    const double p = std::pow(std::min(signal, 1.0), 1 / m2);
    // The max stops small signals from raising a negative base to a fractional power, which would
    // give NaN. At signal 1 the numerator and divisor are both 21 / 128, so light is 1.
    const double light = std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1); // 1 = 10000 cd/m²
    // Rescales so that 203 cd/m² becomes 1; the brightest signal gives about 49.26.
    return light * (10000.0 / 203.0);
}

double hlgDecode(double signal) {
    constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    const auto sceneLight = [&](double e) {
        e = std::clamp(e, 0.0, 1.0);
        return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
    };
    // Results are relative to the scene light of signal 0.75, about 0.265, so 0.75 decodes to 1
    // and a full signal to about 3.77. Only the inverse curve is applied, with no display gamma.
    static const double white = sceneLight(0.75);
    if (!(signal > 0)) return 0;
    return sceneLight(signal) / white;
}

void rollOffHighlightsInPlace(Image& image, float knee) {
    // A knee of 1 would make span zero and divide by it below; knees outside the open interval,
    // and NaN, leave the image unchanged.
    if (image.empty() || !(knee > 0.0f && knee < 1.0f)) return;
    const float span = 1.0f - knee;
    parallelForRange(0, image.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            auto* p = reinterpret_cast<cv::Vec4f*>(image.row(r));
            for (int c = 0; c < image.width(); ++c) {
                const float m = std::max({p[c][0], p[c][1], p[c][2]});
                if (!(m > knee)) continue;
                // The slope is 1 at the knee, so the curve joins the untouched range smoothly and
                // then approaches 1. With knee 0.8 and a maximum of 1.0 it gives 0.8 + 0.2 * (1 -
                // exp(-1)), about 0.926.
                const float rolled = knee + span * (1.0f - std::exp(-(m - knee) / span));
                // One factor for all three colours keeps their ratios, and so the hue. m is above
                // a positive knee here, so the division is never by zero.
                const float k = rolled / m;
                p[c][0] *= k;
                p[c][1] *= k;
                p[c][2] *= k;
            }
        }
    });
}

} // namespace kesto
