#pragma once

// The menu bar of the main window. Every item is one call into the shared
// model, the update checker or the browser; the menus keep nothing.
//
// The platform's Command key is Ctrl here, and the items of the application
// menu (About, Check for Updates…) sit at the end of the Help menu. Keys the
// top bar's buttons share (Ctrl+O) belong to the menu's action alone, so no
// shortcut is ever ambiguous.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;

namespace kesto::ui {

class AppModel;

struct MenuHooks {
    // Opens a web page in the default browser; false when no browser could
    // be started, and the window then gives the address to copy.
    std::function<bool(const QUrl&)> openUrl;
    // Whether "Check for Updates…" is shown, asked each time the Help menu
    // opens; and the user-started check.
    std::function<bool()> updatesEnabled;
    std::function<void()> checkForUpdates;
    std::function<void()> loadSamplePhotos;
    std::function<void()> showAbout;
};

// The three web pages of the Help menu (fixed when the program is built).
QUrl supportPageUrl();
QUrl privacyPolicyUrl();
QUrl termsOfUseUrl();

class Menus : public QObject {
    Q_OBJECT
public:
    Menus(QMainWindow& window, AppModel& model, MenuHooks hooks);

    // The item with this English title (tests and the self-test).
    QAction* action(const QString& title) const;
    QMenu* menu(const QString& title) const;
    // Shows or hides "Check for Updates…" from the hook.
    void refreshUpdateItem();
    // The note shown when a web page found no browser, while it is open.
    QMessageBox* browserNote() const;

private:
    // The page in the browser, or where none starts, a note in the window
    // with the address to copy.
    void openPage(const char* title, const QUrl& page);
    QAction* add(QMenu* menu, const char* title, const QKeySequence& key, std::function<void()> run);

    AppModel& model_;
    MenuHooks hooks_;
    std::vector<QMenu*> menus_;
    std::vector<QAction*> actions_;
    QAction* updateItem_ = nullptr;
    QPointer<QMessageBox> browserNote_;
};

} // namespace kesto::ui
