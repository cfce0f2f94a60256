#pragma once

#include "KestoCore/update/UpdateFeed.h"

#include <QString>
#include <QUrl>

#include <memory>

class QMessageBox;

namespace kesto::ui {

// Everything the offer of a newer version shows, in the user's language.
struct UpdateOffer {
    QString message;         // "Orvane 2.0 is available"
    QString informativeText; // the running version, the notes, the closing paragraph
    QString downloadTitle;   // the first, default button
    QString laterTitle;
    QString checkboxTitle;
    bool checkboxTicked = true;
};

// How the offer was closed.
struct UpdateOfferChoice {
    bool download = false;
    bool checkboxTicked = true;
};

// The offer's texts for a feed: the running version, then the notes between
// blank lines when there are any, then the closing paragraph. The checkbox
// starts as automatic checks are now. Notes longer than an alert can show
// (longestNotes characters or mostNoteLines lines) are cut and end in "…";
// the download page has the rest.
UpdateOffer makeUpdateOffer(const UpdateFeed& feed, const QString& currentVersion, bool automaticChecks);
constexpr qsizetype longestNotes = 4000;
constexpr qsizetype mostNoteLines = 60;

// Shows the update checker's alerts and opens the download page. The
// program uses message boxes; tests put a recorder in its place so no
// dialog ever opens.
class UpdatePresenter {
public:
    virtual ~UpdatePresenter() = default;
    // Modal; returns once the offer is closed.
    virtual UpdateOfferChoice presentOffer(const UpdateOffer& offer) = 0;
    // Modal, one "OK" button.
    virtual void presentInfo(const QString& title, const QString& text) = 0;
    // In the default browser.
    virtual void openPage(const QUrl& page) = 0;
};

class MessageBoxPresenter : public UpdatePresenter {
public:
    UpdateOfferChoice presentOffer(const UpdateOffer& offer) override;
    void presentInfo(const QString& title, const QString& text) override;
    void openPage(const QUrl& page) override;

    // The boxes themselves, built but not shown. Every text in them is plain
    // text: release notes come from the web and are never read as markup.
    // The offer's explanation scrolls within a part of the screen, so its
    // buttons stay on it.
    static std::unique_ptr<QMessageBox> offerBox(const UpdateOffer& offer);
    static std::unique_ptr<QMessageBox> infoBox(const QString& title, const QString& text);
};

} // namespace kesto::ui
