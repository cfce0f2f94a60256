#pragma once

// Result lines carry text from outside the program: file names, feed
// versions and notes, error messages, values from the command line. A script
// reads one result per line, so such text must never be able to end a line
// or start one of its own.

#include <QString>

namespace kesto::ui {

// The text as one line: line feeds, carriage returns and tabs as "\n", "\r"
// and "\t", a backslash as "\\", every other control character (C0, DEL, C1)
// and the Unicode line and paragraph separators as "\xHH" or "\uHHHH".
// Printable text, non-ASCII letters included, is left as it stands.
QString singleLine(const QString& text);

} // namespace kesto::ui
