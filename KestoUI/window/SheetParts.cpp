/*
 * Provides the building blocks of the app's dialogs: wrapping styled text, a checkbox, a segmented
 * picker, a dialog base and helpers for fields and rows. The text, checkbox and picker paint
 * themselves and report sizes from the same metrics they draw with, so the two must change
 * together. A sheet has a fixed width and takes its height from its column, refitting when a
 * child's size changes. A subclass fills the column and then registers its buttons, through which
 * the sheet routes Escape and Enter.
 */
#include "KestoUI/window/SheetParts.h"

#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace kesto::ui {

// ---- text --------------------------------------------------------------

TextBlock::TextBlock(QWidget* parent) : QWidget(parent), document_(std::make_unique<QTextDocument>()) {
    // Qt's default margin would inset the text and put it out of line with neighbouring widgets.
    document_->setDocumentMargin(0);
    document_->setUndoRedoEnabled(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Clicks on the text fall through to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

TextBlock::TextBlock(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : TextBlock(parent) {
    setText(text, font, color);
}

TextBlock::~TextBlock() = default;

void TextBlock::setRuns(std::vector<Run> runs) {
    runs_ = std::move(runs);
    rebuild();
}

void TextBlock::setText(const QString& text, const QFont& font, const QColor& color) {
    setRuns({{text, font, color}});
}

QString TextBlock::text() const {
    QString all;
    for (const Run& run : runs_) all += run.text;
    return all;
}

void TextBlock::setLineSpacing(double extra) {
    lineSpacing_ = extra;
    rebuild();
}

void TextBlock::setWraps(bool wraps) {
    wraps_ = wraps;
    QSizePolicy policy = sizePolicy();
    // Unwrapped text has one height whatever its width, so height-for-width goes off and the width
    // becomes fixed to the size hint.
    policy.setHeightForWidth(wraps);
    policy.setHorizontalPolicy(wraps ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    setSizePolicy(policy);
    rebuild();
}

// Recreates the whole document from runs_, lineSpacing_ and wraps_, so each setter stores its
// value and then calls this. The closing updateGeometry makes the parent layout ask for sizes
// again, which is also what leads a Sheet to refit its height.
void TextBlock::rebuild() {
    document_->clear();
    QTextOption option = document_->defaultTextOption();
    option.setWrapMode(wraps_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    document_->setDefaultTextOption(option);
    if (!runs_.empty()) document_->setDefaultFont(runs_.front().font);
    QTextCursor cursor(document_.get());
    QTextBlockFormat block;
    if (lineSpacing_ > 0) block.setLineHeight(lineSpacing_, QTextBlockFormat::LineDistanceHeight);
    // Set before any text goes in, so that the first paragraph has the spacing and paragraphs
    // started by line breaks in a run inherit it.
    cursor.setBlockFormat(block);
    for (const Run& run : runs_) {
        QTextCharFormat format;
        format.setFont(run.font);
        format.setForeground(run.color);
        cursor.insertText(run.text, format);
    }
    updateGeometry();
    update();
}

int TextBlock::heightForWidth(int width) const {
    // Measuring changes the document's text width even though the method is const. Each method
    // that measures or paints therefore sets the width it needs first. A negative width means no
    // limit to Qt, hence the floor of 1 for wrapping text.
    document_->setTextWidth(wraps_ ? std::max(width, 1) : -1);
    return int(std::ceil(document_->size().height()));
}

QSize TextBlock::sizeHint() const {
    document_->setTextWidth(-1);
    // With no width limit this is the longest unwrapped line. A line of 512.3 rounds up to 513, is
    // capped at 360, and the height is then measured with the text wrapped at 360.
    const double ideal = std::ceil(document_->idealWidth());
    if (!wraps_) return {int(ideal), int(std::ceil(document_->size().height()))};
    // Offered width decides; this is only what a free-standing block asks for.
    const int width = int(std::min(ideal, 360.0));
    return {width, heightForWidth(width)};
}

QSize TextBlock::minimumSizeHint() const {
    if (!wraps_) return sizeHint();
    // The width may shrink to 40, or less for shorter text, but the minimum height follows the
    // widget's present width so that a layout does not cut off wrapped lines.
    return {std::min(sizeHint().width(), 40), heightForWidth(std::max(width(), 1))};
}

void TextBlock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    // A size query may have left another width in the document, so it is set again to match the
    // widget before drawing.
    document_->setTextWidth(wraps_ ? width() : -1);
    QAbstractTextDocumentLayout::PaintContext context;
    document_->documentLayout()->draw(&p, context);
}

// ---- checkbox ----------------------------------------------------------

namespace {

constexpr double boxEdge = 14;
constexpr double boxGap = 6;

} // namespace

TintCheckBox::TintCheckBox(const QString& text, double fontSize, QWidget* parent)
    : QCheckBox(text, parent), fontSize_(fontSize) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
}

QFont TintCheckBox::labelFont() const { return KestoFonts::ui(fontSize_, QFont::Normal); }

QSize TintCheckBox::sizeHint() const {
    const QFont font = labelFont();
    const double width = boxEdge + (text().isEmpty() ? 0 : boxGap + trackedWidth(font, text()));
    const double height = std::max(boxEdge + 2, lineHeight(font));
    // The extra pixel makes room for the half-pixel offset at which paintEvent places the box.
    return {int(std::ceil(width)) + 1, int(std::ceil(height))};
}

void TintCheckBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Disabled takes precedence over pressed, so the two fades do not combine.
    if (!isEnabled()) p.setOpacity(0.4);
    else if (isDown()) p.setOpacity(0.8);

    // The half-pixel offset puts the one-pixel outline on whole pixels horizontally. The label
    // then starts at 0.5 + 14 + 6 = 20.5.
    const QRectF box(0.5, (height() - boxEdge) / 2, boxEdge, boxEdge);
    QPainterPath shape;
    shape.addRoundedRect(box, 3, 3);
    if (isChecked()) {
        p.fillPath(shape, Palette::gold());
        QPen tick(Palette::ink(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(tick);
        const double x = box.left(), y = box.top();
        // Offsets from the box's corner, drawn as one line: down to the low point at 6.0, 9.8,
        // then up to the right.
        const QPointF points[] = {{x + 3.6, y + 7.3}, {x + 6.0, y + 9.8}, {x + 10.6, y + 4.4}};
        p.drawPolyline(points, 3);
    } else {
        p.fillPath(shape, Palette::ink());
        p.setPen(QPen(withOpacity(Palette::ivory(), 0.28), 1));
        p.drawPath(shape);
    }
    if (hasFocus() && isEnabled()) {
        p.setPen(QPen(withOpacity(Palette::gold(), 0.6), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(-1.5, -1.5, 1.5, 1.5), 4, 4);
    }
    if (text().isEmpty()) return;
    p.setPen(Palette::ivory());
    const double left = box.right() + boxGap;
    drawCentredText(p, QRectF(left, 0, trackedWidth(labelFont(), text()), height()), labelFont(), text());
}

// ---- segmented picker --------------------------------------------------

namespace {

constexpr double segmentHeight = 22;
constexpr double segmentPadding = 12;

} // namespace

SegmentedPicker::SegmentedPicker(QStringList titles, QWidget* parent) : QWidget(parent), titles_(std::move(titles)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

void SegmentedPicker::setCurrent(int index) {
    // Out-of-range values go to the nearest segment: with three titles, 7 becomes 2 and -1 becomes
    // 0. The inner max keeps the upper bound at 0 when there are no titles. No signal is sent from
    // here; picked is for choices made by mouse or keyboard.
    current_ = std::clamp(index, 0, std::max(int(titles_.size()) - 1, 0));
    update();
}

QFont SegmentedPicker::labelFont() const { return KestoFonts::ui(11, QFont::Medium); }

std::vector<double> SegmentedPicker::segmentWidths() const {
    std::vector<double> widths;
    // A title 41.3 wide becomes 42 plus 12 on either side, 66 in all. Whole widths keep the
    // segment edges on whole pixels.
    for (const QString& title : titles_) widths.push_back(std::ceil(trackedWidth(labelFont(), title)) + 2 * segmentPadding);
    return widths;
}

// Adds up the widths before the index, so with widths 66 and 58 segment 1 starts at 66. An index
// outside the list gives a rectangle of zero width. Painting and hit testing both use this, so a
// click lands on the segment that is drawn there.
QRectF SegmentedPicker::segmentRect(int index) const {
    const auto widths = segmentWidths();
    double x = 0;
    for (int i = 0; i < index && i < int(widths.size()); ++i) x += widths[size_t(i)];
    const double w = index >= 0 && index < int(widths.size()) ? widths[size_t(index)] : 0;
    return {x, (height() - segmentHeight) / 2, w, segmentHeight};
}

QSize SegmentedPicker::sizeHint() const {
    double width = 0;
    for (double w : segmentWidths()) width += w;
    return {int(std::ceil(width)) + 1, int(segmentHeight) + 1};
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Sized from the hint and not from the widget's width, so the frame ends where the segments
    // end.
    const QRectF outer(0.5, (height() - segmentHeight) / 2 + 0.5, sizeHint().width() - 1.0, segmentHeight - 1);
    QPainterPath frame;
    frame.addRoundedRect(outer, 5, 5);
    p.fillPath(frame, Palette::ink());
    p.save();
    // The clip gives a gold first or last segment the frame's rounded corners.
    p.setClipPath(frame);
    for (int i = 0; i < int(titles_.size()); ++i) {
        const QRectF r = segmentRect(i);
        // Dividers are left out on both sides of the gold segment: with segment 1 selected,
        // neither segment 1 nor segment 2 draws one at its left edge.
        if (i == current_) p.fillRect(r, Palette::gold());
        else if (i > 0 && i - 1 != current_)
            p.fillRect(QRectF(r.left(), r.top() + 5, 1, r.height() - 10), Palette::goldWash());
        p.setPen(i == current_ ? Palette::ink() : withOpacity(Palette::ivory(), 0.88));
        drawCentredText(p, r, labelFont(), titles_[i]);
    }
    // The clip has to end before the outline is drawn, or it would cut away the outer half of the
    // stroke.
    p.restore();
    p.setPen(QPen(hasFocus() ? withOpacity(Palette::gold(), 0.7) : withOpacity(Palette::ivory(), 0.2), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(frame);
}

void SegmentedPicker::mousePressEvent(QMouseEvent* event) {
    for (int i = 0; i < int(titles_.size()); ++i) {
        if (!segmentRect(i).contains(event->position())) continue;
        // The index changes before the signal, so a receiver already sees the new selection.
        // Pressing the selected segment sends picked again.
        setCurrent(i);
        emit picked(i);
        return;
    }
}

void SegmentedPicker::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    const int next = current_ + step;
    // Selection does not wrap round. With three titles and the last selected, Right gives 3, and
    // the key goes to the base class, which leaves it for the parent widget.
    if (step == 0 || next < 0 || next >= int(titles_.size())) {
        QWidget::keyPressEvent(event);
        return;
    }
    setCurrent(next);
    emit picked(next);
}

// ---- sheet -------------------------------------------------------------

Sheet::Sheet(int width, int spacing, QWidget* parent) : QDialog(parent) {
    // Fixing the width leaves the height as the one thing fitHeight has to work out.
    setFixedWidth(width);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(padding, padding, padding, padding);
    column_->setSpacing(spacing);
    // The sheet's controls take the accent for their highlights and carets.
    QPalette tinted = palette();
    // The disabled colour group keeps the palette it had.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        tinted.setColor(group, QPalette::Highlight, Palette::gold());
        tinted.setColor(group, QPalette::Window, Palette::inkRaised());
    }
    setPalette(tinted);
}

// Closes the sheet on cancel but connects nothing to the primary button: the subclass links that
// to its own action and calls accept itself. Call it once, since an earlier cancel button would
// stay connected.
void Sheet::setButtons(QAbstractButton* cancel, QAbstractButton* primary) {
    cancel_ = cancel;
    primary_ = primary;
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
}

void Sheet::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        // Goes through the button, so Escape runs whatever else is connected to its click. A sheet
        // without registered buttons is rejected directly.
        if (cancel_) cancel_->click();
        else reject();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (primary_ && primary_->isEnabled() && primary_->isVisible()) primary_->click();
        // Enter is used up even when the primary button is disabled or hidden. Passed on, it could
        // make QDialog press a default button of its own choice.
        return;
    default: QDialog::keyPressEvent(event);
    }
}

bool Sheet::event(QEvent* event) {
    // The base class handles the event first, so the fit measures a layout that already knows of
    // the change.
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) fitHeight();
    return handled;
}

void Sheet::fitHeight() {
    // Applies pending layout changes first, so the height below is not taken from stale sizes.
    column_->activate();
    // Wrapping text makes the column's height depend on its width, so it is asked for the height
    // at the sheet's actual width. The plain size hint would assume each text block's preferred
    // width.
    const int height = column_->hasHeightForWidth() ? column_->totalHeightForWidth(width())
                                                     : column_->totalSizeHint().height();
    // Skipping an unchanged height keeps a layout request from causing another resize when nothing
    // has moved.
    if (height > 0 && height != this->height()) setFixedHeight(height);
}

void Sheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::inkRaised());
}

// ---- text fields -------------------------------------------------------

void styleTextField(QLineEdit* field, double fontSize) {
    field->setFont(KestoFonts::ui(fontSize, QFont::Normal));
    // Turns off the native focus ring on macOS, since the style sheet below marks focus with the
    // border.
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    // A rounded, outlined field whose outline turns gold while it is typed in.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 5px; padding: 3px 6px; selection-background-color: %4;"
                                        " selection-color: %1; }"
                                        "QLineEdit:focus { border-color: %5; }")
                             .arg(Palette::ink().name(), Palette::ivory().name(),
                                  withOpacity(Palette::ivory(), 0.22).name(QColor::HexArgb), Palette::gold().name(),
                                  withOpacity(Palette::gold(), 0.8).name(QColor::HexArgb)));
}

// ---- rows --------------------------------------------------------------

QWidget* stack(bool vertical, int spacing, std::initializer_list<QWidget*> items) {
    // Returned without a parent, so the caller has to place it in a layout or delete it. Adding
    // the items to the layout makes them children of the holder, which then owns them.
    auto* holder = new QWidget;
    QBoxLayout* layout = vertical ? static_cast<QBoxLayout*>(new QVBoxLayout(holder))
                                  : static_cast<QBoxLayout*>(new QHBoxLayout(holder));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // Columns leave their items unaligned so that wrapping text takes the
    // whole width; fixed-size items still sit at the leading edge.
    for (QWidget* item : items) {
        if (vertical) layout->addWidget(item);
        else layout->addWidget(item, 0, Qt::AlignVCenter);
    }
    return holder;
}

QWidget* optionRow(const char* label, QWidget* content) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    auto* caps = new CapsLabel(label, 9, Palette::muted(), 0.3);
    // One width for every label lines up the contents of stacked rows, each starting at 110 + 14 =
    // 124.
    caps->setFixedWidth(110);
    layout->addWidget(caps, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // Fixed-size content (pickers) keeps to the leading edge; wrapping
    // content takes the rest of the row.
    const bool grows = content->sizePolicy().horizontalPolicy() != QSizePolicy::Fixed;
    // An aligned item keeps its own size, while one without a horizontal alignment fills its cell.
    // A SegmentedPicker has a fixed policy and stays left at its natural width; a wrapping
    // TextBlock has a preferred one and gets the full width to wrap in.
    layout->addWidget(content, 1, grows ? Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
    return row;
}

} // namespace kesto::ui
