#pragma once

#include "KestoUI/photos/PhotosControls.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kesto::ui {

class InspectorSection;
class MetallicButton;
class GlassButton;
class PhotosEditorModel;
class PhotosLookButton;
class PhotosPreview;
class VxSlider;

// The whole face of the photo-library extension: the preview on the left and
// a narrow scrolling inspector on the right with the brand header, one-tap
// enhancement and its notes, the built-in looks, five sections of sliders,
// Reset All and a note on where the edit is kept. Reads and writes only the
// extension's editing model; keeps nothing of its own but which sections
// are open (Light and Color at first).
class PhotosEditorView : public QWidget {
    Q_OBJECT
public:
    static constexpr int inspectorWidth = 300;

    explicit PhotosEditorView(PhotosEditorModel* model, QWidget* parent = nullptr);

    PhotosEditorModel* model() const { return model_; }
    PhotosPreview* preview() const { return preview_; }
    MetallicButton* enhanceButton() const { return enhance_; }
    GlassButton* resetAllButton() const { return resetAll_; }
    const std::vector<PhotosLookButton*>& lookButtons() const { return looks_; }
    // Null while no look is applied.
    VxSlider* lookStrengthSlider() const;
    InspectorSection* section(PhotosControls::Section section) const;
    // The slider of a row, once its section has been opened.
    VxSlider* slider(std::string_view title) const;
    std::vector<QLabel*> noteLabels() const;

private:
    QWidget* buildInspector();
    void buildSliders(PhotosControls::Section section, QVBoxLayout& column);
    void showRecipe();
    void showNotes();
    void showThumbnails();
    // Enhance waits for the photo; the recipe's controls wait for Enhance.
    void showBusy();

    PhotosEditorModel* model_;
    PhotosPreview* preview_;
    QScrollArea* scroll_ = nullptr;
    MetallicButton* enhance_ = nullptr;
    QVBoxLayout* notes_ = nullptr;
    QWidget* notesBox_ = nullptr;
    QWidget* looksGrid_ = nullptr;
    std::vector<PhotosLookButton*> looks_;
    VxSlider* lookStrength_ = nullptr;
    std::array<InspectorSection*, 5> sections_{};
    std::array<bool, 5> open_{};
    struct BoundSlider {
        const PhotosControls::SliderRow* row;
        QPointer<VxSlider> slider;
    };
    std::vector<BoundSlider> sliders_;
    GlassButton* resetAll_ = nullptr;
};

} // namespace kesto::ui
