// The program: configures where its resources are, a scripted run's private
// folder and the update feed's address, then hands over to the application
// object.

#include "KestoUI/AppDelegate.h"
#include "KestoUI/KestoApp.h"
#include "KestoUI/SingleInstance.h"
#include "KestoUI/automation/AutomationRunner.h"
#include "KestoUI/automation/CommandLine.h"
#include "KestoUI/automation/LaunchArguments.h"
#include "KestoUI/automation/LaunchAutomation.h"
#include "KestoUI/automation/ScriptedSession.h"
#include "KestoUI/model/UserDefaults.h"
#include "KestoUI/update/BundleInfo.h"
#include "KestoUI/update/UpdateChecker.h"

#include "KestoCore/recipe/AppPaths.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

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
    // The usage, the version and a refused argument are answered here, before
    // any folder is made or window opened.
    switch (const auto request = kesto::ui::readCommandLine(ours); request.kind) {
    case kesto::ui::CommandLineRequest::Kind::help:
    case kesto::ui::CommandLineRequest::Kind::version: {
        const QByteArray text = (request.kind == kesto::ui::CommandLineRequest::Kind::help
                                     ? kesto::ui::usage()
                                     : kesto::ui::versionLine())
                                    .toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    case kesto::ui::CommandLineRequest::Kind::refused: {
        const QByteArray text = QStringLiteral("orvane: %1\nTry 'orvane --help' for the options.\n")
                                    .arg(request.reason)
                                    .toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        return 2;
    }
    case kesto::ui::CommandLineRequest::Kind::run:
        break;
    }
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
        // One window writes a library: a launch on a library that a window
        // already has hands its photos to that window and ends. A scripted
        // run in its private folders has a library of its own; one that asked
        // for the real library is refused while a window has it.
        const ScriptedSession* scripted = ScriptedSession::current();
        std::unique_ptr<kesto::ui::SingleInstance> instance;
        if (!scripted || !scripted->isolated()) {
            instance = std::make_unique<kesto::ui::SingleInstance>(kesto::AppPaths::support(),
                                                                   kesto::ui::SingleInstance::privateRuntimeFolder());
            QString why;
            const auto files = scripted ? std::vector<std::filesystem::path>()
                                        : kesto::ui::AppDelegate::filesFromArguments(kesto::ui::programArguments());
            switch (instance->claim(files, &why, 8000, !scripted)) {
            case kesto::ui::SingleInstance::Outcome::first:
                break;
            case kesto::ui::SingleInstance::Outcome::handedOver:
                return 0;
            case kesto::ui::SingleInstance::Outcome::refused: {
                if (scripted) {
                    std::printf("SCRIPT-FAIL: %s\n", why.toUtf8().constData());
                    std::fflush(stdout);
                    ScriptedSession::finish();
                    return 1;
                }
                const QString message = QStringLiteral("Orvane was not opened: %1. Only one window may write a "
                                                       "library at a time; close the other Orvane window (or end "
                                                       "it) and start Orvane again.")
                                            .arg(why);
                std::fprintf(stderr, "orvane: %s\n", message.toUtf8().constData());
                const QString platform = QGuiApplication::platformName();
                if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
                    QMessageBox::critical(nullptr, QStringLiteral("Tarnholm Orvane"), message);
                return 1;
            }
            }
        }
        // The feed address fixed when the program was built; none means no
        // update check and no "Check for Updates…" item.
        kesto::ui::UpdateChecker::shared().configure(kesto::ui::feedAddress(kesto::ui::bundleInfo()));
        kesto::ui::KestoApp orvane(app);
        if (instance) {
            kesto::ui::AppDelegate* delegate = &orvane.delegate();
            instance->received = [delegate](std::vector<std::filesystem::path> files) {
                delegate->filesHandedOver(std::move(files));
            };
        }
        status = orvane.run();
        if (instance) instance->received = nullptr;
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
