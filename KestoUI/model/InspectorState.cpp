/*
 * Holds the set of expanded section ids; changing one section edits a copy and passes it to the
 * whole-set setter, the only place that emits openChanged.
 */
#include "KestoUI/model/InspectorState.h"

#include <QCoreApplication>

namespace kesto::ui {

InspectorState::InspectorState(Sections open, QObject* parent) : QObject(parent), open_(std::move(open)) {}

const InspectorState::Sections& InspectorState::startSections() {
    static const Sections sections{"enhance", "looks", "light", "wb", "presence", "masks"};
    return sections;
}

// The first call must come after QCoreApplication is made: the parent is read only then.
InspectorState& InspectorState::shared() {
    // Owned by the application object, like the shared model, so it goes
    // before QCoreApplication does.
    static InspectorState* state = new InspectorState(startSections(), QCoreApplication::instance());
    return *state;
}

void InspectorState::setOpen(Sections open) {
    Sections before = std::exchange(open_, std::move(open));
    emit openChanged(before, open_);
}

void InspectorState::setOpen(const std::string& id, bool open) {
    Sections next = open_;
    if (open)
        next.insert(id);
    else
        next.erase(id);
    // Closing a section already closed still emits, with before and after equal.
    setOpen(std::move(next));
}

} // namespace kesto::ui
