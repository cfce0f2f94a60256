/*
 * Both controls follow the same loop: a signal from the AppModel runs refresh, which sets what is
 * shown and enabled, and a click calls back into the model, which does the edit. The style row is
 * driven by the learned count and the current photo, the look menu by the current photo alone. The
 * menu's entries are built afresh at each click from matchCandidates, so they match the library at
 * that moment. Both hold the model by reference, so it must outlive them.
 */
#include "KestoUI/inspector/LearningControls.h"

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/design/Symbols.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/widgets/TestAnchors.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace kesto::ui {

// The first branch takes every count from styleExamplesNeeded upward, so the difference in the
// second is at least 1 for a caller to show. With 1 learned, the line asks for 3 - 1 = 2 more.
QString styleCountText(int learned) {
    if (learned >= styleExamplesNeeded)
        return QString::fromStdString(LF("Learned from %ld photos you edited. Stays on this computer.", learned));
    return QString::fromStdString(
        LF("Edit %ld more photo(s) and the app learns your style.", styleExamplesNeeded - learned));
}

// ---- MyStyleRow -----------------------------------------------------------

MyStyleRow::MyStyleRow(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    button_ = new GlassButton(localized("Enhance in My Style"), GlassButtonStyle{false, 2.2},
                              QStringLiteral("person.crop.circle.badge.checkmark"), this);
    button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    TestAnchorModifier::attach(button_, QStringLiteral("btn.mystyle"));
    connect(button_, &QAbstractButton::clicked, &model_, [this] { model_.enhanceInMyStyle(); });
    column->addWidget(button_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    count_ = explanation({}, this);
    row->addWidget(count_, 1, Qt::AlignVCenter);
    forget_ = new PlainButton(localized("Forget"), KestoFonts::ui(10, QFont::Normal), Palette::gold(), this);
    connect(forget_, &QAbstractButton::clicked, &model_, [this] {
        // The style memory may be absent, so it is tested first. The count goes to zero in either
        // case.
        if (model_.styleMemory) model_.styleMemory->forget();
        model_.setStyleCount(0);
    });
    row->addWidget(forget_, 0, Qt::AlignVCenter);
    column->addLayout(row);

    connect(&model_, &AppModel::styleCountChanged, this, &MyStyleRow::refresh);
    connect(&model_, &AppModel::currentIDChanged, this, &MyStyleRow::refresh);
    // The signals report only later changes, so the first state is loaded by hand.
    refresh();
}

// The active look depends on the count alone, while clicking also needs an open photo. With 3
// examples and no photo, the button is drawn active but stays disabled.
void MyStyleRow::refresh() {
    const int learned = model_.styleCount();
    const bool ready = learned >= styleExamplesNeeded;
    button_->setActive(ready);
    button_->setEnabled(ready && model_.current() != nullptr);
    count_->setText(styleCountText(learned));
    // Hiding the focused button would pass the focus on to the next control,
    // and the inspector would scroll to show it.
    if (learned < 1 && forget_->hasFocus()) forget_->clearFocus();
    // Forget appears from the first example on, before the style can be used, so a count of 1 or 2
    // can be cleared too.
    forget_->setVisible(learned >= 1);
}

// ---- MatchLookMenu --------------------------------------------------------

std::vector<PhotoRef> matchCandidates(const AppModel& model, size_t limit) {
    // The limit is tested before each push, so a limit of 0 gives an empty list. The current photo
    // is skipped without being counted: with 31 photos, one of them current, all 30 others fit in
    // the default limit.
    std::vector<PhotoRef> out;
    for (const PhotoRef& photo : model.photos()) {
        if (out.size() >= limit) break;
        if (model.currentID() && photo->id == *model.currentID()) continue;
        out.push_back(photo);
    }
    return out;
}

MatchLookMenu::MatchLookMenu(AppModel& model, QWidget* parent) : QAbstractButton(parent), model_(model) {
    setText(localized("Match a Look…"));
    setToolTip(localized("Copy the tone and color of another photo onto this one, as an adjustable look"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The menu is built on the click and not here, since the library can change between two
    // clicks.
    connect(this, &QAbstractButton::clicked, this, &MatchLookMenu::popUp);
    connect(&model_, &AppModel::currentIDChanged, this, &MatchLookMenu::refresh);
    refresh();
}

void MatchLookMenu::refresh() { setEnabled(model_.current() != nullptr); }

QMenu* MatchLookMenu::buildMenu(QWidget* parent) const {
    auto* menu = new QMenu(parent);
    // Long names are shortened in the middle, so the menu keeps to the
    // inspector's scale; the whole name is the item's tooltip.
    menu->setToolTipsVisible(true);
    const QFontMetrics metrics(menu->font());
    const auto candidates = matchCandidates(model_);
    // With no other photo in the library the section title is left out too, and the menu holds
    // just the file entry.
    if (!candidates.empty()) {
        menu->addSection(localized("From your library"));
        for (const PhotoRef& photo : candidates) {
            // Plain file names: the title is not looked up, and an ampersand
            // in a name must not become a shortcut mark.
            const QString full = QString::fromStdString(photo->url.filename().string());
            // Shortening comes before the ampersands are doubled. The other way round, the width
            // would count marks that are not drawn, and the cut could split a pair.
            QString name = metrics.elidedText(full, Qt::ElideMiddle, matchMenuNameWidth);
            name.replace(QLatin1Char('&'), QStringLiteral("&&"));
            // The actions capture the model and not this control, because the menu may be given a
            // parent that outlives it.
            AppModel& model = model_;
            // A weak pointer keeps an open menu from holding the photo in memory. If the photo is
            // gone by the time its entry is chosen, nothing happens.
            std::weak_ptr<Photo> weak = photo;
            QAction* action = menu->addAction(name, menu, [&model, weak] {
                if (const PhotoRef p = weak.lock()) model.matchLook(p);
            });
            action->setToolTip(full);
        }
    }
    AppModel& model = model_;
    menu->addAction(localized("Choose a Photo File…"), menu, [&model] { model.matchLookFromFile(); });
    return menu;
}

void MatchLookMenu::popUp() {
    QMenu* menu = buildMenu(this);
    // popup returns at once, so the menu can't be a local variable. Without this attribute each
    // click would leave one more menu behind as a child of the control.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(QPoint(0, height())));
}

QFont MatchLookMenu::labelFont() const { return tracked(KestoFonts::ui(9.5, QFont::Medium), 1.6); }

// The symbol, a gap of 8 and the text make the width, and paintEvent lays out the same sum, so the
// two must change together. The 12 added to the height leaves 6 above and below the taller part.
QSize MatchLookMenu::sizeHint() const {
    const QFont f = labelFont();
    const double symbol = Symbols::edge(9.5);
    return {int(std::ceil(symbol + 8 + trackedWidth(f, text()))),
            int(std::ceil(std::max(lineHeight(f), symbol) + 12))};
}

// A minimum width of zero lets a narrow inspector squeeze the button instead of being widened by
// its text.
QSize MatchLookMenu::minimumSizeHint() const { return {0, sizeHint().height()}; }

void MatchLookMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Like the platform's borderless menu buttons: faded while disabled,
    // a little fainter while pressed.
    if (!isEnabled())
        p.setOpacity(0.4);
    else if (isDown())
        p.setOpacity(0.7);
    const QFont f = labelFont();
    const QColor colour = withOpacity(Palette::ivory(), 0.9);
    const double symbol = Symbols::edge(9.5);
    const double textWidth = trackedWidth(f, text());
    const double total = symbol + 8 + textWidth;
    const QRectF box(rect());
    // The symbol and text are centred as one block. In a width of 100 a block of 120 starts at 50
    // - 60 = -10, so both ends are cut alike.
    double x = box.center().x() - total / 2;
    Symbols::draw(p, QRectF(x, box.center().y() - symbol / 2, symbol, symbol), QStringLiteral("eyedropper.halffull"),
                  9.5, QFont::Medium, colour);
    x += symbol + 8;
    p.setPen(colour);
    drawCentredText(p, QRectF(x, box.top(), textWidth, box.height()), f, text());

    QPainterPath outline;
    // The inset of 0.375 is half the pen's 0.75, which keeps the whole stroke inside the widget.
    outline.addRoundedRect(box.adjusted(0.375, 0.375, -0.375, -0.375), 2, 2);
    p.setPen(QPen(Palette::goldWash(), 0.75));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
}

} // namespace kesto::ui
