#pragma once

// The block of controls for one mask layer of the current recipe: its kind,
// the show-mask, invert, on/off and delete buttons, its five adjustments, a
// brush layer's paint/erase choice, size, flow and strokes, the feather (or
// softness) and the amount. It keeps nothing of its own: every redraw reads
// the layer from the model by id, and every change goes through the model's
// recipe. While the id is not in the recipe it draws nothing.

#include "KestoCore/base/Identity.h"
#include "KestoCore/recipe/RecipeParts.h"

#include <QWidget>

#include <string>
#include <vector>

class QLabel;

namespace kesto::ui {

class AppModel;
class CapsLabel;
class GlassButton;
class IconButton;
class SegmentedChoice;
class VxSlider;
struct LayerSliderRow;

// The stroke count as the editor shows it ("1 stroke", "3 strokes").
std::string strokeCountText(size_t count);

class MaskLayerEditor : public QWidget {
    Q_OBJECT
public:
    MaskLayerEditor(AppModel& model, Uuid layerID, QWidget* parent = nullptr);

    const Uuid& layerID() const { return layerID_; }
    MaskKind kind() const { return kind_; }

    IconButton* overlayButton() const { return overlay_; }
    IconButton* invertButton() const { return invert_; }
    IconButton* enabledButton() const { return enabled_; }
    IconButton* deleteButton() const { return delete_; }
    CapsLabel* invertedLabel() const { return inverted_; }
    // The sliders in the order they are shown.
    const std::vector<VxSlider*>& sliders() const { return sliders_; }
    VxSlider* slider(const std::string& title) const;
    // Only on a brush layer.
    SegmentedChoice* brushModePicker() const { return brushMode_; }
    CapsLabel* strokeCount() const { return strokes_; }
    GlassButton* clearButton() const { return clear_; }
    // The help text of a radial or linear layer.
    QLabel* geometryHelp() const { return geometryHelp_; }
    bool isFramed() const; // drawn with the gold border of the shown mask

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void addLayerSlider(QLayout* column, const LayerSliderRow& row);
    void refresh();

    AppModel& model_;
    const Uuid layerID_;
    MaskKind kind_ = MaskKind::radial;
    IconButton* overlay_ = nullptr;
    IconButton* invert_ = nullptr;
    IconButton* enabled_ = nullptr;
    IconButton* delete_ = nullptr;
    CapsLabel* inverted_ = nullptr;
    std::vector<VxSlider*> sliders_;
    SegmentedChoice* brushMode_ = nullptr;
    CapsLabel* strokes_ = nullptr;
    GlassButton* clear_ = nullptr;
    QLabel* geometryHelp_ = nullptr;
    size_t shownStrokes_ = size_t(-1);
};

} // namespace kesto::ui
