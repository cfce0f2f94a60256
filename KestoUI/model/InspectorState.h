#pragma once

#include <QObject>

#include <set>
#include <string>

namespace kesto::ui {

// Which inspector sections are expanded. Shared by the inspector, the
// application shell and the scripted mode; main thread only.
class InspectorState : public QObject {
    Q_OBJECT
public:
    using Sections = std::set<std::string>;

    explicit InspectorState(Sections open = {}, QObject* parent = nullptr);

    // The program's one instance, made on first use with the sections a new
    // window shows expanded: "enhance", "looks", "light", "wb", "presence"
    // and "masks".
    static InspectorState& shared();
    static const Sections& startSections();

    const Sections& open() const { return open_; }
    // Publishes every assignment, with the set before and after it.
    void setOpen(Sections open);
    bool isOpen(const std::string& id) const { return open_.count(id) > 0; }
    void setOpen(const std::string& id, bool open);

signals:
    void openChanged(const kesto::ui::InspectorState::Sections& before,
                     const kesto::ui::InspectorState::Sections& after);

private:
    Sections open_;
};

} // namespace kesto::ui
