/*
 * Measures, draws and shortens text for the widgets. Measuring and drawing come in pairs that must
 * agree on spacing, for tracked text as well as for equal-width digits. Shortening takes the width
 * measure as a function, so it works with whatever font and tracking the caller draws with. It
 * goes in stages, each tried only if the one before is still too wide: long words lose their
 * middle, a list may then give up entries for a count, and the end is cut last.
 */
#include "KestoUI/design/DesignText.h"

#include "KestoCore/recipe/Localized.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace kesto::ui {

QString localized(std::string_view english) { return QString::fromStdString(L(english)); }

QFont tracked(QFont font, double tracking) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

double trackedWidth(const QFont& font, const QString& text) {
    if (text.isEmpty()) return 0;
    const QFontMetricsF fm(font);
    // The advance includes the spacing after the last letter: an advance of 36 with 2 points of
    // tracking gives 34. The spacing must be absolute, as tracked sets it, since a percentage
    // would be subtracted as if it were points.
    return std::max(0.0, fm.horizontalAdvance(text) - font.letterSpacing());
}

double lineHeight(const QFont& font) {
    const QFontMetricsF fm(font);
    return fm.ascent() + fm.descent();
}

namespace {

double digitCell(const QFontMetricsF& fm) {
    double cell = 0;
    for (char d = '0'; d <= '9'; ++d) cell = std::max(cell, fm.horizontalAdvance(QChar(d)));
    return cell;
}

} // namespace

double tabularWidth(const QFont& font, const QString& text) {
    const QFontMetricsF fm(font);
    const double cell = digitCell(fm);
    double width = 0;
    // Characters are measured one by one, exactly as drawTabular advances, so the two must change
    // together.
    for (QChar c : text) width += c.isDigit() ? cell : fm.horizontalAdvance(c);
    return width;
}

void drawTabular(QPainter& painter, QPointF origin, const QFont& font, const QString& text) {
    const QFontMetricsF fm(font);
    const double cell = digitCell(fm);
    painter.setFont(font);
    double x = origin.x();
    for (QChar c : text) {
        const double advance = fm.horizontalAdvance(c);
        if (c.isDigit()) {
            // A narrow digit is centred in its cell: 6 wide in a cell of 8, it starts 1 point in.
            painter.drawText(QPointF(x + (cell - advance) / 2, origin.y()), QString(c));
            x += cell;
        } else {
            painter.drawText(QPointF(x, origin.y()), QString(c));
            x += advance;
        }
    }
}

void drawCentredText(QPainter& painter, const QRectF& box, const QFont& font, const QString& text) {
    const QFontMetricsF fm(font);
    const double x = box.center().x() - trackedWidth(font, text) / 2;
    const double baseline = box.center().y() + (fm.ascent() - fm.descent()) / 2;
    painter.setFont(font);
    painter.drawText(QPointF(x, baseline), text);
}

} // namespace kesto::ui

namespace kesto::ui {

namespace {

// The first `n` characters of `word` kept round a middle ellipsis, `n`
// counting the ellipsis; a surrogate pair is never split.
QString middleShortened(const QString& word, qsizetype n) {
    if (n >= word.size()) return word;
    const qsizetype kept = std::max<qsizetype>(n - 1, 0);
    // The head gets the odd character: for n = 8, seven are kept as 4 before and 3 after the
    // ellipsis.
    qsizetype head = (kept + 1) / 2, tail = kept / 2;
    // If the cut falls inside a surrogate pair, its remaining half is dropped too, making the
    // result one unit shorter.
    if (head > 0 && word[head - 1].isHighSurrogate()) --head;
    if (tail > 0 && word[word.size() - tail].isLowSurrogate()) --tail;
    return word.left(head) + QChar(0x2026) + word.right(tail);
}

} // namespace

namespace {

// `text` with its words longer than `keep` shortened in the middle, the
// longest first, one character at a time, until it fits `room` or none is
// left to shorten. Words inside parentheses stay whole when `keepReasons`.
QString shortenWords(const QString& text, double room, const std::function<double(const QString&)>& width, int keep,
                     bool keepReasons) {
    if (width(text) <= room) return text;
    const QStringList words = text.split(QLatin1Char(' '));
    std::vector<qsizetype> lengths;
    std::vector<bool> shortenable;
    int depth = 0;
    for (const QString& w : words) {
        lengths.push_back(w.size());
        const int opened = int(w.count(QLatin1Char('('))), closed = int(w.count(QLatin1Char(')')));
        // A word that opens a parenthesis or begins inside one is protected. In "a.txt (too
        // large), b.txt" both "(too" and "large)," stay whole, because the depth is updated only
        // after the test.
        shortenable.push_back(!keepReasons || (depth == 0 && opened == 0));
        // A stray closing parenthesis must not take the depth below zero, or later words would be
        // misjudged.
        depth = std::max(0, depth + opened - closed);
    }
    const auto compose = [&] {
        QStringList parts;
        // Each round shortens the original words anew, so ellipses never pile up.
        for (size_t i = 0; i < size_t(words.size()); ++i) parts << middleShortened(words[qsizetype(i)], lengths[i]);
        return parts.join(QLatin1Char(' '));
    };
    QString fitted = text;
    while (width(fitted) > room) {
        // The size of the list stands for "none found". On a tie the earlier word is chosen, so
        // two words of 10 shrink in turn, the first one first.
        size_t longest = lengths.size();
        for (size_t i = 0; i < lengths.size(); ++i)
            if (shortenable[i] && lengths[i] > keep && (longest == lengths.size() || lengths[i] > lengths[longest]))
                longest = i;
        // Every round takes one from a length above `keep`, so the loop ends; the result may still
        // be too wide, and callers must measure it.
        if (longest == lengths.size()) break;
        --lengths[longest];
        fitted = compose();
    }
    return fitted;
}

// As much of the start of `text` as fits `room` with an ellipsis after it.
QString cutEnd(const QString& text, double room, const std::function<double(const QString&)>& width) {
    if (width(text) <= room) return text;
    // Binary search for the longest start that fits, relying on the width growing with the length.
    // If nothing fits, low stays 0 and the ellipsis alone is returned, even where it is wider than
    // the room.
    qsizetype low = 0, high = text.size();
    while (low < high) {
        // Rounded up so that low = mid always advances: with low 3 and high 4, rounding down would
        // try 3 forever.
        const qsizetype mid = (low + high + 1) / 2;
        if (width(text.left(mid) + QChar(0x2026)) <= room)
            low = mid;
        else
            high = mid - 1;
    }
    if (low > 0 && text[low - 1].isHighSurrogate()) --low;
    return text.left(low) + QChar(0x2026);
}

} // namespace

QString shortenLongWordsToFit(const QString& text, double room, const std::function<double(const QString&)>& width,
                              int keep) {
    return cutEnd(shortenWords(text, room, width, keep, false), room, width);
}

QString fitListedMessage(const QString& text, double room, const std::function<double(const QString&)>& width,
                         int keep) {
    const QString shortened = shortenWords(text, room, width, keep, true);
    if (width(shortened) <= room) return shortened;
    // The entries: split at each ", " outside parentheses.
    QStringList entries;
    // The original text is split, not the shortened one, so names regain their full length when
    // dropped entries make room. A comma inside a reason does not split.
    int depth = 0;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('(')) ++depth;
        else if (text[i] == QLatin1Char(')')) depth = std::max(0, depth - 1);
        else if (depth == 0 && text[i] == QLatin1Char(',') && i + 1 < text.size() && text[i + 1] == QLatin1Char(' ')) {
            entries << text.mid(from, i - from);
            from = i + 2;
        }
    }
    entries << text.mid(from);
    // A single entry leaves nothing to count, so only its end can be cut.
    if (entries.size() < 2) return cutEnd(shortened, room, width);
    QString end;
    // The full stop is taken off the last entry, which is about to be dropped, and put back after
    // the count.
    if (entries.back().endsWith(QLatin1Char('.'))) {
        end = QStringLiteral(".");
        entries.back().chop(1);
    }
    // Whole entries from the end give way to their count.
    QString fewest;
    // Keeps as many entries as possible: of three, first two and a count of 1, then one and a
    // count of 2. Names are shortened again for each attempt before another entry is given up.
    for (qsizetype kept = entries.size() - 1; kept >= 1; --kept) {
        const QString more = QString::fromStdString(LF("and %ld more", int64_t(entries.size() - kept)));
        const QString candidate =
            shortenWords(QStringList(entries.mid(0, kept)).join(QStringLiteral(", ")) + QLatin1Char(' ') + more + end,
                         room, width, keep, true);
        if (width(candidate) <= room) return candidate;
        fewest = candidate;
    }
    // At least two entries are certain here, so the loop has run and this is the attempt with one
    // entry kept.
    return cutEnd(fewest, room, width);
}

} // namespace kesto::ui
