/*
 * Turns the photos that pass the current filter into list rows, paints them and keeps the view
 * steady while rows change height. Model signals end in either a reset or a dataChanged whose role
 * says how much changed: the size role when a badge line came or went, the decoration role when
 * only the paint differs. The view reads that role to choose between a new layout and a repaint,
 * and the delegate takes row heights from the same badge flags. The visible photos, their flags
 * and the address index describe the same rows, so a new list replaces all three together.
 */
#include "KestoUI/window/LibraryList.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/design/Symbols.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/widgets/BitmapImage.h"
#include "KestoUI/widgets/Spinner.h"

#include "KestoCore/recipe/Localized.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace kesto::ui {

// Zero and negative ratings share the first label. There is no upper limit here: the label has as
// many stars as the number passed in.
std::string ratingMenuLabel(int rating) {
    if (rating <= 0) return L("No stars (0)");
    std::string stars;
    for (int i = 0; i < rating; ++i) stars += "\u2605";
    return stars + "  (" + std::to_string(rating) + ")";
}

// A single selected photo counts as no selection: 1 selected among 12 visible gives "12", while 2
// selected gives "2 of 12", or "2/12" when compact.
std::string libraryCountText(size_t selected, size_t visible, bool compact) {
    if (selected < 2) return std::to_string(visible);
    if (compact) return std::to_string(selected) + "/" + std::to_string(visible);
    return LF("%ld of %ld", int64_t(selected), int64_t(visible));
}

namespace {

// `mask` must be a power of two less one, so that the AND gives a slot from 0 to `mask`; a table
// of 16 slots passes 15. The shift drops the product's low 20 bits, which depend on nothing but
// the address's low 20 bits.
size_t slotOf(const Photo* photo, size_t mask) {
    // Fibonacci hashing of the address: the low bits of heap addresses
    // repeat.
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(photo)) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}

// A rejected photo (flag -1) has a badge too. Row height and painting both rest on this test: if
// they disagreed, the stars would be drawn outside their row or leave a gap.
bool hasBadge(const Photo& photo) { return photo.rating() > 0 || photo.flag() != 0; }

} // namespace

// ---- model -----------------------------------------------------------------------

LibraryListModel::LibraryListModel(AppModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {
    connect(&model_, &AppModel::photosChanged, this, [this] { rebuild(false); });
    connect(&PhotoChanges::shared(), &PhotoChanges::changed, this, &LibraryListModel::photoChanged);
    // This signal names no photo, so the stored badge flags cannot be trusted afterwards and are
    // all compared again.
    connect(&PhotoChanges::shared(), &PhotoChanges::manyChanged, this, [this] { rebuild(true); });
    connect(&model_, &AppModel::filterChanged, this, [this] { rebuild(false); });
    connect(&model_, &AppModel::modelChanged, this, [this] { rebuild(false); });
    // Selection and current photo alter colours, not heights, so these two ask for a repaint and
    // spare the layout.
    connect(&model_, &AppModel::selectionChanged, this, &LibraryListModel::repaintAll);
    connect(&model_, &AppModel::currentIDChanged, this, &LibraryListModel::repaintAll);
    // No reset is announced here, as no view can be attached yet. The index is built last because
    // it is filled from `visible_`.
    visible_ = model_.visiblePhotos();
    for (const PhotoRef& photo : visible_) badges_.push_back(hasBadge(*photo));
    indexRows();
}

int LibraryListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(visible_.size());
}

// Gives the file name alone, as text and as tooltip. The delegate takes everything else it paints
// from photoAt, so the other roles stay empty.
QVariant LibraryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(visible_.size())) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return QString::fromStdString(visible_[size_t(index.row())]->url.filename().string());
    return {};
}

// Any row outside the list gives null, including the -1 of an invalid index, so callers can pass
// the row of a failed indexAt without checking it first.
PhotoRef LibraryListModel::photoAt(int row) const {
    return row >= 0 && row < int(visible_.size()) ? visible_[size_t(row)] : nullptr;
}

// A walk through the list, since the index is keyed by address and not by id; suited to a single
// lookup, not to one per photo.
int LibraryListModel::rowOf(const Uuid& id) const {
    for (size_t i = 0; i < visible_.size(); ++i)
        if (visible_[i]->id == id) return int(i);
    return -1;
}

// The table has a power of two of slots, at least twice the number of photos: 100 photos need 200,
// so 16 doubles up to 256. At least half the slots therefore stay empty, which keeps probes short
// and makes sure that each search meets an empty slot and ends.
void LibraryListModel::indexRows() {
    size_t capacity = 16;
    while (capacity < visible_.size() * 2) capacity *= 2;
    // Every slot is cleared, because an address left from the former list would lead to a wrong
    // row.
    rows_.assign(capacity, {nullptr, -1});
    for (size_t i = 0; i < visible_.size(); ++i) {
        const Photo* photo = visible_[i].get();
        // A taken slot passes the photo on to the next one, wrapping at the end of the table. A
        // photo listed twice would take two slots, and a lookup would return the earlier row.
        for (size_t at = slotOf(photo, capacity - 1);; at = (at + 1) & (capacity - 1))
            if (!rows_[at].first) {
                rows_[at] = {photo, int(i)};
                break;
            }
    }
}

// Compares addresses without following them. An empty slot proves the photo absent, since entries
// are not removed one by one and so leave no holes in a chain. Null gives -1 as well, the row
// stored in empty slots.
int LibraryListModel::rowOfPhoto(const Photo* photo) const {
    // With no table yet, the size less one would wrap round to a huge mask and the first probe
    // would read outside the vector.
    if (rows_.empty()) return -1;
    const size_t mask = rows_.size() - 1;
    for (size_t at = slotOf(photo, mask);; at = (at + 1) & mask) {
        if (rows_[at].first == photo) return rows_[at].second;
        if (!rows_[at].first) return -1;
    }
}

void LibraryListModel::photoChanged(Photo* photo, bool filterMayChange) {
    // Under a filter the photo may now enter or leave the list, which one row's update cannot
    // express.
    if (filterMayChange && model_.filter() != LibraryFilter::all) {
        rebuild(false);
        return;
    }
    const int row = rowOfPhoto(photo);
    // A photo hidden by the filter has no row to update.
    if (row < 0) return;
    // A rating or flag given or taken away changes the row's height: only
    // then is the list laid out again.
    const bool badge = hasBadge(*photo);
    const bool resized = badge != bool(badges_[size_t(row)]);
    // Stored before the signal goes out, because the delegate asks for this flag when it works out
    // the new height.
    badges_[size_t(row)] = badge;
    emit dataChanged(index(row), index(row), {resized ? Qt::SizeHintRole : Qt::DecorationRole});
}

void LibraryListModel::repaintAll() {
    // An empty list has no first or last index to name.
    if (!visible_.empty()) emit dataChanged(index(0), index(int(visible_.size()) - 1), {Qt::DecorationRole});
}

void LibraryListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>& roles) {
    // An empty role list means by Qt's convention that anything may have changed, height included.
    if (roles.isEmpty() || roles.contains(Qt::SizeHintRole)) {
        // The offset in pixels would otherwise stay while the rows above it
        // grow: marking 20,000 photos seen at the end of the list would move
        // the view some two thousand rows up.
        if (!anchor_.isValid() && verticalScrollBar()->value() > 0) {
            // Probes down the middle of the view until a row is hit. An anchor already held is
            // kept, so several changes before one layout still refer to the position seen before
            // the first of them.
            const int x = viewport()->width() / 2;
            for (int y = 0; y < viewport()->height() && !anchor_.isValid(); y += 2) {
                const QModelIndex top = indexAt(QPoint(x, y));
                if (top.isValid()) {
                    anchor_ = top;
                    // In viewport coordinates, hence negative for a row partly scrolled off: -30
                    // when its first 30 pixels are hidden.
                    anchorTop_ = visualRect(top).top();
                }
            }
        }
        // Comes after the anchor is taken, because it leads to a new layout and the old position
        // is then lost.
        QListView::dataChanged(topLeft, bottomRight, roles);
    }
    else if (topLeft == bottomRight)
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    else
        // Qt would work out the rectangle of every row in the range (of the
        // whole library) to repaint the few on screen.
        viewport()->update();
}

// Zero or less leaves the present step alone and lets Qt choose again at its next geometry update.
void LibraryListView::setLineStep(int pixels) {
    lineStep_ = pixels;
    if (lineStep_ > 0) verticalScrollBar()->setSingleStep(lineStep_);
}

void LibraryListView::doItemsLayout() {
    QListView::doItemsLayout();
    if (!anchor_.isValid()) return;
    // If the anchor stood at -30 and the rows above it grew by 400 pixels in all, it is now at
    // 370; moving the bar on by 400 brings it back to -30.
    const int moved = visualRect(anchor_).top() - anchorTop_;
    // Dropped once used, so that the next change of heights notes the position of its own time.
    anchor_ = QPersistentModelIndex();
    if (moved != 0) verticalScrollBar()->setValue(verticalScrollBar()->value() + moved);
}

void LibraryListView::updateGeometries() {
    // The base class can put its own step on the bar, so ours is set again after it.
    QListView::updateGeometries();
    if (lineStep_ > 0 && verticalScrollBar()->singleStep() != lineStep_) verticalScrollBar()->setSingleStep(lineStep_);
}

void LibraryListView::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Home: bar->triggerAction(QAbstractSlider::SliderToMinimum); break;
    case Qt::Key_End: bar->triggerAction(QAbstractSlider::SliderToMaximum); break;
    case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    // An ignored key event travels on to the parent widget; the base class, which would search or
    // move a cursor, is not called.
    default: event->ignore(); return;
    }
    event->accept();
}

void LibraryListModel::rebuild(bool marksChanged) {
    // Most often nothing moved (a rating with every photo shown): compared
    // in place, without copying 100,000 references first.
    if (model_.filter() == LibraryFilter::all && model_.photos() == visible_) {
        // Many photos' marks changed unannounced: the rows that gained or
        // lost their badge are laid out again, all in one go.
        bool resized = false;
        // Without `marksChanged` the stored flags stand, since photoChanged has already updated
        // them for the photos it was told of.
        if (marksChanged)
            for (size_t i = 0; i < visible_.size(); ++i) {
                const char badge = hasBadge(*visible_[i]);
                // The loop does not stop at the first difference, as every flag must be brought up
                // to date before the one signal.
                resized |= badge != badges_[i];
                badges_[i] = badge;
            }
        if (resized)
            emit dataChanged(index(0), index(int(visible_.size()) - 1), {Qt::SizeHintRole});
        else
            repaintAll();
        return;
    }
    // The visible photos and whether each shows a badge, in one pass: each
    // photo is reached once.
    std::vector<PhotoRef> next;
    std::vector<char> badges;
    {
        const std::vector<PhotoRef>& photos = model_.photos();
        const LibraryFilter filter = model_.filter();
        next.reserve(photos.size());
        badges.reserve(photos.size());
        for (const PhotoRef& photo : photos)
            if (passes(filter, *photo)) {
                // Both vectors grow in step, so one row number serves for both.
                next.push_back(photo);
                badges.push_back(hasBadge(*photo));
            }
    }
    // The order counts as well: the same photos in another order reset the model.
    if (next == visible_) {
        // A filter on: a rating can change a row that stays.
        if (badges != badges_) {
            badges_ = std::move(badges);
            // Flags that differ imply at least one row, so both indexes exist; the other branch
            // leaves the empty list to repaintAll.
            emit dataChanged(index(0), index(int(visible_.size()) - 1), {Qt::SizeHintRole});
        } else {
            repaintAll();
        }
        return;
    }
    // The rows may change only between these two calls. The index is rebuilt before the second,
    // since listeners to the reset may query the model at once.
    beginResetModel();
    visible_ = std::move(next);
    badges_ = std::move(badges);
    indexRows();
    endResetModel();
}

// ---- delegate --------------------------------------------------------------------

namespace {

// The one-pixel frame of a row as filled strips, the same pixels as the
// stroke. Qt blends a fill or stroke of 96 rows or more on its painting
// threads and waits for them; strips of at most 64 rows stay on this thread,
// so a busy machine cannot hold a scroll frame up there.
void frameOutline(QPainter& p, const QRect& r, const QColor& color) {
    // The top and bottom strips own the corners and the sides start one row further in; painted
    // twice, a translucent colour would be stronger there.
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), color);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), color);
    for (int top = r.top() + 1; top < r.bottom(); top += 64) {
        // For a picture 104 rows high the sides cover 102 rows, as one strip of 64 and one of 38.
        const int rows = std::min(64, r.bottom() - top);
        p.fillRect(QRect(r.left(), top, 1, rows), color);
        p.fillRect(QRect(r.right(), top, 1, rows), color);
    }
}

} // namespace

// Members are initialised in the order of their declaration, and several measure earlier ones: the
// metrics need the fonts, the RAW width needs its text. The cache limit is in bytes, matching the
// cost given at each insert.
ThumbDelegate::ThumbDelegate(AppModel& model, QListView* view)
    : QStyledItemDelegate(view), model_(model), view_(view), cache_(48 * 1024 * 1024),
      nameFont_(KestoFonts::ui(9.5, QFont::Normal)), rawFont_(tracked(KestoFonts::ui(7.5, QFont::Medium), 7.5 * 0.3)),
      nameMetrics_(nameFont_), rawMetrics_(rawFont_), rawText_(localized("Raw").toUpper()),
      rawWidth_(trackedWidth(rawFont_, rawText_)), infoHeight_(int(std::ceil(lineHeight(nameFont_)))),
      badgeHeight_(int(std::ceil(Symbols::edge(7)))) {}

int ThumbDelegate::rightPadding() const {
    // The slim scroll bar sits in the right padding.
    const QScrollBar* bar = view_->verticalScrollBar();
    // A bar 6 pixels wide narrows the view by 6 and the padding from 12 to 6, so the picture keeps
    // its width when the bar appears. A bar wider than the padding leaves none.
    return bar && bar->isVisible() ? std::max(0, padding - bar->width()) : padding;
}

QSize ThumbDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // An unchecked cast: the view must hold this model directly, without a proxy in between.
    const auto* list = static_cast<const LibraryListModel*>(index.model());
    int h = pictureHeight + innerSpacing + infoHeight_;
    if (list->rowHasBadge(index.row())) h += innerSpacing + badgeHeight_;
    // The list's outer margins belong to its first and last rows. With an info line of 12 pixels,
    // an unbadged middle row is 104 + 5 + 12 + 10 = 131 high and the first of several is 143.
    h += index.row() == 0 ? padding : 0;
    h += index.row() == list->rowCount() - 1 ? padding : rowSpacing;
    return {view_->viewport()->width(), h};
}

// Skips the same top padding that sizeHint adds to row 0; the two must change together.
QRect ThumbDelegate::pictureRect(const QRect& item, int row) const {
    const int top = item.top() + (row == 0 ? padding : 0);
    return {item.left() + padding, top, item.width() - padding - rightPadding(), pictureHeight};
}

// The cache owns the returned image, which a later insert may delete, so it is to be used at once
// and not kept. Null means no thumbnail yet, a failed scaling or an image too big for the cache.
const QImage* ThumbDelegate::thumbnail(const Photo& photo, QSize device, double ratio) const {
    const BitmapRef& bitmap = photo.thumbnail();
    if (!bitmap) return nullptr;
    // The key is an address, which a new bitmap may reuse after the old one is freed; the weak
    // reference tells them apart. Another size, after a resize or on another screen, is scaled
    // afresh.
    if (Scaled* hit = cache_.object(bitmap.get()))
        if (hit->source.lock() == bitmap && hit->device == device) return &hit->image;
    auto* scaled = new Scaled;
    scaled->source = bitmap;
    scaled->device = device;
    scaled->image = scaledForScreen(bitmap, device);
    if (scaled->image.isNull()) {
        delete scaled;
        return nullptr;
    }
    // Photos are opaque: kept without alpha, the picture is copied onto the
    // screen row by row. A blend would hand rows to Qt's painting threads
    // and wait for them, which on a busy machine held a frame for 100 ms.
    scaled->image.convertTo(QImage::Format_RGB32);
    // Makes the image draw at its logical size: 352 pixels at a ratio of 2 cover 176.
    scaled->image.setDevicePixelRatio(ratio);
    const int cost = int(scaled->image.sizeInBytes());
    cache_.insert(bitmap.get(), scaled, cost);
    // The insert takes ownership and deletes at once an image that costs more than the whole
    // cache, so the pointer is looked up again rather than reused.
    const Scaled* kept = cache_.object(bitmap.get());
    return kept ? &kept->image : nullptr;
}

bool ThumbDelegate::anyVisibleRowWaiting() const {
    const auto* list = static_cast<const LibraryListModel*>(view_->model());
    if (!list) return false;
    const QRect area = view_->viewport()->rect();
    const QModelIndex first = view_->indexAt(area.topLeft() + QPoint(padding + 1, 1));
    const int start = first.isValid() ? first.row() : 0;
    for (int row = start; row < list->rowCount(); ++row) {
        const QRect r = view_->visualRect(list->index(row));
        // Rows run downwards, so the first one below the view ends the search and its cost stays
        // that of a screenful.
        if (r.top() > area.bottom()) break;
        const PhotoRef photo = list->photoAt(row);
        if (photo && !photo->thumbnail() && !photo->failure()) return true;
    }
    return false;
}

void ThumbDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* list = static_cast<const LibraryListModel*>(index.model());
    const PhotoRef photo = list->photoAt(index.row());
    if (!photo) return;
    const bool current = model_.currentID() == photo->id;
    const bool selected = model_.selection().count(photo->id) > 0;

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    // Holds for the whole row, text and badges included, until the painter is restored.
    p->setOpacity(photo->flag() == -1 ? 0.45 : 1.0);

    const QRect picture = pictureRect(option.rect, index.row());
    p->fillRect(picture, Palette::ink());
    const double ratio = view_->devicePixelRatioF();
    // A picture of 176 by 104 at a ratio of 1.5 asks for 264 by 156 device pixels.
    const QSize device(int(std::lround(picture.width() * ratio)), int(std::lround(picture.height() * ratio)));
    if (const QImage* image = thumbnail(*photo, device, ratio)) {
        // At its own size on whole device pixels: never resampled again.
        const QRectF target = fittedRect(QSizeF(image->size()) / ratio, QRectF(picture));
        // At a ratio of 1.5 an x of 10.4 is 15.6 device pixels; it is rounded to 16 and drawn at
        // 10.67.
        p->drawImage(QPointF(std::round(target.x() * ratio) / ratio, std::round(target.y() * ratio) / ratio), *image);
    } else if (photo->failure()) {
        // Nothing will come: the broken-photo mark instead of a spinner.
        const double e = Symbols::edge(18);
        Symbols::draw(*p, QRectF(picture.center().x() - e / 2, picture.center().y() - e / 2, e, e),
                      QStringLiteral("photo.badge.exclamationmark"), 18, QFont::Normal, Palette::muted());
    } else {
        const double e = Spinner::edge(Spinner::Size::small);
        Spinner::paint(*p, QRectF(picture.center().x() - e / 2 + 0.5, picture.center().y() - e / 2 + 0.5, e, e),
                       Spinner::currentStep());
    }
    double stroke = 1;
    QColor outline = Palette::goldWash();
    if (current) {
        stroke = 1.5;
        outline = Palette::gold();
    } else if (selected) {
        outline = withOpacity(Palette::gold(), 0.5);
    }
    if (stroke == 1) {
        frameOutline(*p, picture, outline);
    } else {
        p->setPen(QPen(outline, stroke));
        p->setBrush(Qt::NoBrush);
        // Moved in by half the pen's width, so that the stroke lies wholly inside the picture.
        p->drawRect(QRectF(picture).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
    }

    // Info row: edited dot, name, RAW badge.
    const int infoTop = picture.bottom() + 1 + innerSpacing;
    const QRectF info(picture.left(), infoTop, picture.width(), infoHeight_);
    double x = info.left();
    if (!photo->recipe().isNeutral()) {
        p->setPen(Qt::NoPen);
        p->setBrush(Palette::gold());
        p->drawEllipse(QRectF(x, info.center().y() - 2, 4, 4));
        x += 4 + 5;
    }
    double right = info.right() + 1;
    if (photo->isRAW) {
        const QFontMetricsF& fm = rawMetrics_;
        p->setPen(Palette::gold());
        p->setFont(rawFont_);
        // Centres the text on the line: with an ascent of 9 and a descent of 3, the baseline lies
        // 3 below the middle and the text reaches 6 either way.
        p->drawText(QPointF(right - rawWidth_, info.center().y() + (fm.ascent() - fm.descent()) / 2), rawText_);
        right -= rawWidth_ + 5;
    }
    const QFontMetricsF& fm = nameMetrics_;
    // Cut in the middle, which keeps the start of the name and its extension. The dot and the RAW
    // mark have already taken their share of the width.
    const QString name = fm.elidedText(QString::fromStdString(photo->url.filename().string()), Qt::ElideMiddle,
                                       std::max(0.0, right - x));
    p->setFont(nameFont_);
    p->setPen(current ? Palette::ivory() : Palette::muted());
    p->drawText(QPointF(x, info.center().y() + (fm.ascent() - fm.descent()) / 2), name);

    if (hasBadge(*photo)) {
        const double top = info.bottom() + innerSpacing;
        const double h = badgeHeight_;
        double bx = info.left();
        // Each symbol is centred in the badge line and moves `bx` on by its own width and 2
        // pixels, so the order of the calls is the order on screen.
        auto symbol = [&](const char* name, double size, QFont::Weight weight, const QColor& color) {
            const double e = Symbols::edge(size);
            Symbols::draw(*p, QRectF(bx, top + (h - e) / 2, e, e), QString::fromLatin1(name), size, weight, color);
            bx += e + 2;
        };
        if (photo->flag() == 1) symbol("flag.fill", 7, QFont::Normal, Palette::gold());
        if (photo->flag() == -1) symbol("xmark", 7, QFont::Bold, Palette::muted());
        // At most five stars are drawn, whatever the rating holds.
        for (int i = 0; i < photo->rating() && i < 5; ++i) symbol("star.fill", 6.5, QFont::Normal, Palette::goldLight());
    }
    p->restore();
}

} // namespace kesto::ui
