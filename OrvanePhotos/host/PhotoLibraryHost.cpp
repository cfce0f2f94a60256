/*
 * Edits one photo from the library's side: it reads the edit record kept beside the photo, takes a
 * controller from a loaded plugin and shows that controller's view in a window with Cancel and
 * Done. EditingSession::start has to succeed before either button is of use; from then on an edit
 * ends in finish, which sets the outcome, hides the window and emits finished. Done gives the
 * controller a callback that leads to store, which moves first the rendered JPEG and then the
 * record into place. These steps share rendered_, the path of a temporary file the session removes
 * unless store has moved it.
 */
#include "OrvanePhotos/host/PhotoLibraryHost.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/base/Identity.h"
#include "KestoCore/photos/LibraryOrientation.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPluginLoader>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace kesto::photos {

namespace {

// A record is a few kilobytes; anything far larger is not one.
constexpr qint64 maxRecordBytes = 16 << 20;

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdString()); }

// A name beside `photo` that nothing uses yet, for a file on its way in.
QString temporaryBeside(const QString& photo, const QString& suffix) {
    const QFileInfo info(photo);
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t salt[6];
        randomBytes(salt, sizeof salt);
        const QString tag = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(salt), sizeof salt).toHex());
        // In the photo's own folder, so a later rename stays on one filesystem. Six random bytes
        // make twelve hex digits: a.jpg with the suffix .jpg could give
        // .a.jpg.orvane-0123456789ab.jpg.
        const QString candidate = info.dir().filePath("." + info.fileName() + ".orvane-" + tag + suffix);
        // exists() follows links and is false for a dangling one, so the link itself is asked
        // about too.
        if (!QFileInfo(candidate).exists() && !QFileInfo(candidate).isSymLink()) return candidate;
    }
    // After a hundred taken names the result is empty, which start and store both treat as a
    // failure to write there.
    return {};
}

void removeIfThere(const QString& path) {
    // Whether the removal worked is not looked at; an empty path means there is nothing to remove.
    if (!path.isEmpty()) QFile::remove(path);
}

} // namespace

QString adjustmentRecordPath(const QString& photo) { return photo + ".vxadjust"; }

QString renderedPhotoPath(const QString& photo) { return photo + ".orvane.jpg"; }

QByteArray encodeAdjustmentRecord(const AdjustmentData& record) {
    QJsonObject object;
    object["identifier"] = record.formatIdentifier;
    object["version"] = record.formatVersion;
    // JSON strings hold text, so arbitrary bytes travel as base64, which is plain ASCII and
    // therefore survives Latin-1.
    object["data"] = QString::fromLatin1(record.data.toBase64());
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

std::optional<AdjustmentData> decodeAdjustmentRecord(const QByteArray& bytes) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue identifier = object.value("identifier"), version = object.value("version"),
                     data = object.value("data");
    // value() gives an undefined value for a missing key, so this one test refuses both missing
    // fields and fields of another type, such as a version written as the number 2.
    if (!identifier.isString() || !version.isString() || !data.isString()) return std::nullopt;
    // Aborting on errors refuses a damaged record; the default would skip the bad characters and
    // pass on altered data.
    const auto decoded = QByteArray::fromBase64Encoding(data.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return AdjustmentData{identifier.toString(), version.toString(), *decoded};
}

std::optional<AdjustmentData> readAdjustmentRecord(const QString& path, QString* error) {
    const QFileInfo info(path);
    // A dangling link is not a missing record: it goes on to the read and is reported as
    // unreadable.
    if (!info.exists() && !info.isSymLink()) return std::nullopt;
    const std::optional<std::string> bytes = readFile(fsPath(path), maxRecordBytes);
    std::optional<AdjustmentData> record;
    if (bytes) record = decodeAdjustmentRecord(QByteArray(bytes->data(), qsizetype(bytes->size())));
    // The result is none both for a missing and for an unreadable record. Only the error text
    // tells them apart, so callers have to look at it.
    if (!record && error)
        *error = QStringLiteral("The stored edit %1 can't be read. Move it away to edit the photo afresh.")
                     .arg(QDir::toNativeSeparators(path));
    return record;
}

ContentEditingExtension* loadExtension(const QString& path, QString* error) {
    // The loader stays alive with the plugin: the extension's objects live
    // as long as the process.
    auto* loader = new QPluginLoader(path, QCoreApplication::instance());
    QObject* root = loader->instance();
    auto* extension = qobject_cast<ContentEditingExtension*>(root);
    if (!extension) {
        // A null root means the library did not load, and the loader knows why; a root of another
        // type loaded well but is a different plugin. The text is built before unload so that it
        // describes the first failure.
        if (error)
            *error = root ? QStringLiteral("%1 is not an Orvane editing extension.").arg(path)
                          : QStringLiteral("Can't load the editing extension: %1").arg(loader->errorString());
        loader->unload();
        loader->deleteLater();
    }
    return extension;
}

QString defaultExtensionPath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("OrvanePhotos.so"));
}

// Builds only the bar; the editor view is asked for in start, after its checks have passed. The
// path is made absolute so that a later change of working directory cannot redirect it.
EditingSession::EditingSession(ContentEditingExtension& extension, QString photo, QWidget* parent)
    : QWidget(parent), photo_(QFileInfo(photo).absoluteFilePath()), controller_(extension.makeController()) {
    confirmDiscard = [this] {
        QMessageBox box(QMessageBox::Question, tr("Discard changes?"),
                        tr("Your changes to this photo will be lost."), QMessageBox::NoButton, this);
        box.setTextFormat(Qt::PlainText);
        QPushButton* discard = box.addButton(tr("Discard Changes"), QMessageBox::DestructiveRole);
        box.addButton(tr("Keep Editing"), QMessageBox::RejectRole);
        box.exec();
        // Only the discard button counts as consent. Escape or closing the box picks the reject
        // button and so keeps the edit.
        return box.clickedButton() == discard;
    };
    reportFailure = [this](const QString& message) {
        QMessageBox box(QMessageBox::Warning, tr("Couldn't save"), message, QMessageBox::Ok, this);
        // The message can carry a file name, which must not be read as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };

    setWindowTitle(QStringLiteral("%1 — Orvane").arg(QFileInfo(photo_).fileName()));
    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 8, 12, 8);
    auto* name = new QLabel(QFileInfo(photo_).fileName(), bar);
    name->setTextFormat(Qt::PlainText);
    status_ = new QLabel(bar);
    status_->setTextFormat(Qt::PlainText);
    cancelButton_ = new QPushButton(tr("Cancel"), bar);
    doneButton_ = new QPushButton(tr("Done"), bar);
    doneButton_->setDefault(true);
    barLayout->addWidget(name);
    barLayout->addSpacing(12);
    barLayout->addWidget(status_);
    barLayout->addStretch(1);
    barLayout->addWidget(cancelButton_);
    barLayout->addWidget(doneButton_);
    connect(cancelButton_, &QPushButton::clicked, this, &EditingSession::cancel);
    connect(doneButton_, &QPushButton::clicked, this, &EditingSession::done);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The bar has to stay item 0 of the layout, because start takes its height from there.
    layout->addWidget(bar);
}

EditingSession::~EditingSession() {
    // The controller takes its view (and the model behind it) along.
    controller_.reset();
    // Covers a session destroyed before it reached an outcome; after finish the path is already
    // empty.
    removeIfThere(rendered_);
}

bool EditingSession::start(QString* error) {
    const QFileInfo info(photo_);
    if (!info.isFile() || !info.isReadable()) {
        if (error) *error = QStringLiteral("Can't open %1").arg(QDir::toNativeSeparators(photo_));
        return false;
    }
    QString recordError;
    const std::optional<AdjustmentData> record = readAdjustmentRecord(adjustmentRecordPath(photo_), &recordError);
    // No record and no error text is the ordinary case of a photo not edited before.
    if (!recordError.isEmpty()) {
        if (error) *error = recordError;
        return false;
    }
    // Refused instead of started afresh, since a later Done would replace the stored edit.
    if (record && !controller_->canHandle(*record)) {
        if (error)
            *error = QStringLiteral("%1 holds an edit this version of Orvane can't continue (%2, version %3).")
                         .arg(info.fileName(), record->formatIdentifier, record->formatVersion);
        return false;
    }
    rendered_ = temporaryBeside(photo_, QStringLiteral(".jpg"));
    if (rendered_.isEmpty()) {
        if (error) *error = QStringLiteral("Can't write beside %1").arg(QDir::toNativeSeparators(photo_));
        return false;
    }

    ContentEditingInput input;
    input.fullSizeImageURL = photo_;
    input.fullSizeImageOrientation = PhotosEdit::libraryOrientation(fsPath(photo_));
    input.adjustmentData = record;
    input.renderedContentURL = rendered_;

    editor_ = controller_->view();
    editor_->setParent(this);
    static_cast<QVBoxLayout*>(layout())->addWidget(editor_, 1);
    // The editor keeps its own size and the bar's height is added: an editor of 1100 by 720 under
    // a bar of 48 opens at 1100 by 768.
    resize(editor_->width(), editor_->height() + layout()->itemAt(0)->sizeHint().height());
    controller_->startContentEditing(input, QImage());
    return true;
}

void EditingSession::cancel() {
    if (saving_ || outcome_) return;
    // With confirmDiscard left empty, an edit with changes is kept, not thrown away.
    if (controller_->shouldShowCancelConfirmation() && !(confirmDiscard && confirmDiscard())) return;
    controller_->cancelContentEditing();
    finish(Outcome::cancelled);
}

void EditingSession::done() {
    if (saving_ || outcome_) return;
    // Set before the controller is called, so that it also holds if the completion runs within
    // that call; finish clears it again.
    saving_ = true;
    cancelButton_->setEnabled(false);
    doneButton_->setEnabled(false);
    status_->setText(tr("Saving…"));
    // Asked before finishing, because store needs it to tell a failed save from nothing to save.
    const bool hadChanges = controller_->shouldShowCancelConfirmation();
    // The completion may run after the window is gone; the guarded pointer then turns it into
    // nothing.
    QPointer<EditingSession> self(this);
    controller_->finishContentEditing([self, hadChanges](std::optional<ContentEditingOutput> output) {
        if (self) self->store(std::move(output), hadChanges);
    });
}

void EditingSession::store(std::optional<ContentEditingOutput> output, bool hadChanges) {
    const QString name = QFileInfo(photo_).fileName();
    // The message comes before finish, so listeners of finished hear of the failure after the user
    // has been told.
    auto fail = [&](const QString& message, const QString& recordTemp = {}) {
        removeIfThere(recordTemp);
        if (reportFailure) reportFailure(message);
        finish(Outcome::failed);
    };
    if (!output) {
        if (hadChanges)
            fail(QStringLiteral("Couldn't save the edit of %1.").arg(name));
        else
            finish(Outcome::unchanged);
        return;
    }
    // Only the path handed out in start is accepted, since the moves below work on rendered_
    // alone.
    if (output->renderedContentURL() != rendered_ || !output->adjustmentData || !QFileInfo(rendered_).isFile()) {
        fail(QStringLiteral("Couldn't save the edit of %1.").arg(name));
        return;
    }

    // Both files are complete beside their targets before either is moved
    // into place, so a failure leaves the earlier pair as it was.
    const QString recordTemp = temporaryBeside(photo_, QStringLiteral(".vxadjust"));
    const QByteArray record = encodeAdjustmentRecord(*output->adjustmentData);
    if (recordTemp.isEmpty() ||
        !writeFileAtomically(fsPath(recordTemp), std::string_view(record.constData(), size_t(record.size())))) {
        fail(QStringLiteral("Can't write beside %1").arg(QDir::toNativeSeparators(photo_)), recordTemp);
        return;
    }
    std::error_code moved;
    // The error_code form reports a failure here instead of throwing through the controller's
    // callback.
    std::filesystem::rename(fsPath(rendered_), fsPath(renderedPhotoPath(photo_)), moved);
    if (moved) {
        fail(QStringLiteral("Can't write %1").arg(QDir::toNativeSeparators(renderedPhotoPath(photo_))), recordTemp);
        return;
    }
    // The file now has its final name, so finish must no longer count it as a temporary.
    rendered_.clear();
    std::filesystem::rename(fsPath(recordTemp), fsPath(adjustmentRecordPath(photo_)), moved);
    if (moved) {
        fail(QStringLiteral("The edited photo was saved, but its edit could not be kept in %1.")
                 .arg(QDir::toNativeSeparators(adjustmentRecordPath(photo_))),
             recordTemp);
        return;
    }
    finish(Outcome::saved);
}

void EditingSession::finish(Outcome outcome) {
    saving_ = false;
    outcome_ = outcome;
    removeIfThere(rendered_);
    rendered_.clear();
    // Hidden, not closed: closing is how the user asks to cancel.
    hide();
    // Last, so that a listener finds the outcome set, the temporary file dealt with and the window
    // hidden.
    emit finished(outcome);
}

void EditingSession::closeEvent(QCloseEvent* event) {
    // The window's own close button is Cancel; while saving it waits.
    if (outcome_) {
        QWidget::closeEvent(event);
        return;
    }
    // The close itself is refused in either case. If the user does agree to cancel, the window
    // goes away through hide in finish.
    event->ignore();
    if (!saving_) cancel();
}

} // namespace kesto::photos
