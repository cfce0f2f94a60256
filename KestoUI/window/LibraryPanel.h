#pragma once

// The left column of the main window: the library as a list of thumbnails
// with its count and filter menu, selection with Ctrl and Shift, each photo's
// context menu, the match button, the match progress, the Copy and Paste bar,
// and the drop hint while the library is empty.

#include "KestoUI/model/Photo.h"

#include <QWidget>

#include <filesystem>
#include <functional>

class QLabel;
class QListView;
class QMenu;
class QStackedWidget;
class QVariantAnimation;

namespace kesto::ui {

class AppModel;
class CapsLabel;
class GlassButton;
class LibraryListModel;
class MetallicButton;
class ThumbDelegate;

// The filter menu's button: the filter symbol, gold while a filter is on.
class FilterMenuButton : public QWidget {
    Q_OBJECT
public:
    explicit FilterMenuButton(AppModel& model, QWidget* parent = nullptr);
    QMenu* menu() const { return menu_; }
    QSize sizeHint() const override;
    void popUp();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    AppModel& model_;
    QMenu* menu_;
};

class LibraryPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 176;

    LibraryPanel(AppModel& model, QWidget* parent = nullptr);

    // Opens the photo's folder in the file manager; replaceable for tests.
    std::function<void(const std::filesystem::path&)> revealInFileManager;

    QListView* list() const { return list_; }
    LibraryListModel* listModel() const { return listModel_; }
    CapsLabel* countLabel() const { return count_; }
    FilterMenuButton* filterButton() const { return filter_; }
    MetallicButton* matchButton() const { return match_; }
    CapsLabel* matchProgressLabel() const { return matchProgress_; }
    GlassButton* copyButton() const { return copy_; }
    GlassButton* pasteButton() const { return paste_; }
    bool showsDropHint() const;
    // The text of the drop hint's page ("Opening library…" while the
    // library is read).
    QString hintShown() const;
    // Whether the list says that the filter shows none of the photos.
    bool showsNoMatch() const;
    // The context menu of a photo, built as it opens.
    QMenu* contextMenu(const PhotoRef& photo, QWidget* parent);
    // A click on a row with the modifiers held.
    void clickRow(int row, Qt::KeyboardModifiers modifiers);

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* event) override;

private:
    void refresh();
    void scrollToCurrent();
    // Tells the model which photos are on screen or a screen away.
    void showThumbnails();

    AppModel& model_;
    CapsLabel* title_;
    CapsLabel* count_;
    FilterMenuButton* filter_;
    QStackedWidget* body_;
    QListView* list_;
    LibraryListModel* listModel_;
    ThumbDelegate* delegate_;
    MetallicButton* match_;
    QWidget* matchRow_;
    CapsLabel* matchProgress_;
    QWidget* progressRow_;
    GlassButton* copy_;
    GlassButton* paste_;
    QWidget* dropOutline_;
    QWidget* hintSymbol_;
    QLabel* hintText_;
    GlassButton* hintImport_;
    QLabel* noMatch_;
    QVariantAnimation* scroll_;
    QTimer* showTimer_;
};

} // namespace kesto::ui
