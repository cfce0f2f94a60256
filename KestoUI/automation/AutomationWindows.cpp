/*
 * Finds, measures and photographs the program's top-level windows for the scripted steps. The
 * window list is sorted so that its front is a main window whenever one exists, and the snapshot
 * picks its subject by walking that list in order. The picture is drawn and encoded wholly in
 * memory first, so a failure there leaves the disk untouched. It then goes to a temporary file
 * that takes the target's name in one rename, and each way out prints exactly one result line.
 */
#include "KestoUI/automation/AutomationWindows.h"

#include "KestoUI/automation/LaunchArguments.h"

#include <QApplication>
#include <QBuffer>
#include <QMainWindow>
#include <QPixmap>
#include <QFile>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesto::ui {

namespace fs = std::filesystem;

namespace {

bool isApplicationWindow(const QWidget* widget) {
    if (!widget->isWindow()) return false;
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet: return true;
    default: return false;
    }
}

// The sort key of the window list: 0 for a main window, 1 for a window without a parent, 2 for one
// that belongs to another widget.
int rank(const QWidget* window) {
    if (qobject_cast<const QMainWindow*>(window)) return 0;
    return window->parentWidget() ? 2 : 1;
}

int toPoints(double value) {
    // Beyond any screen; also keeps the conversion to int defined.
    return int(std::lround(std::clamp(value, 1.0, double(QWIDGETSIZE_MAX))));
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A write may take fewer bytes than offered, so the loop goes on from where the last one stopped
// and repeats a call that a signal interrupted. On false, errno holds the reason; a write of zero
// bytes sets EIO itself, which also keeps the loop from spinning forever.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// Writes the file through a temporary one beside it and a rename, so a
// reader never sees half a picture. Only a regular file is ever replaced: a
// device, a pipe or a folder at the path is left alone (renaming over it
// would swap it for a PNG; writing into it would block or fill a device).
// Answers why it failed, or none.
std::optional<QString> writeSnapshotFile(const QString& path, const QByteArray& bytes) {
    fs::path target = pathFromArgument(path);
    struct stat info {};
    // lstat looks at the path itself, so a link whose target is gone still counts as existing and
    // is refused below. With stat alone it would look like a free name, and the rename would
    // replace the link.
    if (::lstat(target.c_str(), &info) == 0) {
        struct stat followed {};
        if (::stat(target.c_str(), &followed) != 0) return path + QStringLiteral(": a link to nothing");
        if (!S_ISREG(followed.st_mode)) return path + QStringLiteral(": not a regular file");
        // A link to a file replaces the file, not the link.
        if (S_ISLNK(info.st_mode)) {
            std::error_code ec;
            const fs::path resolved = fs::canonical(target, ec);
            if (ec) return path + QStringLiteral(": ") + QString::fromStdString(ec.message());
            target = resolved;
        }
    } else if (errno != ENOENT) {
        return path + QStringLiteral(": ") + systemError(errno);
    }

    // The temporary file sits in the folder of the resolved target, because a rename cannot cross
    // from one file system to another.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    static std::atomic<unsigned> counter{0};
    fs::path temporary;
    int fd = -1;
    // O_EXCL refuses a name that is already there, a link included, and the counter then gives the
    // next attempt a new name. Any error but EEXIST ends the loop at once, since another name
    // would not help.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::string name = ".";
        name += target.filename().string();
        name += ".snapshot-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        temporary = folder / name;
        // 0666 before the umask, as any new file of the user's.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return path + QStringLiteral(": ") + systemError(errno);
    // An existing file keeps its permissions.
    if (::stat(target.c_str(), &info) == 0) ::fchmod(fd, info.st_mode & 07777);

    bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // The error is kept before close and unlink run, because both may overwrite errno. A failed
    // close replaces it only if everything before had succeeded, so the first cause is the one
    // reported.
    int error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return path + QStringLiteral(": ") + systemError(error);
    }
    return std::nullopt;
}

} // namespace

QList<QWidget*> applicationWindows() {
    QList<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (isApplicationWindow(widget)) windows.append(widget);
    // The sort is stable, so windows of equal rank keep the order in which Qt lists them.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const QWidget* a, const QWidget* b) { return rank(a) < rank(b); });
    return windows;
}

QWidget* contentView(QWidget* window) {
    if (!window) return nullptr;
    if (auto* main = qobject_cast<QMainWindow*>(window)) return main->centralWidget();
    return window;
}

// The parent of a sheet may be any widget inside the window, so the comparison is made with that
// parent's own window. An alert opened from a sheet therefore belongs to the sheet, not to the
// main window beneath.
QWidget* attachedSheet(QWidget* window, const QList<QWidget*>& windows) {
    for (QWidget* other : windows)
        if (other != window && other->isVisible() && other->parentWidget() && other->parentWidget()->window() == window)
            return other;
    return nullptr;
}

// The window must not be null. If it is 1000 x 730 around content of 1000 x 700, asking for 1200 x
// 800 resizes it to 1200 x 830. A main window without a central widget gets the wanted size as a
// whole.
void resizeContent(QWidget* window, double width, double height) {
    QWidget* content = contentView(window);
    const QSize wanted(toPoints(width), toPoints(height));
    // What the window adds around its content (a main window's menu bar).
    const QSize around = content && content != window ? window->size() - content->size() : QSize(0, 0);
    window->resize(wanted + around);
    if (QScreen* screen = window->screen()) {
        // The frame includes the title bar, and move() places the frame's corner, so the centring
        // counts the decoration too.
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

// The exclusive or flips the full-screen bit alone; a maximized window keeps that state for when
// it returns.
void toggleFullScreen(QWidget* window) { window->setWindowState(window->windowState() ^ Qt::WindowFullScreen); }

void writeWindowSnapshot(const QString& path, const QList<QWidget*>& windows, const LinePrinter& print) {
    QWidget* chosen = nullptr;
    // With a main window and a visible sheet on it, the main window is passed over and the sheet,
    // later in the list, is chosen. If an alert stands on that sheet, the alert is chosen.
    for (QWidget* window : windows) {
        if (window->isVisible() && contentView(window) && !attachedSheet(window, windows)) {
            chosen = window;
            break;
        }
    }
    if (!chosen && !windows.isEmpty()) chosen = windows.front();
    if (!chosen || !contentView(chosen)) {
        print(QStringLiteral("SNAPSHOT-FAIL: windows ") + QString::number(windows.size()));
        return;
    }
    QWidget* view = contentView(chosen);
    if (QWidget* sheet = attachedSheet(chosen, windows); sheet && contentView(sheet)) view = contentView(sheet);

    const QPixmap picture = view->grab();
    if (picture.isNull()) {
        print(QStringLiteral("SNAPSHOT-FAIL: the window could not be drawn"));
        return;
    }
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "PNG") || png.isEmpty()) {
            print(QStringLiteral("SNAPSHOT-FAIL: the picture could not be encoded as PNG"));
            return;
        }
    }
    if (const auto failure = writeSnapshotFile(path, png)) {
        print(QStringLiteral("SNAPSHOT-FAIL: ") + *failure);
        return;
    }
    // The pixmap counts device pixels: a view 800 points wide on a screen with scale 2 is reported
    // as 1600.
    print(QStringLiteral("SNAPSHOT: ") + path + u' ' + QString::number(picture.width()) + QStringLiteral(" x ") +
          QString::number(picture.height()));
}

} // namespace kesto::ui
