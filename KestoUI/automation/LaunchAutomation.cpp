#include "KestoUI/automation/LaunchAutomation.h"

namespace kesto::ui {

bool isScriptedLaunch(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i].startsWith(QStringLiteral("--"))) return true;
    return false;
}

void runLaunchAutomation(const QStringList& arguments) {
    if (!isScriptedLaunch(arguments)) return;
    // No steps yet: a scripted launch only keeps its library ephemeral.
}

} // namespace kesto::ui
