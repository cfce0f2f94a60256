/*
 * Lays out the photo editor, with the preview taking the free width beside a fixed-width scrolling
 * inspector, and keeps its controls in step with the editing model. An edit goes one way: a
 * control builds a complete recipe from the model's current one and passes it to setRecipe. The
 * model's change signals then call the show functions, which read the model afresh and push its
 * values into the widgets. The sliders inside sections are made by a builder handed to each
 * section, so they join a shared list that later refreshes walk. The constructor has to build the
 * inspector before it connects or calls any show function, since these use its widgets unchecked.
 */
#include "KestoUI/photos/PhotosEditorView.h"

#include "KestoCore/recipe/HouseLooks.h"
#include "KestoUI/design/BrandMarks.h"
#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/InspectorSection.h"
#include "KestoUI/inspector/LookTile.h"
#include "KestoUI/inspector/VxSlider.h"
#include "KestoUI/photos/PhotosEditorModel.h"
#include "KestoUI/photos/PhotosLookButton.h"
#include "KestoUI/photos/PhotosPreview.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kesto::ui {

namespace {

constexpr int stackSpacing = 14;
constexpr int inspectorPadding = 16;
// At the inspector's width of 300, padding leaves 268 and the three gaps take 18, so a tile gets
// about 62 pixels before any scroll bar takes its share.
constexpr int gridColumns = 4;
constexpr int gridSpacing = 6;

const char* const footerText =
    "Your edit is saved with the photo, so you can open Orvane again later and keep adjusting it.";

// Changes a copy of the widget's palette, so its other colours stay. A plain child widget does not
// paint its Window colour by itself, hence the auto-fill.
void paintGround(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A wrapping text in the interface face, never cut short.
QLabel* wrappingText(const QString& text, double size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel would otherwise guess the format and could render a text that looks like markup as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(KestoFonts::ui(size, QFont::Normal));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Palette::muted());
    label->setPalette(palette);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// The enum's values run from 0 (light) to 4 (detail) in declaration order and index both open_ and
// sections_. A new section needs both five-entry arrays enlarged.
size_t indexOf(PhotosControls::Section section) { return size_t(section); }

} // namespace

PhotosEditorView::PhotosEditorView(PhotosEditorModel* model, QWidget* parent)
    : QWidget(parent), model_(model), preview_(new PhotosPreview(model, this)) {
    setMinimumSize(900, 600);
    paintGround(this, Palette::ink());
    // Must come before buildInspector, which reads open_ to give each section its first state.
    for (const auto& info : PhotosControls::sections()) open_[indexOf(info.section)] = info.initiallyOpen;

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Only the preview stretches; at the minimum width of 900 it gets 600 beside the 300 of the
    // inspector.
    row->addWidget(preview_, 1);
    row->addWidget(buildInspector());

    connect(model_, &PhotosEditorModel::recipeChanged, this, &PhotosEditorView::showRecipe);
    connect(model_, &PhotosEditorModel::notesChanged, this, &PhotosEditorView::showNotes);
    connect(model_, &PhotosEditorModel::lookThumbsChanged, this, &PhotosEditorView::showThumbnails);
    connect(model_, &PhotosEditorModel::loadingChanged, this, &PhotosEditorView::showBusy);
    connect(model_, &PhotosEditorModel::enhancingChanged, this, &PhotosEditorView::showBusy);
    // The signals report later changes only, so the state the model already has is pulled in once
    // here.
    showRecipe();
    showNotes();
    showThumbnails();
    showBusy();
}

QWidget* PhotosEditorView::buildInspector() {
    scroll_ = new QScrollArea(this);
    scroll_->setFixedWidth(inspectorWidth);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Makes the column follow the viewport's width, so texts wrap and tiles share the space
    // instead of running out of sight sideways.
    scroll_->setWidgetResizable(true);
    // A slim indicator over the ground rather than a trough beside it.
    scroll_->verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 2px 1px 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(237, 231, 221, 46); border-radius: 2px; min-height: 28px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    paintGround(scroll_->viewport(), Palette::inkRaised());

    auto* column = new QWidget;
    paintGround(column, Palette::inkRaised());
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(inspectorPadding, inspectorPadding, inspectorPadding, inspectorPadding);
    stack->setSpacing(stackSpacing);

    // 1. The brand header.
    auto* header = new QWidget(column);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    headerRow->addWidget(new Monogram(22, header), 0, Qt::AlignVCenter);
    headerRow->addWidget(new CapsLabel("Orvane", 9.5, Palette::gold(), 0.32, header), 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    stack->addWidget(header);

    // 2. One-tap enhancement, the whole width.
    enhance_ = new MetallicButton(localized("Enhance"), MetallicButtonStyle{}, QStringLiteral("sparkles"), column);
    enhance_->setObjectName(QStringLiteral("photos.enhance"));
    enhance_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(enhance_, &QAbstractButton::clicked, model_, &PhotosEditorModel::autoEnhance);
    stack->addWidget(enhance_);

    // 3. Its notes, one text each.
    notesBox_ = new QWidget(column);
    notes_ = new QVBoxLayout(notesBox_);
    notes_->setContentsMargins(0, 0, 0, 0);
    notes_->setSpacing(stackSpacing);
    stack->addWidget(notesBox_);

    // 4-5. The built-in looks.
    stack->addWidget(new CapsLabel("Looks", 8.5, Palette::muted(), 0.3, column));
    auto* grid = looksGrid_ = new QWidget(column);
    auto* gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setHorizontalSpacing(gridSpacing);
    gridLayout->setVerticalSpacing(gridSpacing);
    const auto& all = HouseLooks::all();
    for (size_t i = 0; i < all.size(); ++i) {
        auto* tile = new PhotosLookButton(all[i], grid);
        // Applies the look over the current recipe, always at 100, whatever strength was set
        // before.
        connect(tile, &QAbstractButton::clicked, this,
                [this, tile] { model_->setRecipe(tile->look().apply(model_->recipe(), 100)); });
        // Fills row by row: tile 5 lands in row 1, column 1, counting from zero.
        gridLayout->addWidget(tile, int(i) / gridColumns, int(i) % gridColumns);
        looks_.push_back(tile);
    }
    for (int c = 0; c < gridColumns; ++c) gridLayout->setColumnStretch(c, 1);
    stack->addWidget(grid);

    // 6. The strength of the applied look, while there is one.
    VxSlider::Options strength;
    strength.title = "Look strength";
    strength.lower = 0;
    strength.upper = 100;
    strength.defaultValue = PhotosControls::lookStrengthDefault;
    strength.step = 1;
    strength.format = PhotosControls::lookStrengthText;
    lookStrength_ = new VxSlider(strength, column);
    lookStrength_->setObjectName(QStringLiteral("slider.Look strength"));
    // The edit comes back through recipeChanged and showRecipe, which sets this slider again. An
    // equal recipe is ignored by setRecipe, so the same value is not published twice.
    connect(lookStrength_, &VxSlider::valueEdited, this, [this](double value) {
        model_->setRecipe(PhotosControls::withLookStrength(model_->recipe(), value));
    });
    stack->addWidget(lookStrength_);

    // 7. The five sections of sliders.
    for (const auto& info : PhotosControls::sections()) {
        const size_t index = indexOf(info.section);
        // The content builder captures the section's enum value rather than the loop's reference,
        // because it can run after the loop has ended.
        auto* section = new InspectorSection(std::string(info.title), open_[index], false, column);
        section->setContentBuilder(
            [this, which = info.section](QVBoxLayout& content) { buildSliders(which, content); });
        // The section reports the wanted state; the view records it in open_ and then applies it.
        connect(section, &InspectorSection::expandedEdited, this, [this, section, index](bool expanded) {
            open_[index] = expanded;
            section->setExpanded(expanded);
        });
        sections_[index] = section;
        stack->addWidget(section);
    }

    // 8. Back to the default recipe, whatever the edit started from.
    resetAll_ = new GlassButton(localized("Reset All"), GlassButtonStyle{false, 1.0}, {}, column);
    resetAll_->setObjectName(QStringLiteral("photos.resetAll"));
    // The notes go too, since they describe an enhancement the default recipe no longer holds. If
    // the edit began from a different stored recipe, hasChanges is true after this.
    connect(resetAll_, &QAbstractButton::clicked, this, [this] {
        model_->setRecipe(EditRecipe());
        model_->setNotes({});
    });
    stack->addWidget(resetAll_, 0, Qt::AlignLeft);

    // 9. Where the edit is kept.
    stack->addWidget(wrappingText(localized(footerText), 10, column));
    // Takes up spare height below the footer, so closed sections stay packed at the top.
    stack->addStretch(1);

    // The column was created without a parent; the scroll area takes ownership of it here.
    scroll_->setWidget(column);
    return scroll_;
}

// Picks the section's rows from the full table, keeping their order. The list stores the address
// of each row, so the table must outlive the view.
void PhotosEditorView::buildSliders(PhotosControls::Section section, QVBoxLayout& column) {
    for (const auto& row : PhotosControls::sliders()) {
        if (row.section != section) continue;
        VxSlider::Options options;
        options.title = std::string(row.title);
        options.lower = row.lower;
        options.upper = row.upper;
        options.defaultValue = row.defaultValue;
        options.step = row.step;
        options.format = [format = row.format](double value) { return PhotosControls::valueText(format, value); };
        auto* slider = new VxSlider(options);
        // Named for the library's tests, which reach the view across the plugin boundary.
        slider->setObjectName(QStringLiteral("slider.") + QString::fromUtf8(row.title.data(), qsizetype(row.title.size())));
        // A slider made now has missed the earlier showRecipe and showBusy calls, so it takes the
        // current value and enabled state itself.
        slider->setValue(model_->recipe().*row.field);
        slider->setEnabled(!model_->enhancing());
        // Starts from the recipe as it is at the time of the edit, not when the slider was built;
        // a copy captured earlier would undo changes made by other controls.
        connect(slider, &VxSlider::valueEdited, this, [this, field = row.field](double value) {
            EditRecipe changed = model_->recipe();
            changed.*field = value;
            model_->setRecipe(changed);
        });
        column.addWidget(slider);
        // The list holds a QPointer, which turns null if the slider is destroyed; that is why its
        // readers check before use.
        sliders_.push_back({&row, slider});
    }
}

// Runs on every recipe change, whether it came from a control, a load or an enhancement.
void PhotosEditorView::showRecipe() {
    const EditRecipe& recipe = model_->recipe();
    for (const BoundSlider& bound : sliders_)
        if (bound.slider) bound.slider->setValue(recipe.*(bound.row->field));
    for (PhotosLookButton* tile : looks_) tile->setApplied(isLookApplied(recipe, tile->look()));
    lookStrength_->setVisible(recipe.look.has_value());
    // Without a look this sets the hidden slider to 100.
    lookStrength_->setValue(PhotosControls::lookStrength(recipe));
}

void PhotosEditorView::showNotes() {
    // takeAt only detaches the layout item. The label still belongs to notesBox_ and would stay on
    // screen if it were not deleted as well.
    while (QLayoutItem* item = notes_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const std::string& note : model_->notes()) notes_->addWidget(wrappingText(localized(note), 10.5, notesBox_));
    // A hidden box takes no room in the column, so no double gap remains between Enhance and the
    // looks.
    notesBox_->setVisible(!model_->notes().empty());
}

void PhotosEditorView::showThumbnails() {
    const auto& thumbs = model_->lookThumbs();
    for (PhotosLookButton* tile : looks_) {
        const auto found = thumbs.find(tile->look().id);
        // A look without a thumbnail, as before the load or after a failed render, gets a null
        // image, which also replaces an older one.
        tile->setThumbnail(found == thumbs.end() ? QImage() : found->second);
    }
}

void PhotosEditorView::showBusy() {
    // Loading also ends when the photo could not be opened; the button is then enabled, but
    // autoEnhance returns at once without a source.
    enhance_->setEnabled(!model_->loading() && !model_->enhancing());
    // The enhancement is made from the recipe as it was when it started;
    // until it lands nothing else edits the recipe, so it overwrites nothing.
    const bool editable = !model_->enhancing();
    for (const BoundSlider& bound : sliders_)
        if (bound.slider) bound.slider->setEnabled(editable);
    looksGrid_->setEnabled(editable);
    lookStrength_->setEnabled(editable);
    resetAll_->setEnabled(editable);
}

VxSlider* PhotosEditorView::lookStrengthSlider() const {
    // Asks whether the slider would show if the view did, so the answer is right even before the
    // view itself is on screen.
    return lookStrength_->isVisibleTo(this) ? lookStrength_ : nullptr;
}

InspectorSection* PhotosEditorView::section(PhotosControls::Section section) const {
    return sections_[indexOf(section)];
}

// Matches the English title, not the translated one. Gives null for an unknown title and for a row
// whose slider has not been built or is gone.
VxSlider* PhotosEditorView::slider(std::string_view title) const {
    for (const BoundSlider& bound : sliders_)
        if (bound.row->title == title && bound.slider) return bound.slider;
    return nullptr;
}

// Reads the layout itself, so the labels come in the order shown and replaced ones are not among
// them.
std::vector<QLabel*> PhotosEditorView::noteLabels() const {
    std::vector<QLabel*> labels;
    for (int i = 0; i < notes_->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(notes_->itemAt(i)->widget())) labels.push_back(label);
    return labels;
}

} // namespace kesto::ui
