#pragma once

#include "KestoCore/image/Image.h"

#include <cstdint>

namespace kesto {

// The sRGB transfer curve, exactly as the colour standard writes it, over the
// whole real line: negative values take the linear branch and stay negative,
// values above 1 continue the power curve. Working images are linear; 8-bit
// and 16-bit pixels on disk and on screen are sRGB-encoded.
//
//   decode (encoded -> linear): x <= 0.04045   ? x / 12.92 : ((x + 0.055) / 1.055)^2.4
//   encode (linear -> encoded): x <= 0.0031308 ? 12.92 x   : 1.055 x^(1/2.4) - 0.055
//
// The float forms use small interpolated tables over the float's exponent and
// top mantissa bits (relative error below 1e-6, far under one 16-bit step) and
// fall back to std::pow outside 0...2. The integer decodes are exact tables.

// Exact, slow reference forms (std::pow); for tests and one-off values.
double srgbDecodeExact(double encoded);
double srgbEncodeExact(double linear);

// Fast float forms.
float srgbDecode(float encoded);
float srgbEncode(float linear);
// The same over n values in place, for rows: the tables are fetched once.
void srgbDecodeValues(float* values, int n);
void srgbEncodeValues(float* values, int n);

// 8-bit and 16-bit sRGB codes to linear: tables of 256 and 65536 values.
const float* srgb8DecodeTable();
const float* srgb16DecodeTable();
inline float srgb8Decode(uint8_t code) { return srgb8DecodeTable()[code]; }
inline float srgb16Decode(uint16_t code) { return srgb16DecodeTable()[code]; }

// Linear to sRGB codes, clamped to the code range and rounded to nearest.
uint8_t srgb8Encode(float linear);
uint16_t srgb16Encode(float linear);

// Whole images, in place, red/green/blue only (alpha is never encoded).
// Runs through parallelForRange.
void srgbDecodeInPlace(Image& image);
void srgbEncodeInPlace(Image& image);

// Rows of interleaved 8-bit or 16-bit samples with `channels` per pixel (1, 3
// or 4; the 4th is alpha and is scaled, not decoded) into/from float RGBA rows.
// A single channel becomes grey (r = g = b, alpha 1); writing a single channel
// takes red; other channel counts do nothing. These are the building blocks of the Mat conversions in
// ImageOps.h and of the codecs' row loops.
void srgbDecodeRow8(const uint8_t* in, int channels, float* rgbaOut, int width);
void srgbDecodeRow16(const uint16_t* in, int channels, float* rgbaOut, int width);
void srgbEncodeRow8(const float* rgbaIn, uint8_t* out, int channels, int width);
void srgbEncodeRow16(const float* rgbaIn, uint16_t* out, int channels, int width);

// Uniform tables of both curves over 0...1, for inner loops that run the
// curves several times a pixel (colour cube lookups): a multiply, a load pair
// and a lerp, inlined, with no call or one-time-initialisation check per
// value. Fetch the tables once per pass.
struct UnitTransferTables {
    static constexpr int encodeSteps = 16384; // interpolation error below 2e-6
    static constexpr int decodeSteps = 4096;  // interpolation error below 1e-7
    const float* encode; // encodeSteps + 2 entries
    const float* decode; // decodeSteps + 2 entries

    // Encoding for values the caller has clamped to 0...1.
    float encodeUnit(float x) const {
        const float v = x * float(encodeSteps);
        const int i = int(v);
        return encode[i] + (v - float(i)) * (encode[i + 1] - encode[i]);
    }
    // Decoding; values outside 0...1 take the exact curve.
    float decodeAny(float x) const {
        if (!(x >= 0.0f && x <= 1.0f)) return x < 0.0f ? x * (1.0f / 12.92f) : srgbDecode(x);
        const float v = x * float(decodeSteps);
        const int i = int(v);
        return decode[i] + (v - float(i)) * (decode[i + 1] - decode[i]);
    }
};
const UnitTransferTables& unitTransferTables();

// ---- HDR transfers (ITU-R BT.2100)

// Linear values of the engine's extended range, standard white at 1, from
// the signal (0...1) of an HDR photo. PQ: the display light it codes,
// relative to 203 cd/m², the reference white of ITU-R BT.2408 (the signal's
// top, 10000 cd/m², is about 49). HLG: the scene light it codes, relative to
// the light at its reference white (75 % signal, as the HDR HEIC writer puts
// white); the signal's top is about 3.8.
double pqDecode(double signal);
double hlgDecode(double signal);

// H.273 transfer code points: 16 is PQ (SMPTE ST 2084), 18 is HLG.
inline bool isHdrTransfer(int transfer) { return transfer == 16 || transfer == 18; }

// The standard rendition of extended-range pixels: colours whose largest
// component is above `knee` are scaled down so that it rolls off smoothly
// towards 1 (slope 1 at the knee; only values far above white, some 16
// times it, round to 1), keeping each pixel's
// hue and the order of brightnesses; everything below the knee is unchanged.
void rollOffHighlightsInPlace(Image& image, float knee = 0.75f);

} // namespace kesto
