/*
 * Connects inspector controls to shared state and provides the small labels and buttons the
 * sections use. Bindings run both ways: an edit is written to the model or the open set, and the
 * change signal from there makes the control read its value again. The first value is set before
 * any connection exists, so showing it writes nothing back. SegmentedChoice follows the same
 * pattern, reporting a click and waiting for its owner to call setCurrent().
 */
#include "KestoUI/inspector/InspectorWidgets.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/InspectorSection.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/InspectorState.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace kesto::ui {

// The slider is the context of both connections, so they end with it. Whatever read and write
// refer to must live at least as long as the slider.
void bindSlider(VxSlider* slider, AppModel& model, std::function<double()> read,
                std::function<void(double)> write) {
    slider->setValue(read());
    QObject::connect(&model, &AppModel::recipeChanged, slider, [slider, read] { slider->setValue(read()); });
    QObject::connect(slider, &VxSlider::valueEdited, slider, [write](double v) { write(v); });
}

VxSlider* recipeSlider(const RecipeSliderRow& row, AppModel& model, QWidget* parent) {
    auto* slider = new VxSlider(row.options(), parent);
    // Copied out of the row because the lambdas outlive this call, while the row may be a
    // temporary. The model is held by reference and must outlive the slider.
    const RecipeField field = row.field;
    bindSlider(
        slider, model, [&model, field] { return readField(model, field); },
        [&model, field](double v) { writeField(model, field, v); });
    return slider;
}

void discard(QWidget* widget) {
    widget->hide();
    widget->deleteLater();
}

void bindExpansion(InspectorSection* section, InspectorState& state, const std::string& id) {
    section->setExpanded(state.isOpen(id));
    // A click goes to the shared state first; its openChanged then reaches every section bound to
    // this identifier, including the one clicked.
    QObject::connect(section, &InspectorSection::expandedEdited, section,
                     [&state, id](bool open) { state.setOpen(id, open); });
    // Asks the state again instead of comparing the two sets the signal carries, so the lambda
    // takes none of its arguments.
    QObject::connect(&state, &InspectorState::openChanged, section,
                     [section, &state, id] { section->setExpanded(state.isOpen(id)); });
}

QLabel* noteText(const QString& text, double size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Plain text keeps characters such as "<" literal; QLabel would otherwise guess whether the
    // text is markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(KestoFonts::ui(size, QFont::Normal));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Disabled, QPalette::WindowText, color);
    label->setPalette(p);
    // Minimum makes the size hint the least height, so a layout cannot squeeze the label below it.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

QLabel* explanation(const QString& text, QWidget* parent) { return noteText(text, 10, Palette::muted(), parent); }

// Unlike noteText() this does not wrap, and it takes a finished font instead of a size.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Disabled, QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// ---- PlainButton ----------------------------------------------------------

PlainButton::PlainButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PlainButton::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

// Rounded up, because paintEvent() elides to the whole-pixel width: text 40.2 wide gets 41 pixels
// and stays complete, where 40 would cut it.
QSize PlainButton::sizeHint() const {
    const QFontMetricsF fm(font());
    return {int(std::ceil(fm.horizontalAdvance(text()))), int(std::ceil(fm.height()))};
}

// A width of 0 lets a tight layout shrink the button, and the label is then elided; the height is
// never given up.
QSize PlainButton::minimumSizeHint() const { return {0, sizeHint().height()}; }

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Pressed like the platform's plain buttons: a little fainter.
    if (isDown()) p.setOpacity(0.6);
    p.setFont(font());
    p.setPen(color_);
    const QFontMetricsF fm(font());
    p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(text(), Qt::ElideRight, width()));
}

// ---- SegmentedChoice ------------------------------------------------------

SegmentedChoice::SegmentedChoice(const QStringList& options, QWidget* parent)
    : QWidget(parent), options_(options) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// Emits nothing, so an owner can call it while handling chosen without a loop. An index outside
// the options lights none of them.
void SegmentedChoice::setCurrent(int index) {
    if (index == current_) return;
    current_ = index;
    update();
}

QFont SegmentedChoice::labelFont() const { return tracked(KestoFonts::ui(10, QFont::Medium), 0.4); }

// Rounds outwards to whole pixels, so neighbours can share one. At width 100 with three options,
// the first covers pixels 0 to 33 and the second 33 to 66. The intersection keeps the result
// inside the widget.
QRect SegmentedChoice::optionRect(int index) const {
    if (options_.isEmpty()) return {};
    const double w = double(width()) / double(options_.size());
    return QRectF(index * w, 0, w, height()).toAlignedRect().intersected(rect());
}

// All cells are as wide as the widest localized label plus 16. With a widest label of 30 and three
// options that gives 138. An empty list is measured as one cell.
QSize SegmentedChoice::sizeHint() const {
    const QFont f = labelFont();
    double widest = 0;
    for (const QString& o : options_) widest = std::max(widest, trackedWidth(f, localized(o.toStdString())));
    return {int(std::ceil((widest + 16) * std::max<qsizetype>(1, options_.size()))),
            int(std::ceil(lineHeight(f) + 10))};
}

void SegmentedChoice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so that the thin outline, which is centred on its path, is not clipped
    // at the widget's edges.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double w = frame.width() / double(std::max<qsizetype>(1, options_.size()));
    const QFont f = labelFont();
    for (int i = 0; i < options_.size(); ++i) {
        const QRectF cell(frame.left() + i * w, frame.top(), w, frame.height());
        const bool chosen = i == current_;
        if (chosen) p.fillRect(cell, withOpacity(Palette::gold(), 0.16));
        p.setPen(chosen ? Palette::goldLight() : withOpacity(Palette::ivory(), 0.7));
        drawCentredText(p, cell, f, localized(options_[i].toStdString()));
        // The divider straddles the boundary, 0.375 to each side. The first cell has none, since
        // the outline already closes that edge.
        if (i > 0) p.fillRect(QRectF(cell.left() - 0.375, cell.top(), 0.75, cell.height()), Palette::goldWash());
    }
    p.setPen(QPen(Palette::goldWash(), 0.75));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 3, 3);
}

void SegmentedChoice::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || options_.isEmpty()) return;
    // Divides the position by the cell width: at width 300 with three options, x = 250 gives 2.5
    // and so index 2. The clamp keeps a position on or past an edge within the valid options.
    const int index = std::clamp(int(event->position().x() / (double(width()) / options_.size())), 0,
                                 int(options_.size()) - 1);
    // The lit option is left as it is until setCurrent() is called. Clicking the option already
    // chosen is reported too.
    emit chosen(index);
}

} // namespace kesto::ui
