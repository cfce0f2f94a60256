#pragma once

// Small pieces the inspector's sections share: slider binding to the model,
// wrapped note text, a chrome-less text button and a segmented picker.

#include "KestoUI/inspector/InspectorSliders.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QStringList>

#include <functional>
#include <string>

class QBoxLayout;

namespace kesto::ui {

class AppModel;
class InspectorSection;
class InspectorState;

// Keeps `slider` showing `read()` (now and after every recipe change) and
// hands every value the pointer sets to `write`.
void bindSlider(VxSlider* slider, AppModel& model, std::function<double()> read,
                std::function<void(double)> write);

// A slider built from a row and bound to its recipe field.
VxSlider* recipeSlider(const RecipeSliderRow& row, AppModel& model, QWidget* parent);

// Takes a widget out of view at once and deletes it when control is back in
// the event loop (it may be the sender of the signal being handled).
void discard(QWidget* widget);

// A section's open state follows the shared set under `id`, and a click on
// its header writes the new state into the set.
void bindExpansion(InspectorSection* section, InspectorState& state, const std::string& id);

// Text that wraps over as many lines as it needs, in the interface face.
QLabel* noteText(const QString& text, double size, const QColor& color, QWidget* parent);
// The notes under inspector controls: 10 points, muted.
QLabel* explanation(const QString& text, QWidget* parent);
// A label of plain text in one font and colour, kept when the label is
// disabled (the panel dims disabled controls itself).
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);

// A text button without chrome: its label in one font and colour, left
// aligned; its whole rectangle takes clicks.
class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    PlainButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    const QColor& color() const { return color_; }
    void setColor(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};

// A row of mutually exclusive choices in a thin gold outline; the chosen one
// is lit. Like the sliders it shows the choice it was given and reports
// clicks through chosen.
class SegmentedChoice : public QWidget {
    Q_OBJECT
public:
    // Options are English and shown localized.
    explicit SegmentedChoice(const QStringList& options, QWidget* parent = nullptr);

    int current() const { return current_; }
    void setCurrent(int index);
    int count() const { return int(options_.size()); }
    QString optionText(int index) const { return options_.value(index); }
    // The rectangle of one option, for clicks in tests.
    QRect optionRect(int index) const;

    QSize sizeHint() const override;

signals:
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QFont labelFont() const;
    QStringList options_;
    int current_ = 0;
};

} // namespace kesto::ui
