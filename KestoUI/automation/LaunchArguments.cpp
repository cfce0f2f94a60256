#include "KestoUI/automation/LaunchArguments.h"

#include <QtGlobal>

#include <iterator>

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

namespace {

enum class Takes {
    nothing,
    value,       // the next argument, whatever it is; at the end, nothing
    valueIfAny,  // the next argument when there is one; at the end the option stays
};

struct ToolkitOption {
    const char* name; // with one dash
    Takes takes;
    bool x11Only;     // read only while the platform is xcb
};

// QCoreApplication, QGuiApplication (and its platform setup), QApplication
// and the xcb platform plugin: every option they take out of argv.
constexpr ToolkitOption toolkitOptions[] = {
    {"-qmljsdebugger", Takes::valueIfAny, false},
    {"-platformpluginpath", Takes::value, false},
    {"-platform", Takes::value, false},
    {"-platformtheme", Takes::value, false},
    {"-qwindowgeometry", Takes::value, false},
    {"-qwindowtitle", Takes::value, false},
    {"-qwindowicon", Takes::value, false},
    {"-geometry", Takes::value, true},
    {"-title", Takes::value, true},
    {"-icon", Takes::value, true},
    {"-plugin", Takes::value, false},
    {"-reverse", Takes::nothing, false},
    {"-session", Takes::valueIfAny, false},
    {"-testability", Takes::nothing, false},
    {"-style", Takes::valueIfAny, false},
    {"-stylesheet", Takes::valueIfAny, false},
    {"-widgetcount", Takes::nothing, false},
    {"-qdevel", Takes::nothing, false},
    {"-qdebug", Takes::nothing, false},
    {"-display", Takes::valueIfAny, true},
    {"-name", Takes::valueIfAny, true},
    {"-visual", Takes::valueIfAny, true},
    {"-nograb", Takes::nothing, true},
    {"-dograb", Takes::nothing, true},
};

// The options that also take their value after "=".
constexpr const char* toolkitAssignments[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};

} // namespace

QStringList withoutToolkitOptions(const QStringList& withProgram, const QString& platform) {
    QStringList kept;
    if (withProgram.isEmpty()) return kept;
    kept.append(withProgram.front());
    QString current = platform;
    for (qsizetype i = 1; i < withProgram.size(); ++i) {
        const QString& argument = withProgram[i];
        if (!argument.startsWith(u'-')) {
            kept.append(argument);
            continue;
        }
        // "--style" reads as "-style".
        const QString option = argument.startsWith(QLatin1String("--")) ? argument.mid(1) : argument;
        bool assigned = false;
        for (const char* prefix : toolkitAssignments)
            if (option.startsWith(QLatin1String(prefix))) assigned = true;
        if (assigned) continue;
        const bool x11 = current.startsWith(QLatin1String("xcb"));
        const ToolkitOption* match = nullptr;
        for (const ToolkitOption& candidate : toolkitOptions)
            if (option == QLatin1String(candidate.name) && (!candidate.x11Only || x11)) match = &candidate;
        if (!match) {
            kept.append(argument);
            continue;
        }
        const bool last = i + 1 >= withProgram.size();
        if (match->takes == Takes::valueIfAny && last) {
            kept.append(argument);
            continue;
        }
        if (match->takes != Takes::nothing && !last) {
            ++i;
            if (option == QLatin1String("-platform")) current = withProgram[i];
        }
    }
    return kept;
}

QString toolkitPlatform() {
    const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!chosen.isEmpty()) return chosen;
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")) return QStringLiteral("wayland");
    return QStringLiteral("xcb");
}

} // namespace kesto::ui
