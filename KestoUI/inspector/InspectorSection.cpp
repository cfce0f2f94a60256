/*
 * Builds a header row and shows or hides one content widget below it. A click on the header's free
 * part runs a callback that calls setExpanded and then emits expandedEdited; a call to setExpanded
 * from outside emits nothing. The content is built late: setExpanded and setContentBuilder both
 * lead to buildContentIfNeeded, which does its work once the section is open and has a builder.
 * After that the widget is kept and only its visibility changes.
 */
#include "KestoUI/inspector/InspectorSection.h"

#include "KestoCore/recipe/Localized.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Hairline.h"
#include "KestoUI/design/IconButton.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/design/Symbols.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace kesto::ui {

namespace {

// The disclosure chevron: pointing right while closed, down while open.
class Chevron : public QWidget {
public:
    explicit Chevron(QWidget* parent) : QWidget(parent) {
        const int e = int(std::ceil(Symbols::edge(8)));
        setFixedSize(e, e);
        // Presses pass through to the SectionToggle underneath, so the chevron is part of the
        // clickable area.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setOpen(bool open) {
        open_ = open;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QPointF c = QRectF(rect()).center();
        // Moves the origin to the centre and back around the rotation, so the symbol turns in
        // place. Positive angles run clockwise on screen, which takes right to down.
        p.translate(c);
        if (open_) p.rotate(90);
        p.translate(-c);
        Symbols::draw(p, QRectF(rect()), QStringLiteral("chevron.right"), 8, QFont::DemiBold, Palette::gold());
    }

private:
    bool open_ = false;
};

// The free part of the header: chevron, title and the space after them;
// a click on it toggles the section.
class SectionToggle : public QWidget {
public:
    SectionToggle(QWidget* parent, std::function<void()> onClick) : QWidget(parent), onClick_(std::move(onClick)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) pressed_ = true;
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A click needs press and release of the left button with the pointer still inside, so
        // dragging off the header cancels it. The callback runs last, after pressed_ is cleared.
        const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
        pressed_ = false;
        if (click) onClick_();
    }

private:
    std::function<void()> onClick_;
    bool pressed_ = false;
};

} // namespace

InspectorSection::InspectorSection(std::string title, bool expanded, bool resettable, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), expanded_(expanded) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    header_ = new QWidget(this);
    header_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    headerLayout_ = new QHBoxLayout(header_);
    headerLayout_->setContentsMargins(16, 11, 16, 11);
    headerLayout_->setSpacing(8);

    // The state is flipped before the signal, so listeners get the new value. Capturing this is
    // sound because the toggle is a descendant of the section and is destroyed with it.
    toggle_ = new SectionToggle(header_, [this] {
        setExpanded(!expanded_);
        emit expandedEdited(expanded_);
    });
    auto* toggleRow = new QHBoxLayout(toggle_);
    toggleRow->setContentsMargins(0, 0, 0, 0);
    toggleRow->setSpacing(8);
    auto* chevron = new Chevron(toggle_);
    chevron_ = chevron;
    toggleRow->addWidget(chevron, 0, Qt::AlignVCenter);
    auto* caption = new CapsLabel(title_, 10, withOpacity(Palette::ivory(), 0.92), 0.28, toggle_);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    toggleRow->addWidget(caption, 0, Qt::AlignVCenter);
    toggleRow->addStretch(1);
    // The stretch gives the toggle all the spare width, so the empty space after the title is
    // clickable too.
    headerLayout_->addWidget(toggle_, 1);

    if (resettable) {
        // A child of the header and not of the toggle, so pressing it does not open or close the
        // section.
        reset_ = new IconButton(QStringLiteral("arrow.counterclockwise"), LF("Reset %@", L(title_)), false, header_);
        connect(reset_, &QAbstractButton::clicked, this, &InspectorSection::resetRequested);
        headerLayout_->addWidget(reset_, 0, Qt::AlignVCenter);
    }
    layout_->addWidget(header_);
    layout_->addWidget(new Hairline(false, this));
    chevron->setOpen(expanded_);
}

void InspectorSection::setExpanded(bool expanded) {
    // An unchanged state returns early, except when the section is open without content: that call
    // goes on so the content can still be built.
    if (expanded == expanded_ && (!expanded || content_)) return;
    expanded_ = expanded;
    // The member is a plain QWidget pointer because Chevron is local to this file. The constructor
    // stores a Chevron there, which the cast depends on.
    static_cast<Chevron*>(chevron_)->setOpen(expanded_);
    if (expanded_) buildContentIfNeeded();
    if (content_) content_->setVisible(expanded_);
}

// The section takes over the accessory and deletes the previous one later through the event loop.
// Passing null just removes it.
void InspectorSection::setAccessory(QWidget* accessory) {
    if (accessory_) accessory_->deleteLater();
    accessory_ = accessory;
    if (!accessory_) return;
    accessory_->setParent(header_);
    // Index 0 is the toggle, so the accessory goes in at 1 and a reset button moves to 2.
    headerLayout_->insertWidget(1, accessory_, 0, Qt::AlignVCenter);
}

// A builder set after the content exists is stored but not run. On a section that is already open
// the first one runs at once.
void InspectorSection::setContentBuilder(ContentBuilder builder) {
    builder_ = std::move(builder);
    if (expanded_) buildContentIfNeeded();
}

void InspectorSection::buildContentIfNeeded() {
    if (content_ || !builder_) return;
    content_ = new QWidget(this);
    // Installed on content_ before the builder runs, so a builder can use parentWidget() as the
    // parent of its rows.
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(12);
    builder_(*column);
    // Between the header and the hairline.
    layout_->insertWidget(1, content_);
    content_->setVisible(expanded_);
}

} // namespace kesto::ui
