/*
 * Fills the status bar from the model's state. Several model signals lead to one refresh, which
 * works out every changing label afresh, so the order in which signals arrive does not matter. The
 * left side shows either the running analysis or the summary of a finished one, never both; the
 * right side holds export progress, the export message and a fixed hint.
 */
#include "KestoUI/canvas/StatusStrip.h"

#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/widgets/Spinner.h"

#include "KestoCore/recipe/Localized.h"

#include <QBoxLayout>

namespace kesto::ui {

// Lists the findings in a fixed order, with a dot between them but not before the first: a subject
// and two faces give "AI found: subject · 2 faces". Missing masks and masks with no findings both
// end in the same "no subject" text.
std::string analysisSummary(const Photo& photo) {
    std::vector<std::string> items;
    if (const auto& masks = photo.masks) {
        if (masks->subject) items.push_back(L("subject"));
        if (masks->person) items.push_back(L("people"));
        // One face has its own text because the counted form is plural; zero faces add nothing.
        if (masks->faces.size() == 1)
            items.push_back(L("1 face"));
        else if (!masks->faces.empty())
            items.push_back(LF("%ld faces", int64_t(masks->faces.size())));
        if (masks->hasSky()) items.push_back(L("sky"));
    }
    if (items.empty()) return L("AI: no subject, people or sky found");
    std::string summary = L("AI found:") + " ";
    for (size_t i = 0; i < items.size(); ++i) summary += (i ? " \u00B7 " : "") + items[i];
    return summary;
}

StatusStrip::StatusStrip(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedHeight(stripHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(14);

    running_ = new QWidget(this);
    auto* runningRow = new QHBoxLayout(running_);
    runningRow->setContentsMargins(0, 0, 0, 0);
    runningRow->setSpacing(6);
    spinner_ = new Spinner(Spinner::Size::mini, running_);
    runningLabel_ = new CapsLabel("Finding subject, people & faces on this computer", 8.5, Palette::muted(), 0.3,
                                  running_);
    runningRow->addWidget(spinner_);
    runningRow->addWidget(runningLabel_);
    row->addWidget(running_);
    summary_ = new CapsLabel("", 8.5, Palette::muted(), 0.3, this);
    row->addWidget(summary_);
    // Takes up the spare width, which pushes the labels added after it to the right edge.
    row->addStretch(1);
    progress_ = new CapsLabel("", 8.5, Palette::goldLight(), 0.3, this);
    message_ = new CapsLabel("", 8.5, Palette::goldLight(), 0.3, this);
    hint_ = new CapsLabel("Hold \\ for before", 8.5, Palette::muted(), 0.3, this);
    for (CapsLabel* label : {progress_, message_, hint_}) {
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        row->addWidget(label);
    }
    // The message gives way to the count and the hint, and when short of
    // room shortens the names in it rather than cut off the reasons after
    // them; the whole message is its tooltip.
    progress_->setFit(CapsLabel::Fit::whole);
    hint_->setFit(CapsLabel::Fit::whole);
    message_->setFit(CapsLabel::Fit::shortenNames);
    message_->setUpperCase(false);

    // The signals share one list, so they must all have the same signature; one with other
    // parameters needs its own connect call.
    for (auto signal : {&AppModel::analyzingChanged, &AppModel::currentIDChanged, &AppModel::photosChanged,
                        &AppModel::exportProgressChanged, &AppModel::exportMessageChanged, &AppModel::notesChanged, &AppModel::loadFailureChanged})
        connect(&model_, signal, this, &StatusStrip::refresh);
    refresh();
}

void StatusStrip::refresh() {
    const bool running = model_.analyzing();
    running_->setVisible(running);
    const PhotoRef photo = model_.current();
    // A photo that did not open was not analysed, whatever an earlier visit
    // found.
    const bool summary = !running && photo && photo->analyzed && !model_.loadFailure();
    summary_->setVisible(summary);
    if (summary) summary_->setText(analysisSummary(*photo));
    if (const auto& p = model_.exportProgress()) {
        progress_->setText(LF("Exporting %ld/%ld", int64_t(p->done), int64_t(p->total)));
        progress_->show();
    } else {
        // The old text stays in the hidden label, so visibility, not text, tells whether an export
        // is running.
        progress_->hide();
    }
    if (const auto& m = model_.exportMessage()) {
        message_->setText(*m);
        message_->setToolTip(QString::fromStdString(*m));
        message_->show();
    } else {
        // The tooltip is cleared too, so the hidden label keeps no outdated message.
        message_->setToolTip({});
        message_->hide();
    }
}

// isVisibleTo asks whether the part would show if the strip did, so the answer also holds while
// the window is not on screen, where isVisible would be false.
QString StatusStrip::leadingText() const {
    if (running_->isVisibleTo(this)) return runningLabel_->shownText();
    if (summary_->isVisibleTo(this)) return summary_->shownText();
    return {};
}

bool StatusStrip::analysisRunningShown() const { return running_->isVisibleTo(this); }

} // namespace kesto::ui
