#pragma once

// The conversation between a photo library and an editing extension, as a
// Qt plugin interface. The library loads the extension, makes a controller,
// shows the controller's view in its editing window and then asks, in this
// order: can you read this photo's earlier edit, start editing this input,
// should a cancel be confirmed, cancel, finish. Finishing answers with an
// output (the rendered photo at the place the library chose, and the record
// to keep with the photo) or with none, which means: keep the photo as it is.
//
// Only plain Qt and standard types cross the boundary, so the library and
// the extension share no code beyond this header.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QtPlugin>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kesto::photos {

// The record a photo library keeps with a photo an extension edited.
struct AdjustmentData {
    QString formatIdentifier;
    QString formatVersion;
    QByteArray data;
};

// The photo the library hands over when editing starts.
struct ContentEditingInput {
    // The full-size photo; empty when the library has none to give.
    QString fullSizeImageURL;
    // The EXIF orientation (1 to 8) that makes the stored pixels upright.
    int32_t fullSizeImageOrientation = 1;
    // The record of the photo's earlier edit, if it has one.
    std::optional<AdjustmentData> adjustmentData;
    // Where the library wants the finished photo written (a JPEG, a file
    // that does not exist yet); an output made from this input writes there.
    QString renderedContentURL;
};

// What an extension hands back when the user finishes.
class ContentEditingOutput {
public:
    explicit ContentEditingOutput(const ContentEditingInput& input) : renderedContentURL_(input.renderedContentURL) {}

    const QString& renderedContentURL() const { return renderedContentURL_; }
    // The record to keep with the photo; an output without one is refused.
    std::optional<AdjustmentData> adjustmentData;

private:
    QString renderedContentURL_;
};

class ContentEditingController {
public:
    virtual ~ContentEditingController() = default;

    // The editing view, made on first use and owned by the controller until
    // the library places it in its window.
    virtual QWidget* view() = 0;
    // Whether the extension can continue an earlier edit stored in this record.
    virtual bool canHandle(const AdjustmentData& adjustmentData) const = 0;
    // Starts editing; the placeholder is the library's own rendition of the
    // photo, to show until the extension has its own.
    virtual void startContentEditing(const ContentEditingInput& input, const QImage& placeholder) = 0;
    // Whether the library should ask before throwing the edit away.
    virtual bool shouldShowCancelConfirmation() const = 0;
    virtual void cancelContentEditing() = 0;
    // Calls the completion exactly once, on the library's (main) thread.
    using Completion = std::function<void(std::optional<ContentEditingOutput>)>;
    virtual void finishContentEditing(Completion completion) = 0;
};

// The plugin's root object: the library asks it for a controller per edit.
class ContentEditingExtension {
public:
    virtual ~ContentEditingExtension() = default;
    virtual std::unique_ptr<ContentEditingController> makeController() = 0;
};

} // namespace kesto::photos

#define KestoContentEditingExtension_iid "com.tarnholm.orvane.ContentEditingExtension/1.0"
Q_DECLARE_INTERFACE(kesto::photos::ContentEditingExtension, KestoContentEditingExtension_iid)
