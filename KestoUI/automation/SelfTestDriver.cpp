// The self-test's hands: the event clock, the pointer and key gestures, the
// waits, the inspector sections and the result lines. The checks themselves
// are in SelfTestScript.cpp.

#include "KestoUI/automation/SelfTest.h"

#include "KestoUI/automation/AutomationWindows.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/InspectorState.h"
#include "KestoUI/widgets/TestAnchors.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestkeyboard.h>
#include <QtTest/qtestmouse.h>

#include <charconv>
#include <cmath>

namespace kesto::ui {

namespace {

// Turns gestures into queued Qt input and waits for their effect. A gesture looks up the target
// window, builds a SyntheticEvent stamped from the counter below and posts it through env_.input;
// with the default input, the event is delivered by the event loop while the gesture's coroutine
// is suspended in a sleep. The waits then poll the model and the anchors, so that the next step
// starts from a settled state. The counter belongs to the process, not to a SelfTest, so stamps go
// on rising from one gesture or run to the next.
double clockSeconds = 1000.0;

// Qt stamps input in whole milliseconds.
int milliseconds(double seconds) { return int(std::llround(seconds * 1000.0)); }

// Runs from the event loop, not from post(). A window without a native handle has nothing to
// receive input, so its event is dropped. clickCount and pressure are not passed on: Qt works out
// a double click from the stamps and positions.
void deliver(QWidget* window, const SyntheticEvent& event) {
    QWindow* handle = window->windowHandle();
    if (!handle) return;
    const QPointF local = event.location;
    // mapToGlobal() is given the integer origin and the fractional location is added afterwards,
    // so no part of a point is rounded away: (10.5, 20.25) in a window at (100, 50) becomes
    // (110.5, 70.25).
    const QPointF global = QPointF(window->mapToGlobal(QPoint(0, 0))) + local;
    const int stamp = milliseconds(event.timestamp);
    using T = SyntheticEvent::Type;
    switch (event.type) {
    case T::mouseMoved:
        qt_handleMouseEvent(handle, local, global, Qt::NoButton, Qt::NoButton, QEvent::MouseMove, event.modifiers,
                            stamp);
        break;
    case T::mouseDown:
        qt_handleMouseEvent(handle, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                            event.modifiers, stamp);
        break;
    case T::mouseDragged:
        // The left button is given as held but none as changed; this is what makes the move a drag
        // instead of a hover.
        qt_handleMouseEvent(handle, local, global, Qt::LeftButton, Qt::NoButton, QEvent::MouseMove, event.modifiers,
                            stamp);
        break;
    case T::mouseUp:
        // The button state is the one after the event: nothing is held any more, and the left
        // button is the one that changed.
        qt_handleMouseEvent(handle, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                            event.modifiers, stamp);
        break;
    case T::keyDown:
        qt_handleKeyEvent(handle, QEvent::KeyPress, event.key, event.modifiers, event.characters);
        break;
    case T::keyUp:
        qt_handleKeyEvent(handle, QEvent::KeyRelease, event.key, event.modifiers, event.characters);
        break;
    }
}

class WindowInput final : public SyntheticInput {
public:
    void post(QWidget* window, const SyntheticEvent& event) override {
        // The queued connection defers the call even on the same thread, so post() returns before
        // the window sees the event and events arrive in the order they were posted. The event is
        // captured by copy, as the caller's own is gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target = QPointer<QWidget>(window), event] {
                // The window may be destroyed between posting and delivery; the QPointer is then
                // null and the event is dropped.
                if (target) deliver(target, event);
            },
            Qt::QueuedConnection);
    }
};

} // namespace

std::shared_ptr<SyntheticInput> makeWindowInput() { return std::make_shared<WindowInput>(); }

double eventClock() { return clockSeconds; }

// Returns the time after the step, so the first event is stamped 1000.016 s, that is 1000016 ms.
// Stamps depend on the number of events alone, not on how long the sleeps really took.
double advanceEventClock() { return clockSeconds += 0.016; }

QString shortestText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // "1" becomes "1.0", while "88.5" and a form with an exponent stay as they are; infinities and
    // NaN get no suffix.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return QString::fromStdString(text);
}

QString pointText(QPointF point) {
    return QStringLiteral("(") + shortestText(point.x()) + QStringLiteral(", ") + shortestText(point.y()) +
           QStringLiteral(")");
}

QString rectText(const QRectF& rect) {
    return QStringLiteral("(") + shortestText(rect.x()) + QStringLiteral(", ") + shortestText(rect.y()) +
           QStringLiteral(", ") + shortestText(rect.width()) + QStringLiteral(", ") + shortestText(rect.height()) +
           QStringLiteral(")");
}

// Fills in whatever the caller left out, so the other methods can use these four without testing
// them. The model and the inspector may stay null and are tested where that matters. The default
// anchor lookup is written with its namespace because the member anchorFrame() would otherwise
// hide the free function.
SelfTest::SelfTest(SelfTestEnvironment environment) : env_(std::move(environment)) {
    if (!env_.clock) env_.clock = makeTimerClock();
    if (!env_.input) env_.input = makeWindowInput();
    if (!env_.windows) env_.windows = [] { return QList<QWidget*>(); };
    if (!env_.anchors) env_.anchors = [](const QString& name) { return kesto::ui::anchorFrame(name); };
}

void SelfTest::print(const QString& line) const {
    if (env_.print) env_.print(line);
}

QWidget* SelfTest::selfTestWindow() const {
    const QList<QWidget*> windows = env_.windows();
    for (QWidget* window : windows)
        if (window->isVisible() && contentView(window) && !attachedSheet(window, windows)) return window;
    return nullptr;
}

Task SelfTest::selfTestSleep(double seconds) { co_await Pause{*env_.clock, pauseDuration(seconds)}; }

// The count is tested before the first sleep, so an idle model costs no time. After 600 polls of
// 0.1 s it returns even if work is still pending.
Task SelfTest::settle() {
    if (!env_.model) co_return;
    for (int i = 0; i < settlePolls && model().pendingWork() > 0; ++i) co_await selfTestSleep(pollInterval);
}

// The sleep has to come first: right after posting, the event may still be queued and
// pendingWork() still 0, so settle() alone would return too early.
Task SelfTest::sleepAndSettle(double seconds) {
    co_await selfTestSleep(seconds);
    co_await settle();
}

// Ends on two equal readings in a row; an anchor missing from both does not count as steady. It
// reports nothing when the polls run out, so callers look the anchor up again and handle its
// absence.
Task SelfTest::steadyAnchor(const QString& name) {
    std::optional<QRectF> last = anchorFrame(name);
    for (int i = 0; i < anchorPolls; ++i) {
        co_await selfTestSleep(pollInterval);
        const std::optional<QRectF> now = anchorFrame(name);
        if (now && now == last) break;
        last = now;
    }
}

std::optional<QRectF> SelfTest::anchorFrame(const QString& name) const { return env_.anchors(name); }

std::optional<QPointF> SelfTest::anchorCenter(const QString& name) const {
    const auto frame = anchorFrame(name);
    if (!frame) return std::nullopt;
    return QPointF(frame->x() + frame->width() / 2, frame->y() + frame->height() / 2);
}

Task SelfTest::openInspectorSection(const std::string& id) {
    if (env_.inspector) env_.inspector->setOpen(InspectorState::Sections{});
    co_await selfTestSleep(0.5);
    if (env_.inspector) env_.inspector->setOpen(InspectorState::Sections{id});
    co_await selfTestSleep(0.9);
}

void SelfTest::reportCheck(bool passed, const QString& label) {
    print(QStringLiteral("   ") + (passed ? QStringLiteral("PASS") : QStringLiteral("FAIL")) + QStringLiteral("  ") +
          label);
    if (!passed) ++failures_;
}

// The window is looked up for each event, so a gesture follows a change of target window midway.
// Without a window it returns before the clock is advanced.
void SelfTest::postMouse(Mouse kind, QPointF at, int clickCount) {
    QWidget* window = selfTestWindow();
    if (!window || !contentView(window)) return;
    SyntheticEvent event;
    event.location = at;
    event.timestamp = advanceEventClock();
    event.clickCount = clickCount;
    event.pressure = kind == Mouse::up ? 0.0 : 1.0;
    switch (kind) {
    case Mouse::moved: event.type = SyntheticEvent::Type::mouseMoved; break;
    case Mouse::down: event.type = SyntheticEvent::Type::mouseDown; break;
    case Mouse::dragged: event.type = SyntheticEvent::Type::mouseDragged; break;
    case Mouse::up: event.type = SyntheticEvent::Type::mouseUp; break;
    }
    env_.input->post(window, event);
}

// The stamps make several clicks one multiple click: with a count of 2, the presses are two events
// apart, 32 ms on the event clock, however slow the machine is. A count below 1 is treated as 1.
Task SelfTest::clickPointer(QPointF at, int count) {
    postMouse(Mouse::moved, at, 1);
    co_await selfTestSleep(0.15);
    for (int n = 1; n <= std::max(count, 1); ++n) {
        postMouse(Mouse::down, at, n);
        co_await selfTestSleep(0.04);
        postMouse(Mouse::up, at, n);
        co_await selfTestSleep(0.06);
    }
    co_await sleepAndSettle(0.35);
}

Task SelfTest::dragPointer(QPointF from, QPointF to, int steps) {
    // With no steps the pointer would jump from the press to the release without a single drag
    // event, and the division below needs a nonzero count.
    steps = std::max(steps, 1);
    postMouse(Mouse::moved, from, 1);
    co_await selfTestSleep(0.15);
    postMouse(Mouse::down, from, 1);
    co_await selfTestSleep(0.05);
    for (int i = 1; i <= steps; ++i) {
        // The last step lands exactly on the end point.
        const QPointF at = i == steps ? to : from + (to - from) * (double(i) / steps);
        postMouse(Mouse::dragged, at, 1);
        co_await selfTestSleep(0.02);
    }
    postMouse(Mouse::up, to, 1);
    co_await sleepAndSettle(0.4);
}

Task SelfTest::pressKey(const QString& characters, int key, Qt::KeyboardModifiers modifiers) {
    // Looked up once, so that the key's release goes to the same window as its press.
    QWidget* window = selfTestWindow();
    if (!window) co_return;
    for (auto type : {SyntheticEvent::Type::keyDown, SyntheticEvent::Type::keyUp}) {
        SyntheticEvent event;
        event.type = type;
        event.timestamp = advanceEventClock();
        event.characters = characters;
        event.key = key;
        event.modifiers = modifiers;
        env_.input->post(window, event);
    }
    co_await sleepAndSettle(0.4);
}

Task SelfTest::run() {
    failures_ = 0;
    if (!env_.model) co_return;
    // To the front and the key window, so that its shortcuts answer; a window
    // manager may take its time to hand over the focus.
    if (QWidget* window = selfTestWindow()) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    co_await selfTestSleep(0.8);
    // Waits at most 50 polls of 0.1 s for the window to be both active and exposed, then goes on
    // regardless.
    for (int i = 0; i < activationPolls; ++i) {
        QWidget* window = selfTestWindow();
        if (!window || (window->isActiveWindow() && window->windowHandle() && window->windowHandle()->isExposed()))
            break;
        co_await selfTestSleep(pollInterval);
    }
    // Work begun before the test has to land first, or its result could arrive after the reset and
    // change the starting state.
    co_await settle();
    model().resetAll();
    co_await sleepAndSettle(0.8);
    print(QStringLiteral("== robot-hand UI test"));
    co_await script();
}

void runUITestScript(SelfTestEnvironment environment, std::function<void(int64_t failures)> finished) {
    // The test lives as long as its task.
    auto test = std::make_shared<SelfTest>(std::move(environment));
    // The completion callback holds a reference to the test, because the coroutine of run() works
    // on the object's members until it ends.
    startDetached(test->run(), [test, finished = std::move(finished)] {
        if (finished) finished(test->failures());
    });
}

} // namespace kesto::ui
