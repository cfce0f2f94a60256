#pragma once

// The middle column of the main window: the current photo's preview fitted
// into the column, the before/after comparisons (split with its divider, side
// by side, hold-to-compare, a saved version), the tool layer of the current
// mode, the eyedropper, the caption and hint row, the status strip, the empty
// state and the spinner of a photo's first preview.

#include "KestoUI/canvas/CanvasRules.h"
#include "KestoUI/widgets/BitmapImage.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace kesto::ui {

class AppModel;
class CapsLabel;
class EmptyState;
class Spinner;
class StatusStrip;

// The photo of the single view: the main image and, in split mode, the
// before image over its left part.
class PhotoStack : public QWidget {
    Q_OBJECT
public:
    explicit PhotoStack(AppModel& model, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    AppModel& model_;
    ScaledBitmap main_;
    ScaledBitmap before_;
};

// One picture of the side-by-side view.
class ComparedImage : public QWidget {
    Q_OBJECT
public:
    ComparedImage(std::function<BitmapRef()> bitmap, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<BitmapRef()> bitmap_;
    ScaledBitmap scaled_;
};

// In place of a photo that cannot be opened: a broken-photo symbol over the
// model's reason, centred in the column.
class OpenFailureView : public QWidget {
    Q_OBJECT
public:
    explicit OpenFailureView(AppModel& model, QWidget* parent = nullptr);
    QString text() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AppModel& model_;
};

// The split divider: a gold line with a knob 24 points above the photo's
// bottom, dragged sideways.
class SplitHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripWidth = 24;

    SplitHandle(AppModel& model, QWidget* parent = nullptr);
    // The width of the photo the fraction is measured against.
    void setPhotoWidth(double width) { photoWidth_ = width; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    AppModel& model_;
    double photoWidth_ = 0;
    std::optional<QPointF> press_;
    // The fraction captured on the drag's first move.
    std::optional<double> start_;
};

// The neutral picker's click layer over the photo.
class EyedropperLayer : public QWidget {
    Q_OBJECT
public:
    EyedropperLayer(AppModel& model, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    AppModel& model_;
};

class CanvasView : public QWidget {
    Q_OBJECT
public:
    // `loadSamples` runs the empty state's "Try the Sample Photos".
    CanvasView(AppModel& model, std::function<void()> loadSamples, QWidget* parent = nullptr);

    // The parts as laid out now (tests and screenshots).
    CanvasContent content() const { return content_; }
    QRect photoRect() const;
    PhotoStack* photoStack() const { return photo_; }
    SplitHandle* splitHandle() const { return handle_; }
    EyedropperLayer* eyedropperLayer() const { return eyedropper_; }
    QWidget* toolLayer() const { return toolLayer_; }
    const ToolLayerChoice& toolLayerChoice() const { return toolChoice_; }
    CapsLabel* hintLabel() const { return hint_; }
    CapsLabel* leftCaption() const { return leftCaption_; }
    CapsLabel* rightCaption() const { return rightCaption_; }
    EmptyState* emptyState() const { return empty_; }
    OpenFailureView* failureView() const { return failure_; }
    StatusStrip* statusStrip() const { return status_; }
    QRect sideBySideRect(int index) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    // Places every part; repaintPictures false leaves the photos to repaint
    // only where their geometry or visibility changed.
    void relayout(bool repaintPictures = true);
    void layoutSingle();
    void layoutSideBySide();
    void updateToolLayer(bool visible);
    QString compareCaption() const;

    AppModel& model_;
    CanvasContent content_ = CanvasContent::empty;
    EmptyState* empty_;
    Spinner* spinner_;
    OpenFailureView* failure_;
    PhotoStack* photo_;
    EyedropperLayer* eyedropper_;
    QPointer<QWidget> toolLayer_;
    ToolLayerChoice toolChoice_;
    SplitHandle* handle_;
    QWidget* captionRow_;
    CapsLabel* leftCaption_;
    CapsLabel* hint_;
    CapsLabel* rightCaption_;
    ComparedImage* sideImages_[2];
    CapsLabel* sideCaptions_[2];
    StatusStrip* status_;
};

} // namespace kesto::ui
