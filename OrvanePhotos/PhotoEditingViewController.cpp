/*
 * Carries a photo library's editing calls over to the editor model, turning Qt strings and bytes
 * into the standard types the core takes. Starting remembers the input and loads the photo with
 * its earlier recipe, if there is one. Finishing waits for a running enhancement, then has the
 * model write the photo and answers with an output, or with none when there is nothing to keep or
 * a step fails.
 */
#include "OrvanePhotos/PhotoEditingViewController.h"

#include "KestoCore/photos/PhotosEdit.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/photos/PhotosEditorModel.h"
#include "KestoUI/photos/PhotosEditorView.h"

namespace kesto::photos {

namespace {

std::string text(const QString& value) { return value.toStdString(); }

std::filesystem::path pathOf(const QString& url) { return std::filesystem::path(url.toStdString()); }

} // namespace

PhotoEditingViewController::PhotoEditingViewController() : model_(new ui::PhotosEditorModel(this)) {}

PhotoEditingViewController::~PhotoEditingViewController() {
    // The view reads the model; it goes first, wherever the library put it.
    delete view_.data();
}

QWidget* PhotoEditingViewController::view() {
    if (!view_) {
        ui::KestoFonts::registerFonts();
        auto* editor = new ui::PhotosEditorView(model_);
        editor->setGeometry(0, 0, viewWidth, viewHeight);
        view_ = editor;
    }
    return view_;
}

bool PhotoEditingViewController::canHandle(const AdjustmentData& adjustmentData) const {
    return PhotosEdit::canHandle(text(adjustmentData.formatIdentifier), text(adjustmentData.formatVersion));
}

void PhotoEditingViewController::startContentEditing(const ContentEditingInput& input, const QImage&) {
    // Kept even when there is no photo to load, because finishNow() reads it to decide on its
    // answer.
    input_ = input;
    if (input.fullSizeImageURL.isEmpty()) return;
    std::optional<EditRecipe> stored;
    // Stays empty for a photo without an earlier record. The bytes are passed on with their
    // length, so a zero byte inside them does not cut them short.
    if (const auto& record = input.adjustmentData)
        stored = PhotosEdit::recipe(std::string_view(record->data.constData(), size_t(record->data.size())),
                                    text(record->formatIdentifier), text(record->formatVersion));
    model_->load(pathOf(input.fullSizeImageURL), input.fullSizeImageOrientation, stored);
}

bool PhotoEditingViewController::shouldShowCancelConfirmation() const { return model_->hasChanges(); }

void PhotoEditingViewController::cancelContentEditing() {}

void PhotoEditingViewController::finishContentEditing(Completion completion) {
    // An enhancement still on its way is part of what the user asked for.
    model_->afterEnhancement([this, completion = std::move(completion)] { finishNow(completion); });
}

void PhotoEditingViewController::finishNow(const Completion& completion) {
    if (!model_->hasChanges() || !input_ || input_->fullSizeImageURL.isEmpty()) {
        completion(std::nullopt);
        return;
    }
    // Made before the photo is written: without a record the edit could not be kept, so nothing is
    // rendered.
    const std::optional<std::string> data = PhotosEdit::adjustmentData(model_->recipe());
    if (!data) {
        completion(std::nullopt);
        return;
    }
    ContentEditingOutput output(*input_);
    const int32_t orientation = input_->fullSizeImageOrientation;
    const std::filesystem::path target = pathOf(output.renderedContentURL());
    AdjustmentData record{QString::fromUtf8(PhotosEdit::formatIdentifier().data(),
                                            qsizetype(PhotosEdit::formatIdentifier().size())),
                          QString::fromUtf8(PhotosEdit::formatVersion.data(),
                                            qsizetype(PhotosEdit::formatVersion.size())),
                          QByteArray(data->data(), qsizetype(data->size()))};
    model_->save(pathOf(input_->fullSizeImageURL), orientation, target,
                 [output = std::move(output), record = std::move(record), completion](bool ok) mutable {
                     if (!ok) {
                         completion(std::nullopt);
                         return;
                     }
                     output.adjustmentData = std::move(record);
                     completion(std::move(output));
                 });
}

} // namespace kesto::photos
