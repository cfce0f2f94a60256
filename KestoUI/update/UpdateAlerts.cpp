#include "KestoUI/update/UpdateAlerts.h"

#include "KestoCore/recipe/Localized.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace kesto::ui {

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

std::unique_ptr<QMessageBox> plainBox(const QString& message, const QString& informative) {
    auto box = std::make_unique<QMessageBox>();
    box->setWindowTitle(text(L("Tarnholm Orvane")));
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setInformativeText(informative);
    // The informative label does not follow the box's text format in every
    // Qt version; without this a note holding "<a href=...>" would become a
    // link.
    for (auto* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    // The message stands out above its explanation, and short explanations
    // do not wrap after a few words.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
    }
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setMinimumWidth(320);
    const QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        box->setIcon(QMessageBox::Information);
    else
        box->setIconPixmap(icon.pixmap(64, 64));
    return box;
}

} // namespace

UpdateOffer makeUpdateOffer(const UpdateFeed& feed, const QString& currentVersion, bool automaticChecks) {
    UpdateOffer offer;
    offer.message = text(LF("Orvane %@ is available", feed.version));
    QString body = text(LF("You have version %@.", currentVersion.toStdString()));
    if (feed.notes) body += QStringLiteral("\n\n") + text(*feed.notes);
    body += QStringLiteral("\n\n") +
            text(L("The download page opens in your browser. Your photos, edits and looks stay as they are."));
    offer.informativeText = body;
    offer.downloadTitle = text(L("Download"));
    offer.laterTitle = text(L("Later"));
    offer.checkboxTitle = text(L("Check for updates automatically"));
    offer.checkboxTicked = automaticChecks;
    return offer;
}

std::unique_ptr<QMessageBox> MessageBoxPresenter::offerBox(const UpdateOffer& offer) {
    auto box = plainBox(offer.message, offer.informativeText);
    auto* download = box->addButton(offer.downloadTitle, QMessageBox::AcceptRole);
    auto* later = box->addButton(offer.laterTitle, QMessageBox::RejectRole);
    box->setDefaultButton(download);
    box->setEscapeButton(later);
    auto* automatic = new QCheckBox(offer.checkboxTitle);
    automatic->setChecked(offer.checkboxTicked);
    box->setCheckBox(automatic);
    return box;
}

std::unique_ptr<QMessageBox> MessageBoxPresenter::infoBox(const QString& title, const QString& informative) {
    auto box = plainBox(title, informative);
    box->setDefaultButton(box->addButton(text(L("OK")), QMessageBox::AcceptRole));
    return box;
}

UpdateOfferChoice MessageBoxPresenter::presentOffer(const UpdateOffer& offer) {
    auto box = offerBox(offer);
    QAbstractButton* download = box->defaultButton();
    box->exec();
    UpdateOfferChoice choice;
    choice.download = box->clickedButton() == download;
    choice.checkboxTicked = box->checkBox()->isChecked();
    return choice;
}

void MessageBoxPresenter::presentInfo(const QString& title, const QString& informative) {
    infoBox(title, informative)->exec();
}

void MessageBoxPresenter::openPage(const QUrl& page) { QDesktopServices::openUrl(page); }

} // namespace kesto::ui
