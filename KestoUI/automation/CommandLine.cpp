/*
 * Checks the command line before anything starts and writes the usage and version texts. One table
 * describes the switches, and both the check and the usage text read it, so what is accepted and
 * what is documented cannot drift apart. The check makes two passes: the first looks only for a
 * request for help or the version, the second walks the arguments again and stops at the first one
 * that does not fit. Values are merely counted here; whether a number or name makes sense is not
 * examined.
 */
#include "KestoUI/automation/CommandLine.h"

#include "KestoUI/KestoUI.h"
#include "KestoUI/automation/LaunchArguments.h"
#include "KestoUI/update/BundleInfo.h"

#include <algorithm>

namespace kesto::ui {

namespace {

using Takes = ScriptedSwitch::Takes;

// The usage text prints these rows in this order and tells the user that the steps run in the
// order listed, so a row belongs at the place where its step runs. The second field decides how
// many values the check lets through; the third is only shown, and is empty for a switch without a
// value. The help and version options are absent because the first pass answers them before the
// table is needed for a refusal.
constexpr ScriptedSwitch switches[] = {
    {"--size", Takes::one, "WxH", "sets the window's content size, centred on its screen"},
    {"--update-feed", Takes::one, "URL", "points the update check at URL"},
    {"--update-dry-run", Takes::nothing, "", "prints the update check's offer instead of showing it"},
    {"--check-updates", Takes::nothing, "", "checks for updates at once (needs --update-feed)"},
    {"--samples", Takes::nothing, "", "imports the sample photos"},
    {"--tour", Takes::nothing, "", "shows the tour"},
    {"--tour-step", Takes::one, "N", "the tour's step (with --tour)"},
    {"--keep-library", Takes::nothing, "", "uses and saves the real library and export settings"},
    {"--restore", Takes::nothing, "", "restores the saved library"},
    {"--open", Takes::several, "PATH...", "imports the photos and folders named"},
    {"--select", Takes::one, "N", "makes the photo at place N (from 0) current"},
    {"--reset", Takes::nothing, "", "resets every edit of the current photo"},
    {"--select-all", Takes::nothing, "", "selects every photo"},
    {"--auto", Takes::nothing, "", "one-tap enhancement"},
    {"--look", Takes::one, "NAME", "applies the look of that name"},
    {"--hover-look", Takes::one, "NAME", "previews the look of that name as a hover does"},
    {"--mask", Takes::several, "KIND...", "adds a mask layer of each kind (subject, person, sky, ...)"},
    {"--set", Takes::one, "K=V,...", "sets sliders (exposure=0.5,contrast=10,...)"},
    {"--mask-set", Takes::one, "K=V,...", "sets the last mask layer's sliders"},
    {"--no-overlay", Takes::nothing, "", "hides the mask overlay"},
    {"--expand", Takes::one, "A,B,...", "opens exactly the inspector sections named"},
    {"--crop-aspect", Takes::one, "NAME", "the crop's aspect (1:1, 4:5, 16:9, original, free, ...)"},
    {"--straighten", Takes::one, "DEG", "the straightening angle in degrees"},
    {"--auto-frame", Takes::nothing, "", "frames the crop automatically"},
    {"--end-crop", Takes::nothing, "", "leaves the crop"},
    {"--rate", Takes::one, "N", "the rating, 0 to 5"},
    {"--pick", Takes::nothing, "", "flags the photo as a pick"},
    {"--scope", Takes::one, "X", "the scope: histogram, parade or vector"},
    {"--social-pack", Takes::nothing, "", "turns the export's Social Pack on"},
    {"--skin", Takes::one, "V", "skin smoothing"},
    {"--bgblur", Takes::one, "V", "background blur"},
    {"--nr", Takes::one, "V", "noise reduction"},
    {"--compare", Takes::one, "X", "the compare mode: split, side, or off for any other word"},
    {"--split", Takes::one, "X", "where the divider stands in split compare"},
    {"--finder", Takes::nothing, "", "the neutral finder's view"},
    {"--hold-before", Takes::nothing, "", "shows the before picture"},
    {"--export-sheet", Takes::nothing, "", "opens the export sheet"},
    {"--save-look-sheet", Takes::nothing, "", "opens the Save Look sheet"},
    {"--export-to", Takes::one, "DIR", "exports the selected photos into DIR (EXPORT: ...)"},
    {"--choose-export-to", Takes::one, "DIR", "the export command, DIR answering the folder question"},
    {"--learn-all", Takes::nothing, "", "learns the style from every photo but the last (STYLE-COUNT: N)"},
    {"--mystyle", Takes::nothing, "", "with --learn-all: compares Enhance in My Style with Enhance"},
    {"--ui-test", Takes::nothing, "", "runs the interface self-test (needs a display or Xvfb)"},
    {"--fullscreen", Takes::nothing, "", "toggles full screen"},
    {"--delay", Takes::one, "S", "waits S seconds before the snapshot (1.5 by default, at most 600)"},
    {"--snapshot", Takes::one, "PATH", "writes a PNG of the window"},
    {"--quit", Takes::nothing, "", "saves every recipe and exits with status 0"},
};

// The name must match in full and in case; null means that the table has no such switch.
const ScriptedSwitch* findSwitch(const QString& name) {
    for (const ScriptedSwitch& candidate : switches)
        if (name == QLatin1String(candidate.name)) return &candidate;
    return nullptr;
}

bool asksForHelp(const QString& argument) {
    return argument == QLatin1String("--help") || argument == QLatin1String("-h");
}

// An argument as it is shown in a message: quoted, and what it carries from
// outside kept on the line.
QString printable(const QString& argument) {
    QString shown;
    // A line feed in a file name becomes a question mark, so the message stays on one line. The
    // test sees one UTF-16 unit at a time, so a character made of two units, such as an emoji,
    // shows as two question marks.
    for (const QChar c : argument) shown += c.isPrint() ? QString(c) : QStringLiteral("?");
    return shown;
}
QString quoted(const QString& argument) { return u'\'' + printable(argument) + u'\''; }

} // namespace

// The span points at the table itself, which lives as long as the program, so callers may keep it.
std::span<const ScriptedSwitch> scriptedSwitches() { return switches; }

// The first element is dropped unread as the program path. Qt's own single-dash options must be
// gone from the list by now: in an ordinary launch a leftover -platform would be refused as
// unknown.
CommandLineRequest readCommandLine(const QStringList& withProgram) {
    const QStringList arguments = withProgram.mid(1);
    const bool scripted = LaunchArguments(arguments).isScripted();

    // Asking for the usage or the version wins over whatever else is there:
    // "-h" counts where an option may stand, not as a switch's value.
    const ScriptedSwitch* open = nullptr;
    // After "--auto", which takes nothing, "-h" asks for help; after "--open" it is a path. In
    // "--rate 3 -h" it does not count as help either, because the switch takes a value, and the
    // second pass then refuses it as one value too many. After an unknown switch it still brings
    // the help. Between help and version, the one that stands first wins.
    for (const QString& argument : arguments) {
        if (isSwitch(argument)) {
            if (asksForHelp(argument)) return {CommandLineRequest::Kind::help, {}};
            if (argument == QLatin1String("--version")) return {CommandLineRequest::Kind::version, {}};
            open = findSwitch(argument);
        } else if (asksForHelp(argument) && (!open || open->takes == Takes::nothing)) {
            return {CommandLineRequest::Kind::help, {}};
        }
    }

    const auto refuse = [](QString reason) { return CommandLineRequest{CommandLineRequest::Kind::refused, reason}; };
    const ScriptedSwitch* current = nullptr;
    int given = 0;
    // The count starts again at each switch, so "--rate 3 4" is refused at the 4 while "--rate 3
    // --rate 4" passes. Only surplus values are refused; a switch followed directly by another one
    // passes here without its value.
    for (const QString& argument : arguments) {
        if (isSwitch(argument)) {
            current = findSwitch(argument);
            given = 0;
            if (!current) return refuse(QStringLiteral("unknown option ") + quoted(argument));
            continue;
        }
        // Whatever follows a switch is its value, even with a single dash in front, so
        // "--straighten -2" passes the angle through. The dash test further down is reached only
        // while no switch has been seen.
        if (current) {
            if (current->takes == Takes::nothing)
                return refuse(QString::fromLatin1(current->name) + QStringLiteral(" takes no value, but was given ") +
                              quoted(argument));
            if (current->takes == Takes::one && given == 1)
                return refuse(QString::fromLatin1(current->name) + QStringLiteral(" takes one value, but was also given ") +
                              quoted(argument));
            ++given;
            continue;
        }
        // A scripted launch is known from the whole list, so "photo.jpg --auto" is refused at the
        // photo, before its switch has been reached. Without switches the same argument is a photo
        // to open, and a lone "-" also passes as one.
        if (scripted)
            return refuse(quoted(argument) + QStringLiteral(" comes before any switch; photos to open in a scripted run "
                                                            "go after --open"));
        // An ordinary launch opens what it is given; an option here is one
        // this program does not have. A file whose name begins with a dash
        // is reached as ./-name.
        if (argument.size() > 1 && argument.startsWith(u'-'))
            return refuse(QStringLiteral("unknown option ") + quoted(argument) +
                          QStringLiteral(" (a photo whose name begins with '-' is opened as ./") + printable(argument) +
                          u')');
    }
    return {};
}

QString usage() {
    QString text = QStringLiteral(
        "Usage: orvane [PHOTO | FOLDER]...\n"
        "       orvane --SWITCH [VALUE]... [--SWITCH [VALUE]...]...\n"
        "\n"
        "Without switches Orvane opens its window on your library and imports the photos\n"
        "and folders named. Any switch below starts the scripted mode instead: the window\n"
        "opens in a private folder of its own (your library, recipes and settings are left\n"
        "alone), the steps run in the order listed whatever the order of the switches, and\n"
        "each prints its result lines on standard output.\n"
        "\n"
        "  -h, --help                  print this help and exit\n"
        "      --version               print the version and exit\n"
        "\n"
        "Scripted mode:\n");
    // The help text starts at column 30, like the two handwritten rows above. "--rate N" with its
    // indent fills 10 columns and gets 20 spaces. A left part of 30 or more would touch its help
    // text, so the text then moves to a line of its own, indented by 30.
    for (const ScriptedSwitch& option : switches) {
        QString left = QStringLiteral("  ") + QString::fromLatin1(option.name);
        if (option.value[0] != '\0') left += u' ' + QString::fromLatin1(option.value);
        text += left.leftJustified(30, u' ');
        if (left.size() >= 30) text += QStringLiteral("\n") + QString(30, u' ');
        text += QString::fromLatin1(option.help) + u'\n';
    }
    text += QStringLiteral(
        "\n"
        "Qt's own options (-platform NAME, -style NAME, -display DISPLAY, ...) are passed to Qt.\n"
        "\n"
        "Example, without a screen:\n"
        "  QT_QPA_PLATFORM=offscreen orvane --open photo.jpg --auto --export-to out --quit\n"
        "\n"
        "Read more: docs/scripted-mode.md in Orvane's source (installed as\n"
        "share/doc/orvane/scripted-mode.md): every step, its result lines and the\n"
        "private folder.\n");
    return text;
}

// The text ends with its own line feed, as the usage text does. If the bundle information has no
// build entry, the brackets still appear with nothing after "build".
QString versionLine() {
    const QVariantMap info = bundleInfo();
    return QStringLiteral("Orvane ") + QString::fromLatin1(versionText()) + QStringLiteral(" (build ") +
           info.value(QStringLiteral("CFBundleVersion")).toString() + QStringLiteral(")\n");
}

} // namespace kesto::ui
