#include "../window/WindowTestSupport.h"

#include "KestoUI/AppDelegate.h"
#include "KestoUI/KestoApp.h"
#include "KestoUI/automation/LaunchArguments.h"
#include "KestoUI/automation/LaunchAutomation.h"
#include "KestoUI/window/Onboarding.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <fstream>

using namespace kesto;
using namespace kesto::ui;

namespace {

TEST(LaunchDecision, OnlyADoubleDashAfterTheProgramIsScripted) {
    const std::pair<QStringList, bool> cases[] = {
        {{"orvane"}, false},
        {{"--orvane"}, false},
        {{"orvane", "-style", "x", "photo.jpg"}, false},
        {{"orvane", "--"}, true},
        {{"orvane", "photo.jpg", "--snapshot", "out.png"}, true},
        {{"orvane", "--ui-test"}, true},
    };
    for (const auto& [arguments, scripted] : cases)
        EXPECT_EQ(isScriptedLaunch(arguments), scripted) << arguments.join(' ').toStdString();
}

// Qt takes its own options out of the command line, with one dash or two;
// they must not make a launch scripted.
TEST(LaunchDecision, QtsOwnOptionsAreNoSwitches) {
    struct Case {
        QStringList arguments;
        QString platform;
        QStringList left;
    };
    const Case cases[] = {
        {{"orvane", "--platform", "xcb"}, "xcb", {"orvane"}},
        {{"orvane", "--style", "Fusion", "photo.jpg"}, "xcb", {"orvane", "photo.jpg"}},
        {{"orvane", "--style=Fusion", "-reverse", "--qwindowtitle", "T"}, "xcb", {"orvane"}},
        {{"orvane", "--display", ":1", "--name", "n", "--nograb"}, "xcb", {"orvane"}},
        {{"orvane", "--display", ":1"}, "wayland", {"orvane", "--display", ":1"}},
        {{"orvane", "--platform", "offscreen", "--geometry", "1x1"}, "xcb", {"orvane", "--geometry", "1x1"}},
        {{"orvane", "--platform", "offscreen", "--open", "a.jpg", "--quit"}, "xcb", {"orvane", "--open", "a.jpg", "--quit"}},
        {{"orvane", "--open", "--style"}, "xcb", {"orvane", "--open", "--style"}},
        {{"orvane", "--platform"}, "xcb", {"orvane"}},
        {{"orvane", "--", "--platformtheme", "gtk3"}, "xcb", {"orvane", "--"}},
    };
    for (const Case& c : cases) {
        const QStringList left = withoutToolkitOptions(c.arguments, c.platform);
        EXPECT_EQ(left, c.left) << c.arguments.join(' ').toStdString();
    }
    EXPECT_FALSE(isScriptedLaunch(withoutToolkitOptions({"orvane", "--platform", "xcb", "--style", "Fusion"}, "xcb")));
}

TEST(LaunchDecision, FilesFromTheCommandLine) {
    const auto files = AppDelegate::filesFromArguments(
        {"orvane", "-x", "/photos/a.jpg", "file:///photos/b%20c.heic", "rel/d.dng", "", "https://host/e.jpg"});
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], "/photos/a.jpg");
    EXPECT_EQ(files[1], "/photos/b c.heic");
    EXPECT_TRUE(files[2].is_absolute());
    EXPECT_EQ(files[2].filename(), "d.dng");
}

// Arguments are bytes: whatever a name holds comes back as those bytes, and
// well-formed UTF-8 reads as the text it is.
TEST(LaunchDecision, ArgumentsKeepTheirBytes) {
    const std::string names[] = {
        "caf\xe9.jpg",          // Latin-1
        "caf\xc3\xa9.jpg",      // the same name in UTF-8
        "\xed\xa0\x80.jpg",     // an encoded surrogate
        "\xc0\xaf.jpg",         // an overlong slash
        "\xe2\x82",            // cut short
        "\xf0\x9f\x93\xb7 \xff\xfe", // a four-byte character, then bytes UTF-8 never uses
        "%41\x80",
        "\xef\xbb\xbf.jpg",     // U+FEFF, which a UTF-32 reader takes for a byte-order mark
        "a\xef\xbb\xbf" "b.jpg",
    };
    for (const std::string& name : names) {
        EXPECT_EQ(pathFromArgument(argumentFromBytes(name)).string(), name);
        EXPECT_EQ(argumentFromBytes(name) == QString::fromUtf8(name.data(), qsizetype(name.size())),
                  QString::fromUtf8(name.data(), qsizetype(name.size())).toUtf8().toStdString() == name)
            << name;
    }
    const char* argv[] = {"orvane", "/photos/caf\xe9.jpg"};
    const auto files = AppDelegate::filesFromArguments(argumentsFromCommandLine(2, argv));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].string(), "/photos/caf\xe9.jpg");
}

// A library file on disk, an unseen tour, and a delegate whose outside
// services only count their calls.
struct LaunchTest : ::testing::Test {
    test::ModelFixture fixture;
    AppModel& model = *fixture.model;
    QWidget window;
    int updateChecks = 0;
    std::vector<QStringList> automation;
    std::filesystem::path photo;

    LaunchTest() {
        photo = test::copyInto(test::samplePhoto(), test::freshFolder("photos"), "kept.jpg");
        model.open({photo});
        test::settle(model);
        // A fresh model on the same folder, as at the next start.
        fixture.model = std::make_unique<AppModel>(fixture.support);
    }

    AppModel& fresh() { return *fixture.model; }
    void launch(QStringList arguments) {
        AppDelegate delegate(fresh(), &window,
                             {[this] { ++updateChecks; },
                              [this](const QStringList& a) { automation.push_back(a); }});
        bool finished = false;
        QObject::connect(&delegate, &AppDelegate::launchFinished, [&] { finished = true; });
        delegate.applicationDidFinishLaunching(arguments);
        EXPECT_TRUE(test::waitFor([&] { return finished; }));
        test::settle(fresh());
    }
};

TEST_F(LaunchTest, OrdinaryLaunchRestoresShowsTheTourAndChecksForUpdates) {
    const auto extra = test::copyInto(test::samplePhoto(), test::freshFolder("more"), "given.jpg");
    launch({"orvane", QString::fromStdString(extra.string())});
    EXPECT_FALSE(fresh().ephemeralLibrary);
    ASSERT_EQ(fresh().photos().size(), 2u);
    EXPECT_EQ(fresh().photos()[0]->url, photo);
    EXPECT_EQ(fresh().photos()[1]->url, extra);
    EXPECT_TRUE(fresh().showTour());
    EXPECT_EQ(updateChecks, 1);
    ASSERT_EQ(automation.size(), 1u);
}

TEST_F(LaunchTest, SeenTourStaysClosed) {
    std::ofstream(Onboarding::file(fresh().supportFolder())) << "{}";
    launch({"orvane"});
    EXPECT_FALSE(fresh().showTour());
    EXPECT_EQ(fresh().photos().size(), 1u);
}

TEST_F(LaunchTest, ScriptedLaunchRestoresNothingAndHandsOverTheWholeCommandLine) {
    launch({"orvane", "--"});
    EXPECT_TRUE(fresh().ephemeralLibrary);
    EXPECT_TRUE(fresh().photos().empty());
    EXPECT_FALSE(fresh().showTour());
    EXPECT_EQ(updateChecks, 0);
    ASSERT_EQ(automation.size(), 1u);
    EXPECT_EQ(automation[0], (QStringList{"orvane", "--"}));
}

TEST_F(LaunchTest, QuittingSavesEveryRecipe) {
    launch({"orvane"});
    ASSERT_EQ(fresh().photos().size(), 1u);
    EditRecipe edited;
    edited.exposure = 0.5;
    fresh().photos()[0]->setRecipe(edited);
    AppDelegate delegate(fresh(), &window, {});
    delegate.applicationWillTerminate();
    AppModel later(fixture.support);
    later.restoreLibrary();
    ASSERT_EQ(later.photos().size(), 1u);
    EXPECT_DOUBLE_EQ(later.photos()[0]->recipe().exposure, 0.5);
    test::settle(later);
}

} // namespace

// The first window and its frame fit the screen's available area, whatever
// the screen (a laptop's 1280 × 720, a doubled scale on 1920 × 1200, a panel
// along one edge); on a large screen the window opens at its default size.
TEST(FirstWindow, FitsTheAvailableArea) {
    struct Case {
        QRect available;
        QSize first;
        QSize minimum;
    };
    const Case cases[] = {
        {QRect(0, 0, 2560, 1440), QSize(1480, 920), QSize(960, 560)},
        {QRect(0, 0, 1280, 720), QSize(1264, 664), QSize(960, 560)},
        {QRect(0, 32, 1366, 736), QSize(1350, 680), QSize(960, 560)},
        // 1920 × 1200 at twice the scale: 960 × 600 points.
        {QRect(0, 0, 960, 600), QSize(944, 544), QSize(944, 544)},
    };
    for (const Case& c : cases) {
        const QSize first = kesto::ui::KestoApp::firstSize(c.available);
        const QSize minimum = kesto::ui::KestoApp::minimumSizeOn(c.available);
        EXPECT_EQ(first, c.first) << c.available.width() << " x " << c.available.height();
        EXPECT_EQ(minimum, c.minimum) << c.available.width() << " x " << c.available.height();
        EXPECT_LE(first.width() + kesto::ui::KestoApp::frameWidth, c.available.width());
        EXPECT_LE(first.height() + kesto::ui::KestoApp::frameHeight, c.available.height());
    }
}
