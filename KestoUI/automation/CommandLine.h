#pragma once

// What the command line asks of the program before anything starts: its
// usage, its version, or a run. Every switch of the scripted mode is listed
// here with what it takes, so an argument the program does not know is
// refused instead of being run as a step or silently dropped.

#include <QString>
#include <QStringList>

#include <span>

namespace kesto::ui {

struct ScriptedSwitch {
    enum class Takes { nothing, one, several };
    const char* name;  // with its two dashes
    Takes takes;
    const char* value; // the value's placeholder in the usage ("WxH"), or ""
    const char* help;  // one line
};

// Every switch the scripted mode reads, in the order its steps run.
std::span<const ScriptedSwitch> scriptedSwitches();

struct CommandLineRequest {
    enum class Kind {
        run,     // an ordinary or a scripted launch
        help,    // print usage() on standard output, status 0
        version, // print versionLine() on standard output, status 0
        refused, // print `reason` and a pointer to --help on standard error, status 2
    };
    Kind kind = Kind::run;
    QString reason;
};

// The command line without the toolkit's own options, program path first
// (withoutToolkitOptions()). "-h" or "--help" anywhere an option may stand
// asks for the usage, "--version" for the version. A switch the scripted mode
// does not know, a value given to a switch that takes none (or a second to
// one that takes one), an argument before the first switch of a scripted
// launch, and an option with one dash in an ordinary launch are refused.
CommandLineRequest readCommandLine(const QStringList& withProgram);

// The usage: the two ways to start the program, every switch on a line of
// its own, and where to read more. Ends with a line feed.
QString usage();
// "Orvane 1.2.3 (build 4)" and a line feed.
QString versionLine();

} // namespace kesto::ui
