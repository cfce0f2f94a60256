/*
 * Shows the tour as a card with a soft shadow over a dimmed window. Back, Next and Return write a
 * step to the model, whose tourStepChanged signal brings control back to refresh(). That fills the
 * card first and places it second, because the card's height follows from its texts. The shadow is
 * a cached image, remade when the card's size changes and painted by the view underneath the card.
 * The ways out all pass through leave(), after which the view itself may be gone.
 */
#include "KestoUI/window/TourView.h"

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Hairline.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/design/Symbols.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/widgets/TestAnchors.h"
#include "KestoUI/window/SheetParts.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kesto::ui {

namespace {

// Onboarding::steps() is indexed with values up to stepCount - 1, so it has to hold at least this
// many entries.
constexpr int stepCount = AppModel::tourStepCount;
constexpr double cardPadding = 24;
constexpr double shadowSigma = 12; // a 24-point shadow radius
constexpr double shadowOffset = 8;
// The shadow image's margin on each side. A pass of radius 12 carries alpha at most 12 pixels
// further out, so three passes stay within 36; a larger shadowSigma needs a larger margin.
constexpr int shadowSpread = 36;   // three box passes of 12

// A symbol of the set at a point size, as a fixed-size widget.
class SymbolView : public QWidget {
public:
    SymbolView(double pointSize, QColor color) : pointSize_(pointSize), color_(std::move(color)) {
        const int edge = int(std::ceil(Symbols::edge(pointSize)));
        setFixedSize(edge, edge);
    }
    void setSymbol(const QString& name) {
        name_ = name;
        update();
    }
    const QString& symbol() const { return name_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Symbols::draw(p, QRectF(rect()), name_, pointSize_, QFont::Light, color_);
    }

private:
    double pointSize_;
    QColor color_;
    QString name_;
};

// A button that is only its text.
class TextButton : public QAbstractButton {
public:
    explicit TextButton(const QString& text) {
        setText(text);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        return {int(std::ceil(trackedWidth(font(), text()))) + 2, int(std::ceil(lineHeight(font()))) + 2};
    }
    QFont font() const { return KestoFonts::ui(10.5, QFont::Normal); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(isDown() ? 0.7 : 1.0);
        p.setPen(underMouse() ? Palette::ivory() : Palette::muted());
        drawCentredText(p, QRectF(rect()), font(), text());
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
};

// One capsule a step; the shown step's is long and gold.
class StepDots : public QWidget {
public:
    StepDots() { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
    void setStep(int step) {
        step_ = step;
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        // One long capsule, the short ones and the gaps: six steps give 16 + 30 + 30 = 76. The sum
        // is the same whichever step is shown, so the footer does not shift.
        const double width = 16 + (stepCount - 1) * 6 + (stepCount - 1) * 6;
        return {int(std::ceil(width)), 4};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        double x = 0;
        const double y = (height() - 4) / 2.0;
        for (int i = 0; i < stepCount; ++i) {
            const double w = i == step_ ? 16 : 6;
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(x, y, w, 4), 2, 2);
            p.fillPath(capsule, i == step_ ? Palette::gold() : withOpacity(Palette::muted(), 0.4));
            x += w + 6;
        }
    }

private:
    int step_ = 0;
};

// Gaussian-looking blur of an alpha mask: three box passes each way.
void boxBlur(QImage& image, int radius) {
    const int w = image.width(), h = image.height();
    // A copy of the row or column being blurred. The result is written in place, and the running
    // sum still needs the old values of pixels already overwritten.
    std::vector<int> line(size_t(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w, inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> uchar& {
                // Addresses one byte per pixel, so the image has to be in an 8-bit format such as
                // Format_Alpha8.
                return horizontal ? image.scanLine(o)[i] : image.scanLine(i)[o];
            };
            for (int i = 0; i < inner; ++i) line[size_t(i)] = at(i);
            int sum = 0;
            // The window around pixel 0; places outside the image count as 0.
            for (int i = -radius; i <= radius; ++i) sum += i >= 0 && i < inner ? line[size_t(i)] : 0;
            for (int i = 0; i < inner; ++i) {
                // The divisor is the full window width, 25 for a radius of 12. In the first pass,
                // the outermost pixel of a wide area of 128 sees 13 covered places and gets 13
                // times 128 / 25 = 66, rounded down.
                at(i) = uchar(sum / (2 * radius + 1));
                // Slides the window from i to i + 1: at i = 12 with radius 12, pixel 25 comes in
                // and pixel 0 drops out. The cost per pixel therefore does not grow with the
                // radius.
                const int add = i + radius + 1, drop = i - radius;
                if (add < inner) sum += line[size_t(add)];
                if (drop >= 0) sum -= line[size_t(drop)];
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

} // namespace

// The card builds its widgets once and show() refills them. They are public so that TourView can
// connect to them and hand them out; as children of the card they are deleted with it.
class TourCard : public QWidget {
public:
    explicit TourCard(QWidget* parent) : QWidget(parent) {
        setFixedWidth(int(TourView::cardWidth));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(int(cardPadding), int(cardPadding), int(cardPadding), int(cardPadding));
        column->setSpacing(14);

        auto* header = new QHBoxLayout;
        header->setSpacing(10);
        symbol = new SymbolView(18, Palette::gold());
        counter = new CapsLabel("", 8.5, Palette::muted(), 0.3);
        skip = new TextButton(localized("Skip tour"));
        header->addWidget(symbol, 0, Qt::AlignVCenter);
        header->addWidget(counter, 0, Qt::AlignVCenter);
        header->addStretch(1);
        header->addWidget(skip, 0, Qt::AlignVCenter);
        column->addLayout(header);

        heading = new TextBlock;
        column->addWidget(heading);
        body = new TextBlock;
        body->setLineSpacing(3);
        column->addWidget(body);
        column->addWidget(new Hairline);

        auto* footer = new QHBoxLayout;
        footer->setSpacing(6);
        dots = new StepDots;
        back = new GlassButton(localized("Back"), {false, 1});
        samples = new GlassButton(localized("Sample Photos"), {false, 1});
        start = new MetallicButton(localized("Start Editing"), {true});
        next = new MetallicButton(localized("Next"), {true});
        TestAnchorModifier::attach(next, QStringLiteral("tour.next"));
        TestAnchorModifier::attach(samples, QStringLiteral("tour.samples"));
        TestAnchorModifier::attach(skip, QStringLiteral("tour.skip"));
        footer->addWidget(dots, 0, Qt::AlignVCenter);
        footer->addStretch(1);
        for (QWidget* button : std::initializer_list<QWidget*>{back, samples, start, next})
            footer->addWidget(button, 0, Qt::AlignVCenter);
        column->addLayout(footer);
    }

    // Fills the card for one step; the index must already be within the steps, as shownTourStep()
    // makes it. The name hides QWidget::show(), and this does not make the card visible.
    void show(int step) {
        const Onboarding::Step& s = Onboarding::steps()[size_t(step)];
        symbol->setSymbol(QString::fromStdString(s.symbol));
        counter->setText(LF("%ld of %ld", step + 1, stepCount));
        heading->setRuns({{localized(s.title) + QLatin1Char(' '), KestoFonts::display(30, QFont::Light), Palette::ivory()},
                          {localized(s.italic), KestoFonts::displayItalic(30, QFont::Light), Palette::goldLight()}});
        body->setText(localized(s.body), KestoFonts::ui(12.5, QFont::Normal), withOpacity(Palette::ivory(), 0.88));
        dots->setStep(step);
        // The last step swaps Next for Sample Photos and Start Editing; the first has no Back.
        const bool last = step >= stepCount - 1;
        back->setVisible(step >= 1);
        samples->setVisible(last);
        start->setVisible(last);
        next->setVisible(!last);
    }

    int fittedHeight() {
        // The texts and visible buttons may just have changed, so the layout is brought up to date
        // before it is asked for its height at the fixed width.
        layout()->activate();
        return layout()->totalHeightForWidth(width());
    }

    SymbolView* symbol;
    CapsLabel* counter;
    TextButton* skip;
    TextBlock* heading;
    TextBlock* body;
    StepDots* dots;
    GlassButton* back;
    GlassButton* samples;
    MetallicButton* start;
    MetallicButton* next;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Palette::inkRaised());
        QPen outline(withOpacity(Palette::gold(), 0.35), 0.75);
        outline.setJoinStyle(Qt::MiterJoin);
        p.setPen(outline);
        p.setBrush(Qt::NoBrush);
        // Inset by half the pen's 0.75 width, so the whole outline falls inside the widget instead
        // of being clipped.
        p.drawRect(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375));
    }
};

// Out-of-range values go to the nearest step: with six steps, -1 shows step 0 and 9 shows step 5.
int shownTourStep(int tourStep) { return std::clamp(tourStep, 0, stepCount - 1); }

QRectF tourCardRect(Onboarding::Placement placement, QSizeF window, double cardHeight) {
    const double w = TourView::cardWidth;
    // Centred unless the placement overrides it. In a window 1400 wide, a trailing card starts at
    // 1400 - 340 - 430 = 630.
    double x = (window.width() - w) / 2, y = (window.height() - cardHeight) / 2;
    switch (placement) {
    case Onboarding::Placement::centre: break;
    case Onboarding::Placement::leading: x = 200; break;
    case Onboarding::Placement::trailing: x = window.width() - 340 - w; break;
    case Onboarding::Placement::topTrailing:
        x = window.width() - 340 - w;
        y = 70;
        break;
    }
    // A window too small for the paddings still shows the whole card.
    x = std::clamp(x, 0.0, std::max(window.width() - w, 0.0));
    // The inner max keeps the upper bound from falling below 0, the lower one, which std::clamp
    // does not allow. A card taller than the window gets y = 0.
    y = std::clamp(y, 0.0, std::max(window.height() - cardHeight, 0.0));
    return {x, y, w, cardHeight};
}

TourView::TourView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model), card_(new TourCard(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoMousePropagation);
    connect(card_->skip, &QAbstractButton::clicked, this, &TourView::skip);
    connect(card_->back, &QAbstractButton::clicked, this, [this] { model_.setTourStep(model_.tourStep() - 1); });
    connect(card_->next, &QAbstractButton::clicked, this, [this] { model_.setTourStep(model_.tourStep() + 1); });
    connect(card_->start, &QAbstractButton::clicked, this, &TourView::skip);
    connect(card_->samples, &QAbstractButton::clicked, this, &TourView::startWithSamples);
    connect(&model_, &AppModel::tourStepChanged, this, &TourView::refresh);
    // No signal has come yet, so the card is filled here for the model's current step.
    refresh();
}

QWidget* TourView::card() const { return card_; }
QAbstractButton* TourView::skipButton() const { return card_->skip; }
GlassButton* TourView::backButton() const { return card_->back; }
MetallicButton* TourView::nextButton() const { return card_->next; }
GlassButton* TourView::samplesButton() const { return card_->samples; }
MetallicButton* TourView::startButton() const { return card_->start; }
CapsLabel* TourView::counter() const { return card_->counter; }
TextBlock* TourView::heading() const { return card_->heading; }
TextBlock* TourView::body() const { return card_->body; }

void TourView::refresh() {
    card_->show(shownTourStep(model_.tourStep()));
    placeCard();
}

void TourView::placeCard() {
    const int height = card_->fittedHeight();
    const auto placement = Onboarding::steps()[size_t(shownTourStep(model_.tourStep()))].placement;
    const QRect r = tourCardRect(placement, QSizeF(size()), height).toRect();
    // Moving the card keeps the shadow; a new size or the first call rebuilds it. The comparison
    // has to come before setGeometry() below, which makes both sizes equal.
    if (r.size() != card_->size() || shadow_.isNull()) {
        shadow_ = QImage(r.width() + 2 * shadowSpread, r.height() + 2 * shadowSpread, QImage::Format_Alpha8);
        shadow_.fill(0);
        QPainter p(&shadow_);
        p.fillRect(QRect(shadowSpread, shadowSpread, r.width(), r.height()), QColor(0, 0, 0, 128));
        // The painter has to let go of the image before the blur writes to its pixels directly.
        p.end();
        boxBlur(shadow_, int(shadowSigma));
        QImage tinted(shadow_.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(Qt::black);
        QPainter mask(&tinted);
        // DestinationIn keeps the black already there and scales it by the mask's alpha, which
        // turns the blurred mask into a translucent black shadow.
        mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        mask.drawImage(0, 0, shadow_);
        mask.end();
        shadow_ = std::move(tinted);
    }
    card_->setGeometry(r);
    update();
}

void TourView::leave() {
    // Closing the tour may take this view away; only the model is used after.
    AppModel& model = model_;
    model.setShowTour(false);
    model.setTourStep(0);
    Onboarding::markSeen(model.supportFolder());
}

void TourView::skip() { leave(); }

void TourView::startWithSamples() {
    // Taken before leave(), because model_ can no longer be read once the view has gone.
    AppModel& model = model_;
    leave();
    model.loadSamplePhotos();
}

void TourView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), withOpacity(Qt::black, 0.42));
    // The image starts 36 left of the card but 28 above it, so the shadow hangs 8 lower: a card at
    // (200, 150) puts it at (164, 122).
    const QPoint at = card_->geometry().topLeft() - QPoint(shadowSpread, shadowSpread - int(shadowOffset));
    p.drawImage(at, shadow_);
}

void TourView::resizeEvent(QResizeEvent*) { placeCard(); }

void TourView::showEvent(QShowEvent*) {
    placeCard();
    // Takes the focus so that Return and Escape work without a click on the tour first.
    setFocus(Qt::OtherFocusReason);
}

void TourView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape: skip(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return goes on a step, or leaves on the last one. Nothing of the view is touched after
        // skip(), since it may be gone.
        if (shownTourStep(model_.tourStep()) >= stepCount - 1) skip();
        else model_.setTourStep(model_.tourStep() + 1);
        return;
    default: QWidget::keyPressEvent(event);
    }
}

// The window below cannot be used while the tour is shown.
void TourView::mousePressEvent(QMouseEvent* event) { event->accept(); }

} // namespace kesto::ui
