// orvane-photos PHOTO: edits one photo with the Orvane editing extension, as
// a photo library would, and keeps the result beside it (PHOTO.orvane.jpg and
// PHOTO.vxadjust). The photo itself is never changed.
#include "KestoUI/design/DarkLook.h"
#include "OrvanePhotos/host/PhotoLibraryHost.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>

using kesto::photos::EditingSession;

// Exit codes: 0 for an edit saved, unchanged or cancelled and for the help text, 1 when the
// extension, the start or the save fails, 2 for wrong usage.
int main(int argc, char** argv) {
    // Has to exist before the arguments are read, as it takes out the options Qt itself
    // understands, and before loadExtension, which makes it the loader's parent.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane Photos"));
    QTextStream out(stdout), err(stderr);

    QStringList arguments = QApplication::arguments().mid(1);
    // A lone --help prints to stdout and succeeds; no argument or two of them print the same text
    // to stderr.
    if (arguments.size() != 1 || arguments.front() == "--help" || arguments.front() == "-h") {
        (arguments.size() == 1 ? out : err)
            << "usage: orvane-photos PHOTO\n"
               "Edits PHOTO with Orvane and keeps the edit beside it: PHOTO.orvane.jpg (the edited\n"
               "photo) and PHOTO.vxadjust (the edit, to continue it later). PHOTO is never changed.\n";
        return arguments.size() == 1 ? 0 : 2;
    }
    const QString photo = arguments.front();

    kesto::ui::applyDarkLook(app);
    QString error;
    kesto::photos::ContentEditingExtension* extension =
        kesto::photos::loadExtension(kesto::photos::defaultExtensionPath(), &error);
    if (!extension) {
        err << error << "\n";
        return 1;
    }
    // Declared after app, so the session and its widgets are destroyed while the application still
    // exists.
    EditingSession session(*extension, photo);
    if (!session.start(&error)) {
        err << error << "\n";
        return 1;
    }
    QObject::connect(&session, &EditingSession::finished, &app, [&](EditingSession::Outcome outcome) {
        switch (outcome) {
        case EditingSession::Outcome::saved:
            out << "Saved " << QDir::toNativeSeparators(kesto::photos::renderedPhotoPath(photo)) << "\n";
            break;
        case EditingSession::Outcome::unchanged: out << "No changes\n"; break;
        case EditingSession::Outcome::cancelled: out << "Cancelled\n"; break;
        // Nothing is printed here, because reportFailure has already shown the reason.
        case EditingSession::Outcome::failed: break;
        }
        out.flush();
        app.exit(outcome == EditingSession::Outcome::failed ? 1 : 0);
    });
    session.show();
    return app.exec();
}
