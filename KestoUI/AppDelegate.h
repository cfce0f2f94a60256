#pragma once

// The launch sequence and the life of the running program: decides between
// ordinary use and the scripted mode, restores the library, shows the
// first-run tour, starts the launch-time update check, opens the files the
// desktop handed over, installs the key monitor and saves every recipe when
// the program ends.

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <vector>

#include <QWidget>

namespace kesto::ui {

class AppModel;
class KeyMonitor;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // What the launch reaches outside the model; replaceable for tests.
    struct Services {
        // The update checker's quiet launch-time check.
        std::function<void()> checkOnLaunch;
        // The scripted mode's entry (returns at once for an ordinary launch).
        std::function<void(const QStringList&)> runAutomation;
    };

    AppDelegate(AppModel& model, QWidget* window, Services services, QObject* parent = nullptr);

    // Once the window is up: line-buffered standard output, the fonts, the
    // key monitor, then the launch task on the next turn of the event loop.
    void applicationDidFinishLaunching(const QStringList& arguments);
    // The desktop's "open these files" (command-line paths of an ordinary
    // launch): imported on the next turn of the event loop.
    void openFiles(std::vector<std::filesystem::path> files);
    // What a later launch on the same library handed over: the window comes
    // forward and the files are imported, after this launch's own restore
    // and files when it is still busy with them.
    void filesHandedOver(std::vector<std::filesystem::path> files);
    // Saves every photo's recipe before the process ends.
    void applicationWillTerminate();

    KeyMonitor* keyMonitor() const { return keyMonitor_; }

    // The files an ordinary launch was given: every argument after the
    // program path that does not begin with "-", made absolute ("file:"
    // addresses become their paths, other addresses are left out).
    static std::vector<std::filesystem::path> filesFromArguments(const QStringList& arguments);

signals:
    // The launch task has handed over to the scripted mode (or found nothing
    // for it to do).
    void launchFinished();

private:
    void runLaunchTask(const QStringList& arguments);
    void finishLaunch(const QStringList& arguments);

    AppModel& model_;
    QPointer<QWidget> window_;
    Services services_;
    KeyMonitor* keyMonitor_ = nullptr;
    bool launched_ = false;
    std::vector<std::vector<std::filesystem::path>> handedOver_;
};

} // namespace kesto::ui
