/*
 * Turns the text of scripted arguments into numbers, setting pairs and enum values, and applies
 * settings to a recipe or mask layer. Setting text goes through splitText() and
 * parseSettingPairs(), which reads values with parseFiniteDouble(); the apply functions then find
 * each key in a table of member pointers and write through the result. Look, aspect and mask names
 * are brought to one Unicode form before they are compared. Only constant tables and one locale
 * object outlive a call. The key lists are separate from the field tables, so a new key has to be
 * entered in both.
 */
#include "KestoUI/automation/AutomationParsers.h"

#include <QByteArray>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace kesto::ui {

namespace {

// Names from the command line and names of the program are compared in one
// normal form, so "é" typed as one letter or as "e" and an accent match.
QString comparable(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

bool sameName(const QString& a, const QString& b) { return comparable(a) == comparable(b); }

// Separator_Space takes in the no-break space but not line feeds, so a value of "1" followed by a
// line feed keeps it and is then refused as a number.
bool isTrimmed(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// Text of nothing but blanks gives an empty string: the first loop stops at `end` and the second
// has nothing left to do.
QString trimmed(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isTrimmed(text[begin])) ++begin;
    while (end > begin && isTrimmed(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// Made once and kept for the life of the process. Reading through it makes the result independent
// of the process's locale, where a decimal comma would end "0.5" after the 0.
locale_t cLocale() {
    static const locale_t made = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return made;
}

// The pointer leads into `recipe` and is good only as long as that object is. Keys are compared
// exactly, without the normal form used for names. "lookAmount" is not here, as
// applySliderSettings() handles it.
double* sliderField(EditRecipe& recipe, const QString& key) {
    static const std::vector<std::pair<QString, double EditRecipe::*>> plain = {
        {QStringLiteral("exposure"), &EditRecipe::exposure},
        {QStringLiteral("contrast"), &EditRecipe::contrast},
        {QStringLiteral("highlights"), &EditRecipe::highlights},
        {QStringLiteral("shadows"), &EditRecipe::shadows},
        {QStringLiteral("whites"), &EditRecipe::whites},
        {QStringLiteral("blacks"), &EditRecipe::blacks},
        {QStringLiteral("temperature"), &EditRecipe::temperature},
        {QStringLiteral("tint"), &EditRecipe::tint},
        {QStringLiteral("vibrance"), &EditRecipe::vibrance},
        {QStringLiteral("saturation"), &EditRecipe::saturation},
        {QStringLiteral("richness"), &EditRecipe::richness},
        {QStringLiteral("clarity"), &EditRecipe::clarity},
        {QStringLiteral("texture"), &EditRecipe::texture},
        {QStringLiteral("vignette"), &EditRecipe::vignette},
    };
    for (const auto& [name, field] : plain)
        if (key == name) return &(recipe.*field);
    // These values sit one level deeper, so an entry holds two steps: "shadowsHue" leads to
    // recipe.gradeShadows.hue, while plain "shadows" was already found in the table above.
    static const std::vector<std::tuple<QString, GradeWheel EditRecipe::*, double GradeWheel::*>> wheels = {
        {QStringLiteral("shadowsHue"), &EditRecipe::gradeShadows, &GradeWheel::hue},
        {QStringLiteral("shadowsAmount"), &EditRecipe::gradeShadows, &GradeWheel::amount},
        {QStringLiteral("midtonesHue"), &EditRecipe::gradeMidtones, &GradeWheel::hue},
        {QStringLiteral("midtonesAmount"), &EditRecipe::gradeMidtones, &GradeWheel::amount},
        {QStringLiteral("highlightsHue"), &EditRecipe::gradeHighlights, &GradeWheel::hue},
        {QStringLiteral("highlightsAmount"), &EditRecipe::gradeHighlights, &GradeWheel::amount},
    };
    for (const auto& [name, wheel, field] : wheels)
        if (key == name) return &((recipe.*wheel).*field);
    return nullptr;
}

// Shares keys such as "exposure" with sliderField(), but leads to the layer's own value and not
// the recipe's.
double* maskField(MaskLayer& layer, const QString& key) {
    static const std::vector<std::pair<QString, double MaskLayer::*>> fields = {
        {QStringLiteral("exposure"), &MaskLayer::exposure},
        {QStringLiteral("contrast"), &MaskLayer::contrast},
        {QStringLiteral("temperature"), &MaskLayer::temperature},
        {QStringLiteral("saturation"), &MaskLayer::saturation},
        {QStringLiteral("richness"), &MaskLayer::richness},
        {QStringLiteral("feather"), &MaskLayer::feather},
        {QStringLiteral("amount"), &MaskLayer::amount},
    };
    for (const auto& [name, field] : fields)
        if (key == name) return &(layer.*field);
    return nullptr;
}

} // namespace

// "1.5" and "1e3" read, "12px" does not. A number too large for a double, such as "1e999", comes
// back as infinity, which parseFiniteDouble() refuses.
std::optional<double> parseDouble(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    // strtod skips these itself; here they make the text no number.
    switch (text.front().unicode()) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return std::nullopt;
    default: break;
    }
    const QByteArray bytes = text.toUtf8();
    if (bytes.contains('\0')) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale());
    // The first test catches text with no number at its start, the second a number with something
    // after it.
    if (end == bytes.constData() || end != bytes.constData() + bytes.size()) return std::nullopt;
    return value;
}

std::optional<double> parseFiniteDouble(const QString& text) {
    const auto value = parseDouble(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// "-42" runs through 0, -4 and -42 and is returned as it stands; "42" takes the same way and has
// its sign turned at the end.
std::optional<int64_t> parseDecimalInt(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // Refuses empty text and a sign with no digits after it.
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative number, whose range is one larger, so the
    // smallest 64-bit value reads too.
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Only the ASCII digits pass; digits of other scripts are refused.
        if (c < u'0' || c > u'9') return std::nullopt;
        // The builtins report overflow and never wrap silently, so a number out of range gives
        // none and not a wrong value.
        if (__builtin_mul_overflow(value, int64_t(10), &value)) return std::nullopt;
        if (__builtin_sub_overflow(value, int64_t(c - u'0'), &value)) return std::nullopt;
    }
    if (negative) return value;
    // 9223372036854775808 without a minus gets this far, but its positive value doesn't fit in 64
    // bits and negating it would overflow.
    if (value == INT64_MIN) return std::nullopt;
    return -value;
}

QStringList splitText(const QString& text, QChar separator) {
    return text.split(separator, Qt::SkipEmptyParts);
}

// "exposure=0.5, contrast=x,tint = 10" gives exposure 0.5 and tint 10. Order and repeated keys are
// kept, which is what lets a later pair win when they are applied.
std::vector<SettingPair> parseSettingPairs(const QString& text) {
    std::vector<SettingPair> pairs;
    for (const QString& piece : splitText(text, u',')) {
        // Because empty parts vanish, "a==1" still reads as the pair a and 1, while "a=" has one
        // part and is dropped.
        QStringList parts = splitText(piece, u'=');
        // Empty parts are dropped before trimming, as the pieces are, so
        // "a= =1" has three parts and is no pair.
        if (parts.size() != 2) continue;
        const QString key = trimmed(parts[0]);
        const auto value = parseFiniteDouble(trimmed(parts[1]));
        // Dropped without a line: the apply functions print about unknown keys, not about values
        // that don't read.
        if (!value) continue;
        pairs.push_back({key, *value});
    }
    return pairs;
}

// Holds the keys of both tables in sliderField() and "lookAmount", which has no table entry
// because it lives in the optional look.
const QStringList& sliderSettingKeys() {
    static const QStringList keys = {
        QStringLiteral("exposure"), QStringLiteral("contrast"), QStringLiteral("highlights"),
        QStringLiteral("shadows"), QStringLiteral("whites"), QStringLiteral("blacks"),
        QStringLiteral("temperature"), QStringLiteral("tint"), QStringLiteral("vibrance"),
        QStringLiteral("saturation"), QStringLiteral("richness"), QStringLiteral("clarity"),
        QStringLiteral("texture"), QStringLiteral("vignette"), QStringLiteral("lookAmount"),
        QStringLiteral("shadowsHue"), QStringLiteral("shadowsAmount"), QStringLiteral("midtonesHue"),
        QStringLiteral("midtonesAmount"), QStringLiteral("highlightsHue"), QStringLiteral("highlightsAmount"),
    };
    return keys;
}

// Must name the same keys as the table in maskField().
const QStringList& maskSettingKeys() {
    static const QStringList keys = {
        QStringLiteral("exposure"), QStringLiteral("contrast"), QStringLiteral("temperature"),
        QStringLiteral("saturation"), QStringLiteral("richness"), QStringLiteral("feather"),
        QStringLiteral("amount"),
    };
    return keys;
}

// Values are stored as read, with no clamping here. An unknown key doesn't stop the run: the pairs
// before and after it still take effect.
void applySliderSettings(const QString& text, EditRecipe& recipe, const LinePrinter& print) {
    for (const SettingPair& pair : parseSettingPairs(text)) {
        if (pair.key == QLatin1String("lookAmount")) {
            // Without a look the pair is passed over silently. The key itself is known, so it must
            // not reach the "unknown slider" line.
            if (recipe.look) recipe.look->amount = pair.value;
        } else if (double* field = sliderField(recipe, pair.key)) {
            *field = pair.value;
        } else if (print) {
            print(QStringLiteral("SET: unknown slider ") + pair.key);
        }
    }
}

void applyMaskSettings(const QString& text, MaskLayer& layer, const LinePrinter& print) {
    for (const SettingPair& pair : parseSettingPairs(text)) {
        // The pointer is used at once and looked up again for the next pair, so none is kept
        // beyond its layer.
        if (double* field = maskField(layer, pair.key))
            *field = pair.value;
        else if (print)
            print(QStringLiteral("MASK-SET: unknown ") + pair.key);
    }
}

void applyMaskSettingsToLastLayer(const QString& text, EditRecipe& recipe, const LinePrinter& print) {
    // back() on an empty list is undefined, so this test has to come first.
    if (recipe.masks.empty()) return;
    applyMaskSettings(text, recipe.masks.back(), print);
}

// Returns a copy, so the result stays valid when the list changes. The wanted name is normalized
// once, outside the loop.
std::optional<Look> findLook(const QString& name, const std::vector<Look>& looks) {
    const QString wanted = comparable(name);
    for (const Look& look : looks)
        if (comparable(QString::fromStdString(look.name)) == wanted) return look;
    return std::nullopt;
}

// Tries title and case name for one aspect before going on to the next; the first match in the
// order of allCropAspects() wins.
std::optional<CropAspect> cropAspect(const QString& name) {
    for (CropAspect aspect : allCropAspects()) {
        if (sameName(name, QString::fromStdString(title(aspect))) ||
            sameName(name, QString::fromUtf8(rawValue(aspect).data(), qsizetype(rawValue(aspect).size()))))
            return aspect;
    }
    return std::nullopt;
}

std::optional<MaskKind> maskKind(const QString& name) {
    for (MaskKind kind : allMaskKinds())
        if (sameName(name, QString::fromUtf8(rawValue(kind).data(), qsizetype(rawValue(kind).size())))) return kind;
    return std::nullopt;
}

// Keeps the order and any duplicates. Each reference must point to a photo, as it is followed
// without a test.
std::vector<Uuid> photoIDs(const std::vector<PhotoRef>& photos) {
    std::vector<Uuid> ids;
    ids.reserve(photos.size());
    for (const PhotoRef& photo : photos) ids.push_back(photo->id);
    return ids;
}

// Has no way to report an unknown word: "Parade" with a capital gives the histogram just as an
// empty word does.
ScopeMode scopeModeFromWord(const QString& word) {
    if (word == QLatin1String("parade")) return ScopeMode::parade;
    if (word == QLatin1String("vector")) return ScopeMode::vector;
    return ScopeMode::histogram;
}

// As with the scope words, a misspelt word can't be told from one that means off.
CompareMode compareModeFromWord(const QString& word) {
    if (word == QLatin1String("split")) return CompareMode::split;
    if (word == QLatin1String("side")) return CompareMode::sideBySide;
    return CompareMode::off;
}

// "1200x800" gives 1200 and 800. Pieces are not trimmed, so "1200 x 800" gives none. Pieces that
// are no number are skipped, not counted, so "1200xax800" still reads. The sign and size of the
// numbers are left to the caller.
std::optional<std::pair<double, double>> parseWindowSize(const QString& text) {
    std::vector<double> numbers;
    for (const QString& piece : splitText(text, u'x'))
        if (const auto number = parseFiniteDouble(piece)) numbers.push_back(*number);
    if (numbers.size() != 2) return std::nullopt;
    return std::pair{numbers[0], numbers[1]};
}

int largestWindowSide(double devicePixelRatio) {
    constexpr double largestPixels = 16384;
    // A ratio below 1, infinite or not a number counts as 1, which also rules out a division by
    // zero.
    const double scale = std::isfinite(devicePixelRatio) && devicePixelRatio >= 1 ? devicePixelRatio : 1;
    // Rounded down so that the side times the scale stays within the limit: 2 gives 8192, and 1.5
    // gives 10922 from 10922.67.
    return int(std::floor(largestPixels / scale));
}

} // namespace kesto::ui
