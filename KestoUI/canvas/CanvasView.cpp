/*
 * Draws the photo column and keeps its child widgets in step with the model. Model signals and
 * resizes end in CanvasView::relayout(), which asks the canvas rules what to show, toggles and
 * places the children, swaps the tool layer and puts the status strip on top. The children read
 * the model when they paint, and the split handle and eyedropper write back to it, so a divider
 * drag returns as splitChanged and another relayout. Layout of one or two photos needs a preview,
 * which the chosen content guarantees.
 */
#include "KestoUI/canvas/CanvasView.h"

#include "KestoUI/canvas/EmptyState.h"
#include "KestoUI/canvas/StatusStrip.h"
#include "KestoUI/canvas/ToolLayers.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/design/Symbols.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/widgets/Spinner.h"
#include "KestoUI/widgets/TestAnchors.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace kesto::ui {

namespace {

constexpr int captionSpacing = 12, captionHeight = 12, sideCaptionSpacing = 10;

// Converts a size in widget units to whole screen pixels: 600.4 wide at a ratio of 1.5 is 900.6,
// rounded to 901.
QSize devicePixels(const QWidget* widget, QSizeF size) {
    const double ratio = widget->devicePixelRatioF();
    return {int(std::lround(size.width() * ratio)), int(std::lround(size.height() * ratio))};
}

// Draws the bitmap letterboxed into `frame`, through the widget's scale cache.
void drawFitted(QPainter& p, const QWidget* widget, ScaledBitmap& cache, const BitmapRef& bitmap,
                const QRectF& frame, const BitmapRef& fitted = nullptr) {
    if (!bitmap) return;
    // The cache is asked for device pixels while the drawing below stays in widget units, so the
    // picture keeps full detail on a high-density screen.
    const QImage& image = cache.get(bitmap, devicePixels(widget, frame.size()), fitted);
    if (image.isNull()) return;
    // While a new picture is being made the last one stands in, fitted.
    const QRectF target = fittedRect(cache.isCurrent() ? QSizeF(bitmap->width, bitmap->height)
                                                       : QSizeF(image.size()),
                                     frame);
    p.drawImage(target, image);
}

} // namespace

// ---- photo ---------------------------------------------------------------------

PhotoStack::PhotoStack(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), main_(this), before_(this) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    TestAnchorModifier::attach(this, QStringLiteral("canvas.image"));
}

void PhotoStack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(rect());
    // The screen shows no extended range here: the HDR rendition, when there
    // is one, is drawn as its standard preview.
    const BitmapRef main = mainImage(model_) == MainImage::before && model_.before() ? model_.before()
                                                                                        : model_.preview();
    // The ready-made screen picture belongs to the preview, so it is passed along only when the
    // preview is what gets drawn, not the before image.
    drawFitted(p, this, main_, main, frame, main == model_.preview() ? model_.previewScreen() : nullptr);
    if (showsSplitOverlay(model_)) {
        p.save();
        // The before image is drawn at the full frame and merely clipped, so its details line up
        // with the photo beneath. A split of 0.25 on a width of 800 shows its left 200.
        p.setClipRect(QRectF(0, 0, std::clamp(model_.split(), 0.0, 1.0) * width(), height()));
        drawFitted(p, this, before_, model_.before(), frame);
        p.restore();
    } else {
        // Lets go of the scaled before image while no overlay needs it.
        before_.clear();
    }
}

void PhotoStack::resizeEvent(QResizeEvent*) {
    // The render fits the next previews to this frame itself.
    model_.setPreviewFrame(devicePixels(this, QSizeF(size())));
}

// The function is called at every paint, so the widget shows whatever the model holds at that
// moment. It does not notice changes by itself; the owner has to call update().
ComparedImage::ComparedImage(std::function<BitmapRef()> bitmap, QWidget* parent)
    : QWidget(parent), bitmap_(std::move(bitmap)), scaled_(this) {}

void ComparedImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    drawFitted(p, this, scaled_, bitmap_(), QRectF(rect()));
}

// ---- split handle --------------------------------------------------------------

SplitHandle::SplitHandle(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setCursor(Qt::SizeHorCursor);
    TestAnchorModifier::attach(this, QStringLiteral("split.handle"));
}

void SplitHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double cx = width() / 2.0;
    // The line's shadow: black at 0.6, spread about two points.
    for (int i = 2; i >= 1; --i) p.fillRect(QRectF(cx - 0.5 - i, 0, 1 + 2 * i, height()), QColor(0, 0, 0, 40));
    p.fillRect(QRectF(cx - 0.5, 0, 1, height()), Palette::gold());
    const QPointF centre(cx, height() - 24.0);
    const QRectF knob(centre.x() - 11, centre.y() - 11, 22, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(Palette::ink(), 0.85));
    p.drawEllipse(knob);
    p.setPen(QPen(Palette::gold(), 1));
    p.setBrush(Qt::NoBrush);
    // Half a unit inwards, the one-wide ring lies wholly within the filled knob instead of
    // straddling its edge.
    p.drawEllipse(knob.adjusted(0.5, 0.5, -0.5, -0.5));
    Symbols::draw(p, knob, QStringLiteral("arrow.left.and.right"), 8, QFont::DemiBold, Palette::goldLight());
}

void SplitHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Global, because the strip itself moves along as the split changes; positions relative to the
    // widget would shift under a resting pointer.
    press_ = event->globalPosition();
    // A press with no start value means that the divider has not begun to move; mouseMoveEvent
    // fills it in once the threshold is passed.
    start_.reset();
}

void SplitHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!press_) return;
    const QPointF delta = event->globalPosition() - *press_;
    if (!start_) {
        if (std::hypot(delta.x(), delta.y()) < splitDragThreshold) return;
        // The starting split is read once, and later moves are measured from the press, so
        // rounding does not add up. The travel up to the threshold counts too: from 0.5 on a photo
        // 800 wide, a first step at 12 to the right sets 0.515.
        start_ = model_.split();
    }
    model_.setSplit(splitAfterDrag(start_, delta.x(), photoWidth_));
}

void SplitHandle::mouseReleaseEvent(QMouseEvent*) {
    press_.reset();
    start_.reset();
}

// ---- a photo that cannot be opened ----------------------------------------------

OpenFailureView::OpenFailureView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // Clicks pass through the message to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&model_, &AppModel::loadFailureChanged, this, qOverload<>(&QWidget::update));
}

QString OpenFailureView::text() const {
    return model_.loadFailure() ? QString::fromStdString(*model_.loadFailure()) : QString();
}

void OpenFailureView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double symbol = Symbols::edge(34);
    const QFont font = KestoFonts::ui(13, QFont::Normal);
    // At most 520 wide, less in a narrow column: a width of 400 leaves 400 - 96 = 304.
    const double textWidth = std::min(520.0, width() - 2 * canvasSideRoom);
    // Measures the wrapped text first, because symbol, gap and text are centred as one block.
    // Font, width and flags have to match those of the drawing below, or the lines would break
    // differently from what was measured.
    const QRectF measured =
        QFontMetricsF(font).boundingRect(QRectF(0, 0, textWidth, 1000), Qt::AlignHCenter | Qt::TextWordWrap, text());
    const double gap = 16;
    const double top = (height() - (symbol + gap + measured.height())) / 2;
    Symbols::draw(p, QRectF((width() - symbol) / 2, top, symbol, symbol), QStringLiteral("photo.badge.exclamationmark"),
                  34, QFont::Light, Palette::muted());
    p.setFont(font);
    p.setPen(Palette::ivory());
    p.drawText(QRectF((width() - textWidth) / 2, top + symbol + gap, textWidth, measured.height() + 2),
               Qt::AlignHCenter | Qt::TextWordWrap, text());
}

// ---- eyedropper ----------------------------------------------------------------

EyedropperLayer::EyedropperLayer(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setCursor(Qt::CrossCursor);
}

void EyedropperLayer::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the layer picks nothing, so a press can be abandoned by dragging away.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    if (width() < 1 || height() < 1) return;
    // The point goes to the model as fractions of the photo, independent of its size on screen: x
    // = 200 on a width of 800 is 0.25. The size test above keeps the division from meeting zero.
    model_.pickNeutral(event->position().x() / width(), event->position().y() / height());
}

// ---- canvas --------------------------------------------------------------------

CanvasView::CanvasView(AppModel& model, std::function<void()> loadSamples, QWidget* parent)
    : QWidget(parent), model_(model) {
    empty_ = new EmptyState(model_, std::move(loadSamples), this);
    spinner_ = new Spinner(Spinner::Size::regular, this);
    failure_ = new OpenFailureView(model_, this);
    TestAnchorModifier::attach(failure_, QStringLiteral("canvas.failure"));
    photo_ = new PhotoStack(model_, this);
    eyedropper_ = new EyedropperLayer(model_, this);
    handle_ = new SplitHandle(model_, this);

    captionRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(captionRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    leftCaption_ = new CapsLabel("Before", 8.5, Palette::muted(), 0.3, captionRow_);
    hint_ = new CapsLabel("", 8.5, Palette::goldLight(), 0.3, captionRow_);
    rightCaption_ = new CapsLabel("After", 8.5, Palette::muted(), 0.3, captionRow_);
    // The captions keep their own width, which leaves the remaining room to the two stretches
    // around the hint.
    for (CapsLabel* label : {leftCaption_, rightCaption_}) label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(leftCaption_);
    row->addStretch(1);
    row->addWidget(hint_);
    row->addStretch(1);
    row->addWidget(rightCaption_);

    // Until a before image exists the left side repeats the preview, so it is not blank.
    sideImages_[0] = new ComparedImage([this] { return model_.before() ? model_.before() : model_.preview(); }, this);
    sideImages_[1] = new ComparedImage([this] { return model_.preview(); }, this);
    sideCaptions_[0] = new CapsLabel("Before", 8.5, Palette::muted(), 0.3, this);
    sideCaptions_[1] = new CapsLabel("After", 8.5, Palette::muted(), 0.3, this);

    status_ = new StatusStrip(model_, this);

    // The loop works because these signals share one member function type; a signal with other
    // parameters needs a connect of its own.
    for (auto signal : {&AppModel::currentIDChanged, &AppModel::photosChanged, &AppModel::previewChanged,
                        &AppModel::previewHDRChanged, &AppModel::beforeChanged, &AppModel::compareChanged,
                        &AppModel::splitChanged, &AppModel::holdBeforeChanged, &AppModel::compareVersionChanged,
                        &AppModel::eyedropperChanged, &AppModel::cropModeChanged, &AppModel::retouchModeChanged,
                        &AppModel::neutralFinderChanged, &AppModel::overlayMaskChanged, &AppModel::loadFailureChanged})
        connect(&model_, signal, this, [this] { relayout(); });
    // A slider drag changes the recipe at the pointer's rate, but the pictures
    // only change when its preview lands (previewChanged): repainting them at
    // every move took a main-thread core's tenth from the renders.
    connect(&model_, &AppModel::recipeChanged, this, [this] { relayout(false); });
    // Comes last, since relayout() uses every child created above.
    relayout();
}

void CanvasView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::ink());
}

void CanvasView::resizeEvent(QResizeEvent*) { relayout(); }

// Visibility is asked relative to the canvas, so the answer holds even while the window itself is
// not shown. An empty rectangle means that no single photo is laid out.
QRect CanvasView::photoRect() const { return photo_->isVisibleTo(this) ? photo_->geometry() : QRect(); }

QRect CanvasView::sideBySideRect(int index) const { return sideImages_[index]->geometry(); }

QString CanvasView::compareCaption() const {
    return model_.compareVersion() ? QString::fromStdString(model_.compareVersion()->name) : QStringLiteral("Before");
}

// Safe to repeat at any time, as everything is worked out afresh from the model. Passing false
// still moves and toggles the children but requests no repaint of the pictures, which suits
// changes that bring no new pixels.
void CanvasView::relayout(bool repaintPictures) {
    content_ = canvasContent(model_);
    empty_->setVisible(content_ == CanvasContent::empty);
    spinner_->setVisible(content_ == CanvasContent::progress);
    failure_->setVisible(content_ == CanvasContent::failed);
    if (content_ == CanvasContent::failed) failure_->setGeometry(rect().adjusted(0, 0, 0, -StatusStrip::stripHeight));
    const bool single = content_ == CanvasContent::single;
    const bool side = content_ == CanvasContent::sideBySide;
    for (QWidget* w : {static_cast<QWidget*>(photo_), captionRow_}) w->setVisible(single);
    for (int i = 0; i < 2; ++i) {
        sideImages_[i]->setVisible(side);
        sideCaptions_[i]->setVisible(side);
    }
    eyedropper_->setVisible(single && model_.eyedropper());
    handle_->setVisible(single && showsSplitOverlay(model_));

    if (content_ == CanvasContent::empty) empty_->setGeometry(rect());
    if (content_ == CanvasContent::progress) {
        const QSize s = spinner_->size();
        spinner_->move((width() - s.width()) / 2, (height() - s.height()) / 2);
    }
    // Both layout functions dereference the preview without a test. They may run only for these
    // two contents, which canvasContent() returns only once a preview exists.
    if (single) layoutSingle();
    if (side) layoutSideBySide();
    // Has to follow layoutSingle(), because the tool layer copies the photo's geometry.
    updateToolLayer(single);

    status_->setGeometry(0, height() - StatusStrip::stripHeight, width(), StatusStrip::stripHeight);
    // Raised after the tool layer, which raises itself too, so the strip stays on top where they
    // overlap.
    status_->raise();
    if (!repaintPictures) return;
    photo_->update();
    for (ComparedImage* image : sideImages_) image->update();
}

void CanvasView::layoutSingle() {
    const BitmapRef& preview = model_.preview();
    // In a canvas of 1048 × 770 the room is 1000 × 700. A 3000 × 2000 preview is then scaled by a
    // third to 1000 × 667, with its left edge at 24 and its top at (770 - 691) / 2 = 39, so that
    // photo and caption row are centred together.
    const QSizeF shown = displayedSize(QSizeF(preview->width, preview->height), photoRoom(QSizeF(size()), false));
    const int w = int(std::lround(shown.width())), h = int(std::lround(shown.height()));
    const int top = (height() - (h + captionSpacing + captionHeight)) / 2;
    const int left = (width() - w) / 2;
    const QRect photo(left, top, w, h);
    photo_->setGeometry(photo);
    // The strip is far narrower than the photo, so it has to be told the width that turns pointer
    // travel into a split fraction.
    handle_->setPhotoWidth(w);
    // Half the strip's width is taken off to put its middle, where the line is painted, on the
    // split position.
    handle_->setGeometry(int(std::lround(left + model_.split() * w - SplitHandle::stripWidth / 2.0)), top,
                         SplitHandle::stripWidth, h);
    handle_->raise();
    eyedropper_->setGeometry(photo);
    // Raised after the handle, so that with both visible a click on the divider picks a colour
    // instead of starting a drag.
    eyedropper_->raise();

    const bool split = model_.compare() == CompareMode::split;
    leftCaption_->setVisible(split);
    rightCaption_->setVisible(split);
    leftCaption_->setText(compareCaption().toStdString());
    const auto hint = canvasHint(model_);
    hint_->setText(hint.value_or(""));
    hint_->setVisible(hint.has_value());
    captionRow_->setGeometry(left, top + h + captionSpacing, w, captionHeight);
}

void CanvasView::layoutSideBySide() {
    const BitmapRef& preview = model_.preview();
    const QSizeF shown = displayedSize(QSizeF(preview->width, preview->height), photoRoom(QSizeF(size()), true));
    const int w = int(std::lround(shown.width())), h = int(std::lround(shown.height()));
    sideCaptions_[0]->setText(compareCaption().toStdString());
    // Asked for after the text is set, because the size hint depends on it. This height serves
    // both captions, keeping them on one line.
    const int captionH = sideCaptions_[0]->sizeHint().height();
    // With photos 468 wide the pair takes 2 × 468 + 16 = 952, so it starts at 24 in a canvas 1000
    // wide.
    const int total = 2 * w + int(sideBySideGap);
    const int left = (width() - total) / 2;
    const int top = (height() - (h + sideCaptionSpacing + captionH)) / 2;
    for (int i = 0; i < 2; ++i) {
        const int x = left + i * (w + int(sideBySideGap));
        sideImages_[i]->setGeometry(x, top, w, h);
        // A long version name is held to its photo's width, so it cannot run into the caption
        // beside it.
        const int cw = std::min(w, sideCaptions_[i]->sizeHint().width());
        sideCaptions_[i]->setGeometry(x + (w - cw) / 2, top + h + sideCaptionSpacing, cw, captionH);
    }
}

void CanvasView::updateToolLayer(bool visible) {
    // Outside the single view the choice is none, which removes any layer left from before.
    const ToolLayerChoice choice = visible ? chooseToolLayer(model_) : ToolLayerChoice{};
    // An unchanged choice keeps the existing widget, so the relayouts that a tool's own edits
    // cause do not destroy it in the middle of a drag. Switching to another mask changes the id in
    // the choice and therefore builds a new layer. A wanted layer that does not exist is tried
    // again.
    if (!(choice == toolChoice_) || (!toolLayer_ && choice.layer != ToolLayer::none)) {
        delete toolLayer_;
        toolChoice_ = choice;
        toolLayer_ = makeToolLayer(choice, model_, this);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        if (toolLayer_) toolLayer_->show();
    }
    if (toolLayer_) {
        // Done on every pass, not just for a new layer, so the tool follows the photo when the
        // canvas is resized.
        toolLayer_->setGeometry(photo_->geometry());
        toolLayer_->raise();
    }
}

} // namespace kesto::ui
