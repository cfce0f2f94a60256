/*
 * Escapes text so that it fits on one output line, in two passes: the first looks for a character
 * that needs escaping, and the second builds a new string only if there is one.
 */
#include "KestoUI/widgets/OutputLine.h"

namespace kesto::ui {

QString singleLine(const QString& text) {
    auto needsEscape = [](char16_t c) {
        return c < 0x20 || c == u'\\' || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
    };
    bool clean = true;
    for (QChar c : text)
        if (needsEscape(c.unicode())) {
            clean = false;
            break;
        }
    if (clean) return text;

    QString out;
    out.reserve(text.size() + 16);
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (!needsEscape(c)) {
            out += qc;
            continue;
        }
        switch (c) {
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        // Doubling the backslash keeps a literal backslash followed by n distinct from an escaped
        // line feed.
        case u'\\': out += QLatin1String("\\\\"); break;
        default:
            if (c <= 0xff)
                out += QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0'));
            else
                out += QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

} // namespace kesto::ui
