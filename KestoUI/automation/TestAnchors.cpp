/*
 * Keeps a table of where named widgets sit inside their windows, so that a test can look up a
 * frame or its centre by string id. Each modifier filters the events of its widget and of the
 * ancestors up to the window; a show, move, resize or re-parenting leads to record(), which stores
 * the frame when it has changed. The switch must be on before the widgets are built, because
 * attach() creates nothing while it is off.
 */
#include "KestoUI/automation/TestAnchors.h"

#include <QEvent>
#include <QHash>
#include <QWidget>

#include <atomic>
#include <mutex>

namespace kesto::ui {

namespace {

std::atomic<bool> enabled{false};

struct Registry {
    std::mutex lock;
    QHash<QString, QRectF> frames;
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

bool testAnchorsEnabled() { return enabled.load(); }

void setTestAnchorsEnabled(bool on) { enabled.store(on); }

bool enableTestAnchorsIfRequested(const QStringList& arguments) {
    // Argument 0 is the program itself. The match is by prefix, so "--ui-test-slow" turns anchors
    // on as well.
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
    // The widget becomes the QObject parent and deletes the modifier with itself; callers need not
    // keep the pointer.
    return new TestAnchorModifier(widget, std::move(id), std::move(area));
}

TestAnchorModifier::TestAnchorModifier(QWidget* widget, QString id, Area area)
    : QObject(widget), widget_(widget), id_(std::move(id)), area_(std::move(area)) {
    watchAncestors();
    if (widget_->isVisible()) record();
}

void TestAnchorModifier::setId(QString id) {
    if (id == id_) return;
    id_ = std::move(id);
    // Without this, a widget that has not moved would look unchanged to record() and the new id
    // would get no entry.
    last_.reset();
    if (widget_->isVisible()) record();
}

void TestAnchorModifier::refresh() {
    if (widget_->isVisible()) record();
}

void TestAnchorModifier::watchAncestors() {
    for (const auto& w : watched_)
        if (w) w->removeEventFilter(this);
    watched_.clear();
    // Moving an ancestor shifts the widget within the window without sending the widget itself a
    // Move event, so the whole chain is watched.
    for (QWidget* w = widget_; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        w->installEventFilter(this);
        watched_.emplace_back(w);
    }
}

bool TestAnchorModifier::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::ParentChange:
        watchAncestors();
        [[fallthrough]];
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        if (widget_->isVisible()) record();
        break;
    default: break;
    }
    // False lets the event go on to its widget; the filter only observes.
    return false;
}

void TestAnchorModifier::record() {
    const QRectF local = area_ ? area_() : QRectF(widget_->rect());
    QWidget* window = widget_->window();
    const QPointF topLeft = widget_->mapTo(window, local.topLeft());
    const QRectF frame(topLeft, local.size());
    if (last_ && *last_ == frame) return;
    const bool first = !last_;
    last_ = frame;
    if (first)
        recordAnchorFrame(id_, frame);
    else
        recordAnchorFrameChange(id_, frame);
}

} // namespace kesto::ui
