#pragma once

#include <QStringList>

namespace kesto::ui {

// Whether the command line asks for the scripted mode: an argument after the
// program path that begins with "--" (a lone "--" counts).
bool isScriptedLaunch(const QStringList& arguments);

} // namespace kesto::ui
