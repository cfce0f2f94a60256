// The Masks section: the analysis progress, one add button per mask kind,
// the intro text while there are no layers, and one editor per layer.

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/inspector/MaskLayerEditor.h"
#include "KestoUI/inspector/SectionContents.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/widgets/Spinner.h"
#include "KestoUI/widgets/TestAnchors.h"

#include "KestoCore/recipe/Localized.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kesto::ui {

// The tooltip asks the same canAddMask that enables the button, so the two agree. A title of "Sky"
// would be lowered to "sky" inside the sentence; the detour through QString lowers non-ASCII
// letters as well.
std::string addMaskHelp(const AppModel& model, MaskKind kind) {
    if (!model.canAddMask(kind)) return L("Nothing of this kind was found in this photo");
    return LF("Add a %@ mask", QString::fromStdString(title(kind)).toLower().toStdString());
}

namespace {

// Stays in the layout for good and is only shown or hidden; while hidden it takes no space.
class AnalyzingRow : public QWidget {
public:
    AnalyzingRow(AppModel& model, QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addStretch(1);
        row->addWidget(new Spinner(Spinner::Size::mini, this), 0, Qt::AlignVCenter);
        auto* text = noteText(localized("Analyzing on this computer…"), 10.5, Palette::muted(), this);
        // Keeps the note on one line, so the two stretches centre spinner and text as one unit.
        text->setWordWrap(false);
        row->addWidget(text, 0, Qt::AlignVCenter);
        row->addStretch(1);
        QObject::connect(&model, &AppModel::analyzingChanged, this, [this, &model] { setVisible(model.analyzing()); });
        // The signal reports later changes only, so the state at construction has to be read here.
        setVisible(model.analyzing());
    }
};

// A two-column grid with one button per mask kind. The buttons are created once; afterwards
// refresh only changes whether they are enabled and what their tooltip says.
class AddButtons : public QWidget {
public:
    AddButtons(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(6);
        // Equal stretch on both columns, together with the expanding size policy, keeps the
        // buttons equally wide whatever their text.
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        int i = 0;
        for (MaskKind kind : allMaskKinds()) {
            auto* button = new GlassButton(QString::fromStdString(LF("+ %@", title(kind))), GlassButtonStyle{false, 0.8},
                                           {}, this);
            // The length is passed explicitly, so the raw value need not be null-terminated. The
            // test anchor below is built from this name, so the name has to be set first.
            button->setObjectName(QString::fromUtf8(rawValue(kind).data(), qsizetype(rawValue(kind).size())));
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            TestAnchorModifier::attach(button, QStringLiteral("mask.add.") + button->objectName());
            // kind is captured by value because the click comes long after the loop variable has
            // gone.
            QObject::connect(button, &QAbstractButton::clicked, &model_, [this, kind] { model_.addMask(kind); });
            // Fills row by row: the fifth button has i = 4 and lands in row 2, column 0.
            grid->addWidget(button, i / 2, i % 2);
            buttons_.push_back({kind, button});
            ++i;
        }
        // Whether a kind can be added changes with the photo and its analysis.
        QObject::connect(&model_, &AppModel::currentIDChanged, this, [this] { refresh(); });
        QObject::connect(&model_, &AppModel::analyzingChanged, this, [this] { refresh(); });
        refresh();
    }

private:
    void refresh() {
        for (const auto& [kind, button] : buttons_) {
            button->setEnabled(model_.canAddMask(kind));
            button->setToolTip(QString::fromStdString(addMaskHelp(model_, kind)));
        }
    }

    AppModel& model_;
    std::vector<std::pair<MaskKind, GlassButton*>> buttons_;
};

// One editor per layer, in list order, kept while its layer is listed.
class LayerEditors : public QWidget {
public:
    LayerEditors(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(12);
        QObject::connect(&model_, &AppModel::recipeChanged, this, [this] { sync(); });
        sync();
    }

private:
    // Brings the editors in line with the recipe's layers by id. Editors of surviving layers are
    // reused, so a slider being dragged is not replaced under the pointer. Going from A, B, C to
    // C, A discards B and moves the other two.
    void sync() {
        const auto& masks = model_.recipe().masks;
        std::vector<Uuid> ids;
        ids.reserve(masks.size());
        for (const MaskLayer& layer : masks) ids.push_back(layer.id);
        // Changes inside a layer leave the ids alone and end here; each editor handles those
        // itself. shown_ is optional so that the first call gets past this test even with no
        // layers, and hides the empty widget.
        if (shown_ && ids == *shown_) return;

        std::vector<MaskLayerEditor*> kept;
        for (MaskLayerEditor* editor : editors_) {
            if (std::find(ids.begin(), ids.end(), editor->layerID()) == ids.end()) {
                column_->removeWidget(editor);
                // Its layer has gone: it must not come back into view if an
                // undo brings the layer back before it is deleted.
                QObject::disconnect(&model_, nullptr, editor, nullptr);
                discard(editor);
            } else {
                kept.push_back(editor);
            }
        }
        editors_.clear();
        for (const Uuid& id : ids) {
            auto found = std::find_if(kept.begin(), kept.end(), [&](MaskLayerEditor* e) { return e->layerID() == id; });
            MaskLayerEditor* editor = found != kept.end() ? *found : new MaskLayerEditor(model_, id, this);
            // Taking each editor out and appending it again leaves the column in the order of ids
            // once the loop is done. For a new editor the removal finds nothing to do.
            column_->removeWidget(editor);
            column_->addWidget(editor);
            editors_.push_back(editor);
        }
        // ids is moved from here and must not be read afterwards; the next line uses shown_
        // instead.
        shown_ = std::move(ids);
        setVisible(!shown_->empty());
    }

    AppModel& model_;
    QVBoxLayout* column_;
    std::vector<MaskLayerEditor*> editors_;
    std::optional<std::vector<Uuid>> shown_;
};

} // namespace

// Adds the parts from top to bottom. The handlers hold the model by reference, so it has to
// outlive these widgets.
void buildMasksSection(QVBoxLayout& content, AppModel& model) {
    QWidget* parent = content.parentWidget();
    content.addWidget(new AnalyzingRow(model, parent));
    content.addWidget(new AddButtons(model, parent));
    QLabel* intro = noteText(localized("Add a mask to brighten a subject, calm a background or deepen a sky (made on "
                                       "this computer), or place a radial or linear gradient by hand."),
                             10.5, Palette::muted(), parent);
    content.addWidget(intro);
    auto refresh = [intro, &model] { intro->setVisible(model.recipe().masks.empty()); };
    // The label is the context object, so the connection ends with it and the lambda cannot run on
    // a deleted intro.
    QObject::connect(&model, &AppModel::recipeChanged, intro, refresh);
    refresh();
    content.addWidget(new LayerEditors(model, parent));
}

} // namespace kesto::ui
