#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QHBoxLayout;
class QVBoxLayout;

namespace kesto::ui {

class CapsLabel;
class IconButton;

// The collapsible frame of one inspector section: a header with a gold
// chevron, the title in spaced capitals, an optional accessory and an
// optional reset button; below it, while open, the content; at the bottom a
// hairline. A click anywhere on the free part of the header opens or closes
// the section.
//
// The open state belongs to the caller (the inspector keeps the set of open
// sections): a click flips the section and reports the new state through
// expandedEdited; setExpanded opens or closes it from outside.
class InspectorSection : public QWidget {
    Q_OBJECT
public:
    using ContentBuilder = std::function<void(QVBoxLayout& content)>;

    // `title` is English, shown localized; with `resettable` the header has a
    // reset button that emits resetRequested.
    InspectorSection(std::string title, bool expanded, bool resettable = false, QWidget* parent = nullptr);

    const std::string& title() const { return title_; }
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);

    // An extra view in the header, between the title and the reset button.
    void setAccessory(QWidget* accessory);
    // Fills the content column (12 points between rows). Called the first
    // time the section is open, so a closed section builds nothing.
    void setContentBuilder(ContentBuilder builder);
    // The content column; null until it has been built.
    QWidget* content() const { return content_; }
    IconButton* resetButton() const { return reset_; }
    // The header row, which toggles the section when clicked.
    QWidget* header() const { return header_; }

signals:
    void expandedEdited(bool expanded);
    void resetRequested();

private:
    void buildContentIfNeeded();

    std::string title_;
    bool expanded_;
    QWidget* header_;
    QWidget* toggle_;
    QHBoxLayout* headerLayout_;
    QWidget* chevron_;
    IconButton* reset_ = nullptr;
    QWidget* accessory_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* layout_;
    ContentBuilder builder_;
};

} // namespace kesto::ui
