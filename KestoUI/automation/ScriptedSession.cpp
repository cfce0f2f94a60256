#include "KestoUI/automation/ScriptedSession.h"

#include "KestoUI/automation/LaunchArguments.h"
#include "KestoUI/model/UserDefaults.h"

#include "KestoCore/recipe/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesto::ui {

namespace fs = std::filesystem;

namespace {
std::optional<ScriptedSession>& session() {
    static std::optional<ScriptedSession> made;
    return made;
}

// A caught signal is only written into this pipe (all a handler may safely
// do); the event loop reads it and ends the run the ordinary way.
int signalPipe[2] = {-1, -1};
volatile sig_atomic_t caughtSignal = 0;
constexpr int caughtSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int number) {
    if (caughtSignal != 0) {
        // A second signal while the first is being handled: the program is
        // stuck, so it ends as the signal's default would end it.
        ::signal(number, SIG_DFL);
        ::raise(number);
        return;
    }
    caughtSignal = number;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// The step that may wind down before a caught signal ends the run.
std::function<bool()>& interruptibleStep() {
    static std::function<bool()> step;
    return step;
}

// SIGPIPE's disposition when the program started: a reader that goes away
// ends the run as the signal would have, once the folder is removed.
bool brokenPipeEnds = true;

void catchSignals() {
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : caughtSignals) {
        // A signal ignored at the start stays ignored: a run under nohup
        // outlives its terminal, a background job ignores the keyboard's.
        struct sigaction current {};
        if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaction(number, &action, nullptr);
    }
    // Writing to a reader that has gone must not kill the run outright: it
    // would leave the private folder behind. The write fails instead and
    // the run ends the ordinary way (outputClosed()).
    struct sigaction pipeAction {};
    if (::sigaction(SIGPIPE, nullptr, &pipeAction) == 0) brokenPipeEnds = pipeAction.sa_handler != SIG_IGN;
    ::signal(SIGPIPE, SIG_IGN);
}
} // namespace

bool ScriptedSession::wantsIsolation(const QStringList& arguments) {
    const auto list = LaunchArguments::fromCommandLine(arguments);
    return !list.hasArgument(QStringLiteral("--keep-library")) && !list.hasArgument(QStringLiteral("--restore"));
}

fs::path ScriptedSession::privateBase() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat info {};
        if (::lstat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
            (info.st_mode & 0077) == 0)
            return runtime;
    }
    // Qt answers nothing for a TMPDIR that does not exist; a relative base
    // would put the folder wherever the program was started.
    const QString temporary = QDir::tempPath();
    if (!temporary.isEmpty() && QDir::isAbsolutePath(temporary)) return temporary.toStdString();
    if (const char* named = std::getenv("TMPDIR"); named && named[0] == '/') return named;
    return "/tmp";
}

std::optional<ScriptedSession> ScriptedSession::make(const fs::path& base, bool isolated) {
    // mkdtemp makes the folder under a name nobody else can have taken, and
    // readable by its owner only.
    std::string pattern = (base / "orvane-script-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    ScriptedSession made(pattern, isolated);
    if (isolated) {
        std::error_code ignored;
        fs::create_directories(made.supportFolder(), ignored);
        fs::create_directories(made.configFolder(), ignored);
    }
    return made;
}

ScriptedSession::Launch ScriptedSession::prepare(const QStringList& arguments) {
    if (session()) return Launch::scripted;
    if (!LaunchArguments::fromCommandLine(arguments).isScripted()) return Launch::ordinary;
    // A script reads standard output and expects standard error to stay
    // empty; the toolkit's own remarks (a platform without some feature)
    // would land there.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    auto made = make(privateBase(), wantsIsolation(arguments));
    if (!made) return Launch::noPrivateFolder;
    if (made->isolated()) {
        // Both folders are fixed on first use; this runs before either is.
        AppPaths::useSupport(made->supportFolder());
        useConfigFolder(made->configFolder());
    }
    session() = std::move(made);
    // From here on an interrupted run still removes its folder.
    catchSignals();
    return Launch::scripted;
}

void ScriptedSession::quitOnSignal() {
    if (signalPipe[0] < 0 || !QCoreApplication::instance()) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char byte = 0;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        if (caughtSignal == 0) return;
        if (const auto step = std::exchange(interruptibleStep(), nullptr); step && step()) {
            QTimer::singleShot(ScriptedSession::interruptionGrace * 1000, QCoreApplication::instance(),
                               &ScriptedSession::endInterrupted);
            return;
        }
        ScriptedSession::endInterrupted();
    });
}

void ScriptedSession::deferInterruption(std::function<bool()> step) { interruptibleStep() = std::move(step); }

void ScriptedSession::clearInterruption() { interruptibleStep() = nullptr; }

void ScriptedSession::endInterrupted() {
    // exit() rather than quit(): it ends every running event loop, a modal
    // dialog's included, and no window can refuse it.
    if (caughtSignal != 0 && QCoreApplication::instance()) QCoreApplication::exit(128 + caughtSignal);
}

int ScriptedSession::endingSignal() { return caughtSignal; }

void ScriptedSession::outputClosed() {
    if (!session() || caughtSignal != 0) return;
    if (!brokenPipeEnds) {
        // Nobody wants the signal; the run still ends, as a failure.
        if (QCoreApplication::instance()) QCoreApplication::exit(1);
        return;
    }
    caughtSignal = SIGPIPE;
    if (QCoreApplication::instance()) QCoreApplication::exit(128 + SIGPIPE);
}

const ScriptedSession* ScriptedSession::current() { return session() ? &*session() : nullptr; }

void ScriptedSession::finish() {
    if (!session()) return;
    std::error_code ignored;
    fs::remove_all(session()->folder(), ignored);
}

} // namespace kesto::ui
