#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace kesto::ui {

// Test anchors: names the interface self-test aims its synthetic input at.
// While they are switched on, every anchored element keeps its current
// rectangle in the registry, in the coordinates of its window (points, origin
// at the top-left of the window's content, y down). While they are off,
// attaching an anchor does nothing at all. They never change what the user
// sees or how an element responds.

bool testAnchorsEnabled();
// The application object switches anchors on, once, before it builds a
// window. Tests switch them off again.
void setTestAnchorsEnabled(bool enabled);
// Switches anchors on when an argument after the program name begins with
// "--ui-test", or when ORVANE_ANCHORS_FILE names a file for a driver outside
// the program to read them from; returns whether it did.
bool enableTestAnchorsIfRequested(const QStringList& arguments);

// Stores the rectangle under the name, replacing an earlier one. Entries are
// never removed: an element that has left keeps its last rectangle.
void recordAnchorFrame(const QString& id, const QRectF& frame);
void recordAnchorFrameChange(const QString& id, const QRectF& frame);

std::optional<QRectF> anchorFrame(const QString& id);
std::optional<QPointF> anchorCenter(const QString& id);

// Records the rectangle of one element under its name whenever the element
// is shown and whenever its place in the window changes (its own move or
// resize, or one of its parents', such as a scroll).
class TestAnchorModifier : public QObject {
    Q_OBJECT
public:
    // The part of the widget that is the element, in the widget's own
    // coordinates; the whole widget when not given.
    using Area = std::function<QRectF()>;

    // Attaches the anchor to `widget` and returns it (owned by the widget);
    // while anchors are off, returns null and attaches nothing.
    static TestAnchorModifier* attach(QWidget* widget, QString id, Area area = {});

    const QString& id() const { return id_; }
    void setId(QString id);
    // Records again if the element's rectangle changed for a reason the
    // widget's geometry does not show (its area moved inside it).
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TestAnchorModifier(QWidget* widget, QString id, Area area);
    void watchAncestors();
    void record();

    QWidget* widget_;
    QString id_;
    Area area_;
    std::optional<QRectF> last_;
    std::vector<QPointer<QWidget>> watched_;
};

} // namespace kesto::ui
