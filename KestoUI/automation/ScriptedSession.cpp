#include "KestoUI/automation/ScriptedSession.h"

#include "KestoUI/automation/LaunchArguments.h"
#include "KestoUI/model/UserDefaults.h"

#include "KestoCore/recipe/AppPaths.h"

#include <QDir>
#include <QtGlobal>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace kesto::ui {

namespace fs = std::filesystem;

namespace {
std::optional<ScriptedSession>& session() {
    static std::optional<ScriptedSession> made;
    return made;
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
    return QDir::tempPath().toStdString();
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

void ScriptedSession::prepare(const QStringList& arguments) {
    if (session() || !LaunchArguments::fromCommandLine(arguments).isScripted()) return;
    // A script reads standard output and expects standard error to stay
    // empty; the toolkit's own remarks (a platform without some feature)
    // would land there.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    auto made = make(privateBase(), wantsIsolation(arguments));
    if (!made) return;
    if (made->isolated()) {
        // Both folders are fixed on first use; this runs before either is.
        AppPaths::useSupport(made->supportFolder());
        useConfigFolder(made->configFolder());
    }
    session() = std::move(made);
}

const ScriptedSession* ScriptedSession::current() { return session() ? &*session() : nullptr; }

void ScriptedSession::finish() {
    if (!session()) return;
    std::error_code ignored;
    fs::remove_all(session()->folder(), ignored);
}

} // namespace kesto::ui
