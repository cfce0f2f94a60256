/*
 * Lists the saved versions of an edit and its undo history, and turns clicks into model
 * operations. The lists are redrawn from the model when its signals arrive. Version rows are
 * thrown away and rebuilt at once, while history rows are reused and refreshed through a
 * zero-interval timer. build must create both columns and the compare button before the first
 * refresh, as the refresh methods use them without a check.
 */
#include "KestoUI/inspector/VersionsSection.h"

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Hairline.h"
#include "KestoUI/design/IconButton.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/widgets/TestAnchors.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace kesto::ui {

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr qint64 referenceDateEpoch = 978307200;

QVBoxLayout* tightColumn(QWidget* parent, int spacing) {
    // Passing `parent` installs the layout on it, which lets the refresh methods get the container
    // back through parentWidget().
    auto* column = new QVBoxLayout(parent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

} // namespace

QString versionDateText(double seconds) {
    // The input counts from the 2001 reference date, so 0 is midnight UTC on 1 January 2001, shown
    // in local time. Scaling to milliseconds comes before the cast, so a fraction of a second is
    // not cut off.
    const QDateTime when =
        QDateTime::fromMSecsSinceEpoch(qint64((double(referenceDateEpoch) + seconds) * 1000.0)).toLocalTime();
    const QLocale locale;
    // The locale's short time without seconds, which some locales add.
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // The separator goes with the seconds: HH:mm:ss becomes HH:mm, and a format without seconds
    // stays as it is.
    time.remove(QRegularExpression(QStringLiteral("[:.]ss")));
    return locale.toString(when.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(", ") +
           locale.toString(when.time(), time);
}

VersionsSection::VersionsSection(AppModel& model, InspectorState& state, QWidget* parent)
    : InspectorSection("Versions & History", false, false, parent), model_(model) {
    bindExpansion(this, state, "versions");
    // Only the builder is registered here. The child widgets and the connections for versions and
    // history come into being in build, so no refresh can run before the columns exist.
    setContentBuilder([this](QVBoxLayout& content) { build(content); });
}

void VersionsSection::build(QVBoxLayout& content) {
    QWidget* parent = content.parentWidget();

    auto* saveRow = new QHBoxLayout;
    saveRow->setContentsMargins(0, 0, 0, 0);
    saveRow->setSpacing(6);
    name_ = new QLineEdit(parent);
    name_->setPlaceholderText(localized("Version name"));
    name_->setFont(KestoFonts::ui(11, QFont::Normal));
    saveRow->addWidget(name_, 1);
    save_ = new GlassButton(localized("Save"), GlassButtonStyle{false, 1}, {}, parent);
    TestAnchorModifier::attach(save_, QStringLiteral("btn.saveversion"));
    // The text goes to the model as typed, even when empty. Clearing comes after the call, as it
    // would otherwise wipe the name before it is read.
    const auto saveTyped = [this] {
        model_.saveVersion(name_->text().toStdString());
        name_->clear();
    };
    connect(save_, &QAbstractButton::clicked, &model_, saveTyped);
    // Return in the field is the Save button, as in any one-line form.
    connect(name_, &QLineEdit::returnPressed, &model_, saveTyped);
    saveRow->addWidget(save_);
    content.addLayout(saveRow);

    auto* versions = new QWidget(parent);
    versionsColumn_ = tightColumn(versions, 0);
    content.addWidget(versions);

    compareOriginal_ = new PlainButton(localized("Compare with the original instead"),
                                       KestoFonts::ui(10, QFont::Normal), Palette::gold(), parent);
    connect(compareOriginal_, &QAbstractButton::clicked, &model_, [this] { model_.compareWithVersion(std::nullopt); });
    content.addWidget(compareOriginal_);

    content.addWidget(new Hairline(false, parent));
    content.addWidget(new CapsLabel("History", 8.5, Palette::muted(), 0.3, parent));
    auto* history = new QWidget(parent);
    historyColumn_ = tightColumn(history, 4);
    content.addWidget(history);

    connect(&model_, &AppModel::versionsChanged, this, &VersionsSection::rebuildVersions);
    connect(&model_, &AppModel::compareVersionChanged, this, &VersionsSection::rebuildVersions);
    // The recipe is published before the commit step pushes the undo entry
    // the history is built from: the list is rebuilt once control is back
    // in the event loop, once for any number of changes.
    historyTimer_ = new QTimer(this);
    historyTimer_->setSingleShot(true);
    historyTimer_->setInterval(0);
    connect(historyTimer_, &QTimer::timeout, this, &VersionsSection::refreshHistory);
    connect(&model_, &AppModel::recipeChanged, historyTimer_, qOverload<>(&QTimer::start));
    connect(&model_, &AppModel::currentIDChanged, historyTimer_, qOverload<>(&QTimer::start));
    // The signals report later changes only, so both lists are filled once by hand.
    rebuildVersions();
    refreshHistory();
}

void VersionsSection::rebuildVersions() {
    // When a row's button makes the model emit one of the connected signals directly, this runs
    // inside that button's click, so discard must not destroy the row on the spot.
    for (QWidget* row : versionRows_) discard(row);
    versionRows_.clear();
    QWidget* parent = versionsColumn_->parentWidget();
    const auto& comparing = model_.compareVersion();
    for (const NamedVersion& version : model_.versions()) {
        auto* row = new QWidget(parent);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(6);
        auto* text = new QWidget(row);
        QVBoxLayout* lines = tightColumn(text, 1);
        lines->addWidget(plainLabel(QString::fromStdString(version.name), KestoFonts::display(14, QFont::Medium),
                                    Palette::ivory(), text));
        lines->addWidget(plainLabel(versionDateText(version.date), KestoFonts::ui(9, QFont::Normal), Palette::muted(),
                                    text));
        line->addWidget(text, 1, Qt::AlignVCenter);

        auto* restore = new IconButton(QStringLiteral("arrow.uturn.backward.circle"), "Restore this version", false, row);
        restore->setObjectName(QStringLiteral("restore"));
        // The lambda holds its own copy of the version, since the loop's reference cannot be
        // relied on by the time of a click.
        connect(restore, &QAbstractButton::clicked, &model_, [this, version] { model_.restoreVersion(version); });
        const bool compared = comparing && comparing->id == version.id;
        auto* compare = new IconButton(QStringLiteral("rectangle.split.2x1"),
                                       "Compare this version with the current edit", compared, row);
        compare->setObjectName(QStringLiteral("compare"));
        // The comparison is looked up again at the click instead of reusing `compared`. Clicking
        // the version already compared ends the comparison; clicking another switches to it.
        // Matching is by id, so two versions with the same name stay distinct.
        connect(compare, &QAbstractButton::clicked, &model_, [this, version] {
            const auto& now = model_.compareVersion();
            if (now && now->id == version.id)
                model_.compareWithVersion(std::nullopt);
            else
                model_.compareWithVersion(version);
        });
        auto* remove = new IconButton(QStringLiteral("trash"), "Delete version", false, row);
        remove->setObjectName(QStringLiteral("delete"));
        connect(remove, &QAbstractButton::clicked, &model_, [this, version] { model_.deleteVersion(version); });
        for (IconButton* b : {restore, compare, remove}) line->addWidget(b, 0, Qt::AlignVCenter);

        versionsColumn_->addWidget(row);
        versionRows_.push_back(row);
    }
    // Hiding the empty container takes it out of the parent layout, so it leaves no gap.
    versionsColumn_->parentWidget()->setVisible(!versionRows_.empty());
    compareOriginal_->setVisible(comparing.has_value());
}

void VersionsSection::refreshHistory() {
    // Row i shows entry i: surplus rows are dropped from the end, missing ones are added, and the
    // last loop fills them all. With 5 rows and 3 entries, two rows are discarded and three are
    // updated.
    const auto entries = model_.history();
    // Buttons are reused: a drag changes only the newest entry's label.
    while (historyRows_.size() > entries.size()) {
        discard(historyRows_.back());
        historyRows_.pop_back();
    }
    QWidget* parent = historyColumn_->parentWidget();
    while (historyRows_.size() < entries.size()) {
        auto* row = new PlainButton({}, KestoFonts::ui(10.5, QFont::Normal), Palette::ivory(), parent);
        row->setToolTip(localized("Go back to this step"));
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The index is read from the row's property at the click, because a reused row may stand
        // for another entry by then; a captured value would go stale.
        connect(row, &QAbstractButton::clicked, &model_,
                [this, row] { model_.goBack(row->property("historyIndex").toInt()); });
        historyColumn_->addWidget(row);
        historyRows_.push_back(row);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        PlainButton* row = historyRows_[i];
        const QString label = QString::fromStdString(entries[i].label);
        if (row->text() != label) row->setText(label);
        // Written even when the label is unchanged, as the entry behind an equal label can have a
        // different index.
        row->setProperty("historyIndex", entries[i].index);
        row->setColor(i == 0 ? Palette::goldLight() : withOpacity(Palette::ivory(), 0.8));
    }
    parent->setVisible(!entries.empty());
}

} // namespace kesto::ui
