#pragma once

#include <QString>

#include <functional>

namespace kesto::ui {

// Turns a slider's value into the text beside its title. All formats write a
// point as the decimal separator, whatever the user's locale.
using ValueFormat = std::function<QString(double)>;

// "0" for exactly zero (negative zero too), otherwise the value rounded to a
// whole number with its sign: 3.6 -> "+4", -2.4 -> "-2", 0.4 -> "+0".
QString standardFormat(double value);
// "0.00" for exactly zero, otherwise two decimals with a sign: "+0.50".
QString signedTwoDecimals(double value);
// One decimal and a percent sign: 4 -> "4.0%".
QString percentOneDecimal(double value);
// The same text under the name the scopes and crop views use.
inline QString formatOneDecimalPercent(double value) { return percentOneDecimal(value); }
// Truncated toward zero: 20.9 -> "20".
QString wholeNumber(double value);
// Truncated toward zero, then "%": 80 -> "80%".
QString wholePercent(double value);

// printf-style "%.Nf" (and "%+.Nf" with `sign`) without the locale.
QString fixedDecimals(double value, int decimals, bool sign = false);

} // namespace kesto::ui
