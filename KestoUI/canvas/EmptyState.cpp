/*
 * Lays out the start page as one centred column: a monogram, a greeting, a short description, and
 * three buttons. Two small widgets draw the greeting and the description with a painter; each
 * measures its own text in sizeHint and uses the same metrics to paint. The buttons do no work
 * here: two call the model and the third runs the callback given to the constructor.
 */
#include "KestoUI/canvas/EmptyState.h"

#include "KestoUI/design/BrandMarks.h"
#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/model/AppModel.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kesto::ui {

namespace {

// "Your photos, composed." in one line: the upright light face in ivory, then
// the italic in light gold, on one baseline.
class Greeting : public QWidget {
public:
    explicit Greeting(QWidget* parent)
        : QWidget(parent), lead_(localized("Your photos, ")), accent_(localized("composed.")),
          leadFont_(KestoFonts::display(34, QFont::Light)), accentFont_(KestoFonts::displayItalic(34, QFont::Light)) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Both faces share one baseline, so the height is the larger ascent plus the larger descent,
    // which may come from different fonts. Ascents of 30.2 and 31 with descents of 8.4 and 8.1
    // give 39.4, rounded up to 40 so that no fraction is cut off.
    QSize sizeHint() const override {
        const QFontMetricsF a(leadFont_), b(accentFont_);
        const double w = a.horizontalAdvance(lead_) + b.horizontalAdvance(accent_);
        const double h = std::max(a.ascent(), b.ascent()) + std::max(a.descent(), b.descent());
        return {int(std::ceil(w)), int(std::ceil(h))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QFontMetricsF a(leadFont_), b(accentFont_);
        const double baseline = std::max(a.ascent(), b.ascent());
        const double x = (width() - sizeHint().width()) / 2.0;
        p.setFont(leadFont_);
        p.setPen(Palette::ivory());
        p.drawText(QPointF(x, baseline), lead_);
        p.setFont(accentFont_);
        p.setPen(Palette::goldLight());
        // The second part starts where the advance of the first ends. The gap between them is the
        // trailing space inside the first string, so a translation has to keep it.
        p.drawText(QPointF(x + a.horizontalAdvance(lead_), baseline), accent_);
    }

private:
    QString lead_, accent_;
    QFont leadFont_, accentFont_;
};

// Centred lines with extra space between them.
class Description : public QWidget {
public:
    // Each newline in the text starts a new line and nothing wraps by itself, so a translation
    // without a newline becomes one long line.
    Description(QString text, QWidget* parent)
        : QWidget(parent), lines_(text.split(u'\n')), font_(KestoFonts::ui(12, QFont::Normal)) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF fm(font_);
        double w = 0;
        for (const QString& line : lines_) w = std::max(w, fm.horizontalAdvance(line));
        // The last line has no gap below it, so one gap is taken off: two lines of height 15 need
        // 2 * 18 - 3 = 33.
        return {int(std::ceil(w)), int(std::ceil(lines_.size() * lineStep() - extra))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font_);
        p.setPen(Palette::muted());
        const QFontMetricsF fm(font_);
        for (qsizetype i = 0; i < lines_.size(); ++i) {
            const double x = (width() - fm.horizontalAdvance(lines_[i])) / 2;
            p.drawText(QPointF(x, i * lineStep() + fm.ascent()), lines_[i]);
        }
    }

private:
    static constexpr double extra = 3;
    double lineStep() const { return QFontMetricsF(font_).height() + extra; }
    QStringList lines_;
    QFont font_;
};

} // namespace

EmptyState::EmptyState(AppModel& model, std::function<void()> loadSamples, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(18);
    // This stretch and the equal one at the end share the spare height and keep the group in the
    // middle.
    column->addStretch(1);
    column->addWidget(new Monogram(64, this), 0, Qt::AlignHCenter);
    column->addWidget(new Greeting(this), 0, Qt::AlignHCenter);
    column->addWidget(new Description(localized("Drop RAW, HEIC or JPEG files here, or import a folder.\n"
                                                "Everything stays on this computer."),
                                      this),
                      0, Qt::AlignHCenter);
    import_ = new MetallicButton(localized("Import Photos"), MetallicButtonStyle{false}, {}, this);
    connect(import_, &QAbstractButton::clicked, &model, [&model] { model.openPanel(); });
    column->addWidget(import_, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    samples_ = new GlassButton(localized("Try the Sample Photos"), GlassButtonStyle{false, 1.0}, {}, this);
    // The callback is moved into the lambda, so the parameter must not be used after this. An
    // empty std::function would throw when called, hence the test.
    connect(samples_, &QAbstractButton::clicked, this, [loadSamples = std::move(loadSamples)] {
        if (loadSamples) loadSamples();
    });
    tour_ = new GlassButton(localized("Take the 1-Minute Tour"), GlassButtonStyle{false, 1.0}, {}, this);
    connect(tour_, &QAbstractButton::clicked, &model, [&model] {
        // The step is reset before the tour is shown, so it opens at step 0 even if an earlier run
        // stopped further on.
        model.setTourStep(0);
        model.setShowTour(true);
    });
    row->addWidget(samples_);
    row->addWidget(tour_);
    column->addLayout(row);
    // The layout can only align an item it already holds, so this has to follow addLayout.
    column->setAlignment(row, Qt::AlignHCenter);
    column->addStretch(1);
}

} // namespace kesto::ui
