#include "KestoCore/image/ColorCube.h"

#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/Transfer.h"

#include <algorithm>
#include <atomic>

namespace kesto {

RGB ColorCube::lookup(double r, double g, double b) const {
    if (empty()) return {r, g, b};
    const double top = double(size - 1);
    const float* d = floats();
    // Position of one component on the grid: the lower index and the fraction
    // towards the next one.
    auto locate = [&](double v, int& i0, double& f) {
        const double x = clamp01(v) * top;
        i0 = std::min(int(x), size - 2);
        f = x - i0;
    };
    int i, j, k;
    double fr, fg, fb;
    locate(r, i, fr);
    locate(g, j, fg);
    locate(b, k, fb);
    double out[3] = {0, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
        const int di = corner & 1, dj = (corner >> 1) & 1, dk = (corner >> 2) & 1;
        const double w = (di ? fr : 1 - fr) * (dj ? fg : 1 - fg) * (dk ? fb : 1 - fb);
        if (w == 0) continue;
        const float* e = d + 4 * index(size, i + di, j + dj, k + dk);
        for (int c = 0; c < 3; ++c) out[c] += w * e[c];
    }
    return {out[0], out[1], out[2]};
}

const uint8_t* ColorCube::BentCells::data() const {
    std::call_once(found_, [this] { flags_ = kesto::bentCells(size_, entries_ ? entries_->data() : nullptr); });
    return flags_ ? flags_->data() : nullptr;
}

std::shared_ptr<const std::vector<uint8_t>> bentCells(int size, const float* entries) {
    if (size < 2 || !entries) return nullptr;
    // In the tetrahedron x ≥ y ≥ z of a cell, trilinear minus tetrahedral is
    // dxy·y(x − 1) + dxz·z(x − 1) + dyz·z(y − 1) + dxyz·z(xy − 1), d the
    // second differences: the pair terms reach at most 1/4 of their d, the
    // triple one 2/(3√3) < 0.385 of its; the other five tetrahedra are the
    // same with the axes renamed.
    // Half a step, so that the pass's several lookups in turn stay within
    // one between them.
    constexpr float limit = 0.5f / 255.0f;
    const size_t sg = size_t(size) * 4, sb = size_t(size) * sg;
    auto flags = std::make_shared<std::vector<uint8_t>>(size_t(size) * size_t(size) * size_t(size), 0);
    std::atomic<bool> any{false};
    parallelFor(0, size - 1, [&](int k) {
        for (int j = 0; j < size - 1; ++j)
            for (int i = 0; i < size - 1; ++i) {
                const float* c = entries + size_t(k) * sb + size_t(j) * sg + size_t(i) * 4;
                float worst = 0;
                for (int ch = 0; ch < 3; ++ch) {
                    const float c000 = c[ch], c100 = c[4 + ch], c010 = c[sg + ch], c001 = c[sb + ch];
                    const float c110 = c[4 + sg + ch], c101 = c[4 + sb + ch], c011 = c[sg + sb + ch];
                    const float c111 = c[4 + sg + sb + ch];
                    const float xy = c110 - c100 - c010 + c000, xz = c101 - c100 - c001 + c000;
                    const float yz = c011 - c010 - c001 + c000;
                    const float xyz = c111 - c110 - c101 - c011 + c100 + c010 + c001 - c000;
                    worst = std::max(worst, 0.25f * (std::abs(xy) + std::abs(xz) + std::abs(yz)) + 0.385f * std::abs(xyz));
                }
                if (!(worst <= limit)) {
                    (*flags)[ColorCube::index(size, i, j, k)] = 1;
                    any = true;
                }
            }
    });
    return any ? flags : nullptr;
}

namespace {

int gridSize(const std::vector<CubeStep>& steps, int size) {
    if (size != 0) return size;
    for (const CubeStep& step : steps) size = std::max(size, step.cube.size);
    return size;
}

// The steps run on every grid point, in linear light; finish(k, j, row)
// receives the size results of one red row (green j, blue k).
template <class Finish>
bool evaluateSteps(const std::vector<CubeStep>& steps, int size, const Finish& finish) {
    std::vector<std::pair<ColorCubeLookup, float>> lookups;
    for (const CubeStep& step : steps)
        if (!step.cube.empty()) lookups.emplace_back(ColorCubeLookup(step.cube.floats(), step.cube.size), step.amount);
    if (lookups.empty()) return false;
    // The grid's linear values, one per index.
    std::vector<float> axis(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) axis[size_t(i)] = float(srgbDecodeExact(double(i) / (size - 1)));
    parallelFor(0, size, [&](int k) {
        std::vector<cv::Vec4f> e(static_cast<size_t>(size));
        for (int j = 0; j < size; ++j) {
            for (int i = 0; i < size; ++i) e[size_t(i)] = cv::Vec4f(axis[size_t(i)], axis[size_t(j)], axis[size_t(k)], 1.0f);
            for (const auto& [lookup, amount] : lookups) {
                if (amount == 1.0f) {
                    lookup.row(e.data(), e.data(), size);
                } else if (amount != 0.0f) {
                    for (cv::Vec4f& x : e) x += (lookup(x) - x) * amount;
                }
            }
            finish(k, j, e.data());
        }
    });
    return true;
}

} // namespace

namespace {

// The cells of a composition whose interpolation strays from the steps in
// turn by more than `faithful` 8-bit steps at their centre or at the eight
// points halfway between the centre and the corners; null when none does.
std::shared_ptr<const std::vector<uint8_t>> steppedCells(const ColorCube& composed,
                                                         const std::vector<CubeStep>& steps, float faithful) {
    const int size = composed.size, cells = size - 1;
    std::vector<std::pair<ColorCubeLookup, float>> lookups;
    for (const CubeStep& step : steps)
        if (!step.cube.empty()) lookups.emplace_back(ColorCubeLookup(step.cube.floats(), step.cube.size), step.amount);
    const ColorCubeLookup once(composed.floats(), size);
    auto flags = std::make_shared<std::vector<uint8_t>>(size_t(size) * size_t(size) * size_t(size), 0);
    std::atomic<bool> any{false};
    // The points tried in a cell, along each axis: a quarter, half and three
    // quarters of the way across it, decoded.
    constexpr float offsets[3] = {0.25f, 0.5f, 0.75f};
    std::vector<float> along(size_t(3 * cells));
    for (int o = 0; o < 3; ++o)
        for (int i = 0; i < cells; ++i) along[size_t(o * cells + i)] = srgbDecode((float(i) + offsets[o]) / float(cells));
    // A row of cells at a time, each point looked up along the row in one
    // go (the same floats as one by one, eight at a time): the centres, then
    // the eight inner corners.
    constexpr int points = 9;
    parallelFor(0, cells, [&](int k) {
        const size_t n = size_t(points) * size_t(cells);
        std::vector<cv::Vec4f> inTurn(n), once_(n), looked(n);
        for (int j = 0; j < cells; ++j) {
            for (int p = 0; p < points; ++p) {
                const int oi = p == 0 ? 1 : ((p - 1) & 1) * 2, oj = p == 0 ? 1 : ((p - 1) >> 1 & 1) * 2,
                          ok = p == 0 ? 1 : ((p - 1) >> 2 & 1) * 2;
                const float g = along[size_t(oj * cells + j)], b = along[size_t(ok * cells + k)];
                for (int i = 0; i < cells; ++i)
                    inTurn[size_t(p * cells + i)] = cv::Vec4f(along[size_t(oi * cells + i)], g, b, 1.0f);
            }
            once.row(inTurn.data(), once_.data(), int(n));
            for (const auto& [lookup, amount] : lookups) {
                if (amount == 0.0f) continue;
                lookup.row(inTurn.data(), looked.data(), int(n));
                for (size_t q = 0; q < n; ++q) {
                    if (amount == 1.0f) inTurn[q] = looked[q];
                    else inTurn[q] += (looked[q] - inTurn[q]) * amount;
                }
            }
            for (int i = 0; i < cells; ++i) {
                float worst = 0;
                for (int p = 0; p < points; ++p) {
                    const cv::Vec4f& x = inTurn[size_t(p * cells + i)];
                    const cv::Vec4f& composedValue = once_[size_t(p * cells + i)];
                    for (int ch = 0; ch < 3; ++ch)
                        worst = std::max(worst, std::abs(srgbEncode(std::clamp(x[ch], 0.0f, 1.0f)) -
                                                         srgbEncode(std::clamp(composedValue[ch], 0.0f, 1.0f))));
                }
                if (!(worst * 255.0f <= faithful)) {
                    (*flags)[ColorCube::index(size, i, j, k)] = 1;
                    any = true;
                }
            }
        }
    });
    return any ? flags : nullptr;
}

} // namespace

ColorCube composeCubes(const std::vector<CubeStep>& steps, int size, float faithful) {
    size = gridSize(steps, size);
    if (size < 2 || size > ColorCube::maxSize) return {};
    const size_t count = size_t(size) * size_t(size) * size_t(size);
    auto floats = std::make_shared<std::vector<float>>(count * 4, 0.0f);
    float* out = floats->data();
    const bool made = evaluateSteps(steps, size, [&](int k, int j, const cv::Vec4f* e) {
        auto* d = reinterpret_cast<cv::Vec4f*>(out + 4 * ColorCube::index(size, 0, j, k));
        for (int i = 0; i < size; ++i) d[i] = cv::Vec4f(srgbEncode(e[i][0]), srgbEncode(e[i][1]), srgbEncode(e[i][2]), 1.0f);
    });
    if (!made) return {};
    ColorCube composed{size, std::move(floats)};
    composed.stepCells = steppedCells(composed, steps, faithful);
    composed.bentCells = ColorCube::BentCells::of(size, composed.data);
    return composed;
}

bool inSteppedCell(const ColorCube& composed, const cv::Vec4f& pixel) {
    if (!composed.stepCells) return false;
    int i[3];
    float t[3];
    cubeCell(unitTransferTables(), float(composed.size - 1), composed.size, pixel, i, t);
    return (*composed.stepCells)[ColorCube::index(composed.size, i[0], i[1], i[2])] != 0;
}

WeightCube composeWeightCube(const std::vector<CubeStep>& steps, int size) {
    size = gridSize(steps, size);
    if (size < 2 || size > ColorCube::maxSize) return {};
    const size_t count = size_t(size) * size_t(size) * size_t(size);
    auto floats = std::make_shared<std::vector<float>>(count, 0.0f);
    float* out = floats->data();
    const bool made = evaluateSteps(steps, size, [&](int k, int j, const cv::Vec4f* e) {
        float* d = out + ColorCube::index(size, 0, j, k);
        for (int i = 0; i < size; ++i) d[i] = e[i][0];
    });
    if (!made) return {};
    return {size, std::move(floats)};
}

ColorCube withFourthChannel(const ColorCube& cube, const WeightCube& weights) {
    if (cube.empty() || weights.empty() || cube.size != weights.size) return {};
    auto floats = std::make_shared<std::vector<float>>(*cube.data);
    const float* w = weights.floats();
    const size_t count = floats->size() / 4;
    for (size_t i = 0; i < count; ++i) (*floats)[4 * i + 3] = w[i];
    ColorCube both{cube.size, std::move(floats)};
    both.stepCells = cube.stepCells;
    both.bentCells = cube.bentCells;
    return both;
}

} // namespace kesto
