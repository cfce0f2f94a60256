#include "KestoUI/automation/LaunchAutomation.h"

#include "KestoUI/automation/LaunchArguments.h"

namespace kesto::ui {

bool isScriptedLaunch(const QStringList& arguments) {
    return LaunchArguments::fromCommandLine(arguments).isScripted();
}

void runLaunchAutomation(const QStringList& arguments) {
    if (!isScriptedLaunch(arguments)) return;
    // No steps yet: a scripted launch only keeps its library ephemeral.
}

} // namespace kesto::ui
