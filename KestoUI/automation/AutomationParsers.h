#pragma once

// The scripted mode's small readers: numbers, setting pairs, names of looks,
// crop aspects and mask kinds, and the word maps of the view switches. Plain
// functions of their text; none keeps state and none fails loudly: text that
// does not read gives none, and the step that asked does nothing. Names are
// compared whole and case-sensitively, with composed and decomposed accented
// letters counting as equal.

#include "KestoUI/model/ModelTypes.h"
#include "KestoUI/model/Photo.h"

#include "KestoCore/base/Identity.h"
#include "KestoCore/recipe/EditRecipe.h"
#include "KestoCore/recipe/Look.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kesto::ui {

// Where the readers print their few lines (one line per call, no line feed).
using LinePrinter = std::function<void(const QString& line)>;

// The whole text as one number in the C library's syntax in the "C" locale:
// optional sign, digits with "." and an exponent, and the hexadecimal,
// infinity and not-a-number forms. Leading white space or anything left over
// gives none.
std::optional<double> parseDouble(const QString& text);
// parseDouble, refusing infinities and not-a-number: the form every number
// that reaches the model is read in.
std::optional<double> parseFiniteDouble(const QString& text);
// An optional "+" or "-" and decimal digits, nothing else, within the signed
// 64-bit range.
std::optional<int64_t> parseDecimalInt(const QString& text);

// The pieces between the separators, empty ones dropped.
QStringList splitText(const QString& text, QChar separator);

struct SettingPair {
    QString key;
    double value = 0;
    friend bool operator==(const SettingPair&, const SettingPair&) = default;
};

// "key=value" pieces separated by commas, each part trimmed of space
// separators and tabs. Pieces without exactly one key and one finite number
// are dropped.
std::vector<SettingPair> parseSettingPairs(const QString& text);

// The slider keys of "--set" and the mask keys of "--mask-set", in the order
// the tables list them.
const QStringList& sliderSettingKeys();
const QStringList& maskSettingKeys();

// Applies the pairs to the recipe in their order (a later pair wins);
// "lookAmount" only when the recipe has a look. An unknown key prints
// "SET: unknown slider KEY".
void applySliderSettings(const QString& text, EditRecipe& recipe, const LinePrinter& print);
// The same over a mask layer; an unknown key prints "MASK-SET: unknown KEY".
void applyMaskSettings(const QString& text, MaskLayer& layer, const LinePrinter& print);
// applyMaskSettings on the recipe's last mask layer; without one nothing at
// all happens (not even the lines for unknown keys).
void applyMaskSettingsToLastLayer(const QString& text, EditRecipe& recipe, const LinePrinter& print);

// The first look of the list with exactly this name.
std::optional<Look> findLook(const QString& name, const std::vector<Look>& looks);
// An aspect by its displayed title ("1:1") or its case name ("square").
std::optional<CropAspect> cropAspect(const QString& name);
// A mask kind by its case name ("sky"); titles are not accepted.
std::optional<MaskKind> maskKind(const QString& name);

std::vector<Uuid> photoIDs(const std::vector<PhotoRef>& photos);

// "parade" and "vector"; any other word is the histogram.
ScopeMode scopeModeFromWord(const QString& word);
// "split" and "side"; any other word turns compare off.
CompareMode compareModeFromWord(const QString& word);

// "WxH": the pieces between lower-case "x" that are finite numbers; exactly
// two of them make a width and a height (points).
std::optional<std::pair<double, double>> parseWindowSize(const QString& text);
// The largest side "--size" gives a window, in points at the screen's scale:
// 16384 pixels.
int largestWindowSide(double devicePixelRatio);

} // namespace kesto::ui
