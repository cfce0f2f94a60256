#pragma once

#include "OrvanePhotos/ContentEditing.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace kesto::ui {
class PhotosEditorModel;
}

namespace kesto::photos {

// The extension's controller: translates between the photo library and the
// editing model, hosts the editor view and packages the result as the
// library's record. Keeps no state of its own beyond the input it was given;
// whether there is anything to save is the model's to say. Main thread only.
class PhotoEditingViewController : public QObject, public ContentEditingController {
    Q_OBJECT

public:
    // The editor view's size when the library first shows it.
    static constexpr int viewWidth = 1100;
    static constexpr int viewHeight = 720;

    PhotoEditingViewController();
    ~PhotoEditingViewController() override;

    QWidget* view() override;
    bool canHandle(const AdjustmentData& adjustmentData) const override;
    void startContentEditing(const ContentEditingInput& input, const QImage& placeholder) override;
    bool shouldShowCancelConfirmation() const override;
    void cancelContentEditing() override;
    void finishContentEditing(Completion completion) override;

    ui::PhotosEditorModel& model() { return *model_; }

private:
    void finishNow(const Completion& completion);

    std::optional<ContentEditingInput> input_;
    ui::PhotosEditorModel* model_;
    QPointer<QWidget> view_;
};

} // namespace kesto::photos
