#pragma once

// What the canvas shows while no photo is open: the monogram, the greeting,
// import, the sample photos and the tour.

#include <QWidget>

#include <functional>

namespace kesto::ui {

class AppModel;
class GlassButton;
class MetallicButton;

class EmptyState : public QWidget {
    Q_OBJECT
public:
    // `loadSamples` runs "Try the Sample Photos".
    EmptyState(AppModel& model, std::function<void()> loadSamples, QWidget* parent = nullptr);

    MetallicButton* importButton() const { return import_; }
    GlassButton* samplesButton() const { return samples_; }
    GlassButton* tourButton() const { return tour_; }

private:
    MetallicButton* import_;
    GlassButton* samples_;
    GlassButton* tour_;
};

} // namespace kesto::ui
