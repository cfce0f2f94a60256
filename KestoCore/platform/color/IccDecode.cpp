#include "KestoCore/platform/color/IccDecode.h"

#include "KestoCore/base/Parallel.h"
#include "KestoCore/image/Transfer.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <memory>

namespace kesto::color {

namespace {

using Matrix = std::array<double, 9>; // row-major 3x3

// Linear sRGB from XYZ relative to the D50 connection space of ICC profiles
// (Bradford-adapted), and its inverse.
constexpr Matrix srgbFromXyzD50{3.1338561, -1.6168667, -0.4906146, -0.9787684, 1.9161415, 0.0334540,
                                0.0719453, -0.2289914, 1.4052427};

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
    return m;
}

void quietLcms(cmsContext, cmsUInt32Number, const char*) {}

// Our own Little CMS context, so that damaged profiles in photos stay quiet
// without changing the library's process-wide error handler.
cmsContext lcms() {
    static const cmsContext context = [] {
        cmsContext c = cmsCreateContext(nullptr, nullptr);
        cmsSetLogErrorHandlerTHR(c, quietLcms);
        return c;
    }();
    return context;
}

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};

// Per-channel tables from stored codes to linear values, then a matrix to
// linear sRGB: the form of every matrix/TRC profile (sRGB, Display P3, Adobe
// RGB, ProPhoto…). Unbounded, and far faster than a general transform.
struct MatrixShaper {
    std::array<std::vector<float>, 3> curves;
    Matrix toSrgb{1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool grey = false;
};

bool isIdentity(const Matrix& m, double tolerance) {
    for (int i = 0; i < 9; ++i)
        if (std::abs(m[i] - (i % 4 == 0 ? 1.0 : 0.0)) > tolerance) return false;
    return true;
}

bool isSrgbCurve(const std::vector<float>& curve) {
    const size_t n = curve.size();
    for (size_t i = 0; i < n; i += std::max<size_t>(1, n / 64))
        if (std::abs(curve[i] - float(srgbDecodeExact(double(i) / double(n - 1)))) > 2e-3f) return false;
    return true;
}

std::vector<float> tabulate(const cmsToneCurve* curve, size_t entries) {
    std::vector<float> table(entries);
    for (size_t i = 0; i < entries; ++i) table[i] = cmsEvalToneCurveFloat(curve, float(double(i) / double(entries - 1)));
    return table;
}

std::optional<MatrixShaper> matrixShaper(cmsHPROFILE profile, int channels, size_t entries) {
    if (!cmsIsMatrixShaper(profile)) return std::nullopt;
    MatrixShaper shaper;
    const cmsUInt32Number space = cmsGetColorSpace(profile);
    if (space == cmsSigGrayData) {
        const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGrayTRCTag));
        if (!trc) return std::nullopt;
        shaper.grey = true;
        shaper.curves[0] = shaper.curves[1] = shaper.curves[2] = tabulate(trc, entries);
        return shaper;
    }
    if (space != cmsSigRgbData || channels < 3) return std::nullopt;
    const cmsTagSignature trcTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    const cmsTagSignature colorantTags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    Matrix toXyz{};
    for (int c = 0; c < 3; ++c) {
        const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(profile, trcTags[c]));
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorantTags[c]));
        if (!trc || !xyz) return std::nullopt;
        shaper.curves[size_t(c)] = tabulate(trc, entries);
        toXyz[0 * 3 + c] = xyz->X;
        toXyz[1 * 3 + c] = xyz->Y;
        toXyz[2 * 3 + c] = xyz->Z;
    }
    shaper.toSrgb = multiply(srgbFromXyzD50, toXyz);
    return shaper;
}

// A profile made from H.273 code points: primaries with the sRGB curve, a
// linear one, or the PQ or HLG curve of an HDR photo, whose values then
// reach above 1 (standard white at 1, see pqDecode and hlgDecode).
std::optional<MatrixShaper> nclxShaper(const codecs::NclxColor& nclx, size_t entries) {
    const bool hdr = isHdrTransfer(nclx.transfer);
    cmsCIExyYTRIPLE primaries;
    switch (nclx.primaries) {
    case 9: primaries = {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}; break;  // BT.2020
    case 11:                                                                                // DCI-P3
    case 12: primaries = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}; break;  // Display P3
    default:                                                                                // sRGB / BT.709
        if (!hdr) return std::nullopt;
        primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    }
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsToneCurve* curve = nullptr;
    if (nclx.transfer == 8 || hdr) {
        curve = cmsBuildGamma(lcms(), 1.0);
    } else {
        const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(lcms(), 4, srgb);
    }
    if (!curve) return std::nullopt;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfileTHR(lcms(), &d65, &primaries, curves));
    cmsFreeToneCurve(curve);
    if (!profile) return std::nullopt;
    std::optional<MatrixShaper> shaper = matrixShaper(profile.get(), 3, entries);
    if (shaper && hdr) {
        std::vector<float> table(entries);
        for (size_t i = 0; i < entries; ++i) {
            const double signal = double(i) / double(entries - 1);
            table[i] = float(nclx.transfer == 16 ? pqDecode(signal) : hlgDecode(signal));
        }
        shaper->curves = {table, table, table};
    }
    return shaper;
}

template <class T>
Image applyShaper(const cv::Mat& stored, const MatrixShaper& shaper) {
    const int channels = stored.channels();
    const float alphaScale = 1.0f / float(std::numeric_limits<T>::max());
    Image image(stored.cols, stored.rows);
    const Matrix& m = shaper.toSrgb;
    parallelForRange(0, stored.rows, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            const T* in = stored.ptr<T>(r);
            float* out = image.row(r);
            for (int x = 0; x < stored.cols; ++x, in += channels, out += 4) {
                float lin[3];
                if (channels < 3) {
                    lin[0] = lin[1] = lin[2] = shaper.curves[0][in[0]];
                } else {
                    for (int c = 0; c < 3; ++c) lin[c] = shaper.curves[size_t(c)][in[c]];
                }
                for (int c = 0; c < 3; ++c)
                    out[c] = float(m[c * 3] * lin[0] + m[c * 3 + 1] * lin[1] + m[c * 3 + 2] * lin[2]);
                out[3] = channels == 4 ? float(in[3]) * alphaScale : 1.0f;
            }
        }
    });
    return image;
}

Image srgbImage(const cv::Mat& stored) {
    Image image(stored.cols, stored.rows);
    const int channels = stored.channels();
    const bool deep = stored.depth() == CV_16U;
    parallelForRange(0, stored.rows, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            if (deep)
                srgbDecodeRow16(stored.ptr<uint16_t>(r), channels, image.row(r), stored.cols);
            else
                srgbDecodeRow8(stored.ptr<uint8_t>(r), channels, image.row(r), stored.cols);
        }
    });
    return image;
}

// Any other profile (lookup-table profiles, v4 perceptual tables): a general
// Little CMS transform into linear sRGB, in float.
std::optional<Image> generalTransform(cmsHPROFILE source, const cv::Mat& stored) {
    const int channels = stored.channels();
    const bool deep = stored.depth() == CV_16U;
    // Any four bytes of the header: held as a number, since most are no
    // value of Little CMS's enumeration.
    const cmsUInt32Number space = cmsGetColorSpace(source);
    cmsUInt32Number format = 0;
    if (space == cmsSigRgbData && channels >= 3)
        format = deep ? (channels == 4 ? TYPE_RGBA_16 : TYPE_RGB_16) : (channels == 4 ? TYPE_RGBA_8 : TYPE_RGB_8);
    else if (space == cmsSigGrayData && channels == 1)
        format = deep ? TYPE_GRAY_16 : TYPE_GRAY_8;
    else
        return std::nullopt;
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE srgbPrimaries{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* linear = cmsBuildGamma(lcms(), 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    Profile target(cmsCreateRGBProfileTHR(lcms(), &d65, &srgbPrimaries, curves));
    cmsFreeToneCurve(linear);
    if (!target) return std::nullopt;
    // No cache: one transform is shared by the parallel rows below.
    std::unique_ptr<void, TransformDeleter> transform(cmsCreateTransformTHR(
        lcms(), source, format, target.get(), TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    if (!transform) return std::nullopt;
    Image image(stored.cols, stored.rows);
    const float alphaScale = deep ? 1.0f / 65535.0f : 1.0f / 255.0f;
    parallelForRange(0, stored.rows, [&](int from, int to) {
        std::vector<float> rgb(size_t(stored.cols) * 3);
        for (int r = from; r < to; ++r) {
            cmsDoTransform(transform.get(), stored.ptr(r), rgb.data(), cmsUInt32Number(stored.cols));
            float* out = image.row(r);
            for (int x = 0; x < stored.cols; ++x) {
                out[4 * x] = rgb[3 * size_t(x)];
                out[4 * x + 1] = rgb[3 * size_t(x) + 1];
                out[4 * x + 2] = rgb[3 * size_t(x) + 2];
                float alpha = 1.0f;
                if (channels == 4)
                    alpha = deep ? float(stored.ptr<uint16_t>(r)[4 * x + 3]) * alphaScale
                                 : float(stored.ptr<uint8_t>(r)[4 * x + 3]) * alphaScale;
                out[4 * x + 3] = alpha;
            }
        }
    });
    return image;
}

} // namespace

Image linearImageFromStored(const cv::Mat& stored, const std::vector<uint8_t>& icc,
                            const std::optional<codecs::NclxColor>& nclx) {
    if (stored.empty()) return {};
    const int channels = stored.channels();
    const int depth = stored.depth();
    if ((depth != CV_8U && depth != CV_16U) || channels == 2 || channels > 4) return {};
    const size_t entries = depth == CV_16U ? 65536 : 256;

    std::optional<MatrixShaper> shaper;
    Profile profile;
    if (!icc.empty()) {
        profile.reset(cmsOpenProfileFromMemTHR(lcms(), icc.data(), cmsUInt32Number(icc.size())));
        if (profile) shaper = matrixShaper(profile.get(), channels, entries);
    } else if (nclx) {
        shaper = nclxShaper(*nclx, entries);
    }
    if (shaper) {
        const bool srgb = (shaper->grey || isIdentity(shaper->toSrgb, 2e-3)) && isSrgbCurve(shaper->curves[0]) &&
                          isSrgbCurve(shaper->curves[1]) && isSrgbCurve(shaper->curves[2]);
        if (srgb) return srgbImage(stored);
        return depth == CV_16U ? applyShaper<uint16_t>(stored, *shaper) : applyShaper<uint8_t>(stored, *shaper);
    }
    if (profile) {
        if (std::optional<Image> image = generalTransform(profile.get(), stored)) return *image;
    }
    return srgbImage(stored);
}

} // namespace kesto::color
