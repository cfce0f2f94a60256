/*
 * Drives the menus of a live main window by shortcut and by direct trigger, and checks the effect
 * on the model. The fixture stands in for the outside services with hooks that record opened
 * addresses, count update checks and report whether a browser started. These hooks read the
 * fixture's members at each call, so a test changes the answers by setting a member, without
 * building the menus again. A parameterised suite reuses the fixture for the case where no browser
 * starts.
 */
#include "../window/WindowTestSupport.h"

#include "KestoUI/Menus.h"
#include "KestoUI/window/TopBar.h"

#include "KestoUI/design/ButtonStyles.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;

namespace {

struct MenusTest : ::testing::Test {
    test::LibraryFixture lib{3};
    AppModel& model = *lib.model;
    QMainWindow window;
    std::vector<QUrl> opened;
    bool updates = false;
    // Whether a browser starts.
    bool browser = true;
    int checks = 0;
    Menus* menus;

    MenusTest() {
        MenuHooks hooks;
        hooks.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            // The return value tells the menus whether the page could be shown. On false they put
            // up the note with the address.
            return browser;
        };
        hooks.updatesEnabled = [this] { return updates; };
        hooks.checkForUpdates = [this] { ++checks; };
        menus = new Menus(window, model, hooks);
        // The top bar shares Ctrl+O with the File menu.
        window.setCentralWidget(new TopBar(model));
        window.resize(1200, 300);
        window.show();
        window.activateWindow();
        // Window shortcuts fire only in the active window, so no test may press a key before this.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // The key goes to the native window handle rather than to a widget, so it passes through Qt's
    // shortcut handling as a typed key would.
    void press(int key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(window.windowHandle(), Qt::Key(key), modifiers);
        QApplication::processEvents();
    }
};

TEST_F(MenusTest, ItemsCarryTheirTitlesAndShortcuts) {
    // An empty key sequence means that the item must have no shortcut at all. Titles are looked up
    // as UTF-8 because some end in a single ellipsis character.
    const std::pair<const char*, QKeySequence> items[] = {
        {"Import Photos…", QKeySequence("Ctrl+O")},
        {"Undo Edit", QKeySequence("Ctrl+Z")},
        {"Redo Edit", QKeySequence("Ctrl+Shift+Z")},
        {"Enhance", QKeySequence("Ctrl+Shift+E")},
        {"Copy Settings", QKeySequence("Ctrl+Shift+C")},
        {"Paste Settings to Selected", QKeySequence("Ctrl+Shift+V")},
        {"Match Selected to This Photo", QKeySequence("Ctrl+Shift+M")},
        {"Reset All Edits", QKeySequence()},
        {"Save Look…", QKeySequence("Ctrl+L")},
        {"Export…", QKeySequence("Ctrl+E")},
        {"Previous Photo", QKeySequence("Ctrl+Left")},
        {"Next Photo", QKeySequence("Ctrl+Right")},
        {"Edit View", QKeySequence("Ctrl+1")},
        {"Split Before/After", QKeySequence("Ctrl+2")},
        {"Side by Side", QKeySequence("Ctrl+3")},
        {"Orvane Tour", QKeySequence()},
        {"Open Sample Photos", QKeySequence()},
        {"Orvane Support", QKeySequence()},
        {"Privacy Policy", QKeySequence()},
        {"Terms of Use", QKeySequence()},
    };
    for (const auto& [title, key] : items) {
        QAction* action = menus->action(QString::fromUtf8(title));
        // Stops the test here, since the checks below dereference the action.
        ASSERT_NE(action, nullptr) << title;
        // The text has to match exactly, so a mnemonic ampersand in a title would fail.
        EXPECT_EQ(action->text(), QString::fromUtf8(title));
        EXPECT_EQ(action->shortcut(), key) << title;
        EXPECT_TRUE(action->isEnabled()) << title;
        EXPECT_FALSE(action->isCheckable()) << title;
    }
    for (const char* menu : {"File", "Edit", "Photo", "View", "Help"})
        EXPECT_NE(menus->menu(QString::fromUtf8(menu)), nullptr) << menu;
}

TEST_F(MenusTest, ShortcutsReachTheModelAndNeverCollide) {
    press(Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(model.showExport());
    press(Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(model.showSaveLook());
    press(Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(model.compare(), CompareMode::sideBySide);
    press(Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(model.compare(), CompareMode::off);
    press(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(model.current(), lib.photo(1));

    // Ctrl+O belongs to the menu alone: one import panel, not an ambiguous key.
    struct CountingPicker : FilePicker {
        // Returns no files, as a cancelled panel would, so the test imports nothing and only the
        // number of calls counts.
        int asked = 0;
        std::vector<std::filesystem::path> pick(const PickRequest&) override {
            ++asked;
            return {};
        }
    };
    auto picker = std::make_shared<CountingPicker>();
    model.setFilePicker(picker);
    press(Qt::Key_O, Qt::ControlModifier);
    // Two active actions with the same shortcut make Qt trigger neither, which would leave the
    // count at 0. Two separate handlers would bring it to 2.
    EXPECT_EQ(picker->asked, 1);
}

TEST_F(MenusTest, CopySettingsKeepsTheRecipeAsItWas) {
    EditRecipe edited = model.recipe();
    edited.exposure = 0.7;
    model.setRecipe(edited);
    menus->action("Copy Settings")->trigger();
    ASSERT_TRUE(model.clipboard);
    // The model moves on to -1 after the copy. The clipboard must still hold 0.7, so it has to be
    // a copy of the recipe and not a view of the current one.
    edited.exposure = -1;
    model.setRecipe(edited);
    EXPECT_DOUBLE_EQ(model.clipboard->exposure, 0.7);
}

TEST_F(MenusTest, TourStartsAtItsFirstStepEveryTime) {
    for (int i = 0; i < 2; ++i) {
        // Each round starts at step 4 with the tour closed, because the round before left it open
        // at step 0. The signals are connected after this, so the setup is not recorded.
        model.setTourStep(4);
        model.setShowTour(false);
        std::vector<std::string> order;
        auto a = QObject::connect(&model, &AppModel::tourStepChanged, [&] { order.push_back("step"); });
        auto b = QObject::connect(&model, &AppModel::showTourChanged, [&] { order.push_back("show"); });
        menus->action("Orvane Tour")->trigger();
        // The lambdas refer to this round's list, which is gone when the round ends, so they must
        // not stay connected.
        QObject::disconnect(a);
        QObject::disconnect(b);
        EXPECT_EQ(model.tourStep(), 0);
        EXPECT_TRUE(model.showTour());
        // The step has to be reset before the tour is shown, or listeners would open it at the old
        // step 4 for a moment.
        EXPECT_EQ(order, (std::vector<std::string>{"step", "show"}));
    }
}

TEST_F(MenusTest, UpdateItemOnlyWithAFeedAndWebPagesOpenTheirAddresses) {
    QAction* update = menus->action("Check for Updates…");
    ASSERT_NE(update, nullptr);
    menus->refreshUpdateItem();
    EXPECT_FALSE(update->isVisible());
    // Triggering from code must not get round the hidden state: the count stays at 0.
    update->trigger();
    EXPECT_EQ(checks, 0);
    updates = true;
    // Setting the member alone does not show the item; refreshUpdateItem() brings its visibility
    // in line with the hook's answer.
    menus->refreshUpdateItem();
    EXPECT_TRUE(update->isVisible());
    update->trigger();
    EXPECT_EQ(checks, 1);
    // It sits right after the About item of the Help menu.
    const auto actions = menus->menu("Help")->actions();
    const auto at = actions.indexOf(update);
    // Covers both a missing item, where indexOf gives -1, and an item in first place, so that the
    // index at - 1 below is valid.
    ASSERT_GT(at, 0);
    EXPECT_EQ(actions[at - 1]->objectName(), "About Tarnholm Orvane");

    menus->action("Orvane Support")->trigger();
    menus->action("Privacy Policy")->trigger();
    menus->action("Terms of Use")->trigger();
    EXPECT_EQ(opened, (std::vector<QUrl>{supportPageUrl(), privacyPolicyUrl(), termsOfUseUrl()}));
    for (const QUrl& url : opened) EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(menus->browserNote(), nullptr) << "a browser opened the page: nothing to say";
}

// Each parameter pairs an item's title with the function that gives its address, so the expected
// text follows the program's own address and is not repeated here.
class MenusWithoutBrowser : public MenusTest, public ::testing::WithParamInterface<std::pair<const char*, QUrl (*)()>> {};

// Where no browser starts, the window says so and gives the address as text
// that can be selected, without holding up the window.
TEST_P(MenusWithoutBrowser, GiveTheAddressToCopy) {
    browser = false;
    const auto [title, address] = GetParam();
    menus->action(QString::fromUtf8(title))->trigger();
    QMessageBox* note = menus->browserNote();
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    // The address must stand in the note in full, since copying it is the user's only way to the
    // page from here.
    EXPECT_TRUE(note->text().contains(address().toString())) << note->text().toStdString();
    EXPECT_TRUE(note->textInteractionFlags() & Qt::TextSelectableByMouse);
    // A second page replaces the note rather than stacking another.
    menus->action("Orvane Support")->trigger();
    int shown = 0;
    // Counts visible boxes only, because a closed one may still be a child of the window until Qt
    // deletes it.
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) shown += box->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(menus->browserNote()->text().contains(supportPageUrl().toString()));
    menus->browserNote()->close();
}

// In the support case the second page is the same as the first, so there the test shows that
// repeating an item does not stack notes either.
INSTANTIATE_TEST_SUITE_P(
    HelpPages, MenusWithoutBrowser,
    ::testing::Values(std::make_pair("Orvane Support", &supportPageUrl), std::make_pair("Privacy Policy", &privacyPolicyUrl),
                      std::make_pair("Terms of Use", &termsOfUseUrl)));

} // namespace
