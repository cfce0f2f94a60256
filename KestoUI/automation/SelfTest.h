#pragma once

// The interface self-test ("--ui-test"): drives the real main window the way
// a person would, with synthetic pointer and key events aimed at the test
// anchors the views record, and reads the application model after each
// gesture to decide whether it had its effect. Each check prints
// "   PASS  label" or "   FAIL  label"; the run's result is its number of
// failures.
//
// Events go to the end of the application's event queue and are handled by
// the main thread while the test sleeps, exactly as input from the display.
// The fixed sleeps are minimums: after one, the test also waits until the
// model's queued work has landed and, before aiming at an element, until its
// rectangle has stopped moving, so that a busy machine makes the run slower
// but never changes its result.

#include "KestoUI/automation/AutomationParsers.h"
#include "KestoUI/automation/AutomationTask.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace kesto::ui {

class AppModel;
class InspectorState;

// One synthetic event as the self-test builds it. Mouse locations are in the
// target window's coordinates (points, origin at its top-left, y down: the
// anchors' space, so no flip is needed).
struct SyntheticEvent {
    enum class Type { mouseMoved, mouseDown, mouseDragged, mouseUp, keyDown, keyUp };

    Type type = Type::mouseMoved;
    QPointF location;
    // Which click of a multiple click this button event is (1 in a drag).
    int clickCount = 1;
    double pressure = 0;
    // Seconds on the event clock.
    double timestamp = 0;
    // Key events: the text of the key, its Qt key code and the modifiers.
    QString characters;
    int key = 0;
    Qt::KeyboardModifiers modifiers;
};

// Where the self-test's events go.
class SyntheticInput {
public:
    virtual ~SyntheticInput() = default;
    virtual void post(QWidget* window, const SyntheticEvent& event) = 0;
};

// Queues each event at the end of the application's event queue; when its
// turn comes it enters the window through Qt's window-system entry, like
// input from the display: pointer events with their timestamps in
// milliseconds (Qt tells a double click from them) and the button state, key
// events through the shortcut map first (Ctrl+Z reaches the Edit menu).
std::shared_ptr<SyntheticInput> makeWindowInput();

// The clock every synthetic event takes its timestamp from: 1000 s when the
// process starts, 0.016 s more for each event, never reset.
double eventClock();
double advanceEventClock();

// Text forms of the lines: a double in its shortest form that reads back the
// same, with ".0" on whole values ("1.0", "88.5"); a point "(x, y)"; a
// rectangle "(x, y, width, height)".
QString shortestText(double value);
QString pointText(QPointF point);
QString rectText(const QRectF& rect);

struct SelfTestEnvironment {
    AppModel* model = nullptr;
    InspectorState* inspector = nullptr;
    // The application's window list, in its order.
    std::function<QList<QWidget*>()> windows;
    LinePrinter print;
    std::shared_ptr<AutomationClock> clock;
    std::shared_ptr<SyntheticInput> input;
    // The anchor registry; the process-wide one when not given.
    std::function<std::optional<QRectF>(const QString& name)> anchors;
};

class SelfTest {
public:
    explicit SelfTest(SelfTestEnvironment environment);

    // The preamble (window to the front, the photo's edits reset, the
    // banner), then the script. failures() is the result.
    Task run();
    int64_t failures() const { return failures_; }

    // ---- the driver
    // The first visible window of the list with content and no sheet on it.
    QWidget* selfTestWindow() const;
    Task selfTestSleep(double seconds);
    // Closes every inspector section, then opens this one alone.
    Task openInspectorSection(const std::string& id);
    void reportCheck(bool passed, const QString& label);
    std::optional<QRectF> anchorFrame(const QString& name) const;
    std::optional<QPointF> anchorCenter(const QString& name) const;
    // Moves the pointer to the point, then `count` clicks there.
    Task clickPointer(QPointF at, int count = 1);
    // Moves, presses, `steps` drags ending on `to`, releases.
    Task dragPointer(QPointF from, QPointF to, int steps);
    // A key down and up; nothing (and no pause) without a target window.
    Task pressKey(const QString& characters, int key, Qt::KeyboardModifiers modifiers = {});

    // ---- waits on conditions
    // Until the model's queued work has landed (polls of 0.1 s, at most a
    // minute).
    Task settle();
    // Until the anchor has a rectangle that held still for one poll (at most
    // 3 s): an element that was just shown or is being scrolled has arrived.
    Task steadyAnchor(const QString& name);

    static constexpr double pollInterval = 0.1;
    static constexpr int settlePolls = 600;
    static constexpr int anchorPolls = 30;
    static constexpr int activationPolls = 50;

private:
    enum class Mouse { moved, down, dragged, up };
    void postMouse(Mouse kind, QPointF at, int clickCount);
    void print(const QString& line) const;
    AppModel& model() const { return *env_.model; }
    // A fixed sleep of the script followed by settle().
    Task sleepAndSettle(double seconds);

    Task script();
    Task exposureSlider();
    Task toneCurveReset();
    Task oneTapEnhance();
    Task lookTile();
    Task lookStrength();
    Task crop();
    Task splitCompare();
    Task radialMask();
    Task toneCurveDrag();
    Task gradingWheel();
    Task brushMask();
    Task backgroundBlur();
    Task retouch();
    Task ratingKey();
    Task undoKey();

    SelfTestEnvironment env_;
    int64_t failures_ = 0;
};

// Runs one self-test as a task of its own; `finished` receives its failure
// count.
void runUITestScript(SelfTestEnvironment environment, std::function<void(int64_t failures)> finished);

} // namespace kesto::ui
