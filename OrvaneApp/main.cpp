// The program: configures where its resources are, a scripted run's private
// folder and the update feed's address, then hands over to the application
// object.

#include "KestoUI/KestoApp.h"
#include "KestoUI/automation/AutomationRunner.h"
#include "KestoUI/automation/LaunchArguments.h"
#include "KestoUI/automation/LaunchAutomation.h"
#include "KestoUI/automation/ScriptedSession.h"
#include "KestoUI/model/UserDefaults.h"
#include "KestoUI/update/BundleInfo.h"
#include "KestoUI/update/UpdateChecker.h"

#include <QApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    using kesto::ui::ScriptedSession;
    // An installed program finds its fonts, samples, strings and models
    // beside it (share/orvane); a build tree uses the checkout's.
    if (!std::getenv("ORVANE_RESOURCES")) {
        // The program's own file, not argv[0]: started by name from a menu
        // ("Exec=orvane"), argv[0] has no folder and would point at the
        // current one.
        std::error_code ec;
        std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec || program.empty()) program = argv[0];
        const std::filesystem::path installed = program.parent_path() / ".." / "share" / "orvane" / "Resources";
        if (std::filesystem::is_directory(installed, ec))
            setenv("ORVANE_RESOURCES", std::filesystem::weakly_canonical(installed, ec).c_str(), 1);
    }
    QApplication::setApplicationName(QStringLiteral("Tarnholm Orvane"));
    QApplication::setOrganizationName(QStringLiteral("Tarnholm"));
    QApplication::setDesktopFileName(QStringLiteral("orvane"));
    // A scripted launch works in a private folder of its own; this has to
    // happen before anything works out the support or settings folder, and
    // before the toolkit starts talking. Qt's own options ("--platform xcb")
    // are no switches of ours: the mode is decided from what Qt leaves.
    const QStringList arguments = kesto::ui::argumentsFromCommandLine(argc, argv);
    const QStringList ours = kesto::ui::withoutToolkitOptions(arguments, kesto::ui::toolkitPlatform());
    if (ScriptedSession::prepare(ours) == ScriptedSession::Launch::noPrivateFolder) {
        kesto::ui::reportNoPrivateFolder();
        return 1;
    }

    int status = 0;
    {
        QApplication app(argc, argv);
        // What the toolkit left, as the bytes they are: a photo's name need
        // not be UTF-8, and QCoreApplication::arguments() would lose it.
        kesto::ui::setProgramArguments(kesto::ui::argumentsFromCommandLine(argc, argv));
        if (ScriptedSession::current() && !kesto::ui::isScriptedLaunch(kesto::ui::programArguments())) {
            // Qt took an option this program does not know as Qt's: running
            // an ordinary session in a throwaway folder would lose its work.
            ScriptedSession::finish();
            std::fputs("orvane: the command line could not be read\n", stderr);
            return 2;
        }
        ScriptedSession::quitOnSignal();
        // The feed address fixed when the program was built; none means no
        // update check and no "Check for Updates…" item.
        kesto::ui::UpdateChecker::shared().configure(kesto::ui::feedAddress(kesto::ui::bundleInfo()));
        kesto::ui::KestoApp orvane(app);
        status = orvane.run();
    }
    if (ScriptedSession::current()) {
        // Again after the window and the application are gone, in case their
        // ending wrote into the folder; settings still pending are written
        // now, not by a static destructor that would make the folder again.
        kesto::ui::userDefaults().sync();
        ScriptedSession::finish();
    }
    if (const int number = ScriptedSession::endingSignal()) {
        // The caller learns the run was interrupted, as without the handler.
        std::fflush(stdout);
        std::signal(number, SIG_DFL);
        std::raise(number);
    }
    return status;
}
