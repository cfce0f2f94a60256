#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string_view>

namespace kesto::ui {

// The scripted mode's command line. A switch is an argument that begins with
// "--"; every other argument is a value. The values of a switch are the
// arguments after its first exact occurrence up to the next switch, so a
// negative number ("-5") is a value and "--5" is a switch of its own.
class LaunchArguments {
public:
    // The arguments without the program path.
    explicit LaunchArguments(QStringList arguments) : arguments_(std::move(arguments)) {}
    // The process's whole argument list: the first element is dropped.
    static LaunchArguments fromCommandLine(const QStringList& withProgram);

    const QStringList& list() const { return arguments_; }
    // Some argument is a switch (a lone "--" counts).
    bool isScripted() const;

    QStringList argumentValues(const QString& name) const;
    std::optional<QString> firstArgumentValue(const QString& name) const;
    bool hasArgument(const QString& name) const;

private:
    QStringList arguments_;
};

inline bool isSwitch(const QString& argument) { return argument.startsWith(QLatin1String("--")); }

// The whole argument list as the toolkit leaves it to the program: Qt's own
// options ("-platform xcb", "--style fusion", "--style=fusion", "-reverse",
// the X11 ones such as "-display :1" when the platform is xcb), written with
// one dash or two, are removed with their values by the rules QGuiApplication
// and QApplication read them with. `platform` is the platform Qt starts with
// before any "-platform" (QT_QPA_PLATFORM, else its default). The program path
// stays first. Only what is left decides whether a launch is scripted.
QStringList withoutToolkitOptions(const QStringList& withProgram, const QString& platform);
// A command-line argument is bytes, and a file name need not be UTF-8. Each
// byte that is not part of well-formed UTF-8 is kept as the lone surrogate
// U+DC80 + byte (which well-formed UTF-8 never yields), so that
// pathFromArgument() gives back the very bytes the argument had.
QString argumentFromBytes(std::string_view bytes);
std::filesystem::path pathFromArgument(const QString& argument);
// The program's arguments as left by the toolkit (argv after QApplication
// took its own options), decoded by argumentFromBytes().
QStringList argumentsFromCommandLine(int argc, const char* const* argv);
// The list the program was started with (setProgramArguments()), else
// QCoreApplication::arguments() for a process that never set one.
void setProgramArguments(QStringList arguments);
QStringList programArguments();

// The platform name Qt starts from: QT_QPA_PLATFORM, else "wayland" in a
// Wayland session, else "xcb".
QString toolkitPlatform();

} // namespace kesto::ui
