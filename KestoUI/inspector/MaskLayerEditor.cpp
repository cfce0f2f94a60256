/*
 * Builds the whole control block for one mask layer in the constructor and from then on only
 * updates it. Clicks and slider edits leave through calls on the model keyed by the layer id, and
 * no handler here touches a button's look itself. The model's recipeChanged, overlayMaskChanged
 * and brushEraseChanged signals lead back into refresh, which looks the layer up again and sets
 * symbols, texts and visibility from what it finds. The kind is read only once, so the set of
 * controls stays fixed for the life of the widget.
 */
#include "KestoUI/inspector/MaskLayerEditor.h"

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/IconButton.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/model/AppModel.h"

#include "KestoCore/recipe/Localized.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kesto::ui {

// Only 1 takes the singular; 0 falls through to the plural form, like 2 and up.
std::string strokeCountText(size_t count) {
    if (count == 1) return L("1 stroke");
    return LF("%ld strokes", int64_t(count));
}

MaskLayerEditor::MaskLayerEditor(AppModel& model, Uuid layerID, QWidget* parent)
    : QWidget(parent), model_(model), layerID_(layerID) {
    // If the id is not in the recipe, kind_ keeps its default of radial and the controls are built
    // for that; the refresh at the end of the constructor then hides the widget.
    if (const MaskLayer* layer = findLayer(model_.recipe(), layerID_)) kind_ = layer->kind;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    // Header: the kind, "Inverted" while inverted, the four buttons.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(4);
    // The qualifier is required: within its own initializer, a plain title would already mean the
    // label being declared.
    auto* title = new QLabel(QString::fromStdString(kesto::title(kind_)), this);
    title->setFont(KestoFonts::display(15, QFont::Medium));
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, Palette::ivory());
    // Setting the Disabled group too keeps the title ivory when the editor or a parent is
    // disabled.
    tp.setColor(QPalette::Disabled, QPalette::WindowText, Palette::ivory());
    title->setPalette(tp);
    header->addWidget(title, 0, Qt::AlignVCenter);
    inverted_ = new CapsLabel("Inverted", 8, Palette::gold(), 0.3, this);
    header->addWidget(inverted_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    overlay_ = new IconButton(QStringLiteral("eye"),
                              isGeometric(kind_) ? "Show the mask and its handles on the photo" : "Show mask in gold",
                              false, this);
    // The model is the context object although the lambda uses this. That works because the button
    // is a child of the editor: the connection ends when the sender is destroyed with it.
    connect(overlay_, &QAbstractButton::clicked, &model_, [this] { toggleOverlay(model_, layerID_); });
    invert_ = new IconButton(QStringLiteral("circle.righthalf.filled"), "Invert mask", false, this);
    connect(invert_, &QAbstractButton::clicked, &model_,
            [this] { editLayer(model_, layerID_, [](MaskLayer& l) { l.invert = !l.invert; }); });
    enabled_ = new IconButton(QStringLiteral("checkmark.square"), "Turn layer on/off", false, this);
    connect(enabled_, &QAbstractButton::clicked, &model_,
            [this] { editLayer(model_, layerID_, [](MaskLayer& l) { l.enabled = !l.enabled; }); });
    delete_ = new IconButton(QStringLiteral("trash"), "Delete mask", false, this);
    // This call must stay the last thing the lambda does, since LayerEditors drops this very
    // editor once the layer has left the recipe.
    connect(delete_, &QAbstractButton::clicked, &model_, [this] { deleteLayer(model_, layerID_); });
    for (IconButton* b : {overlay_, invert_, enabled_, delete_}) header->addWidget(b, 0, Qt::AlignVCenter);
    column->addLayout(header);

    for (const LayerSliderRow& row : layerAdjustmentSliders()) addLayerSlider(column, row);

    // The brush controls exist only for this kind. On other kinds brushMode_, strokes_ and clear_
    // stay null, which refresh checks before using them.
    if (kind_ == MaskKind::brush) {
        brushMode_ = new SegmentedChoice({QStringLiteral("Paint"), QStringLiteral("Erase")}, this);
        connect(brushMode_, &SegmentedChoice::chosen, &model_, [this](int i) { model_.setBrushErase(i == 1); });
        // The erase choice belongs to the model and not to the layer, so it needs its own signal,
        // and all brush editors show the same choice.
        connect(&model_, &AppModel::brushEraseChanged, this, [this] { refresh(); });
        column->addWidget(brushMode_);
        for (const LayerSliderRow& row : brushSliders()) addLayerSlider(column, row);

        auto* strokesRow = new QHBoxLayout;
        strokesRow->setContentsMargins(0, 0, 0, 0);
        strokes_ = new CapsLabel({}, 8.5, Palette::muted(), 0.3, this);
        strokesRow->addWidget(strokes_, 0, Qt::AlignVCenter);
        strokesRow->addStretch(1);
        clear_ = new GlassButton(localized("Clear"), GlassButtonStyle{false, 1}, {}, this);
        connect(clear_, &QAbstractButton::clicked, &model_, [this] { model_.clearBrushStrokes(layerID_); });
        strokesRow->addWidget(clear_, 0, Qt::AlignVCenter);
        column->addLayout(strokesRow);
        column->addWidget(explanation(localized("With the eye on, paint on the photo. Hold Alt (or pick Erase) to "
                                                "erase. [ and ] change the size."),
                                      this));
    }

    // A linear layer has no feather slider: its fade runs between the solid and the dashed line on
    // the photo.
    if (kind_ != MaskKind::linear) addLayerSlider(column, featherSlider(kind_));

    if (kind_ == MaskKind::radial)
        geometryHelp_ = explanation(localized("Drag the center dot to move it and the hollow dots to resize. Invert "
                                              "to edit everything outside."),
                                    this);
    else if (kind_ == MaskKind::linear)
        geometryHelp_ = explanation(
            localized("Full effect at the solid line, fading to none at the dashed line. Drag either dot."), this);
    if (geometryHelp_) column->addWidget(geometryHelp_);

    addLayerSlider(column, layerAmountSlider());

    connect(&model_, &AppModel::recipeChanged, this, [this] { refresh(); });
    connect(&model_, &AppModel::overlayMaskChanged, this, [this] { refresh(); });
    // Must come after every control is created, because refresh uses the header buttons and the
    // "Inverted" label without a null check.
    refresh();
}

// Adds a slider that reads and writes one field of the layer. Both lambdas outlive this call while
// row may be a temporary, so field and scale are copied out of it. The layer is looked up by id on
// each read and write; no pointer into the recipe is kept.
void MaskLayerEditor::addLayerSlider(QLayout* column, const LayerSliderRow& row) {
    auto* slider = new VxSlider(row.options(), this);
    const LayerField field = row.field;
    const double scale = row.scale;
    bindSlider(
        slider, model_, [this, field, scale] { return layerValue(model_.recipe(), layerID_, field, scale); },
        [this, field, scale](double v) { setLayerValue(model_, layerID_, field, v, scale); });
    column->addWidget(slider);
    sliders_.push_back(slider);
}

// Compares with the title the slider itself reports. Returns null when this kind has no such
// slider.
VxSlider* MaskLayerEditor::slider(const std::string& title) const {
    for (VxSlider* s : sliders_)
        if (s->title() == title) return s;
    return nullptr;
}

// The model names one overlay mask, so showing another layer's mask takes the gold frame off this
// one.
bool MaskLayerEditor::isFramed() const { return model_.overlayMask() == layerID_; }

void MaskLayerEditor::refresh() {
    const MaskLayer* layer = findLayer(model_.recipe(), layerID_);
    // Runs before the early return so that a missing layer hides the editor, and a layer that
    // comes back shows it again as long as the editor is still connected.
    setVisible(layer != nullptr);
    if (!layer) return;
    const bool shown = isFramed();
    overlay_->setSymbol(shown ? QStringLiteral("eye.fill") : QStringLiteral("eye"));
    overlay_->setActive(shown);
    invert_->setActive(layer->invert);
    inverted_->setVisible(layer->invert);
    enabled_->setSymbol(layer->enabled ? QStringLiteral("checkmark.square") : QStringLiteral("square"));
    if (brushMode_) brushMode_->setCurrent(model_.brushErase() ? 1 : 0);
    if (strokes_) {
        // The recipe changes on slider edits too, so the label is touched only when the count
        // differs. shownStrokes_ starts at size_t(-1), which no real count equals, so the first
        // pass writes the text even for 0 strokes.
        if (shownStrokes_ != layer->strokes.size()) {
            shownStrokes_ = layer->strokes.size();
            strokes_->setText(strokeCountText(shownStrokes_));
        }
        clear_->setEnabled(!layer->strokes.empty());
    }
    // The border colour depends on isFramed and is painted by this widget itself, so it needs a
    // repaint of its own.
    update();
}

void MaskLayerEditor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF box(rect());
    p.fillRect(box, Palette::inkHigh());
    p.setPen(QPen(isFramed() ? withOpacity(Palette::gold(), 0.6) : Palette::goldWash(), 1));
    p.setBrush(Qt::NoBrush);
    // A 1-pixel pen is centred on its path. With the half-pixel inset a 100-pixel-wide box is
    // stroked from 0.5 to 99.5 and fills pixel columns 0 and 99 exactly; without it half of each
    // line would fall outside or between pixels.
    p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace kesto::ui
