// The Looks section: the applied look with its strength, the grid of look
// tiles (built-in looks first, then the user's), the Match Look menu, and
// the user's LUT with its amount.

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Hairline.h"
#include "KestoUI/design/IconButton.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/inspector/LearningControls.h"
#include "KestoUI/inspector/LookTile.h"
#include "KestoUI/inspector/SectionContents.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/widgets/BitmapImage.h"
#include "KestoUI/widgets/ElidedLabel.h"
#include "KestoUI/widgets/TestAnchors.h"

#include "KestoCore/recipe/HouseLooks.h"
#include "KestoCore/recipe/LUTLibrary.h"
#include "KestoCore/recipe/Localized.h"

#include <QColorSpace>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <filesystem>

namespace kesto::ui {

namespace {

// "Applied", the look's name and its remove button, then Look strength;
// shown only while the recipe carries a look.
class AppliedLook : public QWidget {
public:
    AppliedLook(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* applied = new CapsLabel("Applied", 8.5, Palette::muted(), 0.3, this);
        applied->setFit(CapsLabel::Fit::whole);
        row->addWidget(applied, 0, Qt::AlignVCenter);
        // A long name gives way in its middle; the caption stays whole.
        name_ = new MiddleElidedLabel(this);
        name_->setFont(KestoFonts::display(15, QFont::Medium));
        // Look names are free text, so plain format keeps one that resembles markup from being
        // interpreted.
        name_->setTextFormat(Qt::PlainText);
        QPalette namePalette = name_->palette();
        namePalette.setColor(QPalette::WindowText, Palette::goldLight());
        name_->setPalette(namePalette);
        name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        row->addWidget(name_, 0, Qt::AlignVCenter);
        // The stretch takes the spare width, so the name stays next to the caption and the remove
        // button sits at the right edge.
        row->addStretch(1);
        auto* remove = new IconButton(QStringLiteral("xmark"), "Remove look (your own edits stay)", false, this);
        QObject::connect(remove, &QAbstractButton::clicked, &model_, [this] { model_.removeLook(); });
        row->addWidget(remove, 0, Qt::AlignVCenter);
        column->addLayout(row);

        auto* strength = new VxSlider(lookStrengthSlider().options(), this);
        // The first function reads the strength from the model's recipe at each call and the
        // second writes it back, so this widget keeps no copy that could fall behind after an undo
        // or a change of photo.
        bindSlider(
            strength, model_, [this] { return lookStrength(model_.recipe()); },
            [this](double v) { setLookStrength(model_, v); });
        column->addWidget(strength);

        QObject::connect(&model_, &AppModel::recipeChanged, this, [this] { refresh(); });
        // A recipe may already carry a look when the section is built, and no signal will come for
        // it.
        refresh();
    }

private:
    // The whole widget hides with its slider when there is no look. The return must come before
    // the name is read, since the optional is empty then; the old name stays in the hidden label
    // until the next look replaces it.
    void refresh() {
        const auto& look = model_.recipe().look;
        setVisible(look.has_value());
        if (!look) return;
        name_->setFullText(QString::fromStdString(look->name));
    }

    AppModel& model_;
    MiddleElidedLabel* name_;
};

// Three columns of tiles; rebuilt when the user's looks change.
class LookGrid : public QWidget {
public:
    LookGrid(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
        grid_ = new QGridLayout(this);
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setHorizontalSpacing(8);
        grid_->setVerticalSpacing(10);
        // Equal stretch shares the spare width evenly, so that long and short names don't make
        // columns of different widths.
        for (int c = 0; c < 3; ++c) grid_->setColumnStretch(c, 1);
        // Only a change in the user's looks replaces the tiles. New thumbnails and recipe changes
        // update the existing ones, which keeps their hover state.
        QObject::connect(&model_, &AppModel::userLooksChanged, this, [this] { rebuild(); });
        QObject::connect(&model_, &AppModel::lookThumbsChanged, this, [this] { refreshThumbnails(); });
        QObject::connect(&model_, &AppModel::recipeChanged, this, [this] { refreshApplied(); });
        rebuild();
    }

private:
    // The old pointers are dropped before new tiles are made, so the two refreshes below touch
    // only live tiles. New tiles start without a thumbnail and not applied; without those calls
    // they would stay so until the next signal from the model.
    void rebuild() {
        for (LookTile* tile : tiles_) discard(tile);
        tiles_.clear();
        // This is a local list, so adding the user's looks doesn't change the built-in ones.
        std::vector<Look> looks = HouseLooks::all();
        for (const Look& look : model_.userLooks()) looks.push_back(look);
        for (size_t i = 0; i < looks.size(); ++i) {
            auto* tile = new LookTile(looks[i], this);
            connectTile(tile);
            // Tiles fill the rows from left to right: index 7 goes to row 7 / 3 = 2, column 7 % 3
            // = 1, both counted from zero.
            grid_->addWidget(tile, int(i / 3), int(i % 3));
            tiles_.push_back(tile);
        }
        refreshThumbnails();
        refreshApplied();
    }

    // Each connection has the tile as its sender, so it ends when the tile is destroyed and the
    // captured pointer stays valid whenever a slot runs. The model is the context, and the grid
    // itself is not captured.
    void connectTile(LookTile* tile) {
        AppModel& model = model_;
        QObject::connect(tile, &LookTile::hoverChanged, &model, [&model, tile](bool inside) {
            // The model holds one hovered look for all tiles. If a scroll makes tile B report
            // entering before tile A reports leaving, the look is already B's, and A's report
            // leaves it alone, provided the two looks differ.
            model.setHoverLook(hoverLookAfter(model.hoverLook(), tile->look(), inside));
        });
        QObject::connect(tile, &LookTile::applyRequested, &model, [&model, tile] { model.applyLook(tile->look()); });
        QObject::connect(tile, &LookTile::exportRequested, &model,
                         [&model, tile] { model.exportLookToFile(tile->look()); });
        QObject::connect(tile, &LookTile::deleteRequested, &model, [&model, tile] {
            // The look is deleted before the store is read again, or the list would still contain
            // it. The model then gets the list as the store now has it, and the grid rebuilds on
            // userLooksChanged.
            model.lookStore().deleteLook(tile->look());
            model.setUserLooks(model.lookStore().load());
        });
    }

    void refreshThumbnails() {
        const auto& thumbs = model_.lookThumbs();
        for (LookTile* tile : tiles_) {
            // Thumbnails are found by the look's id, while the applied mark goes by name. Two
            // looks with the same name therefore keep their own pictures but light up together.
            const auto found = thumbs.find(tile->look().id);
            // A missing entry and an empty one are treated alike. Clearing the tile keeps a
            // picture made earlier from standing for the present one.
            if (found == thumbs.end() || !found->second) {
                tile->setThumbnail({});
                continue;
            }
            // Small enough to convert here: the tile draws sRGB like the
            // screen.
            tile->setThumbnail(imageOf(found->second).convertedToColorSpace(QColorSpace::SRgb));
        }
    }

    // recipeChanged can come often, as while a slider is dragged. setApplied returns early when
    // nothing changed, so only the tiles that gain or lose the mark are repainted.
    void refreshApplied() {
        const EditRecipe& recipe = model_.recipe();
        for (LookTile* tile : tiles_) tile->setApplied(isLookApplied(recipe, tile->look()));
    }

    AppModel& model_;
    QGridLayout* grid_;
    std::vector<LookTile*> tiles_;
};

// "Your LUT" with "Load .cube" (a LUT loaded is replaced by loading
// another); while a LUT is set, its name as the user chose it with a remove
// button, why it can't be applied when it can't, and the amount slider.
class LutRows : public QWidget {
public:
    // The caption and load button stay visible at all times, so a LUT can be loaded or replaced in
    // any state. The name row, the problem text and the amount slider are shown and hidden by
    // refresh.
    LutRows(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* caption = new CapsLabel("Your LUT", 8.5, Palette::muted(), 0.3, this);
        caption->setFit(CapsLabel::Fit::whole);
        row->addWidget(caption, 0, Qt::AlignVCenter);
        row->addStretch(1);
        load_ = new GlassButton(localized("Load .cube"), GlassButtonStyle{false, 2.2}, {}, this);
        QObject::connect(load_, &QAbstractButton::clicked, &model_, [this] { model_.loadCubeLUT(); });
        TestAnchorModifier::attach(load_, QStringLiteral("btn.loadcube"));
        row->addWidget(load_, 0, Qt::AlignVCenter);
        column->addLayout(row);

        // The name and its remove button share this container, so one call hides both.
        loaded_ = new QWidget(this);
        auto* nameRow = new QHBoxLayout(loaded_);
        nameRow->setContentsMargins(0, 0, 0, 0);
        nameRow->setSpacing(8);
        name_ = new MiddleElidedLabel(loaded_);
        name_->setFont(KestoFonts::ui(10, QFont::Normal));
        // The name comes from the user's file, so it is shown as plain text and never interpreted
        // as markup.
        name_->setTextFormat(Qt::PlainText);
        QPalette p = name_->palette();
        p.setColor(QPalette::WindowText, Palette::ivory());
        p.setColor(QPalette::Disabled, QPalette::WindowText, Palette::ivory());
        name_->setPalette(p);
        name_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        name_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        nameRow->addWidget(name_, 1, Qt::AlignVCenter);
        remove_ = new IconButton(QStringLiteral("xmark"), "Remove LUT", false, loaded_);
        QObject::connect(remove_, &QAbstractButton::clicked, &model_, [this] { removeLUT(model_); });
        nameRow->addWidget(remove_, 0, Qt::AlignVCenter);
        column->addWidget(loaded_);

        problem_ = new QLabel(loaded_);
        problem_->setObjectName(QStringLiteral("lutProblem"));
        problem_->setFont(KestoFonts::ui(10, QFont::Normal));
        problem_->setTextFormat(Qt::PlainText);
        problem_->setWordWrap(true);
        QPalette warning = problem_->palette();
        warning.setColor(QPalette::WindowText, Palette::goldLight());
        problem_->setPalette(warning);
        // Adding the label to this column moves it from loaded_ to the outer widget. Hiding
        // loaded_ therefore doesn't hide the label, and refresh has to set its visibility
        // separately.
        column->addWidget(problem_);

        // The amount is a direct field of the recipe, so a pointer to that member is enough for
        // the shared slider row. The look strength above sits with an optional look and needs its
        // own read and write functions.
        const RecipeSliderRow amountRow{lutAmountSlider(), &EditRecipe::lutAmount};
        amount_ = recipeSlider(amountRow, model_, this);
        column->addWidget(amount_);

        QObject::connect(&model_, &AppModel::recipeChanged, this, [this] { refresh(); });
        // The problem is kept in the model beside the recipe and has its own signal. Listening to
        // recipeChanged alone would miss a problem that is found or cleared while the path stays
        // the same.
        QObject::connect(&model_, &AppModel::lutProblemChanged, this, [this] { refresh(); });
        refresh();
    }

private:
    // The path decides everything: without one all three parts are hidden, even if the model still
    // reports a problem. With a path, the name and amount are shown, and the problem text joins
    // them only when there is one.
    void refresh() {
        const auto& path = model_.recipe().lutPath;
        loaded_->setVisible(path.has_value());
        amount_->setVisible(path.has_value());
        const auto& problem = model_.lutProblem();
        problem_->setVisible(path.has_value() && problem.has_value());
        // The name is shown through shownName and not as the stored path. The path is read only
        // after the test, since it is empty when no LUT is set.
        if (path) name_->setFullText(QString::fromStdString(LUTLibrary::shownName(*path)));
        // The reason goes through L before it is placed in the sentence. When there is no problem
        // the old text stays in the hidden label, and it is replaced before the label is shown
        // again.
        if (path && problem)
            problem_->setText(QString::fromStdString(
                LF("\u26A0 Can't be applied: %@. The photo is shown without it.", L(*problem))));
    }

    AppModel& model_;
    GlassButton* load_;
    QWidget* loaded_;
    MiddleElidedLabel* name_;
    IconButton* remove_;
    QLabel* problem_;
    VxSlider* amount_;
};

} // namespace

// Both buttons start a single action and have no lit state to follow, so they are created inactive
// and, unlike the white balance buttons, listen to no signal.
QWidget* makeLooksAccessory(AppModel& model, QWidget* parent) {
    auto* accessory = new QWidget(parent);
    auto* row = new QHBoxLayout(accessory);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    auto* save = new IconButton(QStringLiteral("plus"), "Save current edit as a look", false, accessory);
    // This only raises a flag in the model; nothing is saved by the click itself.
    QObject::connect(save, &QAbstractButton::clicked, &model, [&model] { model.setShowSaveLook(true); });
    auto* import = new IconButton(QStringLiteral("square.and.arrow.down"), "Import .vxlook files", false, accessory);
    QObject::connect(import, &QAbstractButton::clicked, &model, [&model] { model.importLookFiles(); });
    row->addWidget(save);
    row->addWidget(import);
    return accessory;
}

// The order of the calls is the order on screen. The widgets that depend on the model load their
// state when constructed and then follow its signals, so no pointers are kept here. The layout
// must already belong to a widget, which becomes the parent of them all, and the model must
// outlive them.
void buildLooksSection(QVBoxLayout& content, AppModel& model) {
    QWidget* parent = content.parentWidget();
    content.addWidget(new AppliedLook(model, parent));
    content.addWidget(new LookGrid(model, parent));
    content.addWidget(new MatchLookMenu(model, parent));
    content.addWidget(explanation(localized("Hover to preview, click to apply. Looks sit on top of your own edits, "
                                            "so exposure and white balance stay yours."),
                                  parent));
    content.addWidget(new Hairline(false, parent));
    content.addWidget(new LutRows(model, parent));
}

} // namespace kesto::ui
