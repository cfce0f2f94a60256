#pragma once

// The two controls that start the model's learning-based edits: the
// "Enhance in My Style" row below the one-tap Enhance button, and the
// "Match a Look…" menu below the looks grid. Neither keeps state; both
// follow the model.

#include "KestoUI/model/Photo.h"

#include <QAbstractButton>
#include <QWidget>

#include <vector>

class QLabel;
class QMenu;

namespace kesto::ui {

class AppModel;
class GlassButton;
class PlainButton;

// Remembered examples the style needs before it can be used.
inline constexpr int styleExamplesNeeded = 3;

// The count line under the My Style button.
QString styleCountText(int learned);

class MyStyleRow : public QWidget {
    Q_OBJECT
public:
    explicit MyStyleRow(AppModel& model, QWidget* parent = nullptr);

    GlassButton* button() const { return button_; }
    QLabel* countText() const { return count_; }
    PlainButton* forgetButton() const { return forget_; }

private:
    void refresh();

    AppModel& model_;
    GlassButton* button_;
    QLabel* count_;
    PlainButton* forget_;
};

// The library photos a look can be matched from: every photo but the
// current one, in library order, at most `limit`.
std::vector<PhotoRef> matchCandidates(const AppModel& model, size_t limit = 30);

class MatchLookMenu : public QAbstractButton {
    Q_OBJECT
public:
    // The widest a photo's name is shown in the menu, in points.
    static constexpr int matchMenuNameWidth = 320;

    explicit MatchLookMenu(AppModel& model, QWidget* parent = nullptr);

    // The menu as it would open now (built from the model's state); the
    // caller owns it.
    QMenu* buildMenu(QWidget* parent) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void popUp();
    QFont labelFont() const;

    AppModel& model_;
};

} // namespace kesto::ui
