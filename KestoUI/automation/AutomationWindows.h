#pragma once

// The windows the scripted mode acts on: the application's window list, the
// sheet a window shows, sizing, full screen and the snapshot PNG.

#include "KestoUI/automation/AutomationParsers.h"

#include <QList>
#include <QString>

class QWidget;

namespace kesto::ui {

// The application's windows: main windows first, then other windows without
// a parent, then windows that belong to another (sheets and alerts). Menus,
// tool tips and other popups are not windows here. Hidden ones are included.
QList<QWidget*> applicationWindows();

// The content of a window: a main window's central widget (below its menu
// bar), any other window itself; null for a main window without one.
QWidget* contentView(QWidget* window);
// The visible window of the list that belongs to `window` (a sheet or an
// alert shown on it), or null.
QWidget* attachedSheet(QWidget* window, const QList<QWidget*>& windows);

// Gives the window's content that size in points and centres the window on
// its screen.
void resizeContent(QWidget* window, double width, double height);
void toggleFullScreen(QWidget* window);

// Writes a PNG of the first visible window without a sheet on it (else the
// first window; the sheet itself when the chosen window shows one) and
// prints "SNAPSHOT: PATH W x H" in pixels once the file is written, or one
// "SNAPSHOT-FAIL:" line saying why nothing was written. A relative path is
// taken from the working directory; no folder is made. Only a regular file
// (or a link to one) is replaced; any other existing path is refused.
void writeWindowSnapshot(const QString& path, const QList<QWidget*>& windows, const LinePrinter& print);

} // namespace kesto::ui
