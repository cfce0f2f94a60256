#include "KestoUI/canvas/ToolLayers.h"

#include <QWidget>

namespace kesto::ui {

QWidget* makeToolLayer(const ToolLayerChoice& choice, AppModel&, QWidget* parent) {
    const char* name = nullptr;
    switch (choice.layer) {
    case ToolLayer::none: return nullptr;
    case ToolLayer::crop: name = "CropOverlay"; break;
    case ToolLayer::retouch: name = "RetouchCanvas"; break;
    case ToolLayer::maskHandles: name = "MaskHandles"; break;
    case ToolLayer::brush: name = "BrushCanvas"; break;
    }
    auto* layer = new QWidget(parent);
    layer->setObjectName(QString::fromLatin1(name));
    layer->setAttribute(Qt::WA_TransparentForMouseEvents);
    return layer;
}

} // namespace kesto::ui
