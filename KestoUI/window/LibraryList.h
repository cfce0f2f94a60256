#pragma once

// The library panel's list: a model over the visible photos and a delegate
// that paints each row (thumbnail, edited dot, name, RAW badge, stars and
// flag), so the panel holds no widget per photo and paints only the rows in
// view.

#include "KestoUI/model/Photo.h"

#include <QAbstractListModel>
#include <QCache>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <string>
#include <vector>

namespace kesto::ui {

class AppModel;

// The labels of the rating submenu: "No stars (0)", "★  (1)" … "★★★★★  (5)".
std::string ratingMenuLabel(int rating);
// The header's count: the visible count, or "3 of 12" while two or more
// photos are selected; `compact`: "18440/18441", for when the words do not
// fit beside the panel's name.
std::string libraryCountText(size_t selected, size_t visible, bool compact = false);

class LibraryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LibraryListModel(AppModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    PhotoRef photoAt(int row) const;
    int rowOf(const Uuid& id) const;
    const std::vector<PhotoRef>& visible() const { return visible_; }
    // Whether the row is laid out with its line of stars and flag: what
    // makes rows differ in height.
    bool rowHasBadge(int row) const { return row >= 0 && row < int(badges_.size()) && badges_[size_t(row)]; }

private:
    // Re-reads the visible photos: a changed list resets the model, the same
    // list only repaints. `marksChanged`: ratings or flags may have changed
    // without a word (a change of many photos at once).
    void rebuild(bool marksChanged);
    void photoChanged(Photo* photo, bool filterMayChange);
    void repaintAll();

    AppModel& model_;
    std::vector<PhotoRef> visible_;
    std::vector<char> badges_;
    // Each visible photo's row: a change of one photo finds its row at once
    // (thousands of thumbnails land on a large library). Open addressing in
    // one block: a node per photo made the index of 100,000 rows cost the
    // window several milliseconds to build and to free.
    std::vector<std::pair<const Photo*, int>> rows_;
    void indexRows();
    int rowOfPhoto(const Photo* photo) const;
};

// The library's list view. Qt lays every row out again on any change of any
// row's data, which on a library of 100,000 photos costs milliseconds for
// each thumbnail that lands; here only a change that can alter a row's
// height (`Qt::SizeHintRole`, or no role named) does, and the others only
// repaint what is on screen.
class LibraryListView : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;
    // The scroll bar's step (a line of the wheel), kept whatever Qt works
    // out from the rows: its own choice depends on the rows and their
    // number.
    void setLineStep(int pixels);
    // After rows change height (a mark given to many photos), the row at the
    // top of the view stays where it was rather than the scroll offset.
    void doItemsLayout() override;

protected:
    void updateGeometries() override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
    // Home, End, Page Up and Page Down move the list; other keys go on to
    // the window (the list has no keyboard search or cursor of its own).
    void keyPressEvent(QKeyEvent* event) override;

private:
    int lineStep_ = 0;
    QPersistentModelIndex anchor_;
    int anchorTop_ = 0;
};

// Paints one row; thumbnails are scaled once to the size they are shown at
// and kept in a small cache.
class ThumbDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int padding = 12, rowSpacing = 10, pictureHeight = 104, innerSpacing = 5;

    ThumbDelegate(AppModel& model, QListView* view);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The height of a row without its line of stars, spacing included:
    // the step of the mouse wheel.
    int rowStep() const { return pictureHeight + innerSpacing + infoHeight_ + rowSpacing; }
    // The row's picture area within its item rectangle.
    QRect pictureRect(const QRect& item, int row) const;
    // Rows whose thumbnail is still being made show a spinner.
    bool anyVisibleRowWaiting() const;

private:
    const QImage* thumbnail(const Photo& photo, QSize device, double ratio) const;
    int rightPadding() const;

    AppModel& model_;
    QListView* view_;
    struct Scaled {
        std::weak_ptr<const Bitmap8> source;
        QSize device;
        QImage image;
    };
    mutable QCache<const Bitmap8*, Scaled> cache_;
    // Made once: a font made afresh for every row costs a font lookup each
    // time, and the fonts held here keep their glyph caches alive between
    // paints, so a long scroll never loads a font again.
    const QFont nameFont_, rawFont_;
    const QFontMetricsF nameMetrics_, rawMetrics_;
    const QString rawText_;
    const double rawWidth_;
    const int infoHeight_, badgeHeight_;
};

} // namespace kesto::ui
