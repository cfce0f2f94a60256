/*
 * Writes numbers as text with std::to_chars, which ignores the locale. The named formats settle
 * zero, truncation and sign first, then leave the digits to fixedDecimals.
 */
#include "KestoUI/widgets/ValueFormats.h"

#include <charconv>
#include <cmath>

namespace kesto::ui {

QString fixedDecimals(double value, int decimals, bool sign) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : (sign ? QStringLiteral("+inf") : QStringLiteral("inf"));
    // The largest double has 309 digits before the point, so 400 bytes hold it with a sign, a
    // point and up to 89 decimals.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // to_chars writes a minus but no plus.
    if (sign && !text.startsWith(QLatin1Char('-'))) text.prepend(QLatin1Char('+'));
    return text;
}

QString standardFormat(double value) {
    if (value == 0) return QStringLiteral("0");
    return fixedDecimals(value, 0, true);
}

QString signedTwoDecimals(double value) {
    if (value == 0) return QStringLiteral("0.00");
    return fixedDecimals(value, 2, true);
}

QString percentOneDecimal(double value) { return fixedDecimals(value, 1) + QLatin1Char('%'); }

QString wholeNumber(double value) {
    // Adding zero turns the -0 that truncating -0.5 gives into 0.
    return fixedDecimals(std::trunc(value) + 0.0, 0);
}

QString wholePercent(double value) { return wholeNumber(value) + QLatin1Char('%'); }

} // namespace kesto::ui
