#include "KestoCore/analysis/LookMatch.h"

#include "KestoCore/image/ColorMath.h"
#include "KestoCore/recipe/EditRecipe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kesto::LookMatch {

namespace {

// Angle of each whole hue's OKLab direction; the wheel search compares
// against all 360 for every zone, so they are worked out once.
const std::array<double, 360>& hueAngles() {
    static const std::array<double, 360> angles = [] {
        std::array<double, 360> t{};
        for (int h = 0; h < 360; ++h) {
            const auto [a, b] = oklabDirection(double(h));
            t[size_t(h)] = std::atan2(b, a);
        }
        return t;
    }();
    return angles;
}

// The curve works on display-encoded values; OKLab L is roughly the cube
// root of linear light.
double toneValue(double L) {
    const double c = clamp01(L);
    return linearToSrgb(c * c * c);
}

} // namespace

GradeWheel gradeWheel(double da, double db) {
    const double c = std::sqrt(da * da + db * db);
    if (!(c > 0.002)) return GradeWheel(0, 0, 0);
    const double theta = std::atan2(db, da);
    int best = 0;
    double bestDiff = INFINITY;
    const auto& angles = hueAngles();
    for (int h = 0; h < 360; ++h) {
        const double d = angles[size_t(h)] - theta;
        const double diff = std::abs(std::atan2(std::sin(d), std::cos(d)));
        if (diff < bestDiff) {
            bestDiff = diff;
            best = h;
        }
    }
    const double amount = std::min(100.0, std::round(c / 0.055 * 100));
    return GradeWheel(best, amount, 0);
}

LookLayer look(const LookStats& from, const LookStats& to, const std::string& name) {
    EditRecipe r;

    // Tone: map each of the photo's percentiles onto the reference's, at most
    // 0.22 off the diagonal so a very different reference cannot posterise,
    // keeping the curve increasing and off the clipped end.
    std::vector<CurvePoint> master{{0, 0}};
    double px = 0, py = 0;
    const size_t count = std::min({from.percentiles.size(), to.percentiles.size(), size_t(5)});
    for (size_t i = 0; i < count; ++i) {
        const double x = toneValue(to.percentiles[i]);
        const double y0 = toneValue(from.percentiles[i]);
        const double y = std::min(x + 0.22, std::max(y0, x - 0.22));
        if (x > px + 0.04 && x < 0.97 && y >= py) {
            master.emplace_back(x, y);
            px = x;
            py = y;
        }
    }
    master.emplace_back(1, 1);
    r.curve.master = std::move(master);

    r.gradeShadows = gradeWheel(from.sa - to.sa, from.sb - to.sb);
    r.gradeMidtones = gradeWheel(from.ma - to.ma, from.mb - to.mb);
    r.gradeHighlights = gradeWheel(from.ha - to.ha, from.hb - to.hb);

    if (to.meanChroma > 0.003) {
        const double s = (from.meanChroma / to.meanChroma - 1) * 100;
        r.saturation = s < -70 ? -70 : std::round(std::min(s, 60.0));
    }
    return LookLayer("Match: " + name, r, 100);
}

} // namespace kesto::LookMatch
