#include "KestoUI/Menus.h"

#include "KestoUI/model/AppModel.h"

#include "KestoCore/recipe/Localized.h"

#include <QAction>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>

#ifndef ORVANE_SUPPORT_URL
#define ORVANE_SUPPORT_URL "https://orvane.tarnholm.example/support"
#endif
#ifndef ORVANE_PRIVACY_URL
#define ORVANE_PRIVACY_URL "https://orvane.tarnholm.example/privacy"
#endif
#ifndef ORVANE_TERMS_URL
#define ORVANE_TERMS_URL "https://orvane.tarnholm.example/terms"
#endif

namespace kesto::ui {

QUrl supportPageUrl() { return QUrl(QStringLiteral(ORVANE_SUPPORT_URL)); }
QUrl privacyPolicyUrl() { return QUrl(QStringLiteral(ORVANE_PRIVACY_URL)); }
QUrl termsOfUseUrl() { return QUrl(QStringLiteral(ORVANE_TERMS_URL)); }

namespace {

QString menuText(const char* english) { return QString::fromStdString(L(english)); }

} // namespace

QAction* Menus::add(QMenu* menu, const char* title, const QKeySequence& key, std::function<void()> run) {
    auto* action = menu->addAction(menuText(title));
    action->setObjectName(QString::fromUtf8(title));
    if (!key.isEmpty()) {
        action->setShortcut(key);
        // The window's own shortcut, also while focus sits in the library list.
        action->setShortcutContext(Qt::WindowShortcut);
    }
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    actions_.push_back(action);
    return action;
}

Menus::Menus(QMainWindow& window, AppModel& model, MenuHooks hooks)
    : QObject(&window), model_(model), hooks_(std::move(hooks)) {
    if (!hooks_.openUrl) hooks_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    QMenuBar* bar = window.menuBar();
    auto addMenu = [&](const char* title) {
        QMenu* menu = bar->addMenu(menuText(title));
        menu->setObjectName(QString::fromUtf8(title));
        menus_.push_back(menu);
        return menu;
    };
    AppModel* m = &model_;

    QMenu* file = addMenu("File");
    add(file, "Import Photos…", QKeySequence(Qt::CTRL | Qt::Key_O), [m] { m->openPanel(); });
    file->addSeparator();
    add(file, "Quit Orvane", QKeySequence(Qt::CTRL | Qt::Key_Q), [&window] { window.close(); });

    QMenu* edit = addMenu("Edit");
    add(edit, "Undo Edit", QKeySequence(Qt::CTRL | Qt::Key_Z), [m] { m->undo(); });
    add(edit, "Redo Edit", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [m] { m->redo(); });

    QMenu* photo = addMenu("Photo");
    add(photo, "Enhance", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), [m] {
        if (m->hasPicture()) m->autoEnhance();
    });
    photo->addSeparator();
    add(photo, "Copy Settings", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), [m] { m->clipboard = m->recipe(); });
    add(photo, "Paste Settings to Selected", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V),
        [m] { m->pasteSettings(); });
    add(photo, "Match Selected to This Photo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M),
        [m] { m->matchSelectionToCurrent(); });
    add(photo, "Reset All Edits", {}, [m] { m->resetAll(); });
    photo->addSeparator();
    add(photo, "Save Look…", QKeySequence(Qt::CTRL | Qt::Key_L), [m] { m->setShowSaveLook(true); });
    add(photo, "Export…", QKeySequence(Qt::CTRL | Qt::Key_E), [m] {
        if (m->hasPicture()) m->setShowExport(true);
    });
    photo->addSeparator();
    add(photo, "Previous Photo", QKeySequence(Qt::CTRL | Qt::Key_Left), [m] { m->selectNeighbour(-1); });
    add(photo, "Next Photo", QKeySequence(Qt::CTRL | Qt::Key_Right), [m] { m->selectNeighbour(1); });

    QMenu* view = addMenu("View");
    add(view, "Edit View", QKeySequence(Qt::CTRL | Qt::Key_1), [m] { m->setCompare(CompareMode::off); });
    add(view, "Split Before/After", QKeySequence(Qt::CTRL | Qt::Key_2), [m] { m->setCompare(CompareMode::split); });
    add(view, "Side by Side", QKeySequence(Qt::CTRL | Qt::Key_3),
        [m] { m->setCompare(CompareMode::sideBySide); });

    QMenu* help = addMenu("Help");
    add(help, "Orvane Tour", {}, [m] {
        // Step first, so the tour opens at its start whatever step it last showed.
        m->setTourStep(0);
        m->setShowTour(true);
    });
    add(help, "Open Sample Photos", {}, [this] {
        if (hooks_.loadSamplePhotos) hooks_.loadSamplePhotos();
    });
    help->addSeparator();
    add(help, "Orvane Support", {}, [this] { openPage("Orvane Support", supportPageUrl()); });
    add(help, "Privacy Policy", {}, [this] { openPage("Privacy Policy", privacyPolicyUrl()); });
    add(help, "Terms of Use", {}, [this] { openPage("Terms of Use", termsOfUseUrl()); });
    help->addSeparator();
    add(help, "About Tarnholm Orvane", {}, [this] {
        if (hooks_.showAbout) hooks_.showAbout();
    });
    updateItem_ = add(help, "Check for Updates…", {}, [this] {
        // The address is read when the item is chosen, not when it was shown.
        if (hooks_.updatesEnabled && hooks_.updatesEnabled() && hooks_.checkForUpdates) hooks_.checkForUpdates();
    });
    connect(help, &QMenu::aboutToShow, this, &Menus::refreshUpdateItem);
    refreshUpdateItem();
}

void Menus::openPage(const char* title, const QUrl& page) {
    if (hooks_.openUrl(page)) return;
    // Without a browser the address is all the user can take away: shown
    // as text that can be selected and copied, in a note that does not hold
    // up the window.
    auto* window = qobject_cast<QMainWindow*>(parent());
    auto* note = new QMessageBox(QMessageBox::Information, menuText(title), QString(), QMessageBox::Ok, window);
    note->setObjectName(QStringLiteral("browserNote"));
    note->setTextFormat(Qt::PlainText);
    note->setText(menuText("No web browser could be started to open this page. Copy its address into a browser:") +
                  QStringLiteral("\n\n") + page.toString(QUrl::FullyEncoded));
    note->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    note->setAttribute(Qt::WA_DeleteOnClose);
    if (browserNote_) browserNote_->close();
    browserNote_ = note;
    note->open();
}

QMessageBox* Menus::browserNote() const { return browserNote_; }

void Menus::refreshUpdateItem() {
    updateItem_->setVisible(hooks_.updatesEnabled && hooks_.updatesEnabled());
}

QAction* Menus::action(const QString& title) const {
    for (QAction* action : actions_)
        if (action->objectName() == title) return action;
    return nullptr;
}

QMenu* Menus::menu(const QString& title) const {
    for (QMenu* menu : menus_)
        if (menu->objectName() == title) return menu;
    return nullptr;
}

} // namespace kesto::ui
