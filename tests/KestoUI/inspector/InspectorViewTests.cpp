// The inspector panel: its sections and their order, the header, the
// dimmed state without a photo, the open set and the scroll to a newly
// opened section, the commit rules of its bindings and the section resets.
#include "InspectorTestSupport.h"

#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/IconButton.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/CurveEditor.h"
#include "KestoUI/inspector/InspectorSection.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/inspector/LearningControls.h"
#include "KestoUI/inspector/LookTile.h"
#include "KestoUI/inspector/RecipeBinding.h"
#include "KestoUI/inspector/SectionContents.h"
#include "KestoUI/model/AppModel.h"

#include "KestoCore/recipe/HouseLooks.h"

#include <QApplication>
#include <QCursor>
#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::test;
using namespace kesto::ui;

namespace {

// Pins the order, titles and reset buttons in one table. Enhance, Versions & History and Looks are
// the three sections without a reset.
TEST(InspectorPanel, FifteenSectionsInOrderWithTheirTitlesAndResets) {
    InspectorFixture f;
    struct Expect {
        const char* id;
        const char* title;
        bool reset;
    };
    const std::vector<Expect> expected{
        {"enhance", "Enhance", false},       {"crop", "Crop & Straighten", true},
        {"retouch", "Retouch", true},        {"versions", "Versions & History", false},
        {"looks", "Looks", false},           {"light", "Light", true},
        {"wb", "White Balance", true},       {"curve", "Tone Curve", true},
        {"mixer", "Color Mixer", true},      {"grading", "Color Grading", true},
        {"presence", "Presence", true},      {"portrait", "Portrait", true},
        {"detail", "Detail", true},          {"effects", "Effects", true},
        {"masks", "Masks", true},
    };
    // Asserted before the loop, because the loop uses one index for both lists.
    ASSERT_EQ(inspectorSectionIds().size(), expected.size());
    // Starting below zero lets a first section at y 0 pass. The view is shown so that the layout
    // has placed the sections before their positions are compared.
    int lastY = -1;
    f.view->show();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::string(inspectorSectionIds()[i]), expected[i].id);
        InspectorSection* s = f.view->section(expected[i].id);
        ASSERT_TRUE(s) << expected[i].id;
        EXPECT_EQ(s->title(), expected[i].title);
        EXPECT_EQ(s->resetButton() != nullptr, expected[i].reset) << expected[i].id;
        if (s->resetButton()) {
            EXPECT_EQ(s->resetButton()->toolTip(), QString("Reset ") + expected[i].title);
        }
        EXPECT_GT(s->y(), lastY) << expected[i].id << " comes after the one before";
        lastY = s->y();
    }
}

TEST(InspectorPanel, StartsWithTheSixSectionsOpenAndFollowsTheSharedSet) {
    InspectorFixture f;
    for (const char* id : inspectorSectionIds()) {
        const bool open = InspectorState::startSections().count(id) > 0;
        EXPECT_EQ(f.view->section(id)->isExpanded(), open) << id;
        EXPECT_EQ(f.view->section(id)->content() != nullptr, open) << id << ": a closed section builds nothing";
    }
    // A click on a header writes the set; the set opens and closes sections.
    f.view->show();
    // A simulated click goes straight to the widget it is given, without looking for a child under
    // the pointer. The innermost child at that point is therefore looked up first and the position
    // mapped into it, so the click has to reach the header as a real one would. The assertion
    // returns from the lambda alone, not from the test.
    auto clickHeader = [&](const char* id) {
        QWidget* header = f.view->section(id)->header();
        const QPoint at(60, header->height() / 2);
        QWidget* target = header->childAt(at);
        ASSERT_TRUE(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(header, at));
    };
    clickHeader("portrait");
    EXPECT_TRUE(f.state.isOpen("portrait"));
    EXPECT_TRUE(f.view->section("portrait")->isExpanded());
    clickHeader("portrait");
    EXPECT_FALSE(f.state.isOpen("portrait"));
    f.state.setOpen("detail", true);
    EXPECT_TRUE(f.view->section("detail")->isExpanded());
    // This form replaces the whole set, so Light closes without being named. The form with an id
    // and a flag, used above, changes one section.
    f.state.setOpen({"masks"});
    EXPECT_FALSE(f.view->section("light")->isExpanded());
    EXPECT_TRUE(f.view->section("masks")->isExpanded());
}

TEST(InspectorPanel, WithoutAPhotoTheSectionsAreDimmedAndTakeNoInput) {
    InspectorFixture none("", false);
    EXPECT_FALSE(none.view->sectionsEnabled());
    ASSERT_TRUE(none.view->veil());
    // isVisibleTo asks whether the veil would show if the view did, so the view need not be shown
    // here.
    EXPECT_TRUE(none.view->veil()->isVisibleTo(none.view.get()));
    EXPECT_EQ(none.view->veil()->geometry(), none.view->scrollArea()->rect());
    // The veil just dims. It lets mouse events through, and input is stopped by the sections being
    // disabled.
    EXPECT_TRUE(none.view->veil()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(none.view->undoButton()->isEnabled()) << "the header is never dimmed";
    EXPECT_FALSE(none.view->section("light")->isEnabled());
    EXPECT_TRUE(none.view->section("light")->isExpanded()) << "sections keep their open state";

    InspectorFixture with;
    EXPECT_TRUE(with.view->sectionsEnabled());
    EXPECT_FALSE(with.view->veil()->isVisibleTo(with.view.get()));
    // The fixture holds a single photo, so removing it leaves no current one.
    with.model->removeSelected();
    EXPECT_FALSE(with.view->sectionsEnabled()) << "removing the current photo dims them again";
}

TEST(InspectorPanel, HeaderShowsOriginalOrEditedAndRunsUndoRedoReset) {
    InspectorFixture f;
    CapsLabel* label = f.view->editStateLabel();
    EXPECT_EQ(label->shownText(), "ORIGINAL");
    EXPECT_EQ(f.view->undoButton()->toolTip(), "Undo (Ctrl+Z)");
    EXPECT_EQ(f.view->redoButton()->toolTip(), "Redo (Ctrl+Shift+Z)");
    EXPECT_EQ(f.view->resetAllButton()->toolTip(), "Reset all edits");

    writeField(*f.model, &EditRecipe::contrast, 20);
    EXPECT_EQ(label->shownText(), "EDITED");
    f.view->undoButton()->click();
    EXPECT_EQ(f.model->recipe().contrast, 0);
    EXPECT_EQ(label->shownText(), "ORIGINAL");
    f.view->redoButton()->click();
    EXPECT_EQ(f.model->recipe().contrast, 20);
    // Moves past the window in which edits merge, so the reset is not joined to the change before
    // it.
    f.clock.advance(1);
    f.view->resetAllButton()->click();
    EXPECT_TRUE(f.model->recipe().isNeutral());
    EXPECT_EQ(label->shownText(), "ORIGINAL");
}

TEST(InspectorPanel, ScrollsANewlyOpenedSectionToTheTopOnly) {
    InspectorFixture f;
    // A low view makes the content taller than the scroll area; without that there would be
    // nothing to scroll.
    f.view->resize(318, 500);
    f.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.view.get()));
    QScrollBar* bar = f.view->scrollArea()->verticalScrollBar();

    // Opening Masks from closed: after the short delay and the animation the
    // section's top is at the top of the scroll area.
    f.state.setOpen("masks", false);
    // The closing is worked off and the bar put back to 0 first, so any later movement comes from
    // the opening alone.
    QCoreApplication::processEvents();
    bar->setValue(0);
    f.state.setOpen("masks", true);
    EXPECT_EQ(bar->value(), 0) << "nothing moves before the delay";
    QTest::qWait(InspectorView::scrollDelayMillis + InspectorView::scrollAnimationMillis + 150);
    // Masks is the last section. If too little content lies below its top, the bar stops at its
    // maximum before the top is reached, so the smaller of the two is expected.
    const int target = std::min(f.view->scrollPositionOf("masks"), bar->maximum());
    ASSERT_GT(target, 0);
    EXPECT_EQ(bar->value(), target);
    EXPECT_EQ(f.view->scrollTarget(), "masks");

    // Opening an open section, rewriting the set unchanged and closing never
    // scroll.
    bar->setValue(10);
    f.state.setOpen("light", true);
    f.state.setOpen(f.state.open());
    f.state.setOpen("wb", false);
    // Waits as long as a scroll would take. An immediate check would pass even if one had been
    // started. The 10 set above is a place that no scroll would pick by chance.
    QTest::qWait(InspectorView::scrollDelayMillis + InspectorView::scrollAnimationMillis + 100);
    EXPECT_EQ(bar->value(), 10);
}

TEST(InspectorPanel, ScrollingTheHoveredLookAwayEndsItsPreview) {
    InspectorFixture f;
    f.openAll();
    f.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.view.get()));
    QTest::qWait(InspectorView::scrollDelayMillis + InspectorView::scrollAnimationMillis + 150);
    const auto tiles = f.view->section("looks")->findChildren<LookTile*>();
    ASSERT_FALSE(tiles.isEmpty());
    LookTile* tile = tiles.back(); // in the last row: no tile lies below it
    QScrollArea* scroll = f.view->scrollArea();
    // The margin of 100 keeps the tile's centre away from the edge of the viewport, so the pointer
    // can rest on it.
    scroll->ensureWidgetVisible(tile, 0, 100);
    QCoreApplication::processEvents();

    const QPoint centre = tile->mapToGlobal(tile->rect().center());
    // The hover follows the real cursor here, so the cursor is moved and the events it causes are
    // processed before the first check.
    QCursor::setPos(centre);
    QCoreApplication::processEvents();
    ASSERT_TRUE(tile->isHovered());
    ASSERT_EQ(f.model->hoverLook(), tile->look());

    // The wheel over the tile scrolls the inspector while the pointer rests.
    // The tile passes the wheel on to the scroll area, which is where it is
    // sent here (Qt hands on only the system's own wheel events).
    const int before = scroll->verticalScrollBar()->value();
    QWidget* viewport = scroll->viewport();
    // Qt counts 120 per wheel notch, so -480 is four notches downwards. The pixel delta stays
    // empty, as with an ordinary mouse wheel.
    QWheelEvent wheel(QPointF(viewport->mapFromGlobal(centre)), QPointF(centre), QPoint(), QPoint(0, -480),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    // The pointer was on the tile's centre, so a scroll by more than the tile's height has surely
    // carried the tile out from under it. A shorter scroll would make the two checks below
    // meaningless.
    ASSERT_GT(scroll->verticalScrollBar()->value(), before + tile->height());
    EXPECT_FALSE(tile->isHovered());
    EXPECT_FALSE(f.model->hoverLook());
}

// The inspector beside a stand-in canvas in one window, as in the program.
// Pointer moves are sent through the window as the window system sends
// them, so Qt sends enter and leave only to the widgets it saw the pointer
// on: a tile that came under a resting pointer is not among them.
struct InspectorBesideCanvas {
    // Adding the view to the layout makes the window its parent. The fixture must be declared
    // before this object, so that the window is taken down while the fixture still exists.
    explicit InspectorBesideCanvas(InspectorFixture& f) : f(f) {
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(canvas, 1);
        row->addWidget(f.view.get());
        window.resize(f.view->width() + 400, 640);
        window.show();
    }
    ~InspectorBesideCanvas() {
        // This body runs before the members are destroyed. Were the view still a child of the
        // window at that point, the window would delete it, and the fixture's unique_ptr would
        // delete it a second time.
        f.view->setParent(nullptr); // the fixture owns the view
        QCursor::setPos(cursorBefore); // the tests after start where they would have
    }

    // The pointer goes to `at` (in `widget`) in one jump, as a scripted
    // pointer or a quick flick does.
    void pointerTo(QWidget* widget, QPoint at) {
        // The cursor is set and the same position is also sent as a move to the top-level window,
        // from where Qt works out the enters and leaves. The top level is taken from the widget,
        // so this works for a popup menu, which has a window of its own. That window must already
        // be shown, or it has no handle.
        const QPoint global = widget->mapToGlobal(at);
        QCursor::setPos(global);
        QWidget* top = widget->window();
        QTest::mouseMove(top->windowHandle(), top->mapFromGlobal(global));
        QCoreApplication::processEvents();
    }
    void pointerToCanvas() { pointerTo(canvas, canvas->rect().center()); }

    InspectorFixture& f;
    // Initialised before the constructor's body runs and so before any test moves the pointer.
    const QPoint cursorBefore = QCursor::pos();
    QWidget window;
    // Owned by the window as its child, which is why it is declared after the window and not
    // deleted here.
    QWidget* canvas = new QWidget(&window);
};

// A tile carried under the resting pointer by the wheel previews its look;
// the pointer's next move, straight onto the canvas, ends the preview though
// Qt never saw the pointer on that tile and so sends it no leave.
TEST(InspectorPanel, ALookScrolledUnderTheRestingPointerEndsItsPreviewWhenThePointerMovesOn) {
    InspectorFixture f;
    f.openAll();
    InspectorBesideCanvas w(f);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    // openAll starts a delayed scroll to a newly opened section. It has to be over before
    // positions are measured, or it would move the tile during the test.
    QTest::qWait(InspectorView::scrollDelayMillis + InspectorView::scrollAnimationMillis + 150);
    const auto tiles = f.view->section("looks")->findChildren<LookTile*>();
    ASSERT_FALSE(tiles.isEmpty());
    LookTile* tile = tiles.front();
    QScrollArea* scroll = f.view->scrollArea();
    QScrollBar* bar = scroll->verticalScrollBar();
    QWidget* viewport = scroll->viewport();
    // The pointer rests in the viewport, below the tile.
    const QPoint centreInContent = tile->mapTo(scroll->widget(), tile->rect().center());
    // The resting place shares the tile's x but lies 20 points above the bottom of the viewport,
    // so a purely vertical scroll can bring the tile to it.
    const QPoint rest(tile->mapTo(viewport, tile->rect().center()).x(), viewport->height() - 20);
    ASSERT_GT(centreInContent.y() - rest.y(), bar->value()) << "the tile lies below the pointer";
    // The bar must be able to go that far, or the tile would stop short of the pointer.
    ASSERT_LE(centreInContent.y() - rest.y(), bar->maximum());
    w.pointerTo(viewport, rest);
    ASSERT_FALSE(tile->isHovered());
    ASSERT_FALSE(f.model->hoverLook());

    // A widget at y in the content appears at y minus the bar's value in the viewport. With the
    // centre at 900 and the pointer at 500, for example, the bar goes to 400 and the centre ends
    // exactly under the pointer, which itself does not move.
    bar->setValue(centreInContent.y() - rest.y());
    QCoreApplication::processEvents();
    ASSERT_TRUE(tile->isHovered());
    ASSERT_EQ(f.model->hoverLook(), tile->look());

    // The tile got its hover from the scroll, not from an enter, so the end of the preview cannot
    // rest on a leave event.
    w.pointerToCanvas();
    EXPECT_FALSE(tile->isHovered());
    EXPECT_FALSE(f.model->hoverLook());
}

// The context menu holds the pointer. While a menu grabs it, X11 tells the
// window of no crossing, so the tile hears no leave, neither as the menu
// opens nor while the pointer goes over its items or elsewhere; the leaves
// this platform would send are held back here to match.
TEST(InspectorPanel, ALooksMenuEndsItsPreviewOnceThePointerIsOnTheMenu) {
    InspectorFixture f;
    f.openAll();
    InspectorBesideCanvas w(f);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    QTest::qWait(InspectorView::scrollDelayMillis + InspectorView::scrollAnimationMillis + 150);
    const auto tiles = f.view->section("looks")->findChildren<LookTile*>();
    ASSERT_FALSE(tiles.isEmpty());
    LookTile* tile = tiles.front();
    f.view->scrollArea()->ensureWidgetVisible(tile);
    QCoreApplication::processEvents();
    const QPoint centre = tile->rect().center();
    w.pointerTo(tile, centre);
    ASSERT_TRUE(tile->isHovered());
    ASSERT_EQ(f.model->hoverLook(), tile->look());

    // Returning true from the filter stops the event, so the tile does not see a leave while this
    // is installed.
    struct NoLeave : QObject {
        bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Leave; }
    } noLeave;
    tile->installEventFilter(&noLeave);
    bool menuShown = false;
    // Starts as true so that the check below fails if the lambda gives up before it has looked at
    // the preview.
    bool previewOverTheMenu = true;
    // Queued before the menu is opened, because the menu runs its own event loop and sending the
    // event does not return until it closes. The lambda runs inside that loop, looks at the
    // preview and closes the menu; without the close the test would hang.
    QTimer::singleShot(0, [&] {
        QWidget* menu = QApplication::activePopupWidget();
        menuShown = menu != nullptr;
        if (!menu) return;
        w.pointerTo(menu, menu->rect().center()); // over its items
        previewOverTheMenu = f.model->hoverLook().has_value();
        // The cursor leaves the tile's area before the menu closes, so the tile is not hovered
        // anew as soon as the menu is gone.
        QCursor::setPos(w.canvas->mapToGlobal(w.canvas->rect().center()));
        menu->close();
    });
    // Sent to the tile with both local and global position, since the menu opens at a place on the
    // screen.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, centre, tile->mapToGlobal(centre));
    QApplication::sendEvent(tile, &menuEvent);
    ASSERT_TRUE(menuShown);
    EXPECT_FALSE(previewOverTheMenu) << "the menu covers the tile";
    // The filter is still active during this move, so the end of the hover is again reached
    // without a leave.
    w.pointerToCanvas();
    tile->removeEventFilter(&noLeave);
    EXPECT_FALSE(tile->isHovered());
    EXPECT_FALSE(f.model->hoverLook());
}

// Forget hides itself; the focus it held must not carry the inspector off to
// whatever control comes next.
TEST(InspectorPanel, ForgettingTheStyleKeepsTheScroll) {
    InspectorFixture f;
    // A count above zero gives the row something to forget. The low view makes sure the panel can
    // scroll.
    f.model->setStyleCount(4);
    f.view->resize(318, 420);
    f.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.view.get()));
    QTest::qWait(InspectorView::scrollDelayMillis + InspectorView::scrollAnimationMillis + 150);
    MyStyleRow* row = f.view->findChild<MyStyleRow*>();
    ASSERT_TRUE(row);
    QScrollBar* bar = f.view->scrollArea()->verticalScrollBar();
    // The button is scrolled into view first, and the position noted afterwards, so this movement
    // is not mistaken for one caused by the click.
    f.view->scrollArea()->ensureWidgetVisible(row->forgetButton());
    QCoreApplication::processEvents();
    const int before = bar->value();
    // Keyboard focus takes effect in the active window, so the window is activated before the
    // button is given the focus it is to lose.
    f.view->activateWindow();
    row->forgetButton()->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(row->forgetButton(), Qt::LeftButton);
    // Gives a delayed or animated scroll time to happen before the position is compared.
    QTest::qWait(InspectorView::scrollDelayMillis + InspectorView::scrollAnimationMillis + 100);
    ASSERT_EQ(f.model->styleCount(), 0);
    EXPECT_EQ(bar->value(), before);
}

TEST(InspectorBindings, OneDragIsOneUndoStepAndAnUnchangedValueCommitsNothing) {
    InspectorFixture f;
    f.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.view.get()));
    VxSlider* exposure = sectionSlider(*f.view, "light", "Exposure");
    ASSERT_TRUE(exposure);
    QSignalSpy commits(f.model.get(), &AppModel::recipeChanged);
    const PhotoRef photo = f.photo();

    // The fake clock stands still: the whole drag falls in one merge window.
    dragSlider(*exposure, {200, 210, 220, 230, 240});
    EXPECT_EQ(photo->undo.size(), 1u);
    EXPECT_EQ(commits.count(), 5) << "one commit per distinct value";
    EXPECT_NE(f.model->recipe().exposure, 0);

    // A second drag after the window is a second step.
    f.clock.advance(1);
    dragSlider(*exposure, {100, 90});
    EXPECT_EQ(photo->undo.size(), 2u);

    // Pressing where the value already is, or double-clicking a slider at
    // its default, stores nothing.
    commits.clear();
    f.clock.advance(1);
    // The drag before this one ended at 90, so the press yields the value already stored.
    dragSlider(*exposure, {90});
    VxSlider* tint = sectionSlider(*f.view, "wb", "Tint");
    // The centre of the track is where Tint's default lies. The presses inside the double-click
    // therefore change nothing either, and the commit count can stay at 0.
    QTest::mouseDClick(tint, Qt::LeftButton, {}, tint->trackArea().center().toPoint());
    EXPECT_EQ(commits.count(), 0);
    EXPECT_EQ(photo->undo.size(), 2u);

    // Two steps for two drags: undoing both must lead back to the value before the first.
    f.model->undo();
    f.model->undo();
    EXPECT_EQ(f.model->recipe().exposure, 0);
}

TEST(InspectorBindings, EachSectionResetReturnsExactlyItsGroup) {
    using Probe = std::function<std::vector<double>(const EditRecipe&)>;
    // Each probe reads the fields that belong to one section, so a field reset by the wrong
    // section shows up as a difference in another probe. Lists are compared by size: the master
    // curve goes from three points back to two. The last entry has no section; it reads the look,
    // the LUT and the spots, which none of the resets tried here may touch.
    const std::vector<std::pair<const char*, Probe>> probes{
        {"light", [](const EditRecipe& r) { return std::vector<double>{r.exposure, r.contrast, r.highlights, r.shadows, r.whites, r.blacks}; }},
        {"wb", [](const EditRecipe& r) { return std::vector<double>{r.temperature, r.tint}; }},
        {"curve", [](const EditRecipe& r) { return std::vector<double>{double(r.curve.master.size()), double(r.curve.blue.size())}; }},
        {"mixer", [](const EditRecipe& r) { return std::vector<double>{r.hsl[0].saturation, r.hsl[5].hue}; }},
        {"grading", [](const EditRecipe& r) { return std::vector<double>{r.gradeShadows.amount, r.gradeHighlights.hue, r.gradeBalance}; }},
        {"presence", [](const EditRecipe& r) { return std::vector<double>{r.vibrance, r.saturation, r.richness}; }},
        {"portrait", [](const EditRecipe& r) { return std::vector<double>{r.skinSmooth, r.backgroundBlur, r.eyeBrighten, r.teethWhiten, r.depthBlur, r.depthFocus}; }},
        {"detail", [](const EditRecipe& r) { return std::vector<double>{r.noiseReduction, r.colorNoiseReduction, double(r.lensCorrection)}; }},
        {"effects", [](const EditRecipe& r) { return std::vector<double>{r.clarity, r.texture, r.vignette, r.grain, r.grainSize, r.skinGuard}; }},
        {"masks", [](const EditRecipe& r) { return std::vector<double>{double(r.masks.size())}; }},
        {"(others)", [](const EditRecipe& r) { return std::vector<double>{double(r.look.has_value()), double(r.lutPath.has_value()), double(r.spots.size())}; }},
    };
    // Starting from an applied look gives the recipe a look of its own, which the last probe needs
    // to find unchanged.
    EditRecipe edited = HouseLooks::all().front().apply(EditRecipe(), 80);
    edited.exposure = 0.5, edited.contrast = 10, edited.highlights = -20, edited.shadows = 20, edited.whites = 5,
    edited.blacks = -5;
    edited.temperature = 12, edited.tint = -4;
    edited.curve.master = {{0, 0}, {0.5, 0.6}, {1, 1}};
    edited.curve.blue = {{0, 0.1}, {1, 1}};
    edited.hsl[0].saturation = 20, edited.hsl[5].hue = -10;
    edited.gradeShadows = GradeWheel(200, 30), edited.gradeHighlights = GradeWheel(40, 10), edited.gradeBalance = 15;
    edited.vibrance = 10, edited.saturation = -10, edited.richness = 5, edited.skinGuard = 20;
    edited.skinSmooth = 30, edited.backgroundBlur = 40, edited.eyeBrighten = 10, edited.teethWhiten = 10,
    edited.depthBlur = 25, edited.depthFocus = -30;
    edited.noiseReduction = 20, edited.colorNoiseReduction = 15, edited.lensCorrection = false;
    edited.clarity = 10, edited.texture = 10, edited.vignette = -20, edited.grain = 15, edited.grainSize = 60;
    edited.masks.emplace_back(MaskKind::radial);
    edited.lutPath = "/luts/a.cube";
    edited.spots.emplace_back(0.5, 0.5, 0.6, 0.5, 0.02);

    InspectorFixture f;
    f.openAll();
    for (const auto& [section, _] : probes) {
        // This entry is not a section id, so there is no reset button to press for it.
        if (std::string(section) == "(others)") continue;
        f.clock.advance(1);
        // Each round starts again from the fully edited recipe, because the round before has reset
        // one group of it.
        f.model->setRecipe(edited);
        // Created after setRecipe, so that commit is not counted with the one from the reset.
        QSignalSpy commits(f.model.get(), &AppModel::recipeChanged);
        f.view->section(section)->resetButton()->click();
        EXPECT_EQ(commits.count(), 1) << section << ": one commit";
        // All probes are read after each reset: the section's own must equal a neutral recipe, the
        // others the edited one. Ten sections and eleven probes make 110 comparisons.
        for (const auto& [other, probe] : probes) {
            const bool same = other == std::string(section);
            EXPECT_EQ(probe(f.model->recipe()), probe(same ? EditRecipe::neutral() : edited)) << section << " / " << other;
        }
        commits.clear();
        f.view->section(section)->resetButton()->click();
        EXPECT_EQ(commits.count(), 0) << section << ": a reset of defaults commits nothing";
    }
}

TEST(InspectorBindings, CurveChannelsAndMixerTabsEditTheirOwnValues) {
    InspectorFixture f;
    f.openOnly({"curve", "mixer"});
    auto* editor = f.view->section("curve")->findChild<CurveEditor*>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(f.view->channel(), CurveChannel::master);
    f.view->setChannel(CurveChannel::red);
    EXPECT_EQ(curveChannelColor(CurveChannel::red), QColor(0xE0, 0x6A, 0x5A));
    const std::vector<CurvePoint> bent{{0, 0}, {0.5, 0.7}, {1, 1}};
    // The signal is emitted directly, which stands for a finished edit without having to work out
    // mouse positions on the curve.
    emit editor->pointsEdited(bent);
    EXPECT_EQ(f.model->recipe().curve.red, bent);
    EXPECT_EQ(f.model->recipe().curve.master, ToneCurve::identity());
    EXPECT_EQ(f.model->recipe().curve.green, ToneCurve::identity());
    f.view->setChannel(CurveChannel::master);
    // Red was bent and master was not, so the identity shows that the editor was refilled on the
    // change of channel.
    EXPECT_EQ(editor->points(), ToneCurve::identity()) << "the editor shows the chosen channel";

    EXPECT_EQ(f.view->hslTab(), 1) << "the mixer opens on Saturation";
    // The same slider is used for all three tabs, so this pointer stays good below. What changes
    // with the tab is the field it reads and writes: 0 is hue, 1 saturation and 2 luminance, here
    // in band 4.
    VxSlider* aqua = sectionSlider(*f.view, "mixer", "Aqua");
    emit aqua->valueEdited(30);
    EXPECT_EQ(f.model->recipe().hsl[4].saturation, 30);
    f.view->setHslTab(0);
    // Its saturation is 30 at this point, so a slider that kept its old value would be noticed.
    EXPECT_EQ(aqua->value(), 0) << "the Hue tab shows the hues";
    emit aqua->valueEdited(-15);
    EXPECT_EQ(f.model->recipe().hsl[4].hue, -15);
    EXPECT_EQ(f.model->recipe().hsl[4].saturation, 30);
    f.view->setHslTab(2);
    emit aqua->valueEdited(5);
    EXPECT_EQ(f.model->recipe().hsl[4].luminance, 5);

    // Closing and opening the sections keeps the view state.
    f.openOnly({});
    // Closing and reopening must not fall back to the Saturation tab the mixer starts on; the
    // choice belongs to the view and not to the section's content.
    f.openOnly({"curve", "mixer"});
    EXPECT_EQ(f.view->hslTab(), 2);
}

TEST(InspectorBindings, BandsMissingFromTheRecipeReadZeroAndAreFilledOnWrite) {
    InspectorFixture f;
    EditRecipe shortList;
    // Three bands leave magenta, at index 7, outside the list. Reading it must give 0 instead of
    // going past the end. Writing it extends the list to eight, and the bands in between, such as
    // index 5, are filled in as neutral.
    shortList.hsl.resize(3);
    f.model->setRecipe(shortList);
    EXPECT_EQ(bandValue(f.model->recipe(), ColorBand::magenta, MixerTab::hue), 0);
    EXPECT_TRUE(setBandValue(*f.model, ColorBand::magenta, MixerTab::hue, 12));
    ASSERT_EQ(f.model->recipe().hsl.size(), 8u);
    EXPECT_EQ(f.model->recipe().hsl[7].hue, 12);
    EXPECT_TRUE(f.model->recipe().hsl[5].isNeutral());
}

// The titles follow the order of the groups in the set, whatever order they were written in. This
// is not alphabetical: Light comes before Effects here, while lookTileHelpText sorts by title.
TEST(InspectorBindings, GroupTitlesKeepTheSetsOrder) {
    EXPECT_TRUE(groupTitles({}).empty());
    EXPECT_EQ(groupTitles({RecipeGroup::effects, RecipeGroup::light, RecipeGroup::curve}),
              (std::vector<std::string>{"Light", "Tone Curve", "Effects"}));
}

} // namespace
