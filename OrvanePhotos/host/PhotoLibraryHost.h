#pragma once

// The small photo library of `orvane-photos PHOTO`: it plays the library's
// part for one photo. It loads the editing extension as a plugin, reads the
// edit record kept beside the photo, asks the extension whether it can
// continue that edit, shows the editor in a window with Cancel and Done, and
// when the extension hands back a result keeps the rendered JPEG and the
// record beside the photo. The photo itself is only ever read.
//
// Beside PHOTO (the photo's own file name, extension included):
//   PHOTO.vxadjust     the record: JSON with "identifier", "version" and
//                      "data" (the extension's bytes in base64)
//   PHOTO.orvane.jpg   the edited photo as the extension rendered it
// Both are replaced atomically, never written in place.

#include "OrvanePhotos/ContentEditing.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace kesto::photos {

QString adjustmentRecordPath(const QString& photo);
QString renderedPhotoPath(const QString& photo);

// The record file's JSON form and back. Reading gives none for a missing
// file and sets `error` (and gives none) for one that cannot be read as a
// record.
QByteArray encodeAdjustmentRecord(const AdjustmentData& record);
std::optional<AdjustmentData> decodeAdjustmentRecord(const QByteArray& bytes);
std::optional<AdjustmentData> readAdjustmentRecord(const QString& path, QString* error);

// Loads the plugin at `path` and returns its root object, which stays alive
// (and the plugin loaded) for the rest of the process; none with `error`
// set when the file is not our extension.
ContentEditingExtension* loadExtension(const QString& path, QString* error);
// The plugin beside the running program.
QString defaultExtensionPath();

// One photo being edited: the library's editing window.
class EditingSession : public QWidget {
    Q_OBJECT

public:
    enum class Outcome { saved, unchanged, cancelled, failed };

    EditingSession(ContentEditingExtension& extension, QString photo, QWidget* parent = nullptr);
    ~EditingSession() override;

    // Reads the record, asks the extension and starts the edit. False with a
    // message for a photo that cannot be read or an edit the extension
    // cannot continue; nothing has been changed then.
    bool start(QString* error);

    // The window's two buttons.
    void cancel();
    void done();

    // Asked before an edit with changes is thrown away; true discards. By
    // default a message box; tests replace it.
    std::function<bool()> confirmDiscard;
    // Shown when saving failed; by default a message box.
    std::function<void(const QString&)> reportFailure;

    QWidget* editorView() const { return editor_; }
    std::optional<Outcome> outcome() const { return outcome_; }

signals:
    void finished(kesto::photos::EditingSession::Outcome outcome);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void finish(Outcome outcome);
    void store(std::optional<ContentEditingOutput> output, bool hadChanges);

    QString photo_;
    std::unique_ptr<ContentEditingController> controller_;
    QWidget* editor_ = nullptr;
    QPushButton* cancelButton_;
    QPushButton* doneButton_;
    QLabel* status_;
    QString rendered_;
    bool saving_ = false;
    std::optional<Outcome> outcome_;
};

} // namespace kesto::photos
