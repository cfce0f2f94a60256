#pragma once

#include <QStringList>

namespace kesto::ui {

// Whether the command line asks for the scripted mode: an argument after the
// program path that begins with "--" (a lone "--" counts).
bool isScriptedLaunch(const QStringList& arguments);

// The scripted mode's entry: runs the steps the switches ask for, on the main
// thread. Returns at once when the launch is not scripted. The whole argument
// list is passed, program path included.
void runLaunchAutomation(const QStringList& arguments);

} // namespace kesto::ui
