#include "KestoUI/automation/LaunchArguments.h"

namespace kesto::ui {

LaunchArguments LaunchArguments::fromCommandLine(const QStringList& withProgram) {
    return LaunchArguments(withProgram.mid(1));
}

bool LaunchArguments::isScripted() const {
    for (const QString& argument : arguments_)
        if (isSwitch(argument)) return true;
    return false;
}

QStringList LaunchArguments::argumentValues(const QString& name) const {
    const qsizetype at = arguments_.indexOf(name);
    QStringList values;
    if (at < 0) return values;
    for (qsizetype i = at + 1; i < arguments_.size() && !isSwitch(arguments_[i]); ++i) values.append(arguments_[i]);
    return values;
}

std::optional<QString> LaunchArguments::firstArgumentValue(const QString& name) const {
    const qsizetype at = arguments_.indexOf(name);
    if (at < 0 || at + 1 >= arguments_.size() || isSwitch(arguments_[at + 1])) return std::nullopt;
    return arguments_[at + 1];
}

bool LaunchArguments::hasArgument(const QString& name) const { return arguments_.contains(name); }

} // namespace kesto::ui
