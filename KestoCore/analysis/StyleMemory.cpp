#include "KestoCore/analysis/StyleMemory.h"

#include "KestoCore/analysis/FeaturePrint.h"
#include "KestoCore/base/Files.h"
#include "KestoCore/base/Json.h"
#include "KestoCore/image/ColorMath.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <numeric>
#include <system_error>

namespace kesto {

namespace {

constexpr double degrees = 180 / std::numbers::pi;
constexpr std::array<double, 5> curveSamples = {0.1, 0.3, 0.5, 0.7, 0.9};

double round2(double x) { return std::round(x * 100) / 100; }

std::pair<double, double> wheelPoint(const GradeWheel& w) {
    return {w.amount * std::cos(w.hue / degrees), w.amount * std::sin(w.hue / degrees)};
}

GradeWheel movedWheel(const GradeWheel& base, double dx, double dy) {
    const auto [bx, by] = wheelPoint(base);
    const double x = bx + dx, y = by + dy;
    const double r = std::min(std::hypot(x, y), 100.0);
    GradeWheel out = base;
    if (!(r >= 1)) {
        out.hue = 0;
        out.amount = 0;
        return out;
    }
    double hue = std::atan2(y, x) * degrees;
    if (hue < 0) hue += 360;
    out.hue = std::round(hue);
    out.amount = std::round(r);
    return out;
}

// Shortest text that reads back as the same value; a non-finite value, which
// JSON cannot hold, is written as 0 so the file stays readable.
template <class T>
void appendNumber(std::string& out, T value) {
    if (!std::isfinite(value)) value = 0;
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, ec == std::errc() ? end : buffer);
}

template <class T>
void appendArray(std::string& out, const std::vector<T>& values) {
    out += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        appendNumber(out, values[i]);
    }
    out += ']';
}

std::optional<std::vector<double>> numbers(const Json& json) {
    if (!json.is_array()) return std::nullopt;
    std::vector<double> out;
    out.reserve(json.size());
    for (const Json& v : json) {
        const auto x = v.is_number() ? finiteNumber(v) : std::nullopt;
        if (!x) return std::nullopt;
        out.push_back(*x);
    }
    return out;
}

std::optional<StyleExample> decodeExample(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto feature = json.find("feature");
    const auto style = json.find("style");
    const auto photo = json.find("photo");
    const auto date = json.find("date");
    if (feature == json.end() || style == json.end() || photo == json.end() || date == json.end())
        return std::nullopt;
    if (!style->is_object() || !photo->is_string() || !date->is_number()) return std::nullopt;
    const auto v = style->find("v");
    if (v == style->end()) return std::nullopt;
    auto f = numbers(*feature);
    auto values = numbers(*v);
    const auto when = finiteNumber(*date);
    if (!f || !values || !when) return std::nullopt;
    for (double x : *f)
        if (std::abs(x) > 3.4e38) return std::nullopt; // not a single-precision number
    StyleExample e;
    e.feature.assign(f->begin(), f->end());
    e.style = StyleVector(std::move(*values));
    e.photo = photo->get<std::string>();
    e.date = *when;
    return e;
}

// One example per path (the later wins, at its later place) and the newest
// maximumExamples.
void keepInvariants(std::vector<StyleExample>& examples) {
    std::vector<StyleExample> kept;
    for (size_t i = 0; i < examples.size(); ++i) {
        const bool later = std::any_of(examples.begin() + std::ptrdiff_t(i) + 1, examples.end(),
                                       [&](const StyleExample& e) { return e.photo == examples[i].photo; });
        if (!later) kept.push_back(std::move(examples[i]));
    }
    if (kept.size() > StyleMemory::maximumExamples)
        kept.erase(kept.begin(), kept.end() - std::ptrdiff_t(StyleMemory::maximumExamples));
    examples = std::move(kept);
}

} // namespace

// ---- StyleVector -----------------------------------------------------------

StyleVector::StyleVector(const EditRecipe& user, const EditRecipe& automatic) {
    v = values(user);
    const std::vector<double> a = values(automatic);
    for (size_t i = 0; i < v.size(); ++i) v[i] -= a[i];
}

std::vector<double> StyleVector::values(const EditRecipe& r) {
    std::vector<double> out = {r.exposure, r.contrast, r.highlights, r.shadows,  r.whites,
                               r.blacks,   r.temperature, r.tint, r.vibrance, r.saturation,
                               r.richness, r.clarity,  r.texture,    r.vignette, r.grain};
    out.reserve(size);
    for (const GradeWheel* w : {&r.gradeShadows, &r.gradeMidtones, &r.gradeHighlights}) {
        const auto [x, y] = wheelPoint(*w);
        out.push_back(x);
        out.push_back(y);
    }
    out.push_back(r.gradeBalance);
    for (size_t band = 0; band < 8; ++band) {
        const HSLBand b = band < r.hsl.size() ? r.hsl[band] : HSLBand();
        out.push_back(b.hue);
        out.push_back(b.saturation);
        out.push_back(b.luminance);
    }
    const CurveSampler curve(r.curve.master);
    for (double x : curveSamples) out.push_back(curve(x) - x);
    return out;
}

EditRecipe StyleVector::apply(const StyleVector& vector, const EditRecipe& base) {
    if (vector.v.size() != size) return base;
    const std::vector<double>& v = vector.v;
    EditRecipe r = base;
    r.exposure = clamp(round2(base.exposure + v[0]), -5.0, 5.0);
    double* sliders[] = {&r.contrast, &r.highlights, &r.shadows,  &r.whites,  &r.blacks, &r.temperature,
                         &r.tint,     &r.vibrance,   &r.saturation, &r.richness, &r.clarity, &r.texture,
                         &r.vignette};
    for (size_t i = 0; i < 13; ++i) *sliders[i] = clamp(round2(*sliders[i] + v[i + 1]), -100.0, 100.0);
    r.grain = clamp(round2(base.grain + v[14]), 0.0, 100.0);
    r.gradeShadows = movedWheel(base.gradeShadows, v[15], v[16]);
    r.gradeMidtones = movedWheel(base.gradeMidtones, v[17], v[18]);
    r.gradeHighlights = movedWheel(base.gradeHighlights, v[19], v[20]);
    r.gradeBalance = clamp(base.gradeBalance + v[21], -100.0, 100.0);
    if (r.hsl.size() < 8) r.hsl.resize(8);
    for (size_t band = 0; band < 8; ++band) {
        HSLBand& b = r.hsl[band];
        b.hue = clamp(std::round(b.hue + v[22 + 3 * band]), -100.0, 100.0);
        b.saturation = clamp(std::round(b.saturation + v[23 + 3 * band]), -100.0, 100.0);
        b.luminance = clamp(std::round(b.luminance + v[24 + 3 * band]), -100.0, 100.0);
    }
    // Curve offsets this small are rounding noise of the sampler, not a habit.
    if (std::any_of(v.begin() + 46, v.end(), [](double x) { return std::abs(x) > 0.004; })) {
        const CurveSampler curve(base.curve.master);
        std::vector<CurvePoint> master{{0, 0}};
        for (size_t k = 0; k < curveSamples.size(); ++k)
            master.emplace_back(curveSamples[k], clamp01(curve(curveSamples[k]) + v[46 + k]));
        master.emplace_back(1, 1);
        r.curve.master = std::move(master);
    }
    return r;
}

// ---- the file ----------------------------------------------------------------

std::string StyleMemory::encode(const std::vector<StyleExample>& examples) {
    std::string out = "[";
    for (size_t i = 0; i < examples.size(); ++i) {
        const StyleExample& e = examples[i];
        if (i) out += ',';
        out += "{\"feature\":";
        appendArray(out, e.feature);
        out += ",\"style\":{\"v\":";
        appendArray(out, e.style.v);
        // Paths are bytes on Linux; one that is not UTF-8 is written with
        // replacement characters rather than failing the whole file.
        out += "},\"photo\":" + Json(e.photo).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ",\"date\":";
        appendNumber(out, e.date);
        out += '}';
    }
    out += ']';
    return out;
}

std::vector<StyleExample> StyleMemory::decode(std::string_view text, bool& damaged) {
    damaged = false;
    std::vector<StyleExample> out;
    const auto json = parseJson(text, 16);
    if (!json || !json->is_array()) {
        damaged = true;
        return out;
    }
    for (const Json& element : *json) {
        if (auto e = decodeExample(element))
            out.push_back(std::move(*e));
        else
            damaged = true;
    }
    return out;
}

std::filesystem::path StyleMemory::damagedName() const { return kesto::damagedName(file_); }

// ---- StyleMemory -----------------------------------------------------------

StyleMemory::StyleMemory(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;
    bool damaged = false;
    if (const auto text = readFile(file_))
        examples_ = decode(*text, damaged);
    else
        damaged = true;
    keepInvariants(examples_);
    setAsidePending_ = damaged;
    count_ = examples_.size();
}

std::vector<StyleExample> StyleMemory::examples() const {
    std::lock_guard guard(lock_);
    return examples_;
}

void StyleMemory::store(std::unique_lock<std::mutex>& held) {
    const uint64_t revision = ++revision_;
    count_ = examples_.size();
    const std::string bytes = encode(examples_);
    held.unlock();

    // Writes leave the examples' lock free for the main thread, and a write
    // that lost the race to a newer change is skipped, so an older list can
    // never replace a newer one on disk (a forget stays forgotten).
    std::lock_guard writing(writeLock_);
    if (revision <= written_) return;
    if (setAsidePending_) {
        std::error_code ec;
        if (std::filesystem::exists(file_, ec)) {
            std::filesystem::rename(file_, damagedName(), ec);
            if (ec) return; // keep the damaged file rather than overwrite it; try again next time
        }
        setAsidePending_ = false;
    }
    writeFileAtomically(file_, bytes);
    written_ = revision;
}

void StyleMemory::learn(std::vector<float> feature, const EditRecipe& user, const EditRecipe& automatic,
                        const std::string& photo, std::optional<uint64_t> generation) {
    StyleExample example{std::move(feature), StyleVector(user, automatic), photo, secondsSinceReferenceDate()};
    std::unique_lock held(lock_);
    if (generation && *generation != generation_.load()) return;
    std::erase_if(examples_, [&](const StyleExample& e) { return e.photo == photo; });
    examples_.push_back(std::move(example));
    if (examples_.size() > maximumExamples)
        examples_.erase(examples_.begin(), examples_.end() - std::ptrdiff_t(maximumExamples));
    store(held);
}

void StyleMemory::forget() {
    std::unique_lock held(lock_);
    examples_.clear();
    ++generation_;
    store(held);
}

std::optional<StyleMemory::Suggestion> StyleMemory::suggest(const std::vector<float>& feature,
                                                            const EditRecipe& automatic) const {
    std::vector<double> blend(StyleVector::size, 0.0);
    Suggestion s;
    {
        std::lock_guard guard(lock_);
        if (examples_.size() < minimumExamples) return std::nullopt;
        std::vector<float> similarity(examples_.size());
        for (size_t i = 0; i < examples_.size(); ++i)
            similarity[i] = FeaturePrint::similarity(feature, examples_[i].feature);
        std::vector<size_t> order(examples_.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return similarity[a] > similarity[b]; });
        order.resize(std::min<size_t>(5, order.size()));

        const double s0 = similarity[order[0]];
        std::vector<double> weight;
        double total = 0;
        for (size_t i : order) {
            weight.push_back(std::exp((double(similarity[i]) - s0) / similarityScale));
            total += weight.back();
        }
        total = std::max(total, 1e-9);
        for (size_t k = 0; k < order.size(); ++k) {
            const std::vector<double>& v = examples_[order[k]].style.v;
            if (v.size() != StyleVector::size) continue; // its weight still counts in the total
            for (size_t j = 0; j < v.size(); ++j) blend[j] += v[j] * weight[k] / total;
        }
        s.used = order.size();
        s.closest = s0;
    }
    s.recipe = StyleVector::apply(StyleVector(std::move(blend)), automatic);
    return s;
}

} // namespace kesto
