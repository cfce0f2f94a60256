#include "KestoCore/analysis/LookStats.h"

#include "KestoCore/image/ColorMath.h"
#include "KestoCore/render/Renderer.h"

#include "KestoCore/image/Transfer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kesto {

namespace {


struct Zone {
    double a = 0, b = 0;
    size_t count = 0;
    std::pair<double, double> mean() const {
        if (count == 0) return {0, 0};
        return {a / double(count), b / double(count)};
    }
};

} // namespace

std::optional<LookStats> LookStats::fromPixels(std::span<const uint8_t> rgba, int64_t width, int64_t height) {
    if (width < 0 || height < 0) return std::nullopt;
    if (width > 0 && height > std::numeric_limits<int64_t>::max() / 4 / width) return std::nullopt;
    const uint64_t n = uint64_t(width) * uint64_t(height);
    if (rgba.size() / 4 < n) return std::nullopt;

    const float* lin = srgb8DecodeTable(); // pow() per pixel would dominate
    std::vector<double> lightness;
    lightness.reserve(n);
    Zone zones[3];
    double chromaSum = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* px = rgba.data() + 4 * i;
        const Lab c = oklabFromLinear({lin[px[0]], lin[px[1]], lin[px[2]]});
        lightness.push_back(c.L);
        chromaSum += std::sqrt(c.a * c.a + c.b * c.b);
        Zone& z = zones[c.L < midtoneFloor ? 0 : c.L < highlightFloor ? 1 : 2];
        z.a += c.a;
        z.b += c.b;
        ++z.count;
    }
    std::sort(lightness.begin(), lightness.end());

    LookStats s;
    const double N = double(std::max<uint64_t>(n, 1));
    if (n > 0) {
        s.percentiles.clear();
        for (double f : {0.05, 0.25, 0.5, 0.75, 0.95})
            s.percentiles.push_back(lightness[std::min<uint64_t>(n - 1, uint64_t(std::trunc(f * (N - 1))))]);
    }
    std::tie(s.sa, s.sb) = zones[0].mean();
    std::tie(s.ma, s.mb) = zones[1].mean();
    std::tie(s.ha, s.hb) = zones[2].mean();
    s.meanChroma = chromaSum / N;
    return s;
}

std::optional<LookStats> LookStats::fromBitmap(const Bitmap8& bitmap) {
    return fromPixels(bitmap.data, bitmap.width, bitmap.height);
}

double LookStats::distance(const LookStats& o) const {
    double d = 0;
    const size_t count = std::min({percentiles.size(), o.percentiles.size(), size_t(5)});
    for (size_t i = 0; i < count; ++i) d += std::abs(percentiles[i] - o.percentiles[i]);
    d += std::abs(meanChroma - o.meanChroma);
    d += std::hypot(sa - o.sa, sb - o.sb);
    d += std::hypot(ma - o.ma, mb - o.mb);
    d += std::hypot(ha - o.ha, hb - o.hb);
    return d;
}

OrderedJson toJson(const LookStats& s) {
    OrderedJson j = OrderedJson::object();
    j["percentiles"] = s.percentiles;
    j["sa"] = s.sa;
    j["sb"] = s.sb;
    j["ma"] = s.ma;
    j["mb"] = s.mb;
    j["ha"] = s.ha;
    j["hb"] = s.hb;
    j["meanChroma"] = s.meanChroma;
    return j;
}

std::optional<LookStats> lookStatsFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_number()) return std::nullopt;
        return finiteNumber(*it);
    };
    const auto list = json.find("percentiles");
    if (list == json.end() || !list->is_array()) return std::nullopt;
    LookStats s;
    s.percentiles.clear();
    for (const Json& v : *list) {
        const auto x = v.is_number() ? finiteNumber(v) : std::nullopt;
        if (!x) return std::nullopt;
        s.percentiles.push_back(*x);
    }
    double* fields[] = {&s.sa, &s.sb, &s.ma, &s.mb, &s.ha, &s.hb, &s.meanChroma};
    const char* keys[] = {"sa", "sb", "ma", "mb", "ha", "hb", "meanChroma"};
    for (size_t i = 0; i < 7; ++i) {
        const auto x = number(keys[i]);
        if (!x) return std::nullopt;
        *fields[i] = *x;
    }
    return s;
}

std::optional<LookStats> decodeLookStats(std::string_view text) {
    const auto json = parseJson(text, 8);
    if (!json) return std::nullopt;
    return lookStatsFromJson(*json);
}

} // namespace kesto
