/*
 * Checks the tour through its card and the model behind it, then the record that says it was seen.
 * The step number and the show flag live in AppModel: buttons and keys on the TourView change
 * them, and the counter, heading and buttons follow. Closing the tour sets the step back to 0 and
 * leaves the record in the support folder. The later tests call tourCardRect and the Onboarding
 * functions without any window.
 */
#include "SheetTestSupport.h"

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/Symbols.h"
#include "KestoUI/window/SheetParts.h"
#include "KestoUI/window/TourView.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/base/Json.h"

#include <QTest>
#include <gtest/gtest.h>

#include <regex>

using namespace kesto;
using namespace kesto::ui;
using kesto::test::SheetModel;

namespace {

// The tour over a window-sized parent, as the main window lays it.
struct TourOnScreen {
    // Parent of the tour, which Qt deletes along with it. Declare a TourOnScreen after its
    // SheetModel: locals go in reverse order, so the view is gone before the model it refers to.
    QWidget window;
    TourView* tour;
    explicit TourOnScreen(AppModel& model) {
        window.resize(1440, 900);
        model.setShowTour(true);
        tour = new TourView(model, &window);
        // No layout places the tour here, so it gets its size by hand.
        tour->setGeometry(window.rect());
        window.show();
        // EXPECT and not ASSERT, because ASSERT returns from the function and can't be used in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

} // namespace

TEST(TourView, NextAndBackWalkTheSixSteps) {
    SheetModel model;
    TourOnScreen shown(*model);
    TourView& tour = *shown.tour;
    // Steps count from 0 in the model and from 1 on the card.
    EXPECT_EQ(tour.counter()->shownText(), "1 OF 6");
    EXPECT_EQ(tour.heading()->text(), "Welcome to Orvane");
    EXPECT_FALSE(tour.backButton()->isVisible());
    EXPECT_TRUE(tour.nextButton()->isVisible());
    EXPECT_FALSE(tour.samplesButton()->isVisible());

    for (int step = 1; step < AppModel::tourStepCount; ++step) {
        // Odd steps are reached by a click and even ones by Return, so both ways forward are tried
        // in one walk.
        if (step % 2) tour.nextButton()->click();
        else QTest::keyClick(&tour, Qt::Key_Return);
        EXPECT_EQ(model->tourStep(), step);
        EXPECT_TRUE(tour.backButton()->isVisible());
    }
    EXPECT_EQ(tour.counter()->shownText(), "6 OF 6");
    EXPECT_EQ(tour.heading()->text(), "Export, ready to post");
    EXPECT_FALSE(tour.nextButton()->isVisible());
    EXPECT_TRUE(tour.samplesButton()->isVisible());
    EXPECT_TRUE(tour.startButton()->isVisible());

    tour.backButton()->click();
    EXPECT_EQ(model->tourStep(), 4);
    // A point in the dimmed corner, well clear of the card.
    QTest::mouseClick(&tour, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(model->showTour()) << "a click beside the card does nothing";
    EXPECT_FALSE(Onboarding::wasSeen(model.support));
}

TEST(TourView, StepIndexStaysWithinTheSteps) {
    SheetModel model;
    TourOnScreen shown(*model);
    // Values are held to 0 through 5: 6 is the first one past the end and becomes 5, -3 becomes 0,
    // and 3 is kept.
    for (auto [assigned, kept] : std::vector<std::pair<int, int>>{{42, 5}, {6, 5}, {-3, 0}, {3, 3}}) {
        model->setTourStep(assigned);
        EXPECT_EQ(model->tourStep(), kept) << assigned;
        EXPECT_EQ(shown.tour->counter()->shownText(), QString("%1 OF 6").arg(kept + 1)) << assigned;
    }
    // The model holds 5 and not 99, so one press of Back gives 4 instead of 98.
    model->setTourStep(99);
    shown.tour->backButton()->click();
    EXPECT_EQ(model->tourStep(), 4) << "Back from beyond the end lands on the step before the last";
    EXPECT_EQ(shownTourStep(-7), 0);
    EXPECT_EQ(shownTourStep(1000), 5);
}

TEST(TourView, EveryWayOutClosesAndRecordsTheTour) {
    enum class Way { skip, escape, start, returnOnLast };
    for (Way way : {Way::skip, Way::escape, Way::start, Way::returnOnLast}) {
        // A fresh support folder for each way out, as the record left by one would hide a failure
        // of the next.
        SheetModel model;
        TourOnScreen shown(*model);
        // Start is offered only on the last step, and Return closes the tour only there, since
        // earlier it moves on. The other two leave from the middle. Neither begins at 0, so the 0
        // found afterwards is a real reset.
        model->setTourStep(way == Way::start || way == Way::returnOnLast ? 5 : 2);
        switch (way) {
        case Way::skip: shown.tour->skipButton()->click(); break;
        case Way::escape: QTest::keyClick(shown.tour, Qt::Key_Escape); break;
        case Way::start: shown.tour->startButton()->click(); break;
        case Way::returnOnLast: QTest::keyClick(shown.tour, Qt::Key_Return); break;
        }
        EXPECT_FALSE(model->showTour()) << int(way);
        EXPECT_EQ(model->tourStep(), 0) << int(way);
        EXPECT_TRUE(Onboarding::wasSeen(model.support)) << int(way);
        EXPECT_TRUE(model->photos().empty()) << int(way);
    }
}

TEST(TourView, SamplePhotosButtonLeavesTheTourWithTheSamplesOpen) {
    SheetModel model;
    TourOnScreen shown(*model);
    model->setTourStep(5);
    // Closes and records the tour like the other ways out, but also fills the library.
    shown.tour->samplesButton()->click();
    EXPECT_FALSE(model->showTour());
    EXPECT_EQ(model->tourStep(), 0);
    EXPECT_TRUE(Onboarding::wasSeen(model.support));
    EXPECT_FALSE(model->photos().empty());
    EXPECT_TRUE(model->current());
}

TEST(TourView, CardStandsWhereItsStepSays) {
    const QSizeF window(1440, 900);
    using P = Onboarding::Placement;
    // The card is 430 wide. Centred, its left edge is 720 - 215 = 505 and its top (900 - 300) / 2
    // = 300.
    EXPECT_EQ(tourCardRect(P::centre, window, 300), QRectF(505, 300, 430, 300));
    EXPECT_EQ(tourCardRect(P::leading, window, 300), QRectF(200, 300, 430, 300));
    EXPECT_EQ(tourCardRect(P::trailing, window, 300), QRectF(670, 300, 430, 300));
    EXPECT_EQ(tourCardRect(P::topTrailing, window, 300), QRectF(670, 70, 430, 300));
    // Trailing leaves 340 on the right: 1440 - 340 - 430 = 670 above. Here 600 - 340 - 430 = -170
    // would be off screen, so the left edge is held at 0.
    EXPECT_EQ(tourCardRect(P::trailing, QSizeF(600, 400), 300), QRectF(0, 50, 430, 300)) << "kept on screen";
}

TEST(Onboarding, RecordIsCompactJsonWithAnInternetDate) {
    const auto support = test::freshFolder("onboarding");
    EXPECT_FALSE(Onboarding::wasSeen(support));
    // 2001-01-01 00:00:00 UTC plus a day, an hour, a minute, a second and a fraction.
    const auto moment = std::chrono::system_clock::from_time_t(978307200 + 86400 + 3661) + std::chrono::milliseconds(700);
    // The 700 milliseconds are cut off, not rounded up to the next second.
    EXPECT_EQ(Onboarding::internetDateTime(moment), "2001-01-02T01:01:01Z");
    Onboarding::markSeen(support, moment);
    EXPECT_TRUE(Onboarding::wasSeen(support));
    const auto text = readFile(support / "onboarding.json");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find_first_of(" \n"), std::string::npos) << *text;
    const auto json = parseJson(*text);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->size(), 2u);
    EXPECT_EQ((*json)["tourSeen"], true);
    EXPECT_EQ((*json)["date"], "2001-01-02T01:01:01Z");

    // Without a moment the current time is written over the old record, so only the shape of the
    // date can be checked.
    Onboarding::markSeen(support);
    const auto now = parseJson(readFile(support / "onboarding.json").value_or(""));
    ASSERT_TRUE(now);
    EXPECT_TRUE(std::regex_match((*now)["date"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));

    // The file's presence is what counts, not its contents: even an empty record, or one that says
    // false, keeps the tour from coming back.
    for (const char* contents : {"", "not json", "{\"tourSeen\":false}"}) {
        const auto other = test::freshFolder("onboarding");
        ASSERT_TRUE(writeFileAtomically(other / "onboarding.json", contents));
        EXPECT_TRUE(Onboarding::wasSeen(other)) << contents;
    }
}

TEST(Onboarding, StepsNameSymbolsOfTheSet) {
    for (const Onboarding::Step& step : Onboarding::steps()) {
        // Symbols are named by plain strings, so a misspelt one would compile and only show up
        // here.
        EXPECT_TRUE(Symbols::has(QString::fromStdString(step.symbol))) << step.symbol;
        EXPECT_FALSE(step.title.empty());
        EXPECT_FALSE(step.body.empty());
    }
}
