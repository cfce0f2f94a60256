#pragma once

class QApplication;
class QPalette;

namespace kesto::ui {

// The program is always dark. Registers the fonts, switches the application
// to the Fusion style with the palette below and the interface face as its
// default font. The program, the extension's host and the interface tests
// all start through this one function, so they look the same.
void applyDarkLook(QApplication& app);

// The dark palette of the standard widgets (menus, tooltips, dialogs, text
// fields), made from the named colours.
QPalette darkPalette();

} // namespace kesto::ui
