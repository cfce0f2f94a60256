#include "KestoCore/platform/color/IccExport.h"

#include "KestoCore/base/Parallel.h"
#include "KestoCore/base/Vectorise.h"
#include "KestoCore/image/Transfer.h"

#include <lcms2.h>

#include <memory>
#include <vector>

namespace kesto::IccExport {

namespace {

struct Primaries {
    cmsCIExyY red, green, blue;
};

constexpr cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
constexpr Primaries srgbPrimaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
constexpr Primaries p3Primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
constexpr Primaries bt2020Primaries = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};

using Matrix3 = std::array<double, 9>;

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return r;
}

Matrix3 inverse(const Matrix3& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
            (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
            (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

// RGB to XYZ of a primaries set under D65 (the standard derivation: scale the
// primaries' XYZ so that RGB (1, 1, 1) lands on the white point).
Matrix3 rgbToXyz(const Primaries& p) {
    auto xyz = [](const cmsCIExyY& c) {
        return std::array<double, 3>{c.x / c.y, 1.0, (1 - c.x - c.y) / c.y};
    };
    const auto r = xyz(p.red), g = xyz(p.green), b = xyz(p.blue), w = xyz(d65);
    const Matrix3 m = {r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2]};
    const Matrix3 inv = inverse(m);
    double s[3];
    for (int i = 0; i < 3; ++i) s[i] = inv[i * 3] * w[0] + inv[i * 3 + 1] * w[1] + inv[i * 3 + 2] * w[2];
    Matrix3 out = m;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) out[row * 3 + col] *= s[col];
    return out;
}

std::string buildProfile(const Primaries& primaries, const char* description) {
    // The sRGB curve as an ICC parametric curve of type 4.
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
    if (!curve) return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsCIExyYTRIPLE triple = {primaries.red, primaries.green, primaries.blue};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &triple, curves);
    cmsFreeToneCurve(curve);
    if (!profile) return {};
    if (cmsMLU* mlu = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(mlu, "en", "US", description);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
        cmsMLUfree(mlu);
    }
    if (cmsMLU* mlu = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(mlu, "en", "US", "No copyright, use freely");
        cmsWriteTag(profile, cmsSigCopyrightTag, mlu);
        cmsMLUfree(mlu);
    }
    std::string bytes;
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    cmsCloseProfile(profile);
    return bytes;
}

} // namespace

const std::string& profile(OutputColorSpace space) {
    static const std::string srgb = buildProfile(srgbPrimaries, "sRGB IEC61966-2.1");
    static const std::string p3 = buildProfile(p3Primaries, "Display P3");
    return space == OutputColorSpace::displayP3 ? p3 : srgb;
}

const std::array<double, 9>& fromLinearSRGB(OutputColorSpace space) {
    static const Matrix3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    static const Matrix3 toP3 = multiply(inverse(rgbToXyz(p3Primaries)), rgbToXyz(srgbPrimaries));
    return space == OutputColorSpace::displayP3 ? toP3 : identity;
}

const std::array<double, 9>& bt2020FromLinearSRGB() {
    static const Matrix3 m = multiply(inverse(rgbToXyz(bt2020Primaries)), rgbToXyz(srgbPrimaries));
    return m;
}

namespace {

// Converts one row of RGBA floats to the space's linear primaries, alpha
// kept; `out` may be `in`.
KESTO_WIDE_LOOPS void convertRow(const float* in, float* out, int width, const Matrix3& m) {
    const float m0 = float(m[0]), m1 = float(m[1]), m2 = float(m[2]), m3 = float(m[3]), m4 = float(m[4]),
                m5 = float(m[5]), m6 = float(m[6]), m7 = float(m[7]), m8 = float(m[8]);
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
        const float r = in[0], g = in[1], b = in[2], a = in[3];
        out[0] = m0 * r + m1 * g + m2 * b;
        out[1] = m3 * r + m4 * g + m5 * b;
        out[2] = m6 * r + m7 * g + m8 * b;
        out[3] = a;
    }
}

} // namespace

cv::Mat encode(const Image& image, OutputColorSpace space, int bits, bool withAlpha) {
    if (image.empty()) return {};
    const int channels = withAlpha ? 4 : 3;
    const int depth = bits > 8 ? CV_16U : CV_8U;
    cv::Mat out(image.height(), image.width(), CV_MAKETYPE(depth, channels));
    encodeInto(image, space, withAlpha, out);
    return out;
}

bool encodeInto(const Image& image, OutputColorSpace space, bool withAlpha, cv::Mat& out) {
    const int channels = withAlpha ? 4 : 3;
    const int depth = out.depth();
    if (image.empty() || out.rows != image.height() || out.cols != image.width() || out.channels() != channels ||
        (depth != CV_8U && depth != CV_16U))
        return false;
    const Matrix3& m = fromLinearSRGB(space);
    const bool convert = space != OutputColorSpace::sRGB;
    const int width = image.width();
    parallelForRange(0, image.height(), [&](int from, int to) {
        std::vector<float> scratch(size_t(width) * 4);
        for (int r = from; r < to; ++r) {
            const float* source = image.row(r);
            if (convert) {
                convertRow(source, scratch.data(), width, m);
                source = scratch.data();
            }
            // The encoders clamp to the code range, which clips out-of-gamut
            // and brighter-than-white values as a display would.
            if (depth == CV_16U)
                srgbEncodeRow16(source, out.ptr<uint16_t>(r), channels, width);
            else
                srgbEncodeRow8(source, out.ptr<uint8_t>(r), channels, width);
        }
    });
    return true;
}

void encodeRow8(const float* row, uint8_t* out, int width, OutputColorSpace space, float* scratch) {
    if (space != OutputColorSpace::sRGB) {
        convertRow(row, scratch, width, fromLinearSRGB(space));
        row = scratch;
    }
    srgbEncodeRow8(row, out, 4, width);
}

Image toLinear(const Image& image, OutputColorSpace space) {
    Image out = image.clone();
    if (space == OutputColorSpace::sRGB || out.empty()) return out;
    const Matrix3& m = fromLinearSRGB(space);
    parallelForRange(0, out.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r) convertRow(out.row(r), out.row(r), out.width(), m);
    });
    return out;
}

} // namespace kesto::IccExport
