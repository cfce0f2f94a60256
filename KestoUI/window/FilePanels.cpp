/*
 * Asks the user for files or folders through a Qt file dialog. panelSetup turns a request into
 * plain values without opening anything; pick applies them to a PanelDialog, waits for it to close
 * and returns the chosen paths, or none when it is cancelled. Each purpose has its own folder in
 * the user defaults, read before the panel opens and written after a choice, so the next panel of
 * that kind starts there.
 */
#include "KestoUI/window/FilePanels.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/model/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>
#include <tuple>

namespace kesto::ui {

namespace {

using Purpose = PickRequest::Purpose;

// The switch has no default case, so a compiler that checks enum switches can point out a purpose
// added later. exportFolder has no label and gets the empty string.
QString filterLabel(Purpose purpose) {
    switch (purpose) {
    case Purpose::photos:
    case Purpose::referencePhoto: return localized("Photos and RAW files");
    case Purpose::lookFiles:
    case Purpose::lookSaveFile: return localized("Looks");
    case Purpose::cubeLUT: return localized("3D LUTs");
    case Purpose::logo: return localized("Images");
    case Purpose::exportFolder: break;
    }
    return {};
}

// A title for panels whose request carries no message: the window manager
// shows it, and it names the panel for people and for scripts driving it.
QString defaultTitle(Purpose purpose) {
    switch (purpose) {
    case Purpose::photos: return localized("Import Photos");
    case Purpose::exportFolder: return localized("Export");
    case Purpose::lookFiles: return localized("Import Looks");
    case Purpose::lookSaveFile: return localized("Export Look");
    case Purpose::cubeLUT: return localized("Load .cube");
    case Purpose::logo: return localized("Choose Logo");
    case Purpose::referencePhoto: return localized("Match Look");
    }
    return {};
}

// Qt's dialog enters a folder when Open is pressed on it; when folders may be
// chosen alongside files, pressing Open takes the selection as it stands
// (a double click still enters a folder).
class PanelDialog final : public QFileDialog {
public:
    PanelDialog(QWidget* parent, const PanelSetup& setup)
        : QFileDialog(parent), filesAndFolders_(setup.filesAndFolders), createTypedFolder_(setup.createTypedFolder) {}

    // Two cases end in QDialog::accept, which skips QFileDialog's own handling of folders and
    // missing names. That also skips the file signals QFileDialog emits, but pick needs only the
    // result of exec and selectedFiles. Everything else goes on to QFileDialog::accept, including
    // a typed folder that mkpath could not make.
    void accept() override {
        if (createTypedFolder_) {
            const QStringList chosen = selectedFiles();
            if (chosen.size() == 1 && !QFileInfo::exists(chosen.front())) {
                // The whole path typed is made, however many of its folders
                // are new ("out/2024/march").
                const QFileInfo wanted(chosen.front());
                if (QDir().mkpath(wanted.absoluteFilePath())) {
                    QDialog::accept();
                    return;
                }
            }
        }
        if (filesAndFolders_) {
            const QStringList chosen = selectedFiles();
            // all_of is true for an empty list, so an empty selection is ruled out first;
            // otherwise Open would succeed with nothing chosen.
            const bool allThere = !chosen.isEmpty() && std::all_of(chosen.begin(), chosen.end(), [](const QString& f) {
                return QFileInfo::exists(f);
            });
            if (allThere) {
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    bool filesAndFolders_;
    bool createTypedFolder_;
};

// The message above the file list, as a line of its own on the dialog's
// grid; the dialog's rows move down by one. A dialog laid out some other way
// keeps the message in its title only.
void addMessage(QFileDialog& dialog, const QString& message) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid || message.isEmpty()) return;
    std::vector<std::tuple<QLayoutItem*, int, int, int, int>> items;
    // QGridLayout cannot insert a row, so every item is taken out and put back one row lower.
    // Going from the last index down keeps the remaining indices valid, and the reverse walk below
    // restores the original order.
    for (int i = grid->count() - 1; i >= 0; --i) {
        int row = 0, column = 0, rows = 1, columns = 1;
        grid->getItemPosition(i, &row, &column, &rows, &columns);
        items.emplace_back(grid->takeAt(i), row, column, rows, columns);
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        auto [item, row, column, rows, columns] = *it;
        grid->addItem(item, row + 1, column, rows, columns);
    }
    auto* label = new QLabel(message, &dialog);
    label->setObjectName(QStringLiteral("panelMessage"));
    label->setWordWrap(true);
    // Plain text keeps a message that contains markup characters from being shown as rich text.
    label->setTextFormat(Qt::PlainText);
    grid->addWidget(label, 0, 0, 1, std::max(1, grid->columnCount()));
}

QString startFolder(const QString& remembered) {
    // A remembered folder may have been deleted or be on a drive that is no longer mounted; the
    // panel then starts in the home folder, as it does the first time.
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir()) return remembered;
    return QDir::homePath();
}

// The user defaults' key of the folder a kind of panel was last left in.
QString folderKey(Purpose purpose) {
    // These strings are keys in stored settings. Changing one loses the folder remembered under
    // it.
    switch (purpose) {
    case Purpose::photos: return QStringLiteral("Panels/photos");
    case Purpose::exportFolder: return QStringLiteral("Panels/exportFolder");
    case Purpose::lookFiles: return QStringLiteral("Panels/lookFiles");
    case Purpose::lookSaveFile: return QStringLiteral("Panels/lookSaveFile");
    case Purpose::cubeLUT: return QStringLiteral("Panels/cubeLUT");
    case Purpose::logo: return QStringLiteral("Panels/logo");
    case Purpose::referencePhoto: return QStringLiteral("Panels/referencePhoto");
    }
    return QStringLiteral("Panels/other");
}

} // namespace

// Lower-casing comes before the duplicates are removed, so "JPG" and "jpg" together give a single
// "*.jpg".
QStringList extensionPatterns(const std::vector<std::string>& extensions) {
    QStringList patterns;
    for (const std::string& ext : extensions)
        patterns << QStringLiteral("*.") + QString::fromStdString(ext).toLower();
    patterns.removeDuplicates();
    return patterns;
}

// Saving is tested first, so a save request ignores its folder and multiple flags. A request for
// folders alone gets a folder panel, and the rest open files, with folders allowed alongside if
// the request says so.
PanelSetup panelSetup(const PickRequest& request) {
    PanelSetup setup;
    setup.message = QString::fromStdString(request.message);
    setup.title = setup.message.isEmpty() ? defaultTitle(request.purpose) : setup.message;
    setup.acceptLabel = QString::fromStdString(request.prompt);
    setup.readOnly = !request.canCreateFolders && !request.save;
    setup.suggestedName = QString::fromStdString(request.suggestedName);
    if (request.save) {
        setup.accept = QFileDialog::AcceptSave;
        setup.mode = QFileDialog::AnyFile;
        // Qt adds this suffix to a name typed without one, so the order of the request's
        // extensions matters.
        if (!request.extensions.empty()) setup.defaultSuffix = QString::fromStdString(request.extensions.front());
    } else if (request.folders && !request.files) {
        setup.mode = QFileDialog::Directory;
        setup.foldersOnly = true;
        setup.createTypedFolder = request.canCreateFolders;
    } else {
        setup.mode = request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile;
        setup.filesAndFolders = request.folders;
    }
    setup.nativeAllowed = !setup.filesAndFolders;
    if (!setup.foldersOnly && !request.extensions.empty()) {
        const QStringList patterns = extensionPatterns(request.extensions);
        // For a logo request with "png" and "jpg" this gives "Images (*.png *.jpg)" in English; Qt
        // reads the patterns from the brackets.
        setup.nameFilters << filterLabel(request.purpose) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                                 QStringLiteral(")");
    }
    return setup;
}

// The function is called at each pick and not here, so the window may be created after the picker.
DialogFilePicker::DialogFilePicker(std::function<QWidget*()> window) : window_(std::move(window)) {}

std::vector<std::filesystem::path> DialogFilePicker::pick(const PickRequest& request) {
    const PanelSetup setup = panelSetup(request);
    // An open modal dialog comes first as parent, so the panel belongs to it and not to the window
    // it blocks.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent && window_) parent = window_();

    // The panel reads Qt's settings as it is made and writes them as it goes.
    guardToolkitSettings();
    PanelDialog dialog(parent, setup);
    dialog.setObjectName(QStringLiteral("filePanel"));
    dialog.setWindowTitle(setup.title);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setFileMode(setup.mode);
    dialog.setAcceptMode(setup.accept);
    QFileDialog::Options options;
    if (!setup.nativeAllowed) options |= QFileDialog::DontUseNativeDialog;
    // Qt honours ShowDirsOnly only in Directory mode, which panelSetup sets together with
    // foldersOnly.
    if (setup.foldersOnly) options |= QFileDialog::ShowDirsOnly;
    if (setup.readOnly) options |= QFileDialog::ReadOnly;
    dialog.setOptions(options);
    if (!setup.nameFilters.isEmpty()) dialog.setNameFilters(setup.nameFilters);
    if (!setup.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(setup.defaultSuffix);
    if (!setup.acceptLabel.isEmpty()) dialog.setLabelText(QFileDialog::Accept, setup.acceptLabel);
    dialog.setDirectory(startFolder(userDefaults().value(folderKey(request.purpose)).toString()));
    if (!setup.suggestedName.isEmpty()) dialog.selectFile(setup.suggestedName);
    addMessage(dialog, setup.message);

    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    std::vector<std::filesystem::path> paths;
    for (const QString& file : chosen) {
        if (file.isEmpty()) continue;
        // cleanPath removes doubled slashes and "." or ".." parts; encodeName gives the bytes the
        // file system uses for the name.
        paths.emplace_back(QFile::encodeName(QDir::cleanPath(file)).toStdString());
    }
    if (!paths.empty()) {
        const QFileInfo first(chosen.front());
        // A chosen folder is remembered itself, a file by the folder it is in: /a/b.jpg stores /a.
        userDefaults().setValue(folderKey(request.purpose),
                                setup.foldersOnly || first.isDir() ? first.absoluteFilePath() : first.absolutePath());
        if (request.save) paths.resize(1);
    }
    return paths;
}

} // namespace kesto::ui
