/*
 * Builds the library panel, a header over either a drop hint or the photo list with its buttons,
 * and turns clicks and menu choices into calls on AppModel. Nearly all of the model's signals come
 * back to refresh, which reads the state afresh and sets texts, visibility and page, so no handler
 * needs to know what changed. Scrolling and changes in the list start a short timer that asks the
 * model for thumbnails around the rows in view. A new current photo moves the list by an animation
 * of its scroll bar.
 */
#include "KestoUI/window/LibraryPanel.h"

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Hairline.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/design/Symbols.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/widgets/TestAnchors.h"
#include "KestoUI/window/LibraryList.h"

#include "KestoCore/recipe/Localized.h"

#include <QActionGroup>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVariantAnimation>

namespace kesto::ui {

namespace {

// The titles are also the keys given to localized, so a change of wording here must be matched in
// the translations.
const char* filterTitle(LibraryFilter filter) {
    switch (filter) {
    case LibraryFilter::all: return "All photos";
    case LibraryFilter::picks: return "Picks";
    case LibraryFilter::threeStars: return "3 stars and up";
    case LibraryFilter::edited: return "Edited photos";
    case LibraryFilter::unrejected: return "Hide rejected";
    }
    // Reached by a value outside the enumeration, which then reads as no filter.
    return "All photos";
}

// A gold frame over the whole panel while files are dragged over the window.
class DropOutline : public QWidget {
public:
    // The outline covers the whole panel, so without this it would take the clicks meant for the
    // widgets beneath.
    explicit DropOutline(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(Palette::gold(), 2));
        // The pen is 2 wide and centred on its line; moved in by 1, the frame is not cut at the
        // panel's edge.
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

// The drop hint's text, wrapped and centred.
QLabel* hintText(QWidget* parent) {
    // Serves both hints, the one for dropping and the one for a filter without matches; the text
    // set here is a start that callers replace.
    auto* label = new QLabel(localized("Drop photos or a folder here"), parent);
    label->setFont(KestoFonts::ui(11, QFont::Normal));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Palette::muted());
    label->setPalette(palette);
    return label;
}

// Shows one symbol in a widget of fixed size. The edge is rounded up to whole pixels, so a symbol
// of 22.4 gets 23 and is not clipped.
class SymbolView : public QWidget {
public:
    SymbolView(QString name, double size, QFont::Weight weight, QColor color, QWidget* parent)
        : QWidget(parent), name_(std::move(name)), size_(size), weight_(weight), color_(std::move(color)) {
        const int e = int(std::ceil(Symbols::edge(size_)));
        setFixedSize(e, e);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        Symbols::draw(p, QRectF(rect()), name_, size_, weight_, color_);
    }

private:
    QString name_;
    double size_;
    QFont::Weight weight_;
    QColor color_;
};

} // namespace

// ---- filter menu -----------------------------------------------------------------

FilterMenuButton::FilterMenuButton(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), menu_(new QMenu(this)) {
    setToolTip(localized("Filter: picks, ratings, edited"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    menu_->addSection(localized("Show"));
    // Exclusive, so checking one filter unchecks the one before.
    auto* group = new QActionGroup(menu_);
    group->setExclusive(true);
    for (LibraryFilter filter : allLibraryFilters()) {
        QAction* action = menu_->addAction(localized(filterTitle(filter)));
        action->setCheckable(true);
        // The raw value is the action's identity: the check mark is found by it when the menu
        // opens, independent of the translated title.
        action->setObjectName(QString::fromUtf8(rawValue(filter).data(), rawValue(filter).size()));
        group->addAction(action);
        connect(action, &QAction::triggered, &model_, [this, filter] { model_.setFilter(filter); });
    }
    // The check marks are set at each opening, since the filter can also be changed without this
    // menu.
    connect(menu_, &QMenu::aboutToShow, this, [this] {
        for (QAction* action : menu_->actions())
            if (action->isCheckable())
                action->setChecked(action->objectName() == QString::fromUtf8(rawValue(model_.filter()).data()));
    });
    // The icon tells whether a filter is on, so it is drawn again with each change.
    connect(&model_, &AppModel::filterChanged, this, qOverload<>(&QWidget::update));
}

QSize FilterMenuButton::sizeHint() const {
    const int e = int(std::ceil(Symbols::edge(13)));
    return {e, e};
}

// Any filter but "all" gives the filled gold symbol, a sign that photos may be hidden.
void FilterMenuButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool on = model_.filter() != LibraryFilter::all;
    Symbols::draw(p, QRectF(rect()),
                  on ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                     : QStringLiteral("line.3.horizontal.decrease.circle"),
                  13, QFont::Normal, on ? Palette::gold() : Palette::muted());
}

// Opens 2 pixels under the button and returns at once; the choice arrives later through the
// action's signal.
void FilterMenuButton::popUp() { menu_->popup(mapToGlobal(QPoint(0, height() + 2))); }

void FilterMenuButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) popUp();
}

// ---- panel -----------------------------------------------------------------------

LibraryPanel::LibraryPanel(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedWidth(panelWidth);
    // Held in a member so that it can be replaced; the context menu calls whatever is set at the
    // time of the click. This default opens the folder without pointing out the photo in it.
    revealInFileManager = [](const std::filesystem::path& file) {
        // The desktop's file manager, opened on the photo's folder.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 12, 14, 12);
    header->setSpacing(8);
    title_ = new CapsLabel("Library", 9.5, withOpacity(Palette::ivory(), 0.9), 0.3, this);
    // The panel's name is never cut; a long count gives way instead.
    title_->setFit(CapsLabel::Fit::whole);
    title_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header->addWidget(title_);
    header->addStretch(1);
    count_ = new CapsLabel("0", 9, Palette::muted(), 0.3, this);
    // Unlike the title, the count may be squeezed by the layout; refresh shortens its text before
    // that happens.
    count_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    header->addWidget(count_);
    filter_ = new FilterMenuButton(model_, this);
    header->addWidget(filter_);
    column->addLayout(header);
    column->addWidget(new Hairline(false, this));

    // The pages are known by number: the hint is added first and is 0, the list is 1. refresh and
    // showsDropHint rely on that order.
    body_ = new QStackedWidget(this);
    column->addWidget(body_, 1);

    // Drop hint, while the library holds no photo at all.
    auto* hint = new QWidget(body_);
    auto* hintColumn = new QVBoxLayout(hint);
    hintColumn->setContentsMargins(16, 16, 16, 16);
    hintColumn->setSpacing(10);
    hintColumn->addStretch(1);
    hintSymbol_ = new SymbolView(QStringLiteral("photo.on.rectangle.angled"), 22, QFont::ExtraLight, Palette::gold(),
                                 hint);
    hintColumn->addWidget(hintSymbol_, 0, Qt::AlignHCenter);
    hintText_ = hintText(hint);
    hintColumn->addWidget(hintText_);
    hintImport_ = new GlassButton(localized("Import"), GlassButtonStyle{false, 2.2}, {}, hint);
    // The click's own argument is dropped and the panel opens through the model, as the other
    // buttons' actions do.
    connect(hintImport_, &QAbstractButton::clicked, &model_, [this] { model_.openPanel(); });
    hintColumn->addWidget(hintImport_, 0, Qt::AlignHCenter);
    hintColumn->addStretch(1);
    body_->addWidget(hint);

    // The list with its buttons under it.
    auto* listPage = new QWidget(body_);
    auto* listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* listView = new LibraryListView(listPage);
    list_ = listView;
    // Made before the panel connects its own slots. Qt calls slots in the order they were
    // connected, so the rows are up to date by the time refresh counts them.
    listModel_ = new LibraryListModel(model_, list_);
    list_->setModel(listModel_);
    delegate_ = new ThumbDelegate(model_, list_);
    list_->setItemDelegate(delegate_);
    // A click of the wheel (three lines, unless the desktop says otherwise)
    // moves the list by a row, whatever the library's size.
    listView->setLineStep(std::max(1, delegate_->rowStep() / 3));
    list_->setFrameShape(QFrame::NoFrame);
    // The selection lives in AppModel and the delegate paints it from there; Qt's own would be a
    // second one, free to differ.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Focus on a click, so that Home, End and the page keys reach the list;
    // the window's own keys are taken before any widget sees them.
    list_->setFocusPolicy(Qt::ClickFocus);
    TestAnchorModifier::attach(list_->viewport(), QStringLiteral("library.list"));
    // The wheel step, the anchor that holds the view and the scroll animation all count in pixels,
    // so the bar must too.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Turns a right click into the signal connected below instead of an event for the view.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette listPalette = list_->palette();
    listPalette.setColor(QPalette::Base, Palette::inkRaised());
    list_->setPalette(listPalette);
    list_->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 2px 0 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(138, 130, 119, 120); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    listColumn->addWidget(list_, 1);
    // Said over the empty list when the filter shows none of the photos.
    noMatch_ = hintText(list_->viewport());
    noMatch_->setText(localized("No photos match this filter"));
    // The label lies over the list and must let clicks and the wheel through to it.
    noMatch_->setAttribute(Qt::WA_TransparentForMouseEvents);
    noMatch_->hide();
    // The signal carries no modifiers, so the keyboard is asked while the click is being handled.
    connect(list_, &QListView::clicked, this,
            [this](const QModelIndex& index) { clickRow(index.row(), QGuiApplication::keyboardModifiers()); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A click below the last row gives row -1, for which photoAt returns null and no menu
        // appears.
        const PhotoRef photo = listModel_->photoAt(list_->indexAt(at).row());
        if (!photo) return;
        QMenu* menu = contextMenu(photo, this);
        // A menu is built for each request, as its entries depend on the photo and the selection;
        // without this, closed menus would pile up under the panel until it is destroyed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });

    // This row and the progress row below are always in the layout; refresh shows and hides them,
    // and a hidden one takes no room.
    matchRow_ = new QWidget(listPage);
    auto* matchLayout = new QHBoxLayout(matchRow_);
    matchLayout->setContentsMargins(10, 8, 10, 0);
    match_ = new MetallicButton(QString(), MetallicButtonStyle{true}, {}, matchRow_);
    match_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    match_->setToolTip(localized("Give the selected photos this photo's look, with brightness and color matched "
                                 "one by one (Ctrl+Shift+M)"));
    connect(match_, &QAbstractButton::clicked, &model_, [this] { model_.matchSelectionToCurrent(); });
    TestAnchorModifier::attach(match_, QStringLiteral("btn.matchshoot"));
    matchLayout->addWidget(match_);
    listColumn->addWidget(matchRow_);

    progressRow_ = new QWidget(listPage);
    auto* progressLayout = new QHBoxLayout(progressRow_);
    progressLayout->setContentsMargins(0, 6, 0, 0);
    matchProgress_ = new CapsLabel("", 8.5, Palette::goldLight(), 0.3, progressRow_);
    matchProgress_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    progressLayout->addWidget(matchProgress_, 0, Qt::AlignHCenter);
    listColumn->addWidget(progressRow_);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 10, 10, 10);
    bar->setSpacing(6);
    copy_ = new GlassButton(localized("Copy"), GlassButtonStyle{false, 2.2}, {}, listPage);
    copy_->setToolTip(localized("Copy this photo's edits (Ctrl+Shift+C)"));
    connect(copy_, &QAbstractButton::clicked, this, [this] {
        // Setting the clipboard sends no signal, so the refresh that follows is what enables
        // Paste.
        model_.clipboard = model_.recipe();
        refresh();
    });
    paste_ = new GlassButton(localized("Paste"), GlassButtonStyle{false, 2.2}, {}, listPage);
    paste_->setToolTip(localized("Paste edits to all selected photos (Ctrl+Shift+V)"));
    connect(paste_, &QAbstractButton::clicked, &model_, [this] { model_.pasteSettings(); });
    bar->addStretch(1);
    bar->addWidget(copy_);
    bar->addWidget(paste_);
    bar->addStretch(1);
    listColumn->addLayout(bar);
    body_->addWidget(listPage);

    // Belongs to no layout, so refresh has to size it to the panel.
    dropOutline_ = new DropOutline(this);

    scroll_ = new QVariantAnimation(this);
    scroll_->setDuration(250);
    scroll_->setEasingCurve(QEasingCurve::InOutQuad);
    // The animation drives the bar and not the view, so its steps also set off the requests for
    // thumbnails like any other scrolling.
    connect(scroll_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { list_->verticalScrollBar()->setValue(value.toInt()); });

    // The rows on screen ask for their thumbnails at most every 40 ms while
    // the list moves, so a fast scroll does not ask for every row it passes.
    showTimer_ = new QTimer(this);
    showTimer_->setSingleShot(true);
    showTimer_->setInterval(40);
    connect(showTimer_, &QTimer::timeout, this, &LibraryPanel::showThumbnails);
    // A timer already running is left alone. Restarting it at each move would put the request off
    // until the scrolling stops, and the rows passed slowly would stay blank.
    const auto askSoon = [this] {
        if (!showTimer_->isActive()) showTimer_->start();
    };
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, askSoon);
    // The range changes when rows are laid out or the view is resized, which can bring new rows
    // into view without the bar's value moving.
    connect(list_->verticalScrollBar(), &QScrollBar::rangeChanged, this, askSoon);
    connect(listModel_, &QAbstractItemModel::modelReset, this, askSoon);
    connect(listModel_, &QAbstractItemModel::dataChanged, this, askSoon);

    // Rows still waiting for their thumbnail keep their spinner turning.
    auto* spin = new QTimer(this);
    spin->setInterval(80);
    // The timer runs on for the panel's lifetime, but a repaint is asked for only while a row in
    // view still lacks both its thumbnail and a failure.
    connect(spin, &QTimer::timeout, this, [this] {
        if (list_->isVisible() && delegate_->anyVisibleRowWaiting()) list_->viewport()->update();
    });
    spin->start();

    // These signals share one signature, so one slot can take them all. Several may arrive for a
    // single action; refresh may run any number of times with the same result.
    for (auto signal : {&AppModel::photosChanged, &AppModel::selectionChanged, &AppModel::filterChanged,
                        &AppModel::modelChanged, &AppModel::matchProgressChanged, &AppModel::dropTargetedChanged,
                        &AppModel::currentIDChanged, &AppModel::recipeChanged, &AppModel::restoringChanged})
        connect(&model_, signal, this, &LibraryPanel::refresh);
    // Put off to the next turn of the event loop, so that whatever else follows from the change is
    // done before positions are read. A panel destroyed meanwhile cancels the call.
    connect(&model_, &AppModel::currentIDChanged, this, [this] {
        // Only a change of the current photo scrolls, never a redraw.
        if (model_.currentID()) QTimer::singleShot(0, this, &LibraryPanel::scrollToCurrent);
    });
    // No signal has come yet, so the first state is read by hand.
    refresh();
}

// Asks for the rows in view and a screenful on either side. A hidden or empty list sends an empty
// request rather than none, which replaces what was wanted before.
void LibraryPanel::showThumbnails() {
    const int rows = listModel_->rowCount();
    std::vector<PhotoRef> wanted;
    if (rows > 0 && list_->isVisible()) {
        const QRect area = list_->viewport()->rect();
        // One pixel inside the edge, in the middle of the width, where a row is met if there is
        // one.
        const QModelIndex top = list_->indexAt(QPoint(area.center().x(), area.top() + 1));
        const QModelIndex bottom = list_->indexAt(QPoint(area.center().x(), area.bottom() - 1));
        const int first = top.isValid() ? top.row() : 0;
        // Rows that end above the bottom of the view leave no row at that point; up to 16 rows
        // after the first are taken instead, and not beyond the last.
        const int last = bottom.isValid() ? bottom.row() : std::min(rows - 1, first + 16);
        // A screen's worth either way, so a short scroll finds them ready.
        const int reach = last - first + 1;
        // With rows 10 to 14 of 100 in view, the reach is 5 and the range runs from 5 to 19.
        const int from = std::max(0, first - reach), to = std::min(rows - 1, last + reach);
        wanted.reserve(size_t(to - from + 1));
        // Those on screen first: they are asked for first.
        for (int row = first; row <= last; ++row) wanted.push_back(listModel_->photoAt(row));
        // Works outwards in turn, below before above: after rows 10 to 14 come 15, 9, 16, 8 and so
        // on to 19 and 5. Near an end of the list one side runs out first and the other goes on
        // alone.
        for (int step = 1; first - step >= from || last + step <= to; ++step) {
            if (last + step <= to) wanted.push_back(listModel_->photoAt(last + step));
            if (first - step >= from) wanted.push_back(listModel_->photoAt(first - step));
        }
    }
    model_.showThumbnails(wanted);
}

// Also true while the same page says that the library is opening.
bool LibraryPanel::showsDropHint() const { return body_->currentIndex() == 0; }

QString LibraryPanel::hintShown() const { return hintText_->text(); }

// Asks for the label's own state; isVisible would also be false whenever the panel itself is not
// on screen.
bool LibraryPanel::showsNoMatch() const { return !noMatch_->isHidden(); }

// Sets every part from the current state and keeps nothing from the last call, so it can follow
// any signal in any order.
void LibraryPanel::refresh() {
    // While the library is read, and until its list is shown (on the next
    // turn, below), the panel says so rather than invite the user to fill
    // a library that is about to appear.
    const bool opening = model_.restoring() || !model_.photos().empty();
    hintText_->setText(localized(opening ? "Opening library…" : "Drop photos or a folder here"));
    hintSymbol_->setVisible(!opening);
    hintImport_->setVisible(!opening);
    // The library has photos but none of them has a row; an empty library shows the drop hint
    // instead.
    const bool noMatch = !model_.photos().empty() && listModel_->rowCount() == 0;
    if (noMatch) {
        const QRect area = list_->viewport()->rect().adjusted(16, 0, -16, 0);
        // The text wraps, so its height follows from the width left after 16 pixels on each side.
        noMatch_->setGeometry(area.left(), area.top() + 40, area.width(), noMatch_->heightForWidth(area.width()));
    }
    noMatch_->setVisible(noMatch);
    if (model_.photos().empty()) {
        // Going back to the hint is immediate, as there is no list to lay out.
        body_->setCurrentIndex(0);
    } else if (body_->currentIndex() == 0) {
        // The list shown for the first time lays out every row (some
        // milliseconds for a library of 100,000): on a window already on
        // screen, on the next turn of the event loop rather than in the
        // same one as the library's arrival.
        if (!isVisible())
            body_->setCurrentIndex(1);
        else
            QTimer::singleShot(1, this, [this] {
                // Asked again, because the photos may have gone before the timer fires. Several
                // refreshes may each have queued this call; setting the page a second time changes
                // nothing.
                if (!model_.photos().empty()) body_->setCurrentIndex(1);
            });
    }
    const size_t selected = model_.selection().size();
    const size_t visible = listModel_->visible().size();
    // An earlier call may have left the spacing at 0. The full text must be measured with its
    // normal spacing, or the short form would be judged by the wrong width.
    count_->setTracking(0.3);
    count_->setText(libraryCountText(selected, visible));
    // "20003 of 20004" does not fit beside the panel's name: said without
    // the word and the letter spacing rather than cut.
    const int room = width() - 28 - title_->sizeHint().width() - filter_->sizeHint().width() - 16;
    // The room is what the title and filter leave after two margins of 14 and two gaps of 8. In a
    // panel of 220 with a title of 60 and a filter of 16 that is 100 pixels; a wider count takes
    // the short form.
    if (selected >= 2 && count_->sizeHint().width() > room) {
        count_->setTracking(0);
        count_->setText(libraryCountText(selected, visible, true));
    }
    matchRow_->setVisible(selected >= 2);
    // The current photo is the pattern and is not counted: 5 selected photos give "Match 4 to
    // current".
    if (selected >= 2) match_->setText(QString::fromStdString(LF("Match %ld to current", int64_t(selected - 1))));
    const auto& progress = model_.matchProgress();
    // The progress is an optional value: without one, no matching is shown and the old text stays
    // hidden.
    progressRow_->setVisible(progress.has_value());
    if (progress)
        matchProgress_->setText(LF("Matching %ld/%ld", int64_t(progress->done), int64_t(progress->total)));
    // The clipboard publishes nothing: its state is read whenever the panel
    // is refreshed or the pointer comes in.
    paste_->setEnabled(model_.clipboard.has_value());
    dropOutline_->setGeometry(rect());
    dropOutline_->setVisible(model_.dropTargeted());
    // Kept above the panel's other children, or they would cover the frame.
    dropOutline_->raise();
}

bool LibraryPanel::event(QEvent* event) {
    // Entering picks up a clipboard set elsewhere, such as by the context menu; resizing fits the
    // outline, the hint over the list and the count to the new width. The event still goes on to
    // the base class.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Resize) refresh();
    return QWidget::event(event);
}

void LibraryPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::inkRaised());
}

void LibraryPanel::scrollToCurrent() {
    if (!model_.currentID()) return;
    const int row = listModel_->rowOf(*model_.currentID());
    // The filter may hide the current photo, and then the list stays where it is.
    if (row < 0) return;
    QScrollBar* bar = list_->verticalScrollBar();
    // Qt does not report where centring would put the bar, so the list is really moved there, the
    // value read and the bar put back. Painting waits for the event loop, so the jump is not seen.
    const int from = bar->value();
    // Where centring the row puts the bar, then an animated move there.
    list_->scrollTo(listModel_->index(row), QAbstractItemView::PositionAtCenter);
    const int to = bar->value();
    bar->setValue(from);
    // Equal when the row is already centred, or when the list is at an end and cannot go further.
    if (from == to) return;
    // A move still under way is ended, and the new one starts from where the bar stands now, so
    // quick changes of photo do not jump back.
    scroll_->stop();
    scroll_->setStartValue(from);
    scroll_->setEndValue(to);
    scroll_->start();
}

void LibraryPanel::clickRow(int row, Qt::KeyboardModifiers modifiers) {
    const PhotoRef photo = listModel_->photoAt(row);
    if (!photo) return;
    // Both keys are passed on as they are; what they do to the selection is decided in the model.
    model_.select(photo->id, modifiers.testFlag(Qt::ControlModifier), modifiers.testFlag(Qt::ShiftModifier));
}

// Builds the menu without showing it; `parent` owns it unless the caller arranges otherwise.
// Whether an entry is enabled is settled here, so a menu is meant for one opening and not for
// reuse.
QMenu* LibraryPanel::contextMenu(const PhotoRef& photo, QWidget* parent) {
    auto* menu = new QMenu(parent);
    const Uuid id = photo->id;
    AppModel* m = &model_;
    // Rating, flag and removal act on the selection when the photo is in
    // it, else on the photo alone, which becomes current.
    auto target = [m, id] {
        if (!m->selection().count(id)) m->select(id);
    };
    // The untranslated title becomes the object name, by which an entry can be found in any
    // language. The menu is the connection's context, so the handlers go when it does.
    auto add = [menu](QMenu* to, const char* title, std::function<void()> run, bool enabled = true) {
        QAction* action = to->addAction(localized(title));
        action->setObjectName(QString::fromUtf8(title));
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, menu, [run = std::move(run)] { run(); });
        return action;
    };
    add(menu, "Copy Settings", [m, id] {
        // Selected first, because the recipe is then read from the model and must be this photo's.
        m->select(id);
        m->clipboard = m->recipe();
    });
    add(menu, "Paste Settings to Selected", [m] { m->pasteSettings(); }, model_.clipboard.has_value());
    add(menu, "Match Selected to This Photo",
        [m, id] {
            // Selecting the photo would drop the others, so they are saved and put back with it.
            // With A and B selected and the menu opened on C, C is selected first, then A, B and C
            // together, and the matching starts.
            std::set<Uuid> keep = m->selection();
            m->select(id);
            keep.insert(id);
            m->setSelection(std::move(keep));
            m->matchSelectionToCurrent();
        },
        model_.selection().size() >= 2);
    menu->addSeparator();
    QMenu* rating = menu->addMenu(localized("Rating"));
    rating->setObjectName(QStringLiteral("Rating"));
    // Six entries, 0 to 5 stars; each handler holds its own copy of `n`.
    for (int n = 0; n <= 5; ++n) {
        QAction* action = rating->addAction(QString::fromStdString(ratingMenuLabel(n)));
        action->setObjectName(QStringLiteral("rating.%1").arg(n));
        connect(action, &QAction::triggered, menu, [m, target, n] {
            target();
            m->setRating(n);
        });
    }
    add(menu, "Pick (P)", [m, target] {
        // Must come before the flag is set, or the mark would go to the earlier selection instead
        // of the photo clicked.
        target();
        m->setFlag(1);
    });
    add(menu, "Reject (X)", [m, target] {
        target();
        m->setFlag(-1);
    });
    add(menu, "Clear flag (U)", [m, target] {
        target();
        m->setFlag(0);
    });
    menu->addSeparator();
    // The path is copied into the handler, so it does not depend on the photo still being in the
    // library.
    add(menu, "Show in File Manager", [this, url = photo->url] {
        if (revealInFileManager) revealInFileManager(url);
    });
    add(menu, "Remove from Library", [m, target] {
        // With the photo outside the selection, this narrows the removal to that one photo; inside
        // it, all the selected photos go.
        target();
        m->removeSelected();
    });
    return menu;
}

} // namespace kesto::ui
