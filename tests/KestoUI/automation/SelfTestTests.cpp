// The self-test's driver: the events its gestures post, on the event clock
// and with their pauses; the real window's input path (a double click told
// from timestamps, a drag, Ctrl+Z through the shortcut map); and the script
// without any anchor, where every group names its missing element.

#include "KestoUI/automation/SelfTest.h"

#include "KestoUI/inspector/VxSlider.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/InspectorState.h"

#include "../model/ModelTestSupport.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;

static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Records every pause and ends it after at most a millisecond.
class QuickClock final : public AutomationClock {
public:
    std::vector<double> pauses;
    void after(std::chrono::nanoseconds duration, std::function<void()> resume) override {
        pauses.push_back(double(duration.count()) / 1e9);
        QTimer::singleShot(std::chrono::milliseconds(duration.count() > 0 ? 1 : 0), QCoreApplication::instance(),
                           std::move(resume));
    }
};

class RecordedInput final : public SyntheticInput {
public:
    std::vector<SyntheticEvent> events;
    void post(QWidget*, const SyntheticEvent& event) override { events.push_back(event); }
};

// Runs one gesture of the driver to its end.
void perform(Task task) {
    bool done = false;
    startDetached(std::move(task), [&] { done = true; });
    ASSERT_TRUE(test::waitFor([&] { return done; }));
}

struct Driver {
    QMainWindow window;
    std::shared_ptr<QuickClock> clock = std::make_shared<QuickClock>();
    std::shared_ptr<RecordedInput> input = std::make_shared<RecordedInput>();
    SelfTest test;

    Driver() : test(environment()) {
        window.setCentralWidget(new QWidget);
        window.resize(400, 300);
        window.show();
    }
    SelfTestEnvironment environment() {
        SelfTestEnvironment env;
        env.windows = [this] { return QList<QWidget*>{&window}; };
        env.clock = clock;
        env.input = input;
        return env;
    }
};

using Type = SyntheticEvent::Type;

} // namespace

TEST(SelfTestDriver, GesturesPostTheirEventsOnTheEventClock) {
    Driver driver;
    const QPointF p(120.5, 40);
    perform(driver.test.clickPointer(p, 2));
    const auto& click = driver.input->events;
    ASSERT_EQ(click.size(), 5u);
    const std::vector<Type> clickTypes{Type::mouseMoved, Type::mouseDown, Type::mouseUp, Type::mouseDown,
                                       Type::mouseUp};
    const std::vector<int> counts{1, 1, 1, 2, 2};
    const std::vector<double> pressures{1, 1, 0, 1, 0};
    for (size_t i = 0; i < click.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(click[i].type, clickTypes[i]);
        EXPECT_EQ(click[i].clickCount, counts[i]);
        EXPECT_EQ(click[i].pressure, pressures[i]);
        EXPECT_EQ(click[i].location, p);
        if (i > 0) {
            EXPECT_NEAR(click[i].timestamp - click[i - 1].timestamp, 0.016, 1e-9);
        }
    }
    EXPECT_EQ(click.back().timestamp, eventClock());
    EXPECT_EQ(driver.clock->pauses, std::vector<double>({0.15, 0.04, 0.06, 0.04, 0.06, 0.35}));

    driver.input->events.clear();
    driver.clock->pauses.clear();
    const QPointF from(10, 20), to(150, 20);
    perform(driver.test.dragPointer(from, to, 14));
    const auto& drag = driver.input->events;
    ASSERT_EQ(drag.size(), 17u);
    EXPECT_EQ(drag[0].type, Type::mouseMoved);
    EXPECT_EQ(drag[1].type, Type::mouseDown);
    EXPECT_EQ(drag[1].location, from);
    for (size_t i = 2; i < 16; ++i) {
        EXPECT_EQ(drag[i].type, Type::mouseDragged);
        EXPECT_NEAR(drag[i].location.x(), 10 + 10.0 * double(i - 1), 1e-9);
    }
    EXPECT_EQ(drag[15].location, to);
    EXPECT_EQ(drag[16].type, Type::mouseUp);
    EXPECT_EQ(drag[16].location, to);
    std::vector<double> pauses{0.15, 0.05};
    pauses.insert(pauses.end(), 14, 0.02);
    pauses.push_back(0.4);
    EXPECT_EQ(driver.clock->pauses, pauses);

    // Keys: down and up with the same key; Ctrl stands for the Command key.
    driver.input->events.clear();
    perform(driver.test.pressKey(QStringLiteral("z"), Qt::Key_Z, Qt::ControlModifier));
    ASSERT_EQ(driver.input->events.size(), 2u);
    EXPECT_EQ(driver.input->events[0].type, Type::keyDown);
    EXPECT_EQ(driver.input->events[1].type, Type::keyUp);
    for (const auto& key : driver.input->events) {
        EXPECT_EQ(key.key, Qt::Key_Z);
        EXPECT_EQ(key.modifiers, Qt::ControlModifier);
        EXPECT_EQ(key.characters, "z");
    }

    // Without a visible window nothing is posted, the clock stands still and
    // a key press does not even pause.
    driver.window.hide();
    driver.input->events.clear();
    driver.clock->pauses.clear();
    const double before = eventClock();
    perform(driver.test.clickPointer(p, 1));
    perform(driver.test.pressKey(QStringLiteral("4"), Qt::Key_4));
    EXPECT_TRUE(driver.input->events.empty());
    EXPECT_EQ(eventClock(), before);
    EXPECT_EQ(driver.clock->pauses, std::vector<double>({0.15, 0.04, 0.06, 0.35}));
}

TEST(SelfTestDriver, TextFormsOfNumbersPointsAndRectangles) {
    EXPECT_EQ(shortestText(1), "1.0");
    EXPECT_EQ(shortestText(88.5), "88.5");
    EXPECT_EQ(shortestText(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(shortestText(-3), "-3.0");
    EXPECT_EQ(pointText({12, 0.25}), "(12.0, 0.25)");
    EXPECT_EQ(rectText({412, 88.5, 240, 14}), "(412.0, 88.5, 240.0, 14.0)");
}

TEST(SelfTestDriver, SectionsOpenOneAtATime) {
    Driver driver;
    InspectorState state({"light", "looks"});
    SelfTestEnvironment env = driver.environment();
    env.inspector = &state;
    SelfTest test(std::move(env));
    std::vector<InspectorState::Sections> seen;
    QObject::connect(&state, &InspectorState::openChanged,
                     [&](const auto&, const InspectorState::Sections& after) { seen.push_back(after); });
    perform(test.openInspectorSection("curve"));
    EXPECT_EQ(seen, std::vector<InspectorState::Sections>({{}, {"curve"}}));
    EXPECT_EQ(driver.clock->pauses, std::vector<double>({0.5, 0.9}));
}

// The driver's events through Qt into a real window: the second click of a
// double click is told from the timestamps, a drag moves a slider, Ctrl+Z
// reaches a window shortcut.
TEST(SelfTestDriver, EventsReachTheRealWindow) {
    QMainWindow window;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    VxSlider::Options options;
    options.title = "Exposure";
    options.lower = -5;
    options.upper = 5;
    options.step = 0.01;
    auto* slider = new VxSlider(options, content);
    layout->addWidget(slider);
    layout->addStretch(1);
    window.setCentralWidget(content);
    int undos = 0;
    auto* undo = new QAction(&window);
    undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    undo->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(undo, &QAction::triggered, [&] { ++undos; });
    window.addAction(undo);
    window.resize(500, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    SelfTestEnvironment env;
    env.windows = [&] { return QList<QWidget*>{&window}; };
    env.clock = std::make_shared<QuickClock>();
    SelfTest test(std::move(env));
    const QRectF track = slider->trackArea().translated(QPointF(slider->mapTo(&window, QPoint(0, 0))));
    const QPointF end(track.x() + 0.8 * track.width(), track.center().y());

    perform(test.dragPointer(track.center(), end, 14));
    EXPECT_NEAR(slider->value(), 3, 0.05);
    const QPointF middle(track.x() + 0.6 * track.width(), track.center().y());
    perform(test.clickPointer(middle, 1));
    EXPECT_NEAR(slider->value(), 1, 0.05) << "one click is no double click";
    perform(test.clickPointer(end, 2));
    EXPECT_EQ(slider->value(), 0);
    perform(test.pressKey(QStringLiteral("z"), Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(undos, 1);
}

// No anchor anywhere and no window: every group that needs an element says
// which one is missing, the two keyboard checks run regardless, and a model
// without a photo shows rating 0.
TEST(SelfTestScript, WithoutAnchorsEveryGroupNamesItsMissingElement) {
    AppModel model(test::freshFolder("self-test-support"));
    InspectorState state;
    QStringList lines;
    SelfTestEnvironment env;
    env.model = &model;
    env.inspector = &state;
    env.print = [&](const QString& line) { lines << line; };
    env.clock = std::make_shared<QuickClock>();
    env.input = std::make_shared<RecordedInput>();
    env.anchors = [](const QString&) { return std::optional<QRectF>(); };
    std::optional<int64_t> failures;
    runUITestScript(std::move(env), [&](int64_t count) { failures = count; });
    ASSERT_TRUE(test::waitFor([&] { return failures.has_value(); }));

    const QStringList expected{
        "== robot-hand UI test",
        "   FAIL  Exposure slider not found",
        "   FAIL  curve editor not found",
        "   FAIL  Enhance button not found",
        "   FAIL  Ivory tile not found",
        "   FAIL  Look strength slider not found",
        "   FAIL  Crop button not found",
        "   FAIL  Split button not found",
        "   FAIL  + Radial button not found",
        "   FAIL  curve editor not found",
        "   FAIL  grading wheel not found",
        "   FAIL  + Brush button not found",
        "   FAIL  Background Blur slider not found",
        "   FAIL  Heal & Clone button not found",
        QStringLiteral("   FAIL  press 4 \u2192 0 stars"),
        QStringLiteral("   PASS  press Ctrl+Z \u2192 last heal spot undone"),
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(*failures, 14);
    EXPECT_EQ(state.open(), InspectorState::Sections({"retouch"}));
}
