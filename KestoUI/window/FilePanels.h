#pragma once

// The open and save panels the program shows when the model asks for files
// or folders: Qt's file dialog, modal over the window that asked, with each
// request's message, button text and file types. The desktop's own dialog is
// used where the platform offers one, except for the import panel, which
// must take photos and folders in one go and so is always Qt's own.

#include "KestoUI/model/FilePicker.h"

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace kesto::ui {

// How one request is shown; a plain value so its choices are tested
// without a screen.
struct PanelSetup {
    QFileDialog::FileMode mode = QFileDialog::ExistingFile;
    QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen;
    QString title;       // the window title
    QString message;     // shown above the file list (Qt's own dialog)
    QString acceptLabel; // empty: the dialog's own "Open" or "Save"
    QStringList nameFilters;
    QString defaultSuffix;
    QString suggestedName;
    bool foldersOnly = false;
    bool readOnly = true; // no "New Folder"
    // Files and folders chosen together: the selection is taken as it is
    // (a folder is chosen, not entered) and only Qt's own dialog can do that.
    bool filesAndFolders = false;
    bool nativeAllowed = true;
    // A folder panel that may create folders makes a typed folder that is
    // not there yet, inside one that is, and chooses it.
    bool createTypedFolder = false;
};
PanelSetup panelSetup(const PickRequest& request);

// The "*.ext" patterns of a filter, lower case (the dialog matches names
// without regard to case).
QStringList extensionPatterns(const std::vector<std::string>& extensions);

class DialogFilePicker final : public FilePicker {
public:
    // `window` names the window a panel is modal over when no sheet is open.
    // Each kind of panel opens where the last one of its kind was left, in
    // this run or an earlier one (kept in the user defaults).
    explicit DialogFilePicker(std::function<QWidget*()> window);

    std::vector<std::filesystem::path> pick(const PickRequest& request) override;

private:
    std::function<QWidget*()> window_;
};

} // namespace kesto::ui
