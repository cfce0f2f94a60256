#include "KestoUI/AppDelegate.h"

#include "KestoUI/KeyMonitor.h"
#include "KestoUI/automation/AutomationRunner.h"
#include "KestoUI/automation/LaunchArguments.h"
#include "KestoUI/automation/LaunchAutomation.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/window/Onboarding.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <utility>

namespace kesto::ui {

namespace {
// The path as the bytes it was given, made absolute from the working folder
// and cleaned of "." and ".." without asking the toolkit, which would read
// both as UTF-8 text.
std::filesystem::path absoluteArgumentPath(const QString& argument) {
    std::filesystem::path path = pathFromArgument(argument);
    std::error_code ec;
    if (path.is_relative()) {
        const std::filesystem::path here = std::filesystem::current_path(ec);
        if (!ec) path = here / path;
    }
    path = path.lexically_normal();
    if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
    return path;
}
} // namespace

AppDelegate::AppDelegate(AppModel& model, QWidget* window, Services services, QObject* parent)
    : QObject(parent), model_(model), window_(window), services_(std::move(services)) {
    if (!services_.runAutomation) services_.runAutomation = startScriptedMode;
}

std::vector<std::filesystem::path> AppDelegate::filesFromArguments(const QStringList& arguments) {
    std::vector<std::filesystem::path> files;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.isEmpty() || argument.startsWith(u'-')) continue;
        QString path = argument;
        // Addresses: only local files ("file:"); other schemes are no photo here.
        if (argument.startsWith(QStringLiteral("file:")) || argument.contains(QStringLiteral("://"))) {
            const QUrl url(argument);
            if (!url.isLocalFile()) continue;
            path = url.toLocalFile();
        }
        files.push_back(absoluteArgumentPath(path));
    }
    return files;
}

void AppDelegate::applicationDidFinishLaunching(const QStringList& arguments) {
    // Result lines reach a pipe or a file as soon as they end.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    KestoFonts::registerFonts();
    if (!keyMonitor_) {
        keyMonitor_ = new KeyMonitor(model_, window_, this);
        qApp->installEventFilter(keyMonitor_);
    }
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate,
            Qt::UniqueConnection);
    QTimer::singleShot(0, this, [this, arguments] { runLaunchTask(arguments); });
}

void AppDelegate::runLaunchTask(const QStringList& arguments) {
    if (isScriptedLaunch(arguments)) {
        // Nothing is restored or shown; the library and the export settings
        // are never written.
        model_.ephemeralLibrary = true;
        finishLaunch(arguments);
        return;
    }
    // The library file is read and its photos made off this thread, so the
    // window answers at once however large the library; the files named
    // on the command line join it once it is there.
    model_.restoreLibraryInBackground([this, self = QPointer<AppDelegate>(this), arguments] {
        if (!self) return;
        if (!Onboarding::wasSeen(model_.supportFolder())) model_.setShowTour(true);
        if (services_.checkOnLaunch) services_.checkOnLaunch();
        const auto files = filesFromArguments(arguments);
        if (files.empty()) {
            finishLaunch(arguments);
            return;
        }
        // The folders named are walked off this thread too; the launch is
        // finished once their photos are in.
        model_.openInBackground(files, [this, self, arguments] {
            if (self) finishLaunch(arguments);
        });
    });
}

void AppDelegate::finishLaunch(const QStringList& arguments) {
    services_.runAutomation(arguments);
    launched_ = true;
    for (auto& files : std::exchange(handedOver_, {}))
        if (!files.empty()) openFiles(std::move(files));
    emit launchFinished();
}

void AppDelegate::filesHandedOver(std::vector<std::filesystem::path> files) {
    if (window_) {
        if (window_->isMinimized()) window_->showNormal();
        window_->raise();
        window_->activateWindow();
    }
    if (!launched_) {
        handedOver_.push_back(std::move(files));
        return;
    }
    if (!files.empty()) openFiles(std::move(files));
}

void AppDelegate::openFiles(std::vector<std::filesystem::path> files) {
    model_.openInBackground(std::move(files));
}

void AppDelegate::applicationWillTerminate() { model_.saveAllRecipes(); }

} // namespace kesto::ui
