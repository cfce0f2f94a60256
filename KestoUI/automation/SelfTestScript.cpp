// The self-test's checks: fifteen groups of gestures on the real window, in
// an order where each group builds on the edits of the ones before. A group
// whose element is missing prints one failure line naming it and the run goes
// on with the next group.

#include "KestoUI/automation/SelfTest.h"

#include "KestoUI/model/AppModel.h"

#include <QWidget>

#include <cmath>
#include <limits>

namespace kesto::ui {

namespace {

// Drives the window group by group, each awaited to its end before the next begins, so gestures do
// not overlap. A typical group opens an inspector section, waits for an anchor to hold still, aims
// a gesture at a fraction of its rectangle and then judges the result from the model's recipe, not
// from the screen. The groups share one photo and its recipe, and some need what an earlier one
// left behind: the look strength needs the applied look, and the undo needs the heal spot. A
// co_return after a failed lookup leaves that group alone; script() carries on.
const QString arrow = QStringLiteral(" \u2192 ");

// The format must take exactly one double, since the arguments are not checked against it. "%+.2f"
// shows the sign as well: 2.5 gives "+2.50".
QString formatted(const char* format, double value) { return QString::asprintf(format, value); }

// Cut toward zero, as a decimal integer.
QString whole(double value) {
    // Infinities and NaN have no integer form, so they are printed as 0.
    if (!std::isfinite(value)) return QStringLiteral("0");
    const double cut = std::trunc(std::clamp(value, double(std::numeric_limits<int64_t>::min()),
                                             double(std::numeric_limits<int64_t>::max())));
    // 39.8 prints as "39", so a printed number can look lower than the value a check compared.
    return QString::number(int64_t(cut));
}

QString rectOrNone(const std::optional<QRectF>& rect) {
    return rect ? rectText(*rect) : QStringLiteral("none");
}

// Turns fractions of a rectangle into a window point, with b counted downward from the top. In a
// rectangle at (100, 200) of 400 by 50, the fractions 0.8 and 0.5 give (420, 225).
QPointF at(const QRectF& r, double a, double b) { return {r.x() + a * r.width(), r.y() + b * r.height()}; }

} // namespace

// The order is part of the test. lookStrength() opens no section and relies on the one lookTile()
// left open, and undoKey() expects the spot made by retouch(). Moving a group can therefore break
// the ones after it.
Task SelfTest::script() {
    co_await exposureSlider();
    co_await toneCurveReset();
    co_await oneTapEnhance();
    co_await lookTile();
    co_await lookStrength();
    co_await crop();
    co_await splitCompare();
    co_await radialMask();
    co_await toneCurveDrag();
    co_await gradingWheel();
    co_await brushMask();
    co_await backgroundBlur();
    co_await retouch();
    co_await ratingKey();
    co_await undoKey();
}

// 1
Task SelfTest::exposureSlider() {
    co_await openInspectorSection("light");
    const QString name = QStringLiteral("slider.Exposure");
    co_await steadyAnchor(name);
    const auto r = anchorFrame(name);
    if (!r) co_return reportCheck(false, QStringLiteral("Exposure slider not found"));
    const QPointF end = at(*r, 0.8, 0.5);
    co_await dragPointer(r->center(), end, 14);
    // A lower bound is enough here: the check shows that the drag moved the value far to the
    // right, not where exactly it landed.
    reportCheck(model().recipe().exposure > 2,
                QStringLiteral("drag the Exposure slider") + arrow + QStringLiteral("exposure ") +
                    formatted("%+.2f", model().recipe().exposure));
    // The double click goes to the point where the drag ended. The reset must give exactly 0; a
    // value merely close to it fails.
    co_await clickPointer(end, 2);
    reportCheck(model().recipe().exposure == 0, QStringLiteral("double-click the slider resets it") + arrow +
                                                    formatted("%.2f", model().recipe().exposure));
}

// 2
Task SelfTest::toneCurveReset() {
    co_await openInspectorSection("curve");
    const QString name = QStringLiteral("curve.editor");
    co_await steadyAnchor(name);
    const auto r = anchorFrame(name);
    if (!r) co_return reportCheck(false, QStringLiteral("curve editor not found"));
    // Bends the curve first, so that the reset below has something to undo; 0.35 from the top is
    // above the middle.
    co_await dragPointer(r->center(), at(*r, 0.5, 0.35), 14);
    co_await clickPointer(at(*r, 0.2, 0.2), 2);
    // Compares the whole master curve with the identity, so a point left behind by the drag or by
    // the double click itself fails the check.
    reportCheck(model().recipe().curve.master == ToneCurve::identity(),
                QStringLiteral("double-click the tone curve resets it"));
}

// 3
Task SelfTest::oneTapEnhance() {
    const QString name = QStringLiteral("btn.enhance");
    co_await steadyAnchor(name);
    const auto c = anchorCenter(name);
    if (!c) co_return reportCheck(false, QStringLiteral("Enhance button not found"));
    co_await clickPointer(*c);
    // The enhancement runs in the background; its notes land with it.
    co_await sleepAndSettle(3);
    const size_t notes = model().notes().size();
    reportCheck(notes > 0, QStringLiteral("click Enhance") + arrow + QString::number(notes) +
                               QStringLiteral(" plain-English notes"));
}

// 4
Task SelfTest::lookTile() {
    co_await openInspectorSection("looks");
    const QString name = QStringLiteral("look.Ivory");
    co_await steadyAnchor(name);
    const auto c = anchorCenter(name);
    if (!c) {
        reportCheck(false, QStringLiteral("Ivory tile not found"));
        // The pause is kept even when the tile is missing; the group then ends without a click.
        co_await selfTestSleep(0.6);
        co_return;
    }
    co_await clickPointer(*c);
    co_await sleepAndSettle(0.6);
    const auto& look = model().recipe().look;
    const bool applied = look && look->name == "Ivory";
    // Printed only on failure, ahead of the result line. A tile rectangle that no longer holds the
    // clicked point means the tile moved; a hover look tells whether the pointer's move was
    // noticed at all.
    if (!applied) {
        const auto& hover = model().hoverLook();
        print(QStringLiteral("DIAG: Ivory tile at ") + rectOrNone(anchorFrame(name)) + QStringLiteral(", clicked ") +
              pointText(*c) + QStringLiteral(", hover ") +
              (hover ? QString::fromStdString(hover->name) : QStringLiteral("none")));
    }
    reportCheck(applied, QStringLiteral("click the Ivory look") + arrow + QStringLiteral("applied: ") +
                             (look ? QString::fromStdString(look->name) : QStringLiteral("none")));
    co_await sleepAndSettle(0.6);
}

// 5
Task SelfTest::lookStrength() {
    const QString name = QStringLiteral("slider.Look strength");
    co_await steadyAnchor(name);
    const auto r = anchorFrame(name);
    if (!r) co_return reportCheck(false, QStringLiteral("Look strength slider not found"));
    // Starts two points inside the right edge, so that the press still falls on the slider, and
    // drags back to 0.4 of its width.
    co_await dragPointer(QPointF(r->right() - 2, r->center().y()), at(*r, 0.4, 0.5), 14);
    const auto& look = model().recipe().look;
    // -1 stands for no look: it is 41 away from 40, so the check below fails and prints "-1%".
    const double amount = look ? look->amount : -1;
    // Accepts 35 to 45, which leaves room for the gap between a fraction of the rectangle and the
    // slider's own scale.
    reportCheck(std::abs(amount - 40) <= 5,
                QStringLiteral("drag Look strength") + arrow + whole(amount) + QStringLiteral("%"));
}

// 6
Task SelfTest::crop() {
    const QString button = QStringLiteral("btn.crop");
    co_await steadyAnchor(button);
    const auto c = anchorCenter(button);
    if (!c) co_return reportCheck(false, QStringLiteral("Crop button not found"));
    co_await clickPointer(*c);
    co_await sleepAndSettle(0.8);
    // A failure here does not end the group: the corner is still looked for and Return still
    // pressed.
    reportCheck(model().cropMode(), QStringLiteral("click Crop") + arrow + QStringLiteral("crop mode on"));

    const QString corner = QStringLiteral("crop.corner.topLeft");
    co_await steadyAnchor(corner);
    if (const auto grab = anchorCenter(corner)) {
        // Taken before the drag because the photo may be laid out anew with the crop; it serves
        // only the diagnostic line.
        const auto before = anchorFrame(QStringLiteral("canvas.image"));
        // Right and down is inward from the top left corner, so the crop shrinks.
        co_await dragPointer(*grab, *grab + QPointF(90, 60), 14);
        co_await sleepAndSettle(0.3);
        const auto& cropped = model().recipe().crop;
        const double w = cropped ? cropped->w : 1.0;
        // The upper limit rejects a crop that hardly changed, the lower one a corner that jumped
        // too far. On a photo 900 points wide, taking 90 points off the left would leave a width
        // of 0.90, which passes. Without a crop, w is 1.0 and the check fails.
        const bool passed = cropped && w >= 0.5 && w <= 0.98;
        if (!passed)
            print(QStringLiteral("DIAG: crop corner at ") + pointText(*grab) + QStringLiteral(", photo on screen ") +
                  rectOrNone(before) + QStringLiteral(", now ") + rectOrNone(anchorFrame(QStringLiteral("canvas.image"))) +
                  arrow + QStringLiteral("width ") + shortestText(w));
        reportCheck(passed, QStringLiteral("drag the crop corner") + arrow + QStringLiteral("crop width ") +
                                formatted("%.2f", w));
    } else {
        // No co_return here: Return must still be pressed below, or the later groups could start
        // in crop mode.
        reportCheck(false, QStringLiteral("crop corner not found"));
    }

    // Return ends crop mode through the key monitor.
    co_await pressKey(QStringLiteral("\r"), Qt::Key_Return);
    // Both halves are needed: crop mode being off alone would also be true if the key had thrown
    // the crop away.
    reportCheck(!model().cropMode() && model().recipe().crop.has_value(),
                QStringLiteral("press Return") + arrow + QStringLiteral("crop applied, crop mode off"));
}

// 7
Task SelfTest::splitCompare() {
    const QString button = QStringLiteral("btn.compare.split");
    co_await steadyAnchor(button);
    const auto c = anchorCenter(button);
    if (!c) co_return reportCheck(false, QStringLiteral("Split button not found"));
    co_await clickPointer(*c);
    co_await sleepAndSettle(0.9);
    reportCheck(model().compare() == CompareMode::split, QStringLiteral("click Split") + arrow +
                                                             QStringLiteral("split view"));

    const QString handle = QStringLiteral("split.handle");
    co_await steadyAnchor(handle);
    if (const auto h = anchorCenter(handle)) {
        // Moves 120 points to the left. On a view 1000 points wide that is 0.12, so a handle
        // starting at 0.5 would end at 0.38, below the 0.45 asked for.
        co_await dragPointer(*h, *h - QPointF(120, 0), 14);
        co_await sleepAndSettle(0.2);
        reportCheck(model().split() < 0.45,
                    QStringLiteral("drag the split handle") + arrow + formatted("%.2f", model().split()));
    } else {
        reportCheck(false, QStringLiteral("split handle not found"));
    }

    // Clicks the off button so that the later groups do not work on a split view. A missing button
    // is passed over without a result line.
    if (const auto off = anchorCenter(QStringLiteral("btn.compare.off"))) co_await clickPointer(*off);
}

// 8
Task SelfTest::radialMask() {
    co_await openInspectorSection("masks");
    const QString button = QStringLiteral("mask.add.radial");
    co_await steadyAnchor(button);
    const auto c = anchorCenter(button);
    if (!c) co_return reportCheck(false, QStringLiteral("+ Radial button not found"));
    co_await clickPointer(*c);
    co_await sleepAndSettle(0.9);

    const QString image = QStringLiteral("canvas.image");
    co_await steadyAnchor(image);
    const auto& masks = model().recipe().masks;
    const auto photo = anchorFrame(image);
    // The new layer is expected at the end of the list. The empty test must come first, since
    // back() on an empty list is undefined; the photo's rectangle is needed to turn the layer's
    // centre into a window point.
    if (masks.empty() || masks.back().kind != MaskKind::radial || !photo)
        co_return reportCheck(false, QStringLiteral("radial mask not added"));
    // Copied before the drag, because the check compares the old centre with the new one. For a
    // photo 800 points high, a cy of 0.25 lies 600 points below its top.
    const double oldX = masks.back().cx, oldY = masks.back().cy;
    // The layer's centre is measured from the photo's bottom; the window's
    // y grows downward.
    const QPointF start(photo->x() + photo->width() * oldX, photo->y() + (1 - oldY) * photo->height());
    // On a photo 1000 points wide, 70 points move the centre by 0.07, well over the 0.02 the check
    // asks for.
    co_await dragPointer(start, start + QPointF(70, 0), 14);
    const auto& now = model().recipe().masks;
    // An empty list gives 0, which cannot pass for a centre that was inside the photo.
    const double newX = now.empty() ? 0 : now.back().cx;
    reportCheck(newX > oldX + 0.02, QStringLiteral("add a Radial mask and drag its center") + arrow +
                                        QStringLiteral("x ") + formatted("%.2f", oldX) + arrow +
                                        formatted("%.2f", newX));
}

// 9
Task SelfTest::toneCurveDrag() {
    co_await openInspectorSection("curve");
    const QString name = QStringLiteral("curve.editor");
    co_await steadyAnchor(name);
    const auto r = anchorFrame(name);
    if (!r) co_return reportCheck(false, QStringLiteral("curve editor not found"));
    // 0.3 from the top is 0.7 from the bottom, which leaves a margin over the 0.6 asked of the
    // point's y.
    co_await dragPointer(r->center(), at(*r, 0.5, 0.3), 14);
    const auto& points = model().recipe().curve.master;
    bool raised = false;
    // Only the first point in the middle of the curve is judged; with none there, raised stays
    // false.
    for (const CurvePoint& p : points)
        if (p.x > 0.3 && p.x < 0.7) {
            raised = p.y > 0.6;
            break;
        }
    // Exactly three points are asked for, so a drag that left a point at each of its steps would
    // fail even with the middle raised.
    reportCheck(points.size() == 3 && raised, QStringLiteral("drag on the tone curve") + arrow +
                                                  QString::number(points.size()) + QStringLiteral(" points"));
}

// 10
Task SelfTest::gradingWheel() {
    co_await openInspectorSection("grading");
    const QString name = QStringLiteral("wheel.Shadows");
    co_await steadyAnchor(name);
    const auto r = anchorFrame(name);
    if (!r) co_return reportCheck(false, QStringLiteral("grading wheel not found"));
    // Drags straight out from the centre and stops four points short of the right edge, so that
    // the end stays within the wheel's rectangle. Only the amount is checked, not the hue.
    co_await dragPointer(r->center(), QPointF(r->right() - 4, r->center().y()), 14);
    const double amount = model().recipe().gradeShadows.amount;
    reportCheck(amount > 60, QStringLiteral("drag the Shadows wheel") + arrow + QStringLiteral("amount ") + whole(amount));
}

// 11
Task SelfTest::brushMask() {
    co_await openInspectorSection("masks");
    const QString button = QStringLiteral("mask.add.brush");
    co_await steadyAnchor(button);
    const auto c = anchorCenter(button);
    if (!c) co_return reportCheck(false, QStringLiteral("+ Brush button not found"));
    co_await clickPointer(*c);
    co_await sleepAndSettle(0.9);

    co_await steadyAnchor(QStringLiteral("brush.canvas"));
    auto r = anchorFrame(QStringLiteral("brush.canvas"));
    // Falls back to the photo's own rectangle when the brush canvas has recorded no anchor; the
    // fractions below then apply to the photo.
    if (!r) r = anchorFrame(QStringLiteral("canvas.image"));
    if (!r) co_return reportCheck(false, QStringLiteral("brush canvas not found"));
    co_await dragPointer(at(*r, 0.3, 0.5), at(*r, 0.7, 0.5), 20);
    const auto& masks = model().recipe().masks;
    const size_t strokes = masks.empty() ? 0 : masks.back().strokes.size();
    // front() is reached only when there is a stroke, as it is undefined on an empty list.
    const size_t points = strokes ? masks.back().strokes.front().points.size() : 0;
    // One stroke shows that the whole drag was taken as a single gesture. Four points out of
    // twenty steps are enough, so moves that were merged or thinned out do not fail the check.
    reportCheck(strokes == 1 && points >= 4, QStringLiteral("paint a brush stroke") + arrow +
                                                 QString::number(strokes) + QStringLiteral(" stroke, ") +
                                                 QString::number(points) + QStringLiteral(" points"));
}

// 12
Task SelfTest::backgroundBlur() {
    co_await openInspectorSection("portrait");
    const QString name = QStringLiteral("slider.Background Blur");
    co_await steadyAnchor(name);
    const auto r = anchorFrame(name);
    if (!r) co_return reportCheck(false, QStringLiteral("Background Blur slider not found"));
    co_await dragPointer(QPointF(r->x() + 2, r->center().y()), at(*r, 0.6, 0.5), 14);
    const PhotoRef photo = model().current();
    // Each link is tested before the next is followed, as a photo may have no masks. Either a
    // subject or a person mask counts.
    const bool subject = photo && photo->masks && (photo->masks->subject || photo->masks->person);
    const double blur = model().recipe().backgroundBlur;
    // The same drag has two right outcomes: with a subject the blur must follow the pointer past
    // 45, without one it must remain exactly 0. One result line is printed in both cases.
    if (subject)
        reportCheck(blur > 45, QStringLiteral("drag Background Blur") + arrow + whole(blur));
    else
        reportCheck(blur == 0, QStringLiteral("Background Blur stays off without a subject"));
}

// 13
Task SelfTest::retouch() {
    co_await openInspectorSection("retouch");
    const QString button = QStringLiteral("btn.retouch");
    co_await steadyAnchor(button);
    const auto c = anchorCenter(button);
    if (!c) co_return reportCheck(false, QStringLiteral("Heal & Clone button not found"));
    co_await clickPointer(*c);
    co_await sleepAndSettle(0.9);
    reportCheck(model().retouchMode(), QStringLiteral("click Heal & Clone") + arrow + QStringLiteral("tool on"));

    co_await steadyAnchor(QStringLiteral("retouch.canvas"));
    auto r = anchorFrame(QStringLiteral("retouch.canvas"));
    if (!r) r = anchorFrame(QStringLiteral("canvas.image"));
    if (!r) co_return reportCheck(false, QStringLiteral("retouch canvas not found"));
    co_await clickPointer(at(*r, 0.5, 0.45));
    co_await sleepAndSettle(0.4);
    // Exactly one spot is right because run() reset the photo's edits and no earlier group uses
    // this tool; a click that counted twice would fail.
    const size_t spots = model().recipe().spots.size();
    reportCheck(spots == 1, QStringLiteral("click on the photo") + arrow + QString::number(spots) +
                                QStringLiteral(" heal spot"));
}

// 14
Task SelfTest::ratingKey() {
    // Needs no anchor: the key goes to the window itself. Without a window pressKey() returns at
    // once and the check reads the rating as it already was.
    co_await pressKey(QStringLiteral("4"), Qt::Key_4);
    const PhotoRef photo = model().current();
    // Without a current photo the rating reads 0, and the check fails on the null photo as well.
    const int rating = photo ? photo->rating() : 0;
    reportCheck(photo && rating == 4,
                QStringLiteral("press 4") + arrow + QString::number(rating) + QStringLiteral(" stars"));
}

// 15
Task SelfTest::undoKey() {
    // The rating was set after the heal spot, yet this single undo is expected to take back the
    // spot: a Ctrl+Z that only undid the rating would leave the spot in the list and fail.
    co_await pressKey(QStringLiteral("z"), Qt::Key_Z, Qt::ControlModifier);
    reportCheck(model().recipe().spots.empty(),
                QStringLiteral("press Ctrl+Z") + arrow + QStringLiteral("last heal spot undone"));
}

} // namespace kesto::ui
