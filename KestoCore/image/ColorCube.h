#pragma once

#include "KestoCore/base/Parallel.h"
#include "KestoCore/image/ColorMath.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace kesto {

// A 3D colour lookup table over sRGB-encoded components: size³ entries of four
// 32-bit floats (R, G, B, A) in host order, red varying fastest, then green,
// then blue. Grid index i stands for the component value i / (size - 1).
//
// The floats are shared and immutable, so caches hand out copies for free.
// An empty cube (size 0) stands for "no cube".
struct ColorCube {
    int size = 0;
    std::shared_ptr<const std::vector<float>> data;
    // Only for a composition of steps (composeCubes): one flag a grid cell,
    // 1 where interpolating the composition would stray from the steps run in
    // turn, so pixels in that cell run the steps themselves. Laid out like
    // the entries (size³, a cell at its lowest corner, the top slices 0) so
    // that a lookup reads a pixel's flag at the cell it already has
    // (ColorCubeLookup::row). Null when every cell is faithful.
    std::shared_ptr<const std::vector<uint8_t>> stepCells = nullptr;
    // One flag a grid cell, laid out like stepCells: 1 where the tetrahedral
    // interpolation a preview's draft lookup takes may stray from the
    // trilinear one by more than half an 8-bit step (a cell across which the
    // table bends sharply, as looks do at the edge of the gamut), so pixels
    // there take trilinear: chained lookups then stay within a step. Set by
    // every maker of cubes (BentCells::of), found on first use: only a
    // preview's lookups read them, an export's never.
    class BentCells {
    public:
        static std::shared_ptr<const BentCells> of(int size, std::shared_ptr<const std::vector<float>> entries) {
            return std::make_shared<const BentCells>(size, std::move(entries));
        }
        BentCells(int size, std::shared_ptr<const std::vector<float>> entries)
            : size_(size), entries_(std::move(entries)) {}
        // Null when no cell is bent.
        const uint8_t* data() const;

    private:
        int size_;
        std::shared_ptr<const std::vector<float>> entries_;
        mutable std::once_flag found_;
        mutable std::shared_ptr<const std::vector<uint8_t>> flags_;
    };
    std::shared_ptr<const BentCells> bentCells = nullptr;

    // Largest grid accepted from files and builders. 256³ entries are 268 MB;
    // anything larger is a broken or hostile input, not a real LUT.
    static constexpr int maxSize = 256;

    bool empty() const { return size < 2 || !data; }
    const float* floats() const { return data ? data->data() : nullptr; }
    size_t byteCount() const { return data ? data->size() * sizeof(float) : 0; }
    static size_t index(int size, int i, int j, int k) {
        return size_t(i) + size_t(size) * (size_t(j) + size_t(size) * size_t(k));
    }
    // The entry at grid indices (red i, green j, blue k).
    std::array<float, 4> entry(int i, int j, int k) const {
        const float* e = floats() + 4 * index(size, i, j, k);
        return {e[0], e[1], e[2], e[3]};
    }
    // Trilinear lookup of one sRGB-encoded colour; components are clamped to
    // the grid (a NaN counts as 0). An empty cube returns the colour itself.
    RGB lookup(double r, double g, double b) const;
};

// The flags of ColorCube::bentCells for a table of size³ RGBA entries.
// Within a cell the two interpolations differ only through the cell's
// second differences (the corners' departures from a plane along each pair
// of axes and all three); their sizes bound the difference everywhere in
// the cell, so no cell is missed and no colour needs sampling.
std::shared_ptr<const std::vector<uint8_t>> bentCells(int size, const float* entries);

// Samples a colour function entry(r, g, b) -> RGB (sRGB-encoded in and out)
// on a size³ grid, one blue slice per iteration of the engine's parallel loop.
// Every entry gets alpha 1. Sizes outside 2...ColorCube::maxSize give an empty
// cube. The entry function is called from several threads at once and must
// only read shared state.
template <class Entry>
ColorCube fillCube(int size, const Entry& entry) {
    if (size < 2 || size > ColorCube::maxSize) return {};
    const size_t count = size_t(size) * size_t(size) * size_t(size);
    auto floats = std::make_shared<std::vector<float>>(count * 4, 0.0f);
    float* out = floats->data();
    const double step = double(size - 1);
    parallelFor(0, size, [&](int k) {
        const double b = k / step;
        for (int j = 0; j < size; ++j) {
            const double g = j / step;
            float* e = out + 4 * ColorCube::index(size, 0, j, k);
            for (int i = 0; i < size; ++i, e += 4) {
                const RGB c = entry(i / step, g, b);
                e[0] = float(c.r);
                e[1] = float(c.g);
                e[2] = float(c.b);
                e[3] = 1.0f;
            }
        }
    });
    ColorCube cube{size, std::move(floats)};
    cube.bentCells = ColorCube::BentCells::of(size, cube.data);
    return cube;
}

// One colour step of the render as a function of a linear pixel x:
// x + (cube(x) - x) * amount, the lookup taken in sRGB encoding as the row
// passes take it; amount 1 is the lookup alone.
struct CubeStep {
    ColorCube cube;
    float amount = 1;
};

// The steps one after another, sampled on a size³ grid as one cube: a pixel
// then pays one lookup instead of one per step. For colours inside 0...1 the
// result differs from the steps run in turn only by the grid's
// interpolation. That is small where the steps are smooth, but a cell across
// which a step bends sharply (a LUT that clips a channel at 0, say) can
// stray by several steps of an 8-bit file; so every cell is checked at nine
// points against the steps in turn, and cells that stray by more than
// `faithful` 8-bit steps (sRGB-encoded) are marked in stepCells: callers run
// pixels in them, like colours outside 0...1 (which the cube sees clamped),
// through the steps themselves. Empty steps are skipped; no step at all, or
// a size out of range, gives an empty cube. Size 0 takes the finest of the
// steps' grids.
ColorCube composeCubes(const std::vector<CubeStep>& steps, int size = 0, float faithful = 1.0f);

// Whether a linear pixel inside 0...1 falls in a cell of the composition
// that its steps must handle (see composeCubes).
bool inSteppedCell(const ColorCube& composed, const cv::Vec4f& pixel);

// One value per grid point (size³ floats, red varying fastest), read with
// ScalarCubeLookup.
struct WeightCube {
    int size = 0;
    std::shared_ptr<const std::vector<float>> data;
    bool empty() const { return size < 2 || !data; }
    const float* floats() const { return data ? data->data() : nullptr; }
};

// The steps composed as above, keeping the red channel of the result in
// linear light: a weight that one scalar lookup a pixel reads, with no
// decoding.
WeightCube composeWeightCube(const std::vector<CubeStep>& steps, int size = 0);

// The cube with the weights in its fourth channel, which no colour lookup
// uses: a ColorCubeLookup asked for that channel then reads the weight at the
// same pixels in the same pass. Both must share one grid; otherwise empty.
ColorCube withFourthChannel(const ColorCube& cube, const WeightCube& weights);

} // namespace kesto
