/*
 * Decides whether a launch is scripted, by the switch rule of LaunchArguments.
 */
#include "KestoUI/automation/LaunchAutomation.h"

#include "KestoUI/automation/LaunchArguments.h"

namespace kesto::ui {

bool isScriptedLaunch(const QStringList& arguments) {
    return LaunchArguments::fromCommandLine(arguments).isScripted();
}

} // namespace kesto::ui
