#pragma once

// The main window's single-key commands and the hold-to-compare key, taken
// ahead of the widgets: ratings, flags, crop, retouch, brush size, the arrow
// keys and the backslash that shows the before image while it is held.
// Commands with Ctrl or Alt are menu shortcuts (Menus.h), never handled here.

#include <QObject>
#include <QPointer>
#include <QString>

class QKeyEvent;
#include <QWidget>

namespace kesto::ui {

class AppModel;

// The characters of a key event as the table of single keys reads them:
// "\\" for the backslash key whatever modifiers are held, the key's own
// character for printable keys (letters upper-case: Shift-P and Ctrl-P both
// give "P"), "\r" for Return and Enter, "\x1b" for Escape, else the event's
// text.
QString keyCharacters(const QKeyEvent& event);

// One key of the single-key table, characters already lower-cased; `key` is
// the Qt key code (the arrows are recognised by it). Returns whether the key
// was handled (then the event is consumed).
bool handleShortcutKey(AppModel& model, const QString& characters, int key);

// Installed on the application; handles key events aimed at one window.
// Passes every event on while a text field has the focus, while a dialog or
// sheet is up (any modal widget) or while a menu is open.
class KeyMonitor : public QObject {
    Q_OBJECT
public:
    KeyMonitor(AppModel& model, QWidget* window, QObject* parent = nullptr);

    // Whether the focus widget takes typed text (line and text edits, spin
    // boxes, editable combo boxes, anything with input methods on).
    static bool isTextInput(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handleKeyEvent(QKeyEvent& event);

    AppModel& model_;
    QPointer<QWidget> window_;
};

} // namespace kesto::ui
