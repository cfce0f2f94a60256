#pragma once

// Where a scripted run keeps its files. A scripted launch gets a private
// folder of its own (mode 0700, in the user's runtime folder or else the
// temporary folder), removed when the program ends. Unless the command line
// asks for the real library ("--keep-library" or "--restore"), the support
// folder and the settings folder are moved into it, so the run starts from
// an empty library and never changes the user's recipes, looks, library or
// settings. The style-learning test memory always lives there.

#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>

namespace kesto::ui {

class ScriptedSession {
public:
    enum class Launch { ordinary, scripted, noPrivateFolder };

    // For the program, before anything works out the support or settings
    // folder (before the application model exists), given the arguments
    // without the toolkit's own options. Does nothing for an ordinary launch
    // or when called again. The toolkit's messages are silenced for a
    // scripted launch: its standard error stays empty. A scripted launch
    // also catches SIGINT, SIGTERM and SIGHUP from here on, except one that
    // was ignored at the start (see quitOnSignal()), and ignores SIGPIPE
    // (see outputClosed()). noPrivateFolder: the launch is scripted but no
    // private folder could be made; the program must not start.
    static Launch prepare(const QStringList& arguments);
    // Once the application object exists: a caught signal ends its event
    // loop with status 128 + the signal, so the program's ordinary ending
    // runs and removes the private folder.
    static void quitOnSignal();
    // The signal that ended the run, or 0.
    static int endingSignal();
    // While a step can end cleanly (an export stops after the photo being
    // written), a caught signal first asks `step`: when it answers true the
    // step has begun to wind down and ends the run itself with
    // endInterrupted() once its result line is out; the run ends after
    // `interruptionGrace` seconds all the same. clearInterruption() when the
    // step is done.
    static void deferInterruption(std::function<bool()> step);
    static void clearInterruption();
    static void endInterrupted();
    static constexpr int interruptionGrace = 30;
    // Standard output's reader has gone (a write failed with EPIPE): the run
    // ends the ordinary way, its folder removed, and then as SIGPIPE would
    // have ended it (with status 1 when SIGPIPE was ignored at the start).
    // Nothing for an ordinary launch.
    static void outputClosed();
    // The prepared session, or null for an ordinary launch.
    static const ScriptedSession* current();
    // Removes the private folder (the program's last step, also before a
    // scripted quit). May be called more than once.
    static void finish();

    // Makes a private folder in `base` (which must exist) without touching
    // any process-wide setting; none when it cannot be made.
    static std::optional<ScriptedSession> make(const std::filesystem::path& base, bool isolated);

    const std::filesystem::path& folder() const { return folder_; }
    // The support and settings folders were moved into the private folder.
    bool isolated() const { return isolated_; }
    std::filesystem::path supportFolder() const { return folder_ / "support"; }
    std::filesystem::path configFolder() const { return folder_ / "config"; }
    // The temporary style memory of "--learn-all".
    std::filesystem::path styleTestFile() const { return folder_ / "vx-style-test.json"; }

    // Whether a scripted launch keeps to its private folders: neither
    // "--keep-library" nor "--restore" is given.
    static bool wantsIsolation(const QStringList& arguments);
    // The user's runtime folder when it is a private folder of ours, else
    // the temporary folder.
    static std::filesystem::path privateBase();

private:
    ScriptedSession(std::filesystem::path folder, bool isolated) : folder_(std::move(folder)), isolated_(isolated) {}

    std::filesystem::path folder_;
    bool isolated_ = false;
};

} // namespace kesto::ui
