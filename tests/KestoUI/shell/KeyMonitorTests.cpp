/*
 * Sends real key events to a shown window and checks what the key monitor makes of them in the
 * model. The fixture puts focus on a plain widget and selects the photo at index 1, so an arrow
 * key has a neighbour to move to. Tests either click a key, which presses and releases it, or send
 * single events where the state between the two matters. The crop test and the last test also call
 * the key functions directly, with no window involved.
 */
#include "../window/WindowTestSupport.h"

#include "KestoUI/KeyMonitor.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;

namespace {

// A window with a text field and the key monitor installed on the
// application, driven through the window's real key path.
struct KeyMonitorTest : ::testing::Test {
    test::LibraryFixture lib{3};
    AppModel& model = *lib.model;
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    QWidget* canvas = new QWidget(&window);
    // Members are destroyed in reverse order, so the monitor goes before the window and the
    // library whose model it refers to.
    KeyMonitor monitor{model, &window};

    KeyMonitorTest() {
        auto* column = new QVBoxLayout(&window);
        column->addWidget(field);
        column->addWidget(canvas);
        canvas->setFocusPolicy(Qt::StrongFocus);
        window.resize(300, 200);
        window.show();
        window.activateWindow();
        // The canvas holds the keyboard focus only once its window is active, so the wait comes
        // before the keys.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        canvas->setFocus();
        // A filter on the application sees an event before its target does, whichever object that
        // is.
        qApp->installEventFilter(&monitor);
        model.select(lib.photo(1)->id);
    }
    ~KeyMonitorTest() override { qApp->removeEventFilter(&monitor); }

    // Returns after both press and release, so a state that lasts only while a key is down is
    // already over. Use send() to look at such a state.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window.windowHandle(), Qt::Key(key), modifiers);
        QApplication::processEvents();
    }
    // One raw event, as X11 sends a held key (auto-repeat release-press pairs).
    void send(QEvent::Type type, int key, bool autoRepeat = false) {
        // Only the backslash carries text here. Other keys arrive with an empty string and have to
        // be known by their key code.
        QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Backslash ? "\\" : "", autoRepeat);
        QApplication::sendEvent(window.windowHandle(), &event);
        QApplication::processEvents();
    }
    PhotoRef current() const { return model.current(); }
};

TEST_F(KeyMonitorTest, SingleKeysActOnTheModel) {
    press(Qt::Key_5);
    EXPECT_EQ(current()->rating(), 5);
    press(Qt::Key_0);
    EXPECT_EQ(current()->rating(), 0);
    press(Qt::Key_P, Qt::ShiftModifier); // Shift-P acts like P
    EXPECT_EQ(current()->flag(), 1);
    press(Qt::Key_X);
    EXPECT_EQ(current()->flag(), -1);
    press(Qt::Key_U);
    EXPECT_EQ(current()->flag(), 0);
    press(Qt::Key_Left);
    EXPECT_EQ(current(), lib.photo(0));
    // Shift makes no difference to the arrows either: from index 0 this returns to index 1.
    press(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(current(), lib.photo(1));
}

TEST_F(KeyMonitorTest, CommandKeysAndOtherCharactersPassThrough) {
    for (auto modifier : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
        press(Qt::Key_P, modifier);
        EXPECT_EQ(current()->flag(), 0) << modifier;
    }
    // 7 is no rating, and Shift with the exclamation mark must not count as the 1 that shares its
    // key on many keyboards.
    press(Qt::Key_7);
    press(Qt::Key_Exclam, Qt::ShiftModifier);
    EXPECT_EQ(current()->rating(), 0);
    press(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(current(), lib.photo(1));
}

TEST_F(KeyMonitorTest, TypingInATextFieldOrUnderADialogChangesNothing) {
    field->setFocus();
    press(Qt::Key_P);
    press(Qt::Key_5);
    // The text proves that both keys arrived, so the unchanged flag and rating are not due to lost
    // events.
    EXPECT_EQ(field->text(), "p5");
    EXPECT_EQ(current()->flag(), 0);
    EXPECT_EQ(current()->rating(), 0);

    // Focus leaves the text field first, so that the open dialog is the one thing left to stop the
    // keys.
    canvas->setFocus();
    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.open();
    send(QEvent::KeyPress, Qt::Key_P);
    // No release follows: it would end a hold and let the check below pass even if the press had
    // started one.
    send(QEvent::KeyPress, Qt::Key_Backslash);
    EXPECT_EQ(current()->flag(), 0);
    EXPECT_FALSE(model.holdBefore());
}

TEST_F(KeyMonitorTest, BackslashHoldsTheBeforeViewUntilReleased) {
    send(QEvent::KeyPress, Qt::Key_Backslash);
    EXPECT_TRUE(model.holdBefore());
    // Auto-repeat: release and press again while the key stays down.
    send(QEvent::KeyRelease, Qt::Key_Backslash, true);
    EXPECT_TRUE(model.holdBefore());
    send(QEvent::KeyPress, Qt::Key_Backslash, true);
    // A release without the auto-repeat mark means the key really came up, and only that ends the
    // hold.
    send(QEvent::KeyRelease, Qt::Key_Backslash);
    EXPECT_FALSE(model.holdBefore());

    // With Ctrl the text is the control character 0x1C, yet the hold still starts, unlike Ctrl+P,
    // which is left to the menus.
    QKeyEvent withCtrl(QEvent::KeyPress, Qt::Key_Backslash, Qt::ControlModifier, "\x1c");
    QApplication::sendEvent(window.windowHandle(), &withCtrl);
    QApplication::processEvents();
    EXPECT_TRUE(model.holdBefore());
}

TEST_F(KeyMonitorTest, ReturnAndEscapeOnlyLeaveCropMode) {
    press(Qt::Key_C);
    EXPECT_TRUE(model.cropMode());
    press(Qt::Key_Return);
    EXPECT_FALSE(model.cropMode());
    press(Qt::Key_C);
    press(Qt::Key_Escape);
    EXPECT_FALSE(model.cropMode());
    press(Qt::Key_C);
    press(Qt::Key_C);
    EXPECT_FALSE(model.cropMode());

    // The flag is the expected return value outside crop mode: false leaves the key for others to
    // handle. Return and Escape have nothing to leave there, and 6 is above the highest rating.
    const std::pair<QString, bool> outside[] = {{"\r", false}, {"\x1b", false}, {"c", true}, {"h", true},
                                                {"[", true},   {"]", true},     {"6", false}};
    for (const auto& [characters, handled] : outside) {
        EXPECT_EQ(handleShortcutKey(model, characters, 0), handled) << characters.toStdString();
        // The "c" case enters crop mode, which must end before the next case runs.
        if (model.cropMode()) model.exitCropMode();
    }
}

TEST(KeyCharacters, ReadTheKeyNotWhatModifiersMadeOfIt) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QString expected;
    };
    // Ctrl+P has the text 0x10 but must read as "P", so the key code decides there. Key_Eacute
    // stands for the capital letter while "é" is expected, so in that case the event's text
    // decides.
    const Case cases[] = {{Qt::Key_P, Qt::ControlModifier, "\x10", "P"},
                          {Qt::Key_P, Qt::ShiftModifier, "P", "P"},
                          {Qt::Key_Backslash, Qt::ControlModifier, "\x1c", "\\"},
                          {Qt::Key_Enter, Qt::KeypadModifier, "\r", "\r"},
                          {Qt::Key_5, Qt::KeypadModifier, "5", "5"},
                          {Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("é"), QString::fromUtf8("é")}};
    for (const Case& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
        EXPECT_EQ(keyCharacters(event), c.expected) << c.key;
    }
}

} // namespace
