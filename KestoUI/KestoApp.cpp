#include "KestoUI/KestoApp.h"

#include "KestoUI/AppDelegate.h"
#include "KestoUI/KestoUI.h"
#include "KestoUI/Menus.h"
#include "KestoUI/design/DarkLook.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/InspectorState.h"
#include "KestoUI/update/UpdateChecker.h"
#include "KestoUI/widgets/TestAnchors.h"
#include "KestoUI/window/ContentView.h"
#include "KestoUI/window/FilePanels.h"

#include "KestoUI/automation/LaunchArguments.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QMainWindow>
#include <QMessageBox>

#include <algorithm>

namespace kesto::ui {

KestoApp::KestoApp(QApplication& app) : QObject(&app), app_(app), model_(AppModel::shared()) {
    // Always dark, in the program's own faces, whatever the desktop's theme.
    applyDarkLook(app_);
    enableTestAnchorsIfRequested(programArguments());

    window_ = std::make_unique<QMainWindow>();
    window_->setWindowTitle(localized("Tarnholm Orvane"));
    // The screen the window opens on: the primary one (no window exists to
    // ask yet).
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, defaultWidth, defaultHeight);
    window_->setMinimumSize(minimumSizeOn(available));
    const QSize first = firstSize(available);
    window_->resize(first);
    // The real panels, from the start: a scripted run answers the export
    // folder itself, and tests that cannot show a panel install their own.
    QMainWindow* main = window_.get();
    model_.setFilePicker(std::make_shared<DialogFilePicker>([main]() -> QWidget* { return main; }));
    AppModel* model = &model_;
    auto loadSamples = [model] { model->loadSamplePhotos(); };
    content_ = new ContentView(model_, InspectorState::shared(), loadSamples);
    window_->setCentralWidget(content_);

    MenuHooks hooks;
    hooks.loadSamplePhotos = loadSamples;
    hooks.updatesEnabled = [] { return UpdateChecker::shared().isEnabled(); };
    hooks.checkForUpdates = [] { UpdateChecker::shared().check(true); };
    hooks.showAbout = [this] {
        QMessageBox::about(window_.get(), localized("Tarnholm Orvane"),
                           localized("Orvane") + QStringLiteral(" ") + QString::fromLatin1(versionText()));
    };
    menus_ = new Menus(*window_, model_, std::move(hooks));

    // Quitting hides the window before anything else runs: what is left
    // (the last save, the library's memory handed back, the workers
    // stopping) takes seconds on a large library, and no one need watch it.
    connect(&app_, &QCoreApplication::aboutToQuit, this, [this] {
        if (!window_) return;
        window_->hide();
        // Hidden now, not at the next turn of an event loop that has ended.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });

    AppDelegate::Services services;
    services.checkOnLaunch = [] { UpdateChecker::shared().checkOnLaunch(); };
    delegate_ = new AppDelegate(model_, window_.get(), std::move(services), this);
}

KestoApp::~KestoApp() = default;

QSize KestoApp::firstSize(const QRect& available) {
    const QSize room(std::max(1, available.width() - frameWidth), std::max(1, available.height() - frameHeight));
    return QSize(defaultWidth, defaultHeight).boundedTo(room);
}

QSize KestoApp::minimumSizeOn(const QRect& available) {
    return QSize(minimumWidth, minimumHeight).boundedTo(firstSize(available));
}

void KestoApp::launch() {
    window_->show();
    delegate_->applicationDidFinishLaunching(programArguments());
}

int KestoApp::run() {
    launch();
    return app_.exec();
}

} // namespace kesto::ui
