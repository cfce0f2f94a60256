/*
 * Drives the library panel and its list view offscreen from the user's side and checks what they
 * then show. Clicks, keys, menu actions and model calls go in; selection, current photo, row
 * geometry, button states, hints and count text are read back. Most tests share one panel over six
 * photos, while the list view tests build a bare view that counts its layouts, and others fill a
 * model with some twenty thousand photos. Layout and repainting wait for the event loop, so tests
 * run pending events between a change and any check on geometry.
 */
#include "WindowTestSupport.h"

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/window/LibraryList.h"
#include "KestoUI/window/LibraryPanel.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>
#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;

namespace {

// Members are built in this order and torn down in reverse: the panel refers to the model and the
// model belongs to the library, so the panel must stay last.
struct LibraryPanelTest : ::testing::Test {
    test::LibraryFixture lib{6};
    AppModel& model = *lib.model;
    LibraryPanel panel{model};

    // The panel is shown and its events run before a test starts, so rows have geometry and
    // isVisibleTo answers for a laid out panel.
    LibraryPanelTest() {
        panel.resize(LibraryPanel::panelWidth, 700);
        panel.show();
        QApplication::processEvents();
    }
    // Looks actions up by object name rather than by text, through submenus too, since
    // findChildren descends. An unknown name gives null, which the tests dereference at once, so a
    // renamed action crashes the test instead of failing an expectation.
    QAction* item(QMenu* menu, const QString& name) {
        for (QAction* a : menu->findChildren<QAction*>())
            if (a->objectName() == name) return a;
        return nullptr;
    }
    // Rows here are positions in the fixture's library, not in the filtered list, so the numbers
    // keep their meaning while a filter is on.
    std::set<Uuid> ids(std::initializer_list<int> rows) {
        std::set<Uuid> out;
        for (int r : rows) out.insert(lib.photo(r)->id);
        return out;
    }
};

TEST_F(LibraryPanelTest, ClicksSelectWithCtrlAndShift) {
    panel.clickRow(2, Qt::NoModifier);
    EXPECT_EQ(model.current(), lib.photo(2));
    EXPECT_EQ(model.selection(), ids({2}));

    // Ctrl adds photo 4 to the selection but leaves photo 2 current.
    panel.clickRow(4, Qt::ControlModifier);
    EXPECT_EQ(model.selection(), ids({2, 4}));
    EXPECT_EQ(model.current(), lib.photo(2));
    // The second Ctrl-click on photo 4 takes it out again, leaving photo 2 alone, so the click
    // that follows would empty the selection.
    panel.clickRow(4, Qt::ControlModifier);
    panel.clickRow(2, Qt::ControlModifier); // never removes the last one
    EXPECT_EQ(model.selection(), ids({2}));

    // A filter that hides the current photo moves it to the nearest photo
    // shown, which stays current when the filter goes.
    lib.photo(1)->setRating(4);
    // Photo 1 is the sole photo with three stars or more, so photo 2 is hidden and current moves
    // to its neighbour.
    model.setFilter(LibraryFilter::threeStars);
    EXPECT_EQ(model.current(), lib.photo(1));
    model.setFilter(LibraryFilter::all);
    // Shift selects from the current photo to the clicked one: from 1 to 5 is five photos, and
    // leaving out the current one gives the 4 on the match button.
    panel.clickRow(5, Qt::ShiftModifier);
    EXPECT_EQ(model.selection(), ids({1, 2, 3, 4, 5}));
    EXPECT_EQ(model.current(), lib.photo(1));
    EXPECT_EQ(panel.countLabel()->shownText(), "5 OF 6");
    EXPECT_TRUE(panel.matchButton()->isVisibleTo(&panel));
    EXPECT_EQ(panel.matchButton()->text(), "Match 4 to current");
}

TEST_F(LibraryPanelTest, RowsFollowTheFilterAndTheCountFollowsTheRows) {
    EXPECT_EQ(panel.listModel()->rowCount(), 6);
    EXPECT_EQ(panel.countLabel()->shownText(), "6");
    EXPECT_FALSE(panel.matchButton()->isVisibleTo(&panel));
    lib.photo(3)->setFlag(1);
    model.setFilter(LibraryFilter::picks);
    EXPECT_EQ(panel.listModel()->rowCount(), 1);
    // Flagged while the picks filter is already on: the row must appear without the filter being
    // set again.
    lib.photo(0)->setFlag(1);
    EXPECT_EQ(panel.listModel()->rowCount(), 2);
    // Flags alone do not count as an edit, so no photo passes this filter.
    model.setFilter(LibraryFilter::edited);
    EXPECT_EQ(panel.listModel()->rowCount(), 0);
    // Everything filtered away: an empty list with its bar, not the drop hint.
    EXPECT_FALSE(panel.showsDropHint());
    EXPECT_TRUE(panel.copyButton()->isVisibleTo(&panel));

    // The filter comes off first so that all six photos are listed when they are selected and
    // removed. The drop hint belongs to a library without photos, not to a list without rows.
    model.setFilter(LibraryFilter::all);
    model.setSelection(ids({0, 1, 2, 3, 4, 5}));
    model.removeSelected();
    EXPECT_TRUE(panel.showsDropHint());
}

TEST_F(LibraryPanelTest, ContextMenuActsOnTheSelectionOrTheClickedPhoto) {
    // A plain select makes photo 0 current, and the calls with true add to the selection without
    // moving current.
    model.select(lib.photo(0)->id);
    for (int r : {1, 2, 3, 4}) model.select(lib.photo(r)->id, true);
    {
        // Inside a selection of five: all five get the rating.
        std::unique_ptr<QMenu> menu(panel.contextMenu(lib.photo(2), &panel));
        item(menu.get(), "rating.3")->trigger();
        for (int r = 0; r < 5; ++r) EXPECT_EQ(lib.photo(r)->rating(), 3) << r;
        EXPECT_EQ(model.current(), lib.photo(0));
    }
    {
        // Outside it: the photo alone, which becomes current.
        std::unique_ptr<QMenu> menu(panel.contextMenu(lib.photo(5), &panel));
        item(menu.get(), "Reject (X)")->trigger();
        EXPECT_EQ(model.current(), lib.photo(5));
        EXPECT_EQ(lib.photo(5)->flag(), -1);
        // Photo 4 was in the earlier selection, so its untouched flag shows that the action did
        // not reach the old selection.
        EXPECT_EQ(lib.photo(4)->flag(), 0);
    }
    {
        std::unique_ptr<QMenu> menu(panel.contextMenu(lib.photo(5), &panel));
        // Nothing has been copied yet, so there is nothing to paste, and with photo 5 selected
        // alone there is no other photo to match to it.
        EXPECT_FALSE(item(menu.get(), "Paste Settings to Selected")->isEnabled());
        EXPECT_FALSE(item(menu.get(), "Match Selected to This Photo")->isEnabled());
        EXPECT_FALSE(panel.pasteButton()->isEnabled());
        std::filesystem::path revealed;
        // Replacing the callback records the path and keeps the test from opening a real file
        // manager.
        panel.revealInFileManager = [&](const std::filesystem::path& p) { revealed = p; };
        item(menu.get(), "Show in File Manager")->trigger();
        EXPECT_EQ(revealed, lib.files[5]);
        item(menu.get(), "Copy Settings")->trigger();
    }
    QApplication::processEvents();
    std::unique_ptr<QMenu> menu(panel.contextMenu(lib.photo(1), &panel));
    EXPECT_TRUE(item(menu.get(), "Paste Settings to Selected")->isEnabled());
    panel.clickRow(0, Qt::NoModifier);
    EXPECT_TRUE(panel.pasteButton()->isEnabled());
}

// Counts the times Qt lays the whole list out.
struct CountingView : LibraryListView {
    using LibraryListView::LibraryListView;
    int layouts = 0;
    // Counts before handing on to the base class, whose layout must still run or visualRect would
    // have no rows to measure.
    void doItemsLayout() override {
        ++layouts;
        LibraryListView::doItemsLayout();
    }
};

TEST(LibraryListView, OnlyAChangeOfARowsHeightLaysTheListOutAgain) {
    test::LibraryFixture lib{6};
    AppModel& model = *lib.model;
    CountingView view;
    LibraryListModel rows(model);
    view.setModel(&rows);
    // The view does not take ownership of its delegate, so the delegate is given the view as
    // parent to be deleted with it.
    view.setItemDelegate(new ThumbDelegate(model, &view));
    view.resize(LibraryPanel::panelWidth, 700);
    view.show();
    QApplication::processEvents();
    const auto rect = [&](int row) { return view.visualRect(rows.index(row)); };
    // Two measures of the same change: the row's own height, and the top of the row below, which
    // moves only if the list was really laid out again.
    const int plain = rect(2).height(), belowTop = rect(3).top();
    // Qt delays a layout until events are processed, so the count is cleared, the change made and
    // the events run before the count is read.
    const auto laysOut = [&](const std::function<void()>& change) {
        view.layouts = 0;
        change();
        QApplication::processEvents();
        return view.layouts > 0;
    };

    // A thumbnail landing, another current photo, a rating that keeps the
    // row's line of stars: repainted only.
    auto bitmap = std::make_shared<Bitmap8>();
    bitmap->width = bitmap->height = 4;
    // Sixteen pixels at four bytes each make the 64 bytes.
    bitmap->data.assign(64, 200);
    EXPECT_FALSE(laysOut([&] { lib.photo(2)->setThumbnail(bitmap); }));
    EXPECT_FALSE(laysOut([&] { model.select(lib.photo(4)->id); }));
    // From no stars to three the row gains its line and grows; going on to four stars below only
    // redraws that line.
    EXPECT_TRUE(laysOut([&] { lib.photo(2)->setRating(3); }));
    EXPECT_GT(rect(2).height(), plain);
    EXPECT_GT(rect(3).top(), belowTop);
    EXPECT_FALSE(laysOut([&] { lib.photo(2)->setRating(4); }));
    EXPECT_FALSE(laysOut([&] { lib.photo(2)->setFlag(1); }));
    EXPECT_FALSE(laysOut([&] { lib.photo(2)->setRating(0); })) << "the flag keeps the line";
    // Stars and flag taken away: the row is as it was.
    EXPECT_TRUE(laysOut([&] { lib.photo(2)->setFlag(0); }));
    EXPECT_EQ(rect(2).height(), plain);
    EXPECT_EQ(rect(3).top(), belowTop);
    // With a filter on, the photo stays listed and its row still grows.
    model.setFilter(LibraryFilter::unrejected);
    EXPECT_TRUE(laysOut([&] { lib.photo(2)->setRating(2); }));
    EXPECT_GT(rect(2).height(), plain);
}

// Guards against work per photo: a change announced or laid out once for each of 20000 rows would
// make a single key press very slow.
TEST(LibraryListView, AMarkGivenToTwentyThousandPhotosLaysTheListOutOnce) {
    test::ModelFixture m;
    AppModel& model = *m.model;
    model.ephemeralLibrary = true;
    std::vector<PhotoRef> photos;
    // The photos share one path that need not exist, so selecting and listing them must go by id.
    for (int i = 0; i < 20000; ++i)
        photos.push_back(std::make_shared<Photo>(std::filesystem::path("/nowhere/p.jpg"), EditRecipe()));
    model.setPhotos(photos);
    CountingView view;
    LibraryListModel rows(model);
    view.setModel(&rows);
    view.setItemDelegate(new ThumbDelegate(model, &view));
    view.resize(LibraryPanel::panelWidth, 700);
    view.show();
    model.select(photos[0]->id);
    // The third argument extends the selection from the current photo to this one, as Shift does,
    // so all 20000 are selected.
    model.select(photos.back()->id, false, true);
    QApplication::processEvents();
    int resets = 0, resized = 0;
    QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&rows, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                         // Adds one for a change that names the size role and nothing for a plain
                         // repaint, so together with the resets it counts the changes that can
                         // alter row heights.
                         resized += roles.contains(Qt::SizeHintRole);
                     });
    const int plain = view.visualRect(rows.index(5)).height();
    // Seen from the end of the list, as after a Shift-click on the last
    // photo, with the panel's scrolling by pixels.
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() - 3 * plain);
    QApplication::processEvents();
    // Probes half a row below the top edge, so the row found is the one the user sees first. The
    // check after it makes sure the scroll really reached the end.
    const QModelIndex top = view.indexAt(QPoint(view.viewport()->width() / 2, plain / 2));
    ASSERT_GT(top.row(), 19000);

    // Every photo shown gains its line of stars: one change of the rows'
    // heights, and the photos seen stay in view.
    view.layouts = 0;
    model.setRating(3);
    QApplication::processEvents();
    // The sum allows either way of announcing it, one reset or one size change over the rows, but
    // not both and not one per photo.
    EXPECT_EQ(resets + resized, 1);
    EXPECT_EQ(view.layouts, 1);
    EXPECT_GT(view.visualRect(rows.index(5)).height(), plain);
    // Keeping the scroll value would not do. If rows grew from 50 to 60 pixels, row 19900 would
    // move from 995000 to 1194000, and the old value would show a row some 3300 earlier.
    EXPECT_EQ(view.indexAt(QPoint(view.viewport()->width() / 2, plain / 2)).row(), top.row());

    // All rejected under "Hide rejected": one reset, nothing left selected.
    model.setFilter(LibraryFilter::unrejected);
    model.select(photos[0]->id);
    model.select(photos.back()->id, false, true);
    QApplication::processEvents();
    resets = resized = 0;
    view.layouts = 0;
    model.setFlag(-1);
    QApplication::processEvents();
    EXPECT_EQ(resets + resized, 1);
    // At most one, because an emptied list may need no layout at all.
    EXPECT_LE(view.layouts, 1);
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_TRUE(model.selection().empty());
    EXPECT_FALSE(model.current());
}

TEST_F(LibraryPanelTest, AFilterShowingNothingSaysSo) {
    EXPECT_FALSE(panel.showsNoMatch());
    model.setFilter(LibraryFilter::picks);
    EXPECT_EQ(panel.listModel()->rowCount(), 0);
    EXPECT_TRUE(panel.showsNoMatch());
    EXPECT_FALSE(panel.showsDropHint());
    EXPECT_EQ(panel.countLabel()->shownText(), "0");
    model.setFilter(LibraryFilter::all);
    EXPECT_FALSE(panel.showsNoMatch());
}

TEST_F(LibraryPanelTest, TheWheelMovesARowAndTheKeysMoveThroughTheList) {
    // Made short enough that six rows overflow; without a scroll range the wheel and key checks
    // would prove nothing.
    panel.resize(LibraryPanel::panelWidth, 400);
    QApplication::processEvents();
    QScrollBar* bar = panel.list()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The list takes the keyboard when clicked, but is not a stop for Tab.
    EXPECT_EQ(panel.list()->focusPolicy(), Qt::ClickFocus);
    const int row = panel.list()->visualRect(panel.listModel()->index(1)).height();
    bar->setValue(0);
    // One click of the wheel, as most mice send it.
    QWheelEvent wheel(QPointF(40, 40), panel.list()->viewport()->mapToGlobal(QPointF(40, 40)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(panel.list()->viewport(), &wheel);
    // A quarter of a row is allowed either way: for a row of 80 pixels, anything from 60 to 100
    // passes.
    EXPECT_NEAR(bar->value(), row, row / 4.0);

    QTest::keyClick(panel.list(), Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    QTest::keyClick(panel.list(), Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(panel.list(), Qt::Key_PageDown);
    // With six rows there may be less than a page left to scroll, in which case Page Down stops at
    // the end.
    EXPECT_EQ(bar->value(), std::min(bar->maximum(), bar->pageStep()));
    QTest::keyClick(panel.list(), Qt::Key_PageUp);
    EXPECT_EQ(bar->value(), 0);
}

TEST(LibraryPanelRestore, WhileTheLibraryIsReadThePanelSaysSoRatherThanOfferAnEmptyOne) {
    test::ModelFixture m;
    const auto folder = test::freshFolder("photos");
    const auto photo = test::copyInto(test::samplePhoto(), folder);
    // The store is written before the restore starts, so there is one photo to read back.
    ASSERT_TRUE(LibraryStore(m.support / "library.json").write({LibraryEntry{photo.string(), std::nullopt, 2, 0}}));
    LibraryPanel panel(*m.model);
    panel.show();
    EXPECT_EQ(panel.hintShown(), "Drop photos or a folder here");
    m->restoreLibraryInBackground();
    // Checked with no events run in between: the hint must change as soon as the restore begins.
    EXPECT_EQ(panel.hintShown(), "Opening library…");
    // Never the empty library's hint on the way, also in the moment the
    // photos are there and the list is not shown yet.
    bool invited = false;
    // The condition is tried again and again until the list replaces the hint, and invited stays
    // true once set, so even a brief wrong hint on the way is caught.
    ASSERT_TRUE(test::waitFor([&] {
        invited = invited || (panel.showsDropHint() && panel.hintShown() != "Opening library\u2026");
        return !panel.showsDropHint();
    }));
    EXPECT_FALSE(invited);
    ASSERT_EQ(m->photos().size(), 1u);
    // Emptied by the user: the invitation is back.
    m->setSelection({m->photos()[0]->id});
    m->removeSelected();
    EXPECT_TRUE(panel.showsDropHint());
    EXPECT_EQ(panel.hintShown(), "Drop photos or a folder here");
}

TEST(LibraryPanelHeader, ALargeSelectionsCountIsNeverCutAndNeitherIsTheName) {
    test::ModelFixture m;
    m->ephemeralLibrary = true;
    std::vector<PhotoRef> photos;
    for (int i = 0; i < 20004; ++i)
        photos.push_back(std::make_shared<Photo>(std::filesystem::path("/nowhere/p.jpg"), EditRecipe()));
    m->setPhotos(photos);
    LibraryPanel panel(*m.model);
    panel.resize(LibraryPanel::panelWidth, 500);
    panel.show();
    m->select(photos[1]->id);
    m->select(photos.back()->id, false, true);
    QApplication::processEvents();
    // Photos 1 to 20003 are selected out of 20004, and a count this long takes the short form with
    // a slash.
    EXPECT_EQ(panel.countLabel()->shownText(), "20003/20004");
    // The fitted text is what the label has room for, so equality means nothing was cut.
    EXPECT_EQ(panel.countLabel()->fittedText(), panel.countLabel()->shownText());
    for (CapsLabel* label : panel.findChildren<CapsLabel*>()) {
        if (label->shownText() == "LIBRARY") {
            // The title keeps at least the width it asks for, so the long count has not squeezed
            // it.
            EXPECT_GE(label->width(), label->sizeHint().width());
        }
    }
    // Few enough to fit: in words.
    m->setFilter(LibraryFilter::picks);
    photos[1]->setFlag(1);
    photos[3]->setFlag(1);
    m->setFilter(LibraryFilter::all);
    m->setFilter(LibraryFilter::picks);
    m->select(photos[1]->id);
    m->select(photos[3]->id, false, true);
    // The total is the number of photos the filter shows, not the 20004 in the library.
    EXPECT_EQ(panel.countLabel()->shownText(), "2 OF 2");
    EXPECT_EQ(panel.countLabel()->fittedText(), panel.countLabel()->shownText());
}

TEST(LibraryText, RatingLabelsAndCounts) {
    EXPECT_EQ(ratingMenuLabel(0), "No stars (0)");
    EXPECT_EQ(ratingMenuLabel(1), "\u2605  (1)");
    EXPECT_EQ(ratingMenuLabel(3), "\u2605\u2605\u2605  (3)");
    EXPECT_EQ(libraryCountText(0, 12), "12");
    // One selected photo is the ordinary state, so it is not mentioned, and the same holds for the
    // short form below.
    EXPECT_EQ(libraryCountText(1, 12), "12");
    EXPECT_EQ(libraryCountText(3, 12), "3 of 12");
    // A selection larger than the total is written as given, neither clamped nor swapped.
    EXPECT_EQ(libraryCountText(5, 2), "5 of 2");
    EXPECT_EQ(libraryCountText(18440, 18441, true), "18440/18441");
    EXPECT_EQ(libraryCountText(1, 18441, true), "18441");
}

} // namespace
