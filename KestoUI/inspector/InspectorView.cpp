/*
 * Assembles the inspector column and keeps it in step with the model and the shared open set. The
 * constructor stacks scopes, header and scroll area, then creates one section per identifier: five
 * come from their own classes or factories, the rest are framed here from the ownSections() table.
 * Afterwards signals drive it: recipe changes reach refreshHeader(), photo and load changes reach
 * refreshEnabled(), and changes of the open set reach openChanged(), which schedules an animated
 * scroll. Buttons call the model directly, and the display changes when the model reports back.
 */
#include "KestoUI/inspector/InspectorView.h"

#include "KestoUI/canvas/ScopesPanel.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/IconButton.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/InspectorSection.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/inspector/PortraitDetailSections.h"
#include "KestoUI/inspector/SectionContents.h"
#include "KestoUI/inspector/ToolSections.h"
#include "KestoUI/inspector/VersionsSection.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/InspectorState.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kesto::ui {

// This order is also the order in which the constructor adds the sections. A new identifier needs
// either a branch in makeOwnSection() or an entry in ownSections(); with neither, the lookup there
// throws while the panel is being built.
const std::array<const char*, 15>& inspectorSectionIds() {
    static const std::array<const char*, 15> ids{"enhance", "crop",    "retouch",  "versions", "looks",
                                                 "light",   "wb",      "curve",    "mixer",    "grading",
                                                 "presence", "portrait", "detail", "effects",  "masks"};
    return ids;
}

// Identifiers missing from the map, such as "enhance" and "looks", yield nullopt, and
// makeOwnSection() then connects no reset for them.
std::optional<RecipeGroup> sectionResetGroup(const std::string& id) {
    static const std::map<std::string, RecipeGroup> groups{
        {"light", RecipeGroup::light},       {"wb", RecipeGroup::whiteBalance}, {"curve", RecipeGroup::curve},
        {"mixer", RecipeGroup::colorMixer},  {"grading", RecipeGroup::grading}, {"presence", RecipeGroup::presence},
        {"effects", RecipeGroup::effects},   {"masks", RecipeGroup::masks},
    };
    const auto found = groups.find(id);
    if (found == groups.end()) return std::nullopt;
    return found->second;
}

namespace {

// The sections the panel frames itself: title, content, accessory.
struct OwnSection {
    const char* title;
    // Fills the section's content layout. The view is passed along for the builders that take it,
    // the curve and the mixer; the lambdas in the table drop it for the others.
    std::function<void(QVBoxLayout&, AppModel&, InspectorView&)> build;
    // Makes an extra widget for the section, given the model and the parent. Left empty where
    // there is none, so it must be tested before it is called.
    std::function<QWidget*(AppModel&, QWidget*)> accessory;
};

// Holds just the sections framed by makeOwnSection(). The map's own order is alphabetical and has
// no effect on the display, which follows inspectorSectionIds().
const std::map<std::string, OwnSection>& ownSections() {
    static const std::map<std::string, OwnSection> sections{
        {"enhance", {"Enhance", [](QVBoxLayout& c, AppModel& m, InspectorView&) { buildEnhanceSection(c, m); }, {}}},
        {"looks",
         {"Looks", [](QVBoxLayout& c, AppModel& m, InspectorView&) { buildLooksSection(c, m); }, makeLooksAccessory}},
        {"light", {"Light", [](QVBoxLayout& c, AppModel& m, InspectorView&) { buildLightSection(c, m); }, {}}},
        {"wb",
         {"White Balance", [](QVBoxLayout& c, AppModel& m, InspectorView&) { buildWhiteBalanceSection(c, m); },
          makeWhiteBalanceAccessory}},
        {"curve", {"Tone Curve", buildCurveSection, {}}},
        {"mixer", {"Color Mixer", buildMixerSection, {}}},
        {"grading",
         {"Color Grading", [](QVBoxLayout& c, AppModel& m, InspectorView&) { buildGradingSection(c, m); }, {}}},
        {"presence", {"Presence", [](QVBoxLayout& c, AppModel& m, InspectorView&) { buildPresenceSection(c, m); }, {}}},
        {"effects", {"Effects", [](QVBoxLayout& c, AppModel& m, InspectorView&) { buildEffectsSection(c, m); }, {}}},
        {"masks", {"Masks", [](QVBoxLayout& c, AppModel& m, InspectorView&) { buildMasksSection(c, m); }, {}}},
    };
    return sections;
}

// The panel's ground, which the window's edges show too.
class Ground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Fills the whole rectangle itself, because the scroll area's viewport has its background
    // filling turned off.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::inkRaised()); }
};

// Dims the sections without a photo: the panel's ground laid over them at
// the share that leaves them at 45 % (an opacity effect on the scroll area
// kept stale pictures of the column when sections opened under it).
class Veil : public QWidget {
public:
    // The veil is a child of the scroll area itself, not of the scrolled column, so it stays put
    // while the column moves. Mouse events pass through it; input is blocked by disabling the
    // scroll area, not by the veil.
    explicit Veil(QWidget* over) : QWidget(over) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        over->installEventFilter(this);
        setGeometry(over->rect());
    }

protected:
    // No layout manages the veil, so it follows its parent's size through this filter. Returning
    // false lets the scroll area handle the resize as well.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        // With dimmedOpacity at 0.45 the ground is laid on at 0.55, which leaves 45 % of the
        // sections showing.
        QPainter(this).fillRect(rect(), withOpacity(Palette::inkRaised(), 1 - InspectorView::dimmedOpacity));
    }
};

} // namespace

InspectorView::InspectorView(AppModel& model, InspectorState& state, QWidget* parent)
    : QWidget(parent), model_(model), state_(state) {
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Palette::inkRaised());
    setPalette(ground);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* scopes = new QWidget(this);
    auto* scopesBox = new QVBoxLayout(scopes);
    scopesBox->setContentsMargins(16, 12, 16, 8);
    scopesBox->addWidget(new ScopesPanel(model_, scopes));
    stack->addWidget(scopes);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 6);
    row->setSpacing(8);
    editState_ = new CapsLabel("Original", 8.5, Palette::muted(), 0.3, header);
    row->addWidget(editState_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    undo_ = new IconButton(QStringLiteral("arrow.uturn.backward"), "Undo (Ctrl+Z)", false, header);
    redo_ = new IconButton(QStringLiteral("arrow.uturn.forward"), "Redo (Ctrl+Shift+Z)", false, header);
    resetAll_ = new IconButton(QStringLiteral("arrow.counterclockwise"), "Reset all edits", false, header);
    // Undo, redo and reset touch nothing in the view: the header changes when the model emits
    // recipeChanged. With the model as context, a connection ends when either the button or the
    // model goes away.
    connect(undo_, &QAbstractButton::clicked, &model_, [this] { model_.undo(); });
    connect(redo_, &QAbstractButton::clicked, &model_, [this] { model_.redo(); });
    connect(resetAll_, &QAbstractButton::clicked, &model_, [this] { model_.resetAll(); });
    for (IconButton* b : {undo_, redo_, resetAll_}) row->addWidget(b, 0, Qt::AlignVCenter);
    stack->addWidget(header);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The column takes the viewport's width, so the sections reflow with the panel instead of
    // needing a horizontal scroll bar.
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    // A slim indicator in the washed gold instead of a full scroll bar, so
    // the sections keep the column's width.
    scroll_->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 2px 1px 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(237, 231, 221, 60); border-radius: 2px; min-height: 24px; }"
        "QScrollBar::handle:vertical:hover { background: rgba(237, 231, 221, 100); }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    // Created without a parent, since setWidget() below hands it to the scroll area. It must exist
    // before the loop, because every section is created as its child.
    column_ = new Ground;
    auto* sections = new QVBoxLayout(column_);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(0);
    for (const char* id : inspectorSectionIds()) addSection(id, makeOwnSection(id));
    // Takes up the spare height, so that closed sections stay packed at the top instead of
    // spreading out.
    sections->addStretch(1);
    scroll_->setWidget(column_);
    stack->addWidget(scroll_, 1);

    // One animation serves every scroll, so a new target replaces a running movement instead of
    // competing with it.
    scrollAnimation_ = new QPropertyAnimation(scroll_->verticalScrollBar(), "value", this);
    scrollAnimation_->setDuration(scrollAnimationMillis);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);

    // Connected after the sections are made: those framed here have already been bound to the same
    // signal, so they expand before this slot runs.
    connect(&state_, &InspectorState::openChanged, this, &InspectorView::openChanged);
    connect(&model_, &AppModel::recipeChanged, this, &InspectorView::refreshHeader);
    connect(&model_, &AppModel::currentIDChanged, this, &InspectorView::refreshEnabled);
    connect(&model_, &AppModel::loadFailureChanged, this, &InspectorView::refreshEnabled);
    // The signals report later changes only, so the starting state is read once by hand. The
    // second call also creates the veil, so veil() is not null once construction is done.
    refreshHeader();
    refreshEnabled();
}

// The first five build their own frame and get the state to work with. The others share the steps
// below: frame, reset, accessory, expansion, content.
InspectorSection* InspectorView::makeOwnSection(const std::string& id) {
    if (id == "crop") return makeCropSection(model_, state_, column_);
    if (id == "retouch") return makeRetouchSection(model_, state_, column_);
    if (id == "versions") return new VersionsSection(model_, state_, column_);
    if (id == "portrait") return new PortraitSection(model_, state_, column_);
    if (id == "detail") return new DetailSection(model_, state_, column_);

    // at() throws std::out_of_range for an identifier that has no table entry.
    const OwnSection& own = ownSections().at(id);
    const std::optional<RecipeGroup> group = sectionResetGroup(id);
    auto* section = new InspectorSection(own.title, false, group.has_value(), column_);
    // The group is copied into the lambda, since the optional is gone once this function returns.
    // Just this one group is reset, not the whole recipe.
    if (group) connect(section, &InspectorSection::resetRequested, &model_, [this, g = *group] { model_.reset({g}); });
    if (own.accessory) section->setAccessory(own.accessory(model_, section));
    // Bound before the content is given, so a closed section builds nothing.
    bindExpansion(section, state_, id);
    auto build = own.build;
    // Narrows the three-argument builder to the one-argument form the section expects by adding
    // the model and this view. The builder is captured by value, so the section can run it long
    // after this function has returned.
    section->setContentBuilder([this, build](QVBoxLayout& content) { build(content, model_, *this); });
    return section;
}

// The cast relies on column_ having received its QVBoxLayout before the first call. The map merely
// indexes the sections; the column owns them as their parent.
void InspectorView::addSection(const std::string& id, InspectorSection* section) {
    section->setObjectName(QString::fromStdString(id));
    static_cast<QVBoxLayout*>(column_->layout())->addWidget(section);
    sections_[id] = section;
}

// Uses find() because operator[] would insert a null entry for an unknown identifier, and is not
// available in a const method.
InspectorSection* InspectorView::section(const std::string& id) const {
    const auto found = sections_.find(id);
    return found == sections_.end() ? nullptr : found->second;
}

bool InspectorView::sectionsEnabled() const { return scroll_->isEnabled(); }

// The early return keeps a listener that sets the same channel again from looping. The member is
// set before the signal, so listeners reading channel() get the new value.
void InspectorView::setChannel(CurveChannel channel) {
    if (channel == channel_) return;
    channel_ = channel;
    emit channelChanged();
}

void InspectorView::setHslTab(int tab) {
    if (tab == hslTab_) return;
    hslTab_ = tab;
    emit hslTabChanged();
}

void InspectorView::refreshHeader() {
    // shownNeutral_ is empty before the first call, and an empty optional equals neither true nor
    // false, so that call always goes through.
    const bool neutral = model_.recipe().isNeutral();
    // Every frame of a drag passes here: only a real change re-lays out.
    if (shownNeutral_ == neutral) return;
    shownNeutral_ = neutral;
    editState_->setText(neutral ? "Original" : "Edited");
    editState_->setColor(neutral ? Palette::muted() : Palette::gold());
}

// Disabling the scroll area disables all sections inside it at once. The veil is raised each time
// it is shown, so that it lies above any sibling added since.
void InspectorView::refreshEnabled() {
    const bool enabled = model_.hasPicture();
    scroll_->setEnabled(enabled);
    if (!veil_) veil_ = new Veil(scroll_);
    veil_->setVisible(!enabled);
    if (!enabled) veil_->raise();
}

// Finds one newly opened section. The sets are sorted alphabetically, so if "wb" and "curve" open
// in one change, "curve" is chosen although it is displayed below "wb".
void InspectorView::openChanged(const std::set<std::string>& before, const std::set<std::string>& after) {
    std::string added;
    for (const std::string& id : after)
        if (!before.count(id)) {
            added = id;
            break;
        }
    // Nothing was added, so sections merely closed: neither the position nor the last target
    // changes.
    if (added.empty()) return;
    // Recorded at once, so scrollTarget() already names the section during the delay before the
    // movement starts.
    scrollTarget_ = added;
    // Each opening queues its own scroll; a later one simply runs after it.
    QTimer::singleShot(scrollDelayMillis, this, [this, added] { scrollTo(added); });
}

// A section's y inside the column equals the scroll value that brings it to the top. An unknown
// identifier gives the current value, meaning no movement. The result is not limited to the scroll
// range; scrollTo() does that.
int InspectorView::scrollPositionOf(const std::string& id) const {
    InspectorSection* target = section(id);
    if (!target) return scroll_->verticalScrollBar()->value();
    return target->mapTo(column_, QPoint(0, 0)).y();
}

void InspectorView::scrollTo(const std::string& id) {
    if (!section(id)) return;
    // The section just opened has built its content: lay the column out
    // first, so the scroll range already includes it.
    column_->layout()->activate();
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Stopped before the new values are set. Starting from the bar's present value lets an
    // interrupted scroll continue from where it is, without a jump.
    scrollAnimation_->stop();
    scrollAnimation_->setStartValue(bar->value());
    // Sections near the end cannot reach the top. With a column 2000 high in an 800 high viewport
    // the maximum is 1200, so a section at 1500 scrolls to 1200 and appears 300 below the top.
    scrollAnimation_->setEndValue(std::clamp(scrollPositionOf(id), bar->minimum(), bar->maximum()));
    scrollAnimation_->start();
}

} // namespace kesto::ui
