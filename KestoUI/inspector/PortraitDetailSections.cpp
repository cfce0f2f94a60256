/*
 * Fits the Portrait and Detail sections to the current photo. Each constructor hands build over as
 * a content builder and connects refresh to photo and analysis changes, so refresh can run before
 * any content exists and returns early until then. PortraitFindings condenses the analysis into
 * flags, from which the portrait refresh derives usable rows, visible groups and texts; the detail
 * refresh needs only to know whether the photo is RAW. Slider values travel separately, through
 * the sliders' own binding to the model.
 */
#include "KestoUI/inspector/PortraitDetailSections.h"

#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Hairline.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/model/AppModel.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

namespace kesto::ui {

// masks is borrowed from photo, which the local variable holds for the length of the call. The
// result consists of plain flags and keeps no tie to the photo.
PortraitFindings PortraitFindings::of(const AppModel& model) {
    PortraitFindings found;
    const PhotoRef photo = model.current();
    const PhotoMasks* masks = photo ? photo->masks.get() : nullptr;
    if (!masks) return found;
    found.people = masks->person.has_value();
    // A person counts as a subject, so people implies subject: with a person mask but no subject
    // mask both flags are true.
    found.subject = masks->subject.has_value() || masks->person.has_value();
    found.eyes = !masks->eyes.empty();
    found.mouths = !masks->mouths.empty();
    found.depth = masks->depth.has_value();
    return found;
}

// The titles must match those of portraitSliders() exactly. An unlisted title counts as usable, so
// a renamed slider would no longer be disabled when its mask is missing.
bool PortraitFindings::enables(const std::string& sliderTitle) const {
    if (sliderTitle == "Skin Smooth") return people;
    if (sliderTitle == "Background Blur") return subject;
    if (sliderTitle == "Brighten Eyes") return eyes;
    if (sliderTitle == "Whiten Teeth") return mouths;
    return true;
}

// people is tested first because it implies subject; the second text is reached only for a subject
// without a person.
QString portraitExplanation(const PortraitFindings& found) {
    if (found.people)
        return localized("Skin Smooth softens blemishes on skin only and keeps pores. Background Blur adds a "
                         "halo-free lens blur behind the subject. Eyes and teeth use on-device face landmarks; "
                         "Whiten Teeth only touches tooth-colored pixels inside the mouth.");
    if (found.subject) return localized("No people found: Background Blur still works on the subject.");
    return localized("No subject found in this photo.");
}

namespace {

QVBoxLayout* stack(QWidget* widget) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    return column;
}

// Analysis and the current photo change what the sections show.
template <class Section>
void followPhoto(AppModel& model, Section* section, void (Section::*refresh)()) {
    // The section is the receiver, so both connections end when it is destroyed.
    QObject::connect(&model, &AppModel::currentIDChanged, section, refresh);
    QObject::connect(&model, &AppModel::analyzingChanged, section, refresh);
}

} // namespace

// ---- Portrait -------------------------------------------------------------

PortraitSection::PortraitSection(AppModel& model, InspectorState& state, QWidget* parent)
    : InspectorSection("Portrait", false, true, parent), model_(model) {
    bindExpansion(this, state, "portrait");
    connect(this, &InspectorSection::resetRequested, &model_, [this] { model_.reset({RecipeGroup::portrait}); });
    // Only registers the builder. Until it has run, the widget pointers are null and rows_ is
    // empty.
    setContentBuilder([this](QVBoxLayout& content) { build(content); });
    followPhoto(model_, this, &PortraitSection::refresh);
}

void PortraitSection::build(QVBoxLayout& content) {
    QWidget* parent = content.parentWidget();
    for (const RecipeSliderRow& row : portraitSliders()) {
        // The row carries the fading, so the slider inside is drawn as it is.
        auto* holder = new QWidget(parent);
        stack(holder)->addWidget(recipeSlider(row, model_, holder));
        content.addWidget(holder);
        // The title is kept beside the holder because refresh decides by title which rows take
        // input.
        rows_.emplace_back(row.title, holder);
    }

    // Divider, label and depth sliders share one parent, so a single setVisible shows or hides
    // them together. These sliders get no entry in rows_ and are never faded one by one.
    depthGroup_ = new QWidget(parent);
    QVBoxLayout* depth = stack(depthGroup_);
    depth->addWidget(new Hairline(false, depthGroup_));
    depth->addWidget(new CapsLabel("Depth map found", 8.5, Palette::gold(), 0.3, depthGroup_));
    for (const RecipeSliderRow& row : depthSliders()) depth->addWidget(recipeSlider(row, model_, depthGroup_));
    content.addWidget(depthGroup_);

    explanation_ = explanation({}, parent);
    content.addWidget(explanation_);
    depthText_ = explanation(
        localized("Depth Blur appears for portrait-mode photos that carry a depth map (HEIC with depth)."), parent);
    content.addWidget(depthText_);
    refresh();
}

// Looks in the portrait rows first, where each holder contains one slider, then among the depth
// sliders. A depth slider is found even while its group is hidden.
VxSlider* PortraitSection::slider(const std::string& title) const {
    if (QWidget* row = sliderRow(title)) return row->findChild<VxSlider*>();
    if (!depthGroup_) return nullptr;
    for (VxSlider* s : depthGroup_->findChildren<VxSlider*>())
        if (s->title() == title) return s;
    return nullptr;
}

QWidget* PortraitSection::sliderRow(const std::string& title) const {
    for (const auto& [t, row] : rows_)
        if (t == title) return row;
    return nullptr;
}

void PortraitSection::refresh() {
    // Stands for "not built yet". The two texts are used below without a check, so build has to
    // create them before it calls refresh.
    if (!depthGroup_) return;
    const PortraitFindings found = PortraitFindings::of(model_);
    for (const auto& [title, row] : rows_) {
        const bool usable = found.enables(title);
        // Disabling the holder disables the slider inside it as well.
        row->setEnabled(usable);
        // Only a faded row draws through an effect: a usable slider paints
        // straight to the screen while it is dragged.
        if (usable) {
            // Qt deletes the effect that was installed, so no pointer to it is kept.
            row->setGraphicsEffect(nullptr);
        } else if (!row->graphicsEffect()) {
            // Reached only when no effect is installed, so repeated refreshes of an unusable row
            // keep the first one. The row takes ownership of it.
            auto* fade = new QGraphicsOpacityEffect(row);
            fade->setOpacity(unusableOpacity);
            row->setGraphicsEffect(fade);
        }
    }
    depthGroup_->setVisible(found.depth);
    explanation_->setText(portraitExplanation(found));
    // The opposite of the group's visibility: either the depth controls or the hint about them is
    // shown, not both.
    depthText_->setVisible(!found.depth);
}

// ---- Detail ---------------------------------------------------------------

DetailSection::DetailSection(AppModel& model, InspectorState& state, QWidget* parent)
    : InspectorSection("Detail", false, true, parent), model_(model) {
    bindExpansion(this, state, "detail");
    connect(this, &InspectorSection::resetRequested, &model_, [this] { model_.reset({RecipeGroup::detail}); });
    setContentBuilder([this](QVBoxLayout& content) { build(content); });
    followPhoto(model_, this, &DetailSection::refresh);
}

// Picks the rows by position: detailSliders() must hold at least two, with the one meant for RAW
// photos second.
void DetailSection::build(QVBoxLayout& content) {
    QWidget* parent = content.parentWidget();
    const auto& rows = detailSliders();
    content.addWidget(recipeSlider(rows[0], model_, parent));

    rawGroup_ = new QWidget(parent);
    QVBoxLayout* raw = stack(rawGroup_);
    raw->addWidget(recipeSlider(rows[1], model_, rawGroup_));
    lens_ = new QCheckBox(localized("Lens correction (camera profile)"), rawGroup_);
    lens_->setFont(KestoFonts::ui(11, QFont::Normal));
    lens_->setChecked(model_.recipe().lensCorrection);
    // toggled also fires for changes made in code. The initial setChecked therefore comes before
    // this connection, so that opening the section does not write to the recipe.
    connect(lens_, &QCheckBox::toggled, &model_, [this](bool on) { setLensCorrection(model_, on); });
    connect(&model_, &AppModel::recipeChanged, lens_, [this] {
        // Without the blocker, taking over a value from the recipe, for instance after an undo,
        // would fire toggled and send it back as a new edit.
        const QSignalBlocker quiet(lens_);
        lens_->setChecked(model_.recipe().lensCorrection);
    });
    raw->addWidget(lens_);
    content.addWidget(rawGroup_);

    explanation_ = explanation({}, parent);
    content.addWidget(explanation_);
    refresh();
}

void DetailSection::refresh() {
    if (!rawGroup_) return;
    const PhotoRef photo = model_.current();
    // Without a current photo this is false, so the RAW group is hidden and the general text is
    // shown.
    const bool raw = photo && photo->isRAW;
    rawGroup_->setVisible(raw);
    explanation_->setText(raw ? localized("On RAW files the first half of the slider uses the RAW decoder's noise "
                                          "reduction (keeps the most texture); above 50 the app's edge-aware "
                                          "smoother adds more.")
                              : localized("Smooths grain in flat areas and keeps edges and fine texture. Best judged "
                                          "at 100% zoom."));
}

} // namespace kesto::ui
