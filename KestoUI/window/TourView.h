#pragma once

// The first-run tour: a card over the whole dimmed window that walks through
// the program in six steps. It shows the step the model names and keeps no
// state of its own; leaving it records the tour as seen.

#include "KestoUI/window/Onboarding.h"

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

namespace kesto::ui {

class AppModel;
class CapsLabel;
class GlassButton;
class MetallicButton;
class TextBlock;

// The step a tour index shows: the index kept within the steps.
int shownTourStep(int tourStep);

// The card's rectangle in a window of this size for a step's placement.
QRectF tourCardRect(Onboarding::Placement placement, QSizeF window, double cardHeight);

class TourCard;

class TourView : public QWidget {
    Q_OBJECT
public:
    static constexpr double cardWidth = 430;

    explicit TourView(AppModel& model, QWidget* parent = nullptr);

    QWidget* card() const;
    QAbstractButton* skipButton() const;
    GlassButton* backButton() const;
    MetallicButton* nextButton() const;
    GlassButton* samplesButton() const;
    MetallicButton* startButton() const;
    CapsLabel* counter() const;
    TextBlock* heading() const;
    TextBlock* body() const;

    // The tour's ways out; each closes it, puts the index back to the first
    // step and records the tour as seen.
    void skip();
    void startWithSamples();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void placeCard();
    void leave();

    AppModel& model_;
    TourCard* card_;
    QImage shadow_;
};

} // namespace kesto::ui
