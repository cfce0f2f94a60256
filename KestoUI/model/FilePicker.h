#pragma once

// Where the model asks the user for files and folders. The model only says
// what it wants; the window installs a picker that shows real dialogs, tests
// and the scripted mode install ones that answer at once. The default picker
// answers nothing (as if the user cancelled).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kesto::ui {

struct PickRequest {
    enum class Purpose {
        photos,         // photos and folders to import
        exportFolder,   // where to export
        lookFiles,      // .vxlook files to import
        lookSaveFile,   // where to write one .vxlook file
        cubeLUT,        // one .cube file
        logo,           // one PNG, JPEG, HEIC or TIFF file
        referencePhoto, // one photo whose look to copy
    };
    Purpose purpose = Purpose::photos;
    // Already localised (L) where the model has a text for it; may be empty.
    std::string message;
    std::string prompt;
    bool files = true;
    bool folders = false;
    bool multiple = false;
    bool canCreateFolders = false;
    bool save = false;
    // Lower-case extensions without the dot; empty means any file.
    std::vector<std::string> extensions;
    // Save dialogs: the proposed file name.
    std::string suggestedName;
};

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The chosen items in the user's order; empty when cancelled. Save
    // requests give at most one path (which need not exist yet).
    virtual std::vector<std::filesystem::path> pick(const PickRequest& request) = 0;
};

// Answers every request with nothing.
class NoFilePicker final : public FilePicker {
public:
    std::vector<std::filesystem::path> pick(const PickRequest&) override { return {}; }
};

} // namespace kesto::ui
