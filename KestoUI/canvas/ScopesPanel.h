#pragma once

// The scopes at the top of the inspector: a three-way mode bar over the
// histogram, the RGB parade or the vectorscope of the current preview. The
// data is the model's (computed with every preview render); the panel only
// draws it and stores the chosen mode.

#include "KestoUI/model/ModelTypes.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>

class QPainter;

namespace kesto::ui {

class AppModel;
class HistogramView;

// The vectorscope's reference marks for a scope of `size`: the crosshair,
// the skin-tone line and the six 75 % colour targets with their letters.
class VectorGraticule {
public:
    static void paint(QPainter& painter, QSizeF size);
    // Where a colour's target square sits, as fractions of the scope.
    static QPointF targetPosition(double r, double g, double b);
};

class ScopeModeButton : public QAbstractButton {
    Q_OBJECT
public:
    ScopeModeButton(ScopeMode mode, QWidget* parent = nullptr);
    ScopeMode mode() const { return mode_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont labelFont() const;
    ScopeMode mode_;
    bool selected_ = false;
};

class ScopesPanel : public QWidget {
    Q_OBJECT
public:
    explicit ScopesPanel(AppModel& model, QWidget* parent = nullptr);

    ScopeModeButton* modeButton(ScopeMode mode) const;
    // The view of the mode shown now.
    QWidget* currentScope() const;
    HistogramView* histogram() const { return histogram_; }

private:
    void refresh();

    AppModel& model_;
    std::array<ScopeModeButton*, 3> buttons_{};
    HistogramView* histogram_;
    QWidget* parade_;
    QWidget* vector_;
    QWidget* vectorRow_;
};

} // namespace kesto::ui
