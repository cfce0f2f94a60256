#include "KestoUI/update/UpdateAlerts.h"

#include "KestoCore/recipe/Localized.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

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

QString shortened(const QString& notes, qsizetype characters, qsizetype mostLines) {
    qsizetype end = std::min(notes.size(), characters);
    qsizetype lines = 1;
    for (qsizetype i = 0; i < end; ++i)
        if (notes[i] == u'\n' && ++lines > mostLines) {
            end = i;
            break;
        }
    if (end == notes.size()) return notes;
    // Never half of a character outside the basic plane.
    if (end > 0 && notes[end - 1].isHighSurrogate()) --end;
    return notes.left(end).trimmed() + QStringLiteral("\u2026");
}

// The informative label moves into a scroll area in its place in the box's
// grid: long notes scroll there instead of stretching the box off screen.
void scrollInformativeText(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!grid || !label) return;
    const int index = grid->indexOf(label);
    if (index < 0) return;
    int row = 0, column = 0, rows = 1, columns = 1;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    delete grid->takeAt(index);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* area = new QScrollArea(&box);
    area->setObjectName(QStringLiteral("orvane_informative_scroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(label);
    area->setMinimumWidth(label->minimumWidth() + area->verticalScrollBar()->sizeHint().width());
    // As tall as the text needs, and at most a third of the screen.
    const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->availableGeometry().height() : 600;
    const int wanted = label->heightForWidth(label->minimumWidth() > 0 ? std::max(label->minimumWidth(), 420) : 420);
    area->setFixedHeight(std::clamp(wanted > 0 ? wanted + 4 : label->sizeHint().height(), 40, screenHeight / 3));
    grid->addWidget(area, row, column, rows, columns);
}

} // namespace

UpdateOffer makeUpdateOffer(const UpdateFeed& feed, const QString& currentVersion, bool automaticChecks) {
    UpdateOffer offer;
    // A version is a few characters; a feed's word for it gets one line.
    offer.message = text(LF("Orvane %@ is available", shortened(text(feed.version), 80, 1).toStdString()));
    QString body = text(LF("You have version %@.", currentVersion.toStdString()));
    if (feed.notes) body += QStringLiteral("\n\n") + shortened(text(*feed.notes), longestNotes, mostNoteLines);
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
    // Last: the box lays itself out afresh whenever a part is added.
    scrollInformativeText(*box);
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
