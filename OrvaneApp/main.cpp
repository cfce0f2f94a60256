// The program: configures where its resources are, a scripted run's private
// folder and the update feed's address, then hands over to the application
// object.

#include "KestoUI/KestoApp.h"
#include "KestoUI/automation/ScriptedSession.h"
#include "KestoUI/update/BundleInfo.h"
#include "KestoUI/update/UpdateChecker.h"

#include <QApplication>
#include <QDir>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    // An installed program finds its fonts, samples, strings and models
    // beside it (share/orvane); a build tree uses the checkout's.
    if (!std::getenv("ORVANE_RESOURCES")) {
        const std::filesystem::path installed =
            std::filesystem::path(argv[0]).parent_path() / ".." / "share" / "orvane" / "Resources";
        std::error_code ec;
        if (std::filesystem::is_directory(installed, ec))
            setenv("ORVANE_RESOURCES", std::filesystem::weakly_canonical(installed, ec).c_str(), 1);
    }
    QApplication::setApplicationName(QStringLiteral("Tarnholm Orvane"));
    QApplication::setOrganizationName(QStringLiteral("Tarnholm"));
    QApplication::setDesktopFileName(QStringLiteral("orvane"));
    // A scripted launch works in a private folder of its own; this has to
    // happen before anything works out the support or settings folder, and
    // before the toolkit starts talking.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    kesto::ui::ScriptedSession::prepare(arguments);
    QApplication app(argc, argv);
    // The feed address fixed when the program was built; none means no
    // update check and no "Check for Updates…" item.
    kesto::ui::UpdateChecker::shared().configure(kesto::ui::feedAddress(kesto::ui::bundleInfo()));
    kesto::ui::KestoApp orvane(app);
    return orvane.run();
}
