#include "KestoCore/image/ImageResample.h"

#include "KestoCore/image/ImageOpsInternal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace kesto {

using namespace imageops;

namespace {

inline int roundHalfAway(double v) { return int(std::clamp(std::round(v), -1.0e9, 1.0e9)); }

// ------------------------------------------------------------ Lanczos

struct Taps {
    std::vector<int> first;     // first source index of each output sample
    std::vector<int> count;     // taps per output sample
    std::vector<int> index;     // clamped source index of every tap
    std::vector<float> weight;  // normalised weight of every tap
    std::vector<size_t> offset; // start of each output sample's taps
};

double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Output sample i sits at source coordinate (i + 0.5)/scale − 0.5; when
// shrinking the kernel widens by 1/scale so it also filters out what the new
// grid cannot hold.
Taps lanczosTaps(int inSize, int outSize, double scale) {
    Taps taps;
    const double stretch = std::max(1.0, 1.0 / scale);
    const double support = 3.0 * stretch;
    taps.offset.resize(outSize);
    taps.count.resize(outSize);
    for (int i = 0; i < outSize; ++i) {
        const double center = (i + 0.5) / scale - 0.5;
        const int lo = int(std::ceil(center - support)), hi = int(std::floor(center + support));
        taps.offset[i] = taps.weight.size();
        double sum = 0;
        const size_t start = taps.weight.size();
        for (int s = lo; s <= hi; ++s) {
            const double w = lanczos3((s - center) / stretch);
            if (w == 0.0) continue;
            taps.index.push_back(std::clamp(s, 0, inSize - 1));
            taps.weight.push_back(float(w));
            sum += w;
        }
        taps.count[i] = int(taps.weight.size() - start);
        if (sum != 0)
            for (size_t k = start; k < taps.weight.size(); ++k) taps.weight[k] = float(taps.weight[k] / sum);
    }
    return taps;
}

// Output rows [from, to) into out's rows from `outTop` on, from the source
// rows in src (its row 0 is source row srcTop, and it holds every row those
// output rows read). The horizontal pass of just those source rows into a
// small buffer, then the vertical one: each output row is the same whatever
// rows the call is given.
void lanczosRows(const cv::Mat& src, int srcTop, const Taps& tx, const Taps& ty, int from, int to, cv::Mat& out,
                 int outTop) {
    const int outW = out.cols;
    int lo = INT_MAX, hi = 0;
    for (int r = from; r < to; ++r)
        for (int k = 0; k < ty.count[r]; ++k) {
            lo = std::min(lo, ty.index[ty.offset[r] + k]);
            hi = std::max(hi, ty.index[ty.offset[r] + k] + 1);
        }
    if (hi <= lo) return;
    cv::Mat mid(hi - lo, outW, CV_32FC4);
    for (int r = lo; r < hi; ++r) {
        const cv::Vec4f* s = src.ptr<cv::Vec4f>(r - srcTop);
        cv::Vec4f* d = mid.ptr<cv::Vec4f>(r - lo);
        for (int i = 0; i < outW; ++i) {
            cv::Vec4f acc(0, 0, 0, 0);
            const size_t o = tx.offset[i];
            for (int k = 0; k < tx.count[i]; ++k) acc += s[tx.index[o + k]] * tx.weight[o + k];
            d[i] = acc;
        }
    }
    for (int r = from; r < to; ++r) {
        float* d = out.ptr<float>(r - outTop);
        std::fill(d, d + outW * 4, 0.0f);
        const size_t o = ty.offset[r];
        for (int k = 0; k < ty.count[r]; ++k) {
            const float* s = mid.ptr<float>(ty.index[o + k] - lo);
            const float w = ty.weight[o + k];
            for (int i = 0; i < outW * 4; ++i) d[i] += w * s[i];
        }
    }
}

// Band by band of output rows: a 24 MP reduction never holds a full-height
// intermediate (the few rows where neighbouring bands overlap are filtered
// twice).
cv::Mat resizeLanczos(const cv::Mat& src, int outW, int outH) {
    const Taps tx = lanczosTaps(src.cols, outW, double(outW) / src.cols);
    const Taps ty = lanczosTaps(src.rows, outH, double(outH) / src.rows);
    cv::Mat out(outH, outW, CV_32FC4);
    parallelForRange(0, outH, [&](int from, int to) { lanczosRows(src, 0, tx, ty, from, to, out, 0); }, 8);
    return out;
}

} // namespace

// ------------------------------------------------------------ resampling

Image lanczosResize(const Image& image, int width, int height) {
    if (image.empty()) return {};
    width = std::clamp(width, 1, kMaxSide);
    height = std::clamp(height, 1, kMaxSide);
    const PixelRect e = image.extent();
    if (!fitsInMemory(width, height)) return {};
    if (width == e.width && height == e.height) return image.clone();
    cv::Mat out;
    resampleAlphaAware(image.mat(), out, EdgeMode::clamp,
                       [&](const cv::Mat& src, cv::Mat& dst) { dst = resizeLanczos(src, width, height); });
    return Image::fromMat(out, e.x, e.y);
}

Image lanczosScale(const Image& image, double scale, double aspectRatio) {
    if (image.empty()) return {};
    scale = std::clamp(finiteOr(scale, 1.0), 1e-4, 64.0);
    const double sx = std::clamp(scale * std::clamp(finiteOr(aspectRatio, 1.0), 1e-4, 1e4), 1e-4, 64.0);
    const PixelRect e = image.extent();
    const int w = std::clamp(roundHalfAway(e.width * sx), 1, kMaxSide);
    const int h = std::clamp(roundHalfAway(e.height * scale), 1, kMaxSide);
    Image out = lanczosResize(image, w, h);
    return out.movedTo(roundHalfAway(e.x * sx), roundHalfAway(e.y * scale));
}

struct LanczosBands::State {
    Taps tx, ty;
    int width = 0, height = 0, outWidth = 0, outHeight = 0;
    cv::Mat held;        // source rows still to be read, from heldTop
    int heldTop = 0;
    int next = 0;        // the next output row
    bool premultiply = false;
};

LanczosBands::LanczosBands(int width, int height, int outWidth, int outHeight) : state_(std::make_shared<State>()) {
    State& st = *state_;
    st.width = std::max(width, 1);
    st.height = std::max(height, 1);
    st.outWidth = std::clamp(outWidth, 1, kMaxSide);
    st.outHeight = std::clamp(outHeight, 1, kMaxSide);
    st.tx = lanczosTaps(st.width, st.outWidth, double(st.outWidth) / st.width);
    st.ty = lanczosTaps(st.height, st.outHeight, double(st.outHeight) / st.height);
}

cv::Mat LanczosBands::add(const cv::Mat& rows, int& first) {
    State& st = *state_;
    first = st.next;
    if (rows.empty() || rows.cols != st.width || rows.type() != CV_32FC4) return {};
    // Colour is filtered premultiplied once any band has transparency, as
    // the whole picture's resize does when any of it has; opaque rows are
    // the same either way.
    if (!isOpaque(rows)) st.premultiply = true;
    const cv::Mat incoming = st.premultiply ? premultiplied(rows) : rows;
    cv::Mat source;
    if (st.held.empty()) source = incoming;
    else cv::vconcat(st.held, incoming, source);
    const int available = st.heldTop + source.rows;
    // The output rows whose taps all lie in the rows held now.
    int end = st.next;
    while (end < st.outHeight) {
        int last = 0;
        for (int k = 0; k < st.ty.count[end]; ++k) last = std::max(last, st.ty.index[st.ty.offset[end] + k]);
        if (last >= available) break;
        ++end;
    }
    cv::Mat out(end - st.next, st.outWidth, CV_32FC4);
    if (end > st.next) {
        const int from0 = st.next, top = st.heldTop;
        parallelForRange(from0, end, [&](int from, int to) { lanczosRows(source, top, st.tx, st.ty, from, to, out, from0); },
                         8);
        if (st.premultiply) unpremultiplyInPlace(out);
    }
    st.next = end;
    // Keep the rows the next output rows read.
    int keepFrom = available;
    if (end < st.outHeight)
        for (int k = 0; k < st.ty.count[end]; ++k) keepFrom = std::min(keepFrom, st.ty.index[st.ty.offset[end] + k]);
    keepFrom = std::clamp(keepFrom, st.heldTop, available);
    st.held = source.rowRange(keepFrom - st.heldTop, source.rows).clone();
    st.heldTop = keepFrom;
    return out;
}

} // namespace kesto
