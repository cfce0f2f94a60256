// The Tone Curve, Color Mixer and Color Grading sections.

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/GradeWheelView.h"
#include "KestoUI/inspector/InspectorView.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/inspector/SectionContents.h"
#include "KestoUI/model/AppModel.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace kesto::ui {

// Shared by the selector's letters and the editor's curve, so both show a channel alike. The
// master channel leaves the switch and gets ivory.
QColor curveChannelColor(CurveChannel channel) {
    switch (channel) {
    case CurveChannel::red: return QColor(0xE0, 0x6A, 0x5A);
    case CurveChannel::green: return QColor(0x6F, 0xBF, 0x73);
    case CurveChannel::blue: return QColor(0x6A, 0x92, 0xE0);
    case CurveChannel::master: break;
    }
    return Palette::ivory();
}

namespace {

// RGB, R, G, B side by side in one thin outline; the chosen channel is
// gold with dark letters, the others show their own colour.
class ChannelSelector : public QWidget {
public:
    ChannelSelector(InspectorView& panel, QWidget* parent) : QWidget(parent), panel_(panel) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        // The press handler only tells the panel; this signal is what moves the highlight, so a
        // channel change made elsewhere shows here as well.
        QObject::connect(&panel_, &InspectorView::channelChanged, this, [this] { update(); });
    }

    QSize sizeHint() const override { return {200, int(std::ceil(lineHeight(labelFont()) + 10))}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& channels = allCurveChannels();
        const double w = double(width()) / double(channels.size());
        for (size_t i = 0; i < channels.size(); ++i) {
            const QRectF cell(double(i) * w, 0, w, height());
            const bool chosen = channels[i] == panel_.channel();
            if (chosen) p.fillRect(cell, Palette::gold());
            p.setPen(chosen ? Palette::ink() : curveChannelColor(channels[i]));
            drawCentredText(p, cell, labelFont(), rawValue(channels[i]));
        }
        QPen pen(Palette::goldWash(), 0.75);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The inset is half the 0.75 pen, so the whole stroke stays inside the widget, covering 0
        // to 0.75 at the left edge. It comes after the cells so that the gold fill cannot cover
        // it.
        p.drawRect(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375));
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        const auto& channels = allCurveChannels();
        // Uses the same cell width as painting: at 200 wide with four channels, x = 120 gives 2.4
        // and so index 2. The clamp catches a position on the right edge, where the division gives
        // 4.
        const int i = std::clamp(int(event->position().x() / (double(width()) / double(channels.size()))), 0,
                                 int(channels.size()) - 1);
        panel_.setChannel(channels[size_t(i)]);
    }

private:
    static QFont labelFont() { return tracked(KestoFonts::ui(9.5, QFont::Medium), 1.5); }
    InspectorView& panel_;
};

// The curve editor kept square in the column's width.
class SquareCurve : public QWidget {
public:
    SquareCurve(AppModel& model, InspectorView& panel, QWidget* parent)
        : QWidget(parent), model_(model), panel_(panel), editor_(new CurveEditor({}, this)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The channel is read when the edit arrives, so the points go to the one selected at that
        // moment. The way back, from recipe to editor, is refresh().
        QObject::connect(editor_, &CurveEditor::pointsEdited, &model_,
                         [this](const std::vector<CurvePoint>& points) { setCurvePoints(model_, panel_.channel(), points); });
        QObject::connect(&model_, &AppModel::recipeChanged, this, [this] { refresh(); });
        QObject::connect(&panel_, &InspectorView::channelChanged, this, [this] { refresh(); });
        // The editor is created without points; this call gives it the current curve and colour
        // before any signal arrives.
        refresh();
    }

    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The height follows the width only when the width moves by more
        // than the scroll bar takes: a taller column shows the bar, a
        // narrower square hides it again, and following every such move
        // fed back through the layouts without end.
        if (std::abs(width() - side_) > slack) {
            // With side_ at 254, a width of 262 changes nothing, while 263 is taken over.
            // updateGeometry() then makes the layout ask sizeHint() again; without it the row
            // would keep its old height.
            side_ = width();
            updateGeometry();
        }
        // Width and height may differ by the slack, so the smaller one keeps the editor square and
        // inside: 262 by 254 gives a square of 254 at x = 4.
        const int side = std::min(width(), height());
        editor_->setGeometry((width() - side) / 2, 0, side, side);
    }

private:
    void refresh() {
        const auto& points = curvePoints(model_.recipe().curve, panel_.channel());
        // Points already on show are not set again, so a recipe change that leaves this curve
        // alone does not disturb the editor.
        if (points != editor_->points()) editor_->setPoints(points);
        editor_->setColor(curveChannelColor(panel_.channel()));
    }

    static constexpr int slack = 8;
    AppModel& model_;
    InspectorView& panel_;
    CurveEditor* editor_;
    int side_ = 254;
};

// A band's swatch: a 7-point disc, 2 points lower than the row's centre
// line would put it.
class Swatch : public QWidget {
public:
    Swatch(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(7, 9); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawEllipse(QRectF(0, 2, 7, 7));
    }

private:
    QColor colour_;
};

} // namespace

void buildCurveSection(QVBoxLayout& content, AppModel& model, InspectorView& panel) {
    // The layout's widget becomes the owner of what is added, so the layout must already be
    // installed on one.
    QWidget* parent = content.parentWidget();
    content.addWidget(new ChannelSelector(panel, parent));
    content.addWidget(new SquareCurve(model, panel, parent));
}

// Makes one slider per colour band and lets the three tabs share it. The tab lives in the panel,
// and each read or write looks it up afresh, so switching tabs points the same sliders at another
// property.
void buildMixerSection(QVBoxLayout& content, AppModel& model, InspectorView& panel) {
    QWidget* parent = content.parentWidget();
    auto* tabs = new SegmentedChoice({QStringLiteral("Hue"), QStringLiteral("Saturation"), QStringLiteral("Luminance")},
                                     parent);
    tabs->setObjectName(QStringLiteral("mixerTabs"));
    // Set before the chosen signal is connected, so the starting tab cannot come back as a user's
    // choice.
    tabs->setCurrent(panel.hslTab());
    QObject::connect(tabs, &SegmentedChoice::chosen, &panel, [&panel](int tab) { panel.setHslTab(tab); });
    QObject::connect(&panel, &InspectorView::hslTabChanged, tabs, [tabs, &panel] { tabs->setCurrent(panel.hslTab()); });
    content.addWidget(tabs);

    for (ColorBand band : allColorBands()) {
        auto* row = new QWidget(parent);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        const auto c = swatch(band);
        line->addWidget(new Swatch(QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2])), row), 0, Qt::AlignVCenter);
        auto* slider = new VxSlider(mixerBandSlider(band).options(), row);
        // The band is captured by value because the loop variable is gone when these run; model
        // and panel are references and must outlive the slider.
        bindSlider(
            slider, model, [&model, &panel, band] { return bandValue(model.recipe(), band, mixerTab(panel.hslTab())); },
            [&model, &panel, band](double v) { setBandValue(model, band, mixerTab(panel.hslTab()), v); });
        // The value shown depends on the tab as well as on the recipe, so a tab change has to be
        // pushed into the slider here.
        QObject::connect(&panel, &InspectorView::hslTabChanged, slider, [slider, &model, &panel, band] {
            slider->setValue(bandValue(model.recipe(), band, mixerTab(panel.hslTab())));
        });
        line->addWidget(slider, 1, Qt::AlignVCenter);
        content.addWidget(row);
    }
}

void buildGradingSection(QVBoxLayout& content, AppModel& model) {
    QWidget* parent = content.parentWidget();
    auto* wheels = new QWidget(parent);
    auto* row = new QHBoxLayout(wheels);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Pointers to members let one loop serve all three wheels, each reading and writing its own
    // field of the recipe.
    const std::pair<const char*, WheelField> rows[] = {
        {"Shadows", &EditRecipe::gradeShadows},
        {"Midtones", &EditRecipe::gradeMidtones},
        {"Highlights", &EditRecipe::gradeHighlights},
    };
    for (const auto& [title, field] : rows) {
        auto* wheel = new GradeWheelView(title, wheels);
        // A plain copy, because before C++20 a lambda may not capture a structured binding.
        const WheelField f = field;
        wheel->setWheel(model.recipe().*f);
        QObject::connect(&model, &AppModel::recipeChanged, wheel, [wheel, &model, f] {
            if (!(wheel->wheel() == model.recipe().*f)) wheel->setWheel(model.recipe().*f);
        });
        // Edits go to the model alone; the handler above brings recipe changes back and skips a
        // wheel that already shows the value.
        QObject::connect(wheel, &GradeWheelView::wheelEdited, &model,
                         [&model, f](const GradeWheel& w) { setGradeWheel(model, f, w); });
        row->addWidget(wheel, 1, Qt::AlignTop);
    }
    content.addWidget(wheels);
    content.addWidget(recipeSlider(gradingBalanceSlider(), model, parent));
}

} // namespace kesto::ui
