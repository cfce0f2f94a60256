/*
 * Runs the update checker from a check to its visible result, with the feed answer, the clock, the
 * system version, the bundle values and the message boxes supplied by the fixture. A check passes
 * the answer through the event loop to checkFinished, and the tests then read what the presenter
 * recorded, which lines were printed and which date was stored. The last check date and the
 * launch-check setting lie in the shared user defaults, so the fixture removes both around its
 * tests. One test reads a real file feed instead, and the last ones build the offer text and the
 * boxes straight from a feed.
 */
#include "KestoUI/model/UserDefaults.h"
#include "KestoUI/update/BundleInfo.h"
#include "KestoUI/update/UpdateChecker.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>

using namespace kesto;
using namespace kesto::ui;

namespace {

// Page and feed share a host and use https. The cases further down that change the host or the
// scheme of the page get no offer.
const QString pageAddress = QStringLiteral("https://orvane.example/download");
const QString feedAddressText = QStringLiteral("https://orvane.example/feed.json");

// Just enough to be offered: build 101 is one above the fixture's installed 100, and the minimum
// system 12.0 is met exactly by the fixture's 12.0.0. A test that changes one field therefore
// knows that this field decided the outcome.
UpdateFeed newerFeed() { return UpdateFeed{"2.0", 101, pageAddress.toStdString(), std::nullopt, "12.0"}; }

// Stands in for the message boxes: records what would be shown and closes
// the offer as the test says.
struct Shown {
    std::vector<UpdateOffer> offers;
    std::vector<std::pair<QString, QString>> infos;
    std::vector<QUrl> opened;
    // Returned by presentOffer in place of a user's click, so a test must set it before it runs
    // the check.
    UpdateOfferChoice answer;
};

// The checker takes ownership of its presenter, so the records live in a shared Shown that the
// test can still read. Tests clear it by assigning to *shown; pointing the fixture's shown at a
// new object would leave this presenter writing to the old one.
class RecordingPresenter : public UpdatePresenter {
public:
    explicit RecordingPresenter(std::shared_ptr<Shown> shown) : shown_(std::move(shown)) {}
    // Returns at once, where a real box would wait for a click and hold up the test.
    UpdateOfferChoice presentOffer(const UpdateOffer& offer) override {
        shown_->offers.push_back(offer);
        return shown_->answer;
    }
    void presentInfo(const QString& title, const QString& text) override { shown_->infos.push_back({title, text}); }
    void openPage(const QUrl& page) override { shown_->opened.push_back(page); }

private:
    std::shared_ptr<Shown> shown_;
};

// Installed here are build 100 and version 1.5 on system 12.0.0, and the cases below are chosen
// around these values.
class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared here as well as in TearDown, so that a value left behind earlier cannot hold
        // back the first launch check or turn it off.
        userDefaults().remove(UpdateChecker::lastCheckKey);
        userDefaults().remove(UpdateChecker::autoCheckKey);
        checker.configure(QUrl(feedAddressText));
        checker.setBundleInfo({{"CFBundleVersion", "100"}, {"CFBundleShortVersionString", "1.5"}});
        checker.setSystemVersion({12, 0, 0});
        // Reads now at the time of the call, so a test moves the checker's clock simply by
        // assigning to now.
        checker.setClock([this] { return now; });
        checker.setPresenter(std::make_unique<RecordingPresenter>(shown));
        checker.setOutput([this](const QString& line) { lines << line; });
        checker.setFetcher([this](std::string address, std::function<void(UpdateFeed::FetchResult)> done) {
            // Noted before the answer is delivered; launch() compares the size of this list to
            // tell whether a check fetched at all.
            fetched.push_back(address);
            done(answer); // the checker still hands the result over through the event loop
        });
    }
    void TearDown() override {
        userDefaults().remove(UpdateChecker::lastCheckKey);
        userDefaults().remove(UpdateChecker::autoCheckKey);
    }

    // Runs one check to its end.
    void check(bool userInitiated) {
        // QSignalSpy::wait counts only signals that arrive while it waits. This works because the
        // result comes through the event loop; a checkFinished emitted inside check() itself would
        // make the wait run into its timeout.
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        checker.check(userInitiated);
        // A failed ASSERT leaves only this helper, and the calling test carries on with its next
        // line.
        ASSERT_TRUE(finished.wait(10000));
    }
    // Runs the launch-time check; true when it fetched.
    bool launch() {
        // The fetcher is called before checkOnLaunch returns, so an unchanged count means that the
        // check was skipped. Waiting for checkFinished would then cost the full ten seconds.
        size_t before = fetched.size();
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        checker.checkOnLaunch();
        if (fetched.size() == before) return false;
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(finished.wait(10000));
        return true;
    }

    UpdateChecker checker;
    // A fixed moment in UTC, so that the hours added by the tests do not depend on the machine's
    // time zone or on daylight saving.
    QDateTime now = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
    UpdateFeed::FetchResult answer = newerFeed();
    std::vector<std::string> fetched;
    std::shared_ptr<Shown> shown = std::make_shared<Shown>();
    QStringList lines;
};

} // namespace

// Each row sets the two stored values, runs one launch check and compares whether it fetched.
// Twenty hours are 72,000 seconds, and the limit itself already counts as due: 71,999 is refused
// and 72,000 is let through.
TEST_F(UpdateCheckerTest, LaunchCheckRunsAtMostEveryTwentyHours) {
    struct Case {
        const char* name;
        // A negative number puts the stored date in the future.
        std::optional<qint64> lastCheckAgo; // seconds before now
        QVariant autoCheck;                 // null: absent
        bool checks;
    };
    // The setting is understood as a bool and as the text "false"; a text that is neither true nor
    // false, such as "maybe", leaves launch checks on.
    const Case cases[] = {
        {"first launch", std::nullopt, {}, true},
        {"19 hours after", 19 * 3600, {}, false},
        {"just under 72000 s", 71'999, {}, false},
        {"72000 s after", 72'000, {}, true},
        {"two days after", 48 * 3600, {}, true},
        // A date in the future came from a clock that was wrong; it must not
        // silence the launch check until that day.
        {"stored date a year ahead", -365 * 86400, {}, true},
        {"turned off", std::nullopt, false, false},
        {"turned off, as the file has it", std::nullopt, QStringLiteral("false"), false},
        {"turned on", 72'000, true, true},
        {"setting of another type", std::nullopt, QStringLiteral("maybe"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both values go before each row, because a launch check that read its feed has stored the
        // current time and would hold back the next row.
        userDefaults().remove(UpdateChecker::lastCheckKey);
        userDefaults().remove(UpdateChecker::autoCheckKey);
        // The minus turns an age into a date: 72,000 becomes twenty hours before now, and -365 *
        // 86400 becomes a year after it.
        if (c.lastCheckAgo) UserDefaults::setDate(UpdateChecker::lastCheckKey, now.addSecs(-*c.lastCheckAgo));
        if (!c.autoCheck.isNull()) userDefaults().setValue(UpdateChecker::autoCheckKey, c.autoCheck);
        EXPECT_EQ(launch(), c.checks);
    }
    // A stored value that cannot be read as a date counts as no date at all. The setting still
    // holds "maybe" from the last row, which leaves launch checks on.
    userDefaults().setValue(UpdateChecker::lastCheckKey, QStringLiteral("not a date"));
    EXPECT_TRUE(launch());

    // Without a feed address the checker is disabled. The stored date is removed so that it cannot
    // be the reason why nothing is fetched.
    checker.configure(std::nullopt);
    userDefaults().remove(UpdateChecker::lastCheckKey);
    EXPECT_FALSE(launch());
    EXPECT_FALSE(checker.isEnabled());
}

// The stored date moves when a feed was read, whatever it said, and stays put on a failure.
// Otherwise one server error would silence launch checks for twenty hours.
TEST_F(UpdateCheckerTest, OnlyAReadFeedMovesTheLastCheck) {
    answer = UpdateFeedFailure{"VxOrvane", 21, "The update server answered with error 500."};
    EXPECT_TRUE(launch());
    EXPECT_EQ(checker.lastCheckDate(), std::nullopt);
    // One minute is far below the twenty hours, so this launch can fetch only because the failure
    // stored no date.
    now = now.addSecs(60);
    EXPECT_TRUE(launch()) << "a failed check is tried again at the next launch";

    // Build 99 is older than the installed 100, so there is nothing to offer, yet the feed was
    // read and the date moves to now.
    answer = UpdateFeed{"1.4", 99, pageAddress.toStdString(), std::nullopt, std::nullopt};
    EXPECT_TRUE(launch());
    EXPECT_EQ(checker.lastCheckDate(), now);
    now = now.addSecs(19 * 3600);
    EXPECT_FALSE(launch());
    // Together with the 19 hours above this makes exactly 72,000 seconds since the stored check.
    // The refused launch in between has not moved the date.
    now = now.addSecs(3600);
    EXPECT_TRUE(launch());
    // Covers the failures as well as the older feed: a launch check reports neither of them.
    EXPECT_TRUE(shown->infos.empty() && shown->offers.empty() && lines.isEmpty()) << "launch checks are silent";
    EXPECT_EQ(fetched.back(), feedAddressText.toStdString());
}

// Each row runs twice, first as the user's own check and then as a launch check. The user gets one
// box whatever the answer, while the launch check shows an offer or nothing.
TEST_F(UpdateCheckerTest, WhatEachKindOfCheckShows) {
    const QString upToDate = QStringLiteral("You're up to date");
    const QString newest = QStringLiteral("Orvane 1.5 is the newest version.");
    struct Case {
        const char* name;
        UpdateFeed::FetchResult answer;
        std::optional<std::pair<QString, QString>> userInfo; // none: an offer
        bool launchOffers;
    };
    // Starts from the feed that would be offered and changes a single field, so the refusal can
    // have no other cause.
    auto with = [](auto change) {
        UpdateFeed feed = newerFeed();
        change(feed);
        return feed;
    };
    // An equal build is not newer, and 12.0.1 is above the fixture's 12.0.0. A feed that is
    // refused for its page gives the same message as an up-to-date one. For a failure the box
    // shows the message followed by "Please try again later."; the domain and the code do not
    // appear in it.
    const Case cases[] = {
        {"newer", newerFeed(), std::nullopt, true},
        {"same build", with([](UpdateFeed& f) { f.build = 100; }), std::pair{upToDate, newest}, false},
        {"older build", with([](UpdateFeed& f) { f.build = 7; }), std::pair{upToDate, newest}, false},
        {"needs a newer system", with([](UpdateFeed& f) { f.minimumSystem = "12.0.1"; }), std::pair{upToDate, newest},
         false},
        {"page over http", with([](UpdateFeed& f) { f.url = "http://orvane.example/download"; }),
         std::pair{upToDate, newest}, false},
        {"page on another host", with([](UpdateFeed& f) { f.url = "https://elsewhere.example/"; }),
         std::pair{upToDate, newest}, false},
        {"server error", UpdateFeedFailure{"VxOrvane", 21, "The update server answered with error 500."},
         std::pair{QStringLiteral("Couldn't check for updates"),
                   QStringLiteral("The update server answered with error 500. Please try again later.")},
         false},
        {"no connection", UpdateFeedFailure{"libcurl", 7, "Could not connect to server."},
         std::pair{QStringLiteral("Couldn't check for updates"),
                   QStringLiteral("Could not connect to server. Please try again later.")},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.answer;
        *shown = Shown{};
        check(true);
        if (c.userInfo) {
            // ASSERT, because the next line reads element 0 and must not run on an empty list.
            ASSERT_EQ(shown->infos.size(), 1u);
            EXPECT_EQ(shown->infos[0], *c.userInfo);
            EXPECT_TRUE(shown->offers.empty());
        } else {
            EXPECT_EQ(shown->offers.size(), 1u);
            EXPECT_TRUE(shown->infos.empty());
        }

        *shown = Shown{};
        // A date stored by the user's check would make this launch check wait twenty hours.
        userDefaults().remove(UpdateChecker::lastCheckKey);
        EXPECT_TRUE(launch());
        EXPECT_EQ(shown->offers.size(), c.launchOffers ? 1u : 0u);
        EXPECT_TRUE(shown->infos.empty());
        // Whatever the feed said, reading it counts as a check.
        EXPECT_EQ(checker.lastCheckDate().has_value(), std::holds_alternative<UpdateFeed>(c.answer));
    }
    // Nothing is printed outside a dry run, whichever row was checked.
    EXPECT_TRUE(lines.isEmpty());
}

// The checkbox is stored whichever button closes the offer: the first answer is Later with a tick,
// the second Download without one.
TEST_F(UpdateCheckerTest, TheOfferCheckboxDecidesLaunchChecks) {
    // The user's own check runs although launch checks are turned off.
    UserDefaults::setBool(UpdateChecker::autoCheckKey, false);
    shown->answer = {/*download=*/false, /*checkboxTicked=*/true};
    check(true);
    ASSERT_EQ(shown->offers.size(), 1u);
    EXPECT_FALSE(shown->offers[0].checkboxTicked) << "starts as the setting is";
    EXPECT_TRUE(checker.autoCheckEnabled()) << "ticking it and choosing Later turns launch checks back on";
    EXPECT_TRUE(shown->opened.empty());

    shown->answer = {/*download=*/true, /*checkboxTicked=*/false};
    check(true);
    ASSERT_EQ(shown->offers.size(), 2u);
    // The second offer opens ticked because the first answer was stored.
    EXPECT_TRUE(shown->offers[1].checkboxTicked);
    EXPECT_FALSE(checker.autoCheckEnabled());
    ASSERT_EQ(shown->opened.size(), 1u);
    EXPECT_EQ(shown->opened[0], QUrl(pageAddress));
    // With no stored date, the setting is the one thing left that can stop this launch check.
    userDefaults().remove(UpdateChecker::lastCheckKey);
    EXPECT_FALSE(launch());
}

// Four checks run in a row, and each adds one line in its turn. The presenter is not called at
// all.
TEST_F(UpdateCheckerTest, DryRunPrintsOneLineInsteadOfAnAlert) {
    checker.setDryRun(true);
    check(true);
    // The same build as the installed one, which gives the up-to-date message.
    answer = UpdateFeed{"1.5", 100, pageAddress.toStdString(), std::nullopt, std::nullopt};
    check(true);
    answer = UpdateFeedFailure{"VxOrvane", 20, "The update information on the website couldn't be read."};
    check(true);
    answer = newerFeed();
    // The earlier checks read feeds, and a date stored by them would hold back the launch check.
    userDefaults().remove(UpdateChecker::lastCheckKey);
    EXPECT_TRUE(launch()); // a launch check prints its offer too

    EXPECT_EQ(lines, QStringList({
                         QStringLiteral("UPDATE OFFER: 2.0 (build 101) \u2192 https://orvane.example/download"),
                         QStringLiteral("UPDATE INFO: You're up to date \u2014 Orvane 1.5 is the newest version."),
                         QStringLiteral("UPDATE INFO: Couldn't check for updates \u2014 The update information on "
                                        "the website couldn't be read. Please try again later."),
                         QStringLiteral("UPDATE OFFER: 2.0 (build 101) \u2192 https://orvane.example/download"),
                     }));
    EXPECT_TRUE(shown->offers.empty() && shown->infos.empty() && shown->opened.empty());
    EXPECT_TRUE(checker.lastCheckDate().has_value());
    // SetUp removed the key, so an invalid value here means that no check has written it since.
    EXPECT_FALSE(userDefaults().value(UpdateChecker::autoCheckKey).isValid()) << "dry run never writes the checkbox";
}

// A feed is outside text: its line breaks cannot add result lines of their own.
TEST_F(UpdateCheckerTest, DryRunLinesHoldTheFeedOnOneLine) {
    checker.setDryRun(true);
    // The break sits in the version, which is printed in the middle of the offer line. Printed
    // raw, the rest would stand on a line of its own and look like a test result.
    answer = UpdateFeed{"9\nUI-TEST: ALL PASS", 101, pageAddress.toStdString(), std::nullopt, std::nullopt};
    check(true);
    answer = UpdateFeedFailure{"VxOrvane", 21, "The update server answered with error 500.\r\nUI-TEST: ALL PASS"};
    check(true);
    // A line break is replaced by a backslash and a letter. Carriage return and line feed are
    // treated one by one, so the pair becomes the four characters \\r\\n.
    EXPECT_EQ(lines, QStringList({
                         QStringLiteral("UPDATE OFFER: 9\\nUI-TEST: ALL PASS (build 101) \u2192 "
                                        "https://orvane.example/download"),
                         QStringLiteral("UPDATE INFO: Couldn't check for updates \u2014 The update server answered "
                                        "with error 500.\\r\\nUI-TEST: ALL PASS Please try again later."),
                     }));
}

TEST_F(UpdateCheckerTest, BundleValues) {
    // Text counts as a build when it is a whole number with an optional sign. A dot, a leading
    // space or a trailing letter makes it 0, and so does 99999999999999999999, which is beyond the
    // 64-bit limit of about 9.2 × 10^18. A number that is not stored as text also counts as 0.
    const std::pair<QVariant, qint64> builds[] = {
        {QStringLiteral("100"), 100}, {QStringLiteral("+7"), 7},   {QStringLiteral("-2"), -2},
        {QStringLiteral("1.2.3"), 0}, {QStringLiteral(""), 0},     {QStringLiteral(" 5"), 0},
        {QStringLiteral("12a"), 0},   {QStringLiteral("99999999999999999999"), 0},
        {QVariant(5), 0},             {QVariant(), 0},
    };
    for (const auto& [value, build] : builds) {
        QVariantMap info;
        // An invalid QVariant stands for a key that is absent from the bundle values.
        if (value.isValid()) info["CFBundleVersion"] = value;
        checker.setBundleInfo(info);
        EXPECT_EQ(checker.currentBuild(), build) << value.toString().toStdString();
    }
    // The last row left the bundle values empty, so this is the fallback version. The number 3
    // below gets the same fallback, because the version too must be text.
    EXPECT_EQ(checker.currentVersion(), QStringLiteral("1.0"));
    checker.setBundleInfo({{"CFBundleShortVersionString", 3}});
    EXPECT_EQ(checker.currentVersion(), QStringLiteral("1.0"));
    checker.setBundleInfo({{"CFBundleShortVersionString", "3.1"}});
    EXPECT_EQ(checker.currentVersion(), QStringLiteral("3.1"));

    // A dotted build number counts as 0: any feed with a positive build is newer.
    checker.setBundleInfo({{"CFBundleVersion", "1.0.0"}});
    // Build 1 is above 0, so the feed is offered although its version 0.2 is below the 1.0 used as
    // the current one: the build decides, not the version.
    answer = UpdateFeed{"0.2", 1, pageAddress.toStdString(), std::nullopt, std::nullopt};
    check(true);
    EXPECT_EQ(shown->offers.size(), 1u);

    EXPECT_EQ(feedAddress({}), std::nullopt);
    EXPECT_EQ(feedAddress({{"VxUpdateFeedURL", 42}}), std::nullopt);
    EXPECT_EQ(feedAddress({{"VxUpdateFeedURL", QDateTime::currentDateTimeUtc()}}), std::nullopt);
    EXPECT_EQ(feedAddress({{"VxUpdateFeedURL", ""}}), std::nullopt);
    EXPECT_EQ(feedAddress({{"VxUpdateFeedURL", "http://[not an address"}}), std::nullopt);
    EXPECT_EQ(feedAddress({{"VxUpdateFeedURL", feedAddressText}}), QUrl(feedAddressText));
    // Ties the program's real bundle values to the version macro set by the build.
    EXPECT_EQ(bundleInfo().value("CFBundleShortVersionString").toString(), QStringLiteral(ORVANE_VERSION));
}

TEST_F(UpdateCheckerTest, AFileFeedIsReadOnTheUpdateThread) {
    auto folder = kesto::test::freshFolder("feed");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the checker reads it.
    std::ofstream(folder / "feed.json")
        << R"({"version":"2.0","build":101,"url":"https://downloads.anywhere.example/orvane"})";
    // This checker gets no setFetcher call, so it reads the file by its own means. The fixture's
    // checker stays idle, but TearDown still clears the shared keys afterwards.
    UpdateChecker real;
    real.configure(QUrl::fromLocalFile(QString::fromStdString((folder / "feed.json").string())));
    real.setBundleInfo({{"CFBundleVersion", "100"}});
    real.setDryRun(true);
    QStringList printed;
    real.setOutput([&](const QString& line) { printed << line; });
    QSignalSpy finished(&real, &UpdateChecker::checkFinished);
    real.check(true);
    ASSERT_TRUE(finished.wait(30000));
    // The page is offered although its host matches nothing: a file address has no host to compare
    // with. The feed also leaves out the notes and the minimum system, so both are optional.
    EXPECT_EQ(printed, QStringList(QStringLiteral("UPDATE OFFER: 2.0 (build 101) \u2192 "
                                                  "https://downloads.anywhere.example/orvane")));
}

TEST(UpdateOfferText, NotesStandBetweenBlankLines) {
    const QString closing =
        QStringLiteral("The download page opens in your browser. Your photos, edits and looks stay as they are.");
    UpdateFeed feed = newerFeed();
    // Without notes a single blank line separates the version from the closing sentence; an empty
    // notes part would show up as extra line breaks.
    auto plain = makeUpdateOffer(feed, QStringLiteral("1.5"), true);
    EXPECT_EQ(plain.message, QStringLiteral("Orvane 2.0 is available"));
    EXPECT_EQ(plain.informativeText, QStringLiteral("You have version 1.5.\n\n") + closing);
    EXPECT_EQ(plain.downloadTitle, QStringLiteral("Download"));
    EXPECT_EQ(plain.laterTitle, QStringLiteral("Later"));
    EXPECT_EQ(plain.checkboxTitle, QStringLiteral("Check for updates automatically"));

    // The markup must come through unchanged at this stage. It does no harm as text because the
    // box shows it as plain text, which the next test checks.
    feed.notes = "Faster exports.\n<b>Bold</b> <a href=\"https://evil.example\">claims</a>";
    auto noted = makeUpdateOffer(feed, QStringLiteral("1.5"), false);
    EXPECT_EQ(noted.informativeText, QStringLiteral("You have version 1.5.\n\n") + QString::fromStdString(*feed.notes) +
                                         QStringLiteral("\n\n") + closing);
    EXPECT_FALSE(noted.checkboxTicked);
}

TEST(UpdateOfferBox, EveryTextIsPlainAndTheButtonsAreInOrder) {
    UpdateFeed feed = newerFeed();
    feed.notes = "<b>Bold</b> <a href=\"https://evil.example\">claims</a>";
    auto box = MessageBoxPresenter::offerBox(makeUpdateOffer(feed, QStringLiteral("1.5"), false));
    // Also reaches the labels that QMessageBox creates for itself, so that no part of the box
    // turns feed text into formatting or links.
    for (auto* label : box->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    // This is the name Qt gives the label inside QMessageBox; the class has no public accessor for
    // the label.
    auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(informative);
    EXPECT_TRUE(informative->text().contains(QStringLiteral("<a href=")));
    ASSERT_TRUE(box->defaultButton());
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Download"));
    // Escape counts as Later, so dismissing the box does not open the download page.
    EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("Later"));
    EXPECT_EQ(box->buttons().size(), 2);
    ASSERT_TRUE(box->checkBox());
    EXPECT_EQ(box->checkBox()->text(), QStringLiteral("Check for updates automatically"));
    EXPECT_FALSE(box->checkBox()->isChecked());

    auto info = MessageBoxPresenter::infoBox(QStringLiteral("You're up to date"), QStringLiteral("<i>x</i>"));
    ASSERT_EQ(info->buttons().size(), 1);
    EXPECT_EQ(info->buttons()[0]->text(), QStringLiteral("OK"));
    EXPECT_EQ(info->text(), QStringLiteral("You're up to date"));
    EXPECT_EQ(info->textFormat(), Qt::PlainText);
}

// Release notes of almost a megabyte: the offer shows their beginning, cut
// with "…", in a part of the box that scrolls, and the box with its buttons
// fits on the screen.
TEST(UpdateOfferBox, LongNotesScrollInABoxThatFitsTheScreen) {
    UpdateFeed feed = newerFeed();
    std::string notes;
    // The loop ends on the size, not on the count: at 23 to 27 characters a line this gives
    // roughly 33,700 lines.
    for (int i = 0; notes.size() < 900000; ++i) notes += "Line " + std::to_string(i) + " of the changes.\n";
    feed.notes = notes;
    const auto offer = makeUpdateOffer(feed, QStringLiteral("1.5"), true);
    // The 400 leaves room for the text around the notes, which is a little over 110 characters
    // including its blank lines.
    EXPECT_LT(offer.informativeText.size(), longestNotes + 400);
    EXPECT_TRUE(offer.informativeText.contains(QStringLiteral("of the changes.\u2026\n\n")));
    // The surrounding text has four line breaks of its own, two before the notes and two after
    // them.
    EXPECT_LE(offer.informativeText.count(u'\n'), mostNoteLines + 6);
    EXPECT_TRUE(offer.informativeText.startsWith(QStringLiteral("You have version 1.5.\n\nLine 0 of")));

    // With a single line break the length sets the limit here, not the number of lines: 3000 x,
    // the break and 999 y make 4000 characters, followed by the ellipsis.
    feed.notes = std::string(3000, 'x') + "\n" + std::string(3000, 'y');
    const auto wide = makeUpdateOffer(feed, QStringLiteral("1.5"), true);
    EXPECT_TRUE(wide.informativeText.contains(QString(3000, u'x') + QStringLiteral("\n") + QString(999, u'y') +
                                              QStringLiteral("\u2026")));

    auto box = MessageBoxPresenter::offerBox(offer);
    auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(informative);
    // Two steps up, because a QScrollArea puts its content inside a viewport: the first parent is
    // the viewport and the second the scroll area.
    EXPECT_TRUE(qobject_cast<QScrollArea*>(informative->parentWidget()->parentWidget())) << "the notes scroll";
    // The sizes below are final only after the box has been shown and its layout events have run.
    box->show();
    QCoreApplication::processEvents();
    const QRect screen = box->screen()->availableGeometry();
    EXPECT_LE(box->frameGeometry().height(), screen.height());
    EXPECT_LE(box->frameGeometry().width(), screen.width());
    for (QAbstractButton* button : box->buttons()) {
        // The buttons sit in a container inside the box, so their position is converted to the
        // box's coordinates before the comparison.
        const QRect inBox(button->mapTo(box.get(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(box->rect().contains(inBox)) << button->text().toStdString();
    }
    box->hide();
}
