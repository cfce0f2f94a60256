// The plugin's root object: what the photo library finds when it loads the
// extension, and the maker of its controllers.
#include "OrvanePhotos/ContentEditing.h"
#include "OrvanePhotos/PhotoEditingViewController.h"

#include <QObject>

namespace kesto::photos {

class OrvanePhotosExtension : public QObject, public ContentEditingExtension {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KestoContentEditingExtension_iid FILE "OrvanePhotos.json")
    Q_INTERFACES(kesto::photos::ContentEditingExtension)

public:
    std::unique_ptr<ContentEditingController> makeController() override {
        return std::make_unique<PhotoEditingViewController>();
    }
};

} // namespace kesto::photos

#include "OrvanePhotosExtension.moc"
