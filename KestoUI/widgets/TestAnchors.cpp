/*
 * Keeps a process-wide table of named element rectangles and, when an environment variable names a
 * file, mirrors their screen positions into it. Each modifier filters the events of its widget and
 * of the ancestors up to the window, and measures again when one of them moves, resizes or is
 * shown. The measurements go into a registry behind a mutex, and the file is rewritten from a
 * zero-delay timer, so a burst of changes costs one write.
 */
#include "KestoUI/widgets/TestAnchors.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include <atomic>
#include <mutex>

namespace kesto::ui {

namespace {

std::atomic<bool> enabled{false};

// The lock guards every field below it, including writeQueued.
struct Registry {
    std::mutex lock;
    QHash<QString, QRectF> frames;
    QHash<QString, bool> shown;
    // On the screen, for a driver outside the program: sheets and panels
    // are windows of their own.
    QHash<QString, QRectF> onScreen;
    bool writeQueued = false;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Where an outside driver (the journey test) reads the anchors of a program
// started normally; empty when none asked.
QString dumpFile() {
    // Read once, on first use; changing the variable later in the run has no effect.
    static const QString file = QString::fromLocal8Bit(qgetenv("ORVANE_ANCHORS_FILE"));
    return file;
}

// One line an anchor, "id x y width height shown|hidden" in screen pixels,
// rewritten whole after the changes of one turn of the event loop.
void queueDump(Registry& r) {
    // The caller already holds r.lock, and std::mutex is not recursive, so this function must not
    // take it. Without an application object there is no event loop to run the write.
    if (dumpFile().isEmpty() || r.writeQueued || !QCoreApplication::instance()) return;
    r.writeQueued = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        Registry& r = registry();
        QByteArray text;
        {
            std::lock_guard guard(r.lock);
            // Cleared under the same lock as the snapshot is taken, so a change made after it
            // queues another write and is not lost.
            r.writeQueued = false;
            // Hash order is arbitrary; sorting gives the file a stable order.
            QStringList ids = r.onScreen.keys();
            std::sort(ids.begin(), ids.end());
            for (const QString& id : ids) {
                const QRectF f = r.onScreen.value(id);
                text += id.toUtf8() + ' ' + QByteArray::number(f.x()) + ' ' + QByteArray::number(f.y()) + ' ' +
                        QByteArray::number(f.width()) + ' ' + QByteArray::number(f.height()) + ' ' +
                        (r.shown.value(id) ? "shown" : "hidden") + '\n';
            }
        }
        // QSaveFile replaces the target on commit, so a reader does not meet a half-written file.
        // The lock is already released here, so slow disk access does not hold up recording.
        QSaveFile out(dumpFile());
        if (out.open(QIODevice::WriteOnly)) {
            out.write(text);
            out.commit();
        }
    });
}

void recordOnScreen(const QString& id, const QRectF& frame) {
    if (dumpFile().isEmpty()) return;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.onScreen.insert(id, frame);
    queueDump(r);
}

void recordShown(const QString& id, bool shown) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // value() also gives false for an unknown name, so contains() is needed for a first "hidden"
    // to be stored.
    if (r.shown.value(id) == shown && r.shown.contains(id)) return;
    r.shown.insert(id, shown);
    queueDump(r);
}

} // namespace

bool testAnchorsEnabled() { return enabled.load(); }

void setTestAnchorsEnabled(bool on) { enabled.store(on); }

bool enableTestAnchorsIfRequested(const QStringList& arguments) {
    if (!dumpFile().isEmpty()) {
        setTestAnchorsEnabled(true);
        return true;
    }
    // Starts at 1 to skip the program name.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i].startsWith(QLatin1String("--ui-test"))) {
            setTestAnchorsEnabled(true);
            return true;
        }
    return false;
}

void recordAnchorFrame(const QString& id, const QRectF& frame) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.frames.insert(id, frame);
    // A recorded rectangle also marks the element as shown.
    r.shown.insert(id, true);
    queueDump(r);
}

void recordAnchorFrameChange(const QString& id, const QRectF& frame) { recordAnchorFrame(id, frame); }

std::optional<QRectF> anchorFrame(const QString& id) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.frames.constFind(id);
    if (it == r.frames.constEnd()) return std::nullopt;
    return *it;
}

std::optional<QPointF> anchorCenter(const QString& id) {
    const auto frame = anchorFrame(id);
    if (!frame) return std::nullopt;
    return QPointF(frame->x() + frame->width() / 2, frame->y() + frame->height() / 2);
}

TestAnchorModifier* TestAnchorModifier::attach(QWidget* widget, QString id, Area area) {
    if (!testAnchorsEnabled() || !widget) return nullptr;
    return new TestAnchorModifier(widget, std::move(id), std::move(area));
}

TestAnchorModifier::TestAnchorModifier(QWidget* widget, QString id, Area area)
    : QObject(widget), widget_(widget), id_(std::move(id)), area_(std::move(area)) {
    watchAncestors();
    // A widget that is already visible will not send a Show event for this, so its rectangle is
    // taken now.
    if (widget_->isVisible()) record();
}

void TestAnchorModifier::setId(QString id) {
    if (id == id_) return;
    id_ = std::move(id);
    // Forgetting the last rectangle makes record() store it under the new name even though the
    // element has not moved.
    last_.reset();
    if (widget_->isVisible()) record();
}

void TestAnchorModifier::refresh() {
    if (widget_->isVisible()) record();
}

// Rebuilds the filter chain from the widget to its window. The guarded pointers turn null when an
// ancestor is destroyed, so the removal loop skips those.
void TestAnchorModifier::watchAncestors() {
    for (const auto& w : watched_)
        if (w) w->removeEventFilter(this);
    watched_.clear();
    for (QWidget* w = widget_; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        w->installEventFilter(this);
        watched_.emplace_back(w);
    }
}

bool TestAnchorModifier::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    // A new parent means a different chain of ancestors, so the filters are moved first and the
    // position is then measured again.
    case QEvent::ParentChange:
        watchAncestors();
        [[fallthrough]];
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        if (widget_->isVisible()) record();
        break;
    case QEvent::Hide:
        if (!widget_->isVisible()) recordShown(id_, false);
        break;
    default: break;
    }
    // Events are observed and passed on, so the widgets behave as usual.
    return false;
}

void TestAnchorModifier::record() {
    // Comes before the unchanged-rectangle return below: an element hidden and shown again in the
    // same place must still be marked as shown.
    recordShown(id_, true);
    const QRectF local = area_ ? area_() : QRectF(widget_->rect());
    QWidget* window = widget_->window();
    const QPointF topLeft = widget_->mapTo(window, local.topLeft());
    const QRectF frame(topLeft, local.size());
    // Also done before that return, because moving the whole window changes the screen position
    // but not the rectangle within the window. At ratio 2, a global point of (100, 50) is stored
    // as (200, 100).
    if (!dumpFile().isEmpty()) {
        const qreal ratio = widget_->devicePixelRatioF();
        const QPointF global = QPointF(widget_->mapToGlobal(local.topLeft().toPoint())) * ratio;
        recordOnScreen(id_, QRectF(global, local.size() * ratio));
    }
    if (last_ && *last_ == frame) return;
    const bool first = !last_;
    last_ = frame;
    if (first)
        recordAnchorFrame(id_, frame);
    else
        recordAnchorFrameChange(id_, frame);
}

} // namespace kesto::ui
