#include "KestoUI/automation/AutomationWindows.h"

#include <QApplication>
#include <QBuffer>
#include <QMainWindow>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kesto::ui {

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

int rank(const QWidget* window) {
    if (qobject_cast<const QMainWindow*>(window)) return 0;
    return window->parentWidget() ? 2 : 1;
}

int toPoints(double value) {
    // Beyond any screen; also keeps the conversion to int defined.
    return int(std::lround(std::clamp(value, 1.0, double(QWIDGETSIZE_MAX))));
}

} // namespace

QList<QWidget*> applicationWindows() {
    QList<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (isApplicationWindow(widget)) windows.append(widget);
    std::stable_sort(windows.begin(), windows.end(),
                     [](const QWidget* a, const QWidget* b) { return rank(a) < rank(b); });
    return windows;
}

QWidget* contentView(QWidget* window) {
    if (!window) return nullptr;
    if (auto* main = qobject_cast<QMainWindow*>(window)) return main->centralWidget();
    return window;
}

QWidget* attachedSheet(QWidget* window, const QList<QWidget*>& windows) {
    for (QWidget* other : windows)
        if (other != window && other->isVisible() && other->parentWidget() && other->parentWidget()->window() == window)
            return other;
    return nullptr;
}

void resizeContent(QWidget* window, double width, double height) {
    QWidget* content = contentView(window);
    const QSize wanted(toPoints(width), toPoints(height));
    // What the window adds around its content (a main window's menu bar).
    const QSize around = content && content != window ? window->size() - content->size() : QSize(0, 0);
    window->resize(wanted + around);
    if (QScreen* screen = window->screen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

void toggleFullScreen(QWidget* window) { window->setWindowState(window->windowState() ^ Qt::WindowFullScreen); }

void writeWindowSnapshot(const QString& path, const QList<QWidget*>& windows, const LinePrinter& print) {
    QWidget* chosen = nullptr;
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
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
        print(QStringLiteral("SNAPSHOT-FAIL: ") + file.errorString());
        return;
    }
    print(QStringLiteral("SNAPSHOT: ") + path + u' ' + QString::number(picture.width()) + QStringLiteral(" x ") +
          QString::number(picture.height()));
}

} // namespace kesto::ui
