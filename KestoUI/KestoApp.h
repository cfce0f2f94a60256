#pragma once

// The application object: the one shared model and inspector state, the
// program's look and fonts, the self-test anchors when asked for, and the one
// main window titled "Tarnholm Orvane" (at least 960 × 560, first shown at
// 1480 × 920, both within the screen's available area) with the root view
// and the menus.

#include <QObject>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <memory>

class QApplication;
class QMainWindow;

namespace kesto::ui {

class AppDelegate;
class AppModel;
class ContentView;
class InspectorState;
class Menus;

class KestoApp : public QObject {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 960, minimumHeight = 560;
    static constexpr int defaultWidth = 1480, defaultHeight = 920;
    // Room left round the window for the window manager's title bar and
    // borders, which the window's own size does not count.
    static constexpr int frameWidth = 16, frameHeight = 56;

    // The window's first size and its minimum on a screen whose available
    // area (without panels and docks) is `available`: the defaults, made
    // smaller where the screen is, so that the whole window and its frame
    // are on screen.
    static QSize firstSize(const QRect& available);
    static QSize minimumSizeOn(const QRect& available);

    explicit KestoApp(QApplication& app);
    ~KestoApp() override;

    AppModel& model() const { return model_; }
    QMainWindow& window() const { return *window_; }
    ContentView& content() const { return *content_; }
    Menus& menus() const { return *menus_; }
    AppDelegate& delegate() const { return *delegate_; }

    // Shows the window and runs the launch sequence; then the event loop
    // until the last window closes. Returns the program's exit status.
    int run();
    // Shows the window and starts the launch sequence without entering the
    // event loop (benchmarks and tests).
    void launch();

private:
    QApplication& app_;
    AppModel& model_;
    std::unique_ptr<QMainWindow> window_;
    ContentView* content_ = nullptr;
    Menus* menus_ = nullptr;
    AppDelegate* delegate_ = nullptr;
};

} // namespace kesto::ui
