/*
 * Builds the export sheet and ties its controls to the model's export settings. A change by the
 * user copies the settings, alters a field and stores the copy; exportSettingsChanged then runs
 * refreshSettings, which shows the stored values again. The long-edge picker stands apart: it
 * keeps its own segment in sizeChoice_ and is set from the settings only when the sheet is made.
 * The photo count and the progress have refresh methods of their own, each run once at the end of
 * the constructor and then on the model's signals.
 */
#include "KestoUI/window/ExportSheet.h"

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/VxSlider.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/widgets/TestAnchors.h"
#include "KestoUI/widgets/ValueFormats.h"

#include "KestoCore/render/HDR.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLineEdit>

#include <cmath>
#include <filesystem>

namespace kesto::ui {

namespace {

// A stored fraction as the slider's percent; a value the lenient settings
// reader let through that is not a number shows the default instead.
double percentShown(double fraction, double fallback) {
    // The check follows the multiplication, so a fraction that overflows falls back too: 0.92
    // gives 92, while 1e307 becomes infinity and gives the fallback.
    const double shown = fraction * 100;
    return std::isfinite(shown) ? shown : fallback;
}

// Rounding hides the error of keeping a percent as a fraction: 0.29 * 100 comes out just below 29,
// which wholePercent would cut to "28%" and roundedPercent shows as "29%".
QString rounded(double value) { return fixedDecimals(value, 0); }
QString roundedPercent(double value) { return fixedDecimals(value, 0) + QLatin1Char('%'); }

QFont noteFont(double size) { return KestoFonts::ui(size, QFont::Normal); }

// Callers pass the English text; it is localized here.
TextBlock* note(const char* english, double size = 10) {
    return new TextBlock(localized(english), noteFont(size), Palette::muted());
}

// The box has no parent yet; the row it is put in takes it over. AdjustToContents with a fixed
// policy keeps it as wide as its items need, without stretching across the row.
QComboBox* menuPicker() {
    auto* box = new QComboBox;
    box->setFont(KestoFonts::ui(11.5, QFont::Normal));
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

} // namespace

bool ExportSheet::defaultHdrAvailable() { return HDR::isAvailable(); }

QString ExportSheet::countText(int photos) {
    if (photos == 1) return localized("1 photo");
    return QString::fromStdString(LF("%ld photos", photos));
}

ExportSheet::ExportSheet(AppModel& model, QWidget* parent, bool hdrAvailable)
    : Sheet(sheetWidth, 18, parent), model_(model), hdrAvailable_(hdrAvailable) {
    setWindowTitle(localized("Export"));

    header_ = new TextBlock;
    header_->setWraps(false);
    column()->addWidget(header_);

    // This creates the controls that refreshSettings uses without a null check, so it must run
    // before the first refresh. Only the HDR controls may stay null.
    buildOptions();

    column()->addWidget(note("Originals are never changed. Edits are rendered fresh from the original at full quality.",
                             10.5));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    cancel_ = new GlassButton(localized("Cancel"), {false, 2.2});
    progress_ = new CapsLabel("", 9.5, Palette::goldLight(), 0.3);
    export_ = new MetallicButton(localized("Choose Folder & Export"), {false});
    TestAnchorModifier::attach(export_, QStringLiteral("export.choose"));
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(progress_);
    buttons->addWidget(export_);
    column()->addLayout(buttons);
    setButtons(cancel_, export_);
    // Exporting does not close the sheet here. ContentView closes it once the model's showExport
    // turns false.
    connect(export_, &QAbstractButton::clicked, &model_, [this] { model_.exportSelected(); });

    // Where the sheet opens: the stored long edge's segment, else Original.
    const int64_t stored = model_.exportSettings().longEdge;
    // A stored 2048 gives segment 2. A stored 3000 matches nothing, so sizeChoice_ keeps its
    // initial 0.
    for (size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i] == stored) {
            sizeChoice_ = int(i);
            break;
        }
    longEdge_->setCurrent(sizeChoice_);

    connect(&model_, &AppModel::exportSettingsChanged, this, &ExportSheet::refreshSettings);
    connect(&model_, &AppModel::selectionChanged, this, &ExportSheet::refreshCount);
    connect(&model_, &AppModel::currentIDChanged, this, &ExportSheet::refreshCount);
    connect(&model_, &AppModel::photosChanged, this, &ExportSheet::refreshCount);
    connect(&model_, &AppModel::exportProgressChanged, this, &ExportSheet::refreshProgress);
    // The signals report later changes only, so the present state is read once here.
    refreshSettings();
    refreshCount();
    refreshProgress();
}

// Adds the option rows from top to bottom in the order they appear, and connects each control to a
// write into the settings.
void ExportSheet::buildOptions() {
    // Every write stores a copy of the whole settings with one field changed.
    auto edit = [this](auto change) {
        ExportSettings settings = model_.exportSettings();
        change(settings);
        model_.setExportSettings(std::move(settings));
    };

    QStringList formats;
    // The labels follow the order of allExportFormats(), because the picked index is looked up in
    // that same list.
    for (ExportFormat f : allExportFormats()) formats << QString::fromStdString(title(f));
    format_ = new SegmentedPicker(formats);
    // The slot keeps its own copy of `edit`, which holds nothing but `this`, so it still works
    // after this method has returned.
    connect(format_, &SegmentedPicker::picked, this,
            [edit](int i) { edit([i](ExportSettings& s) { s.format = allExportFormats()[size_t(i)]; }); });
    column()->addWidget(optionRow("Format", format_));

    // The slider works in percent and the settings in fractions: 85 is stored as 0.85, and
    // percentShown turns it back into 85. The 92 here is also the fallback in refreshSettings, so
    // the two should change together.
    quality_ = new VxSlider({"Quality", 50, 100, 92, 1, rounded, {}});
    connect(quality_, &VxSlider::valueEdited, this,
            [edit](double v) { edit([v](ExportSettings& s) { s.quality = v / 100; }); });
    column()->addWidget(quality_);

    // These labels must stay in step with `sizes`, since pickSize uses the segment's index there:
    // "2048" is segment 2 and stores sizes[2].
    longEdge_ = new SegmentedPicker({localized("Original"), "4096", "2048", "1080"});
    connect(longEdge_, &SegmentedPicker::picked, this, &ExportSheet::pickSize);
    column()->addWidget(optionRow("Long edge", longEdge_));

    color_ = menuPicker();
    for (ExportColorSpace space : allExportColorSpaces()) color_->addItem(QString::fromStdString(title(space)));
    // QComboBox emits activated only for a choice by the user, so setCurrentIndex in
    // refreshSettings does not write the settings again.
    connect(color_, &QComboBox::activated, this,
            [edit](int i) { edit([i](ExportSettings& s) { s.colorSpace = allExportColorSpaces()[size_t(i)]; }); });
    column()->addWidget(optionRow("Color", color_));

    // Without HDR support hdr_ and hdrRow_ stay null, and code that uses them has to check.
    if (hdrAvailable_) {
        hdr_ = new TintCheckBox(localized("Keep HDR highlights (saves as HEIC)"));
        TestAnchorModifier::attach(hdr_, QStringLiteral("export.hdr"));
        // This must be clicked and not toggled, which setChecked emits as well. With HDR stored
        // and JPEG chosen, refreshSettings unticks the box; toggled would then store hdr as false
        // and lose the choice that should return with HEIC. Unticking by hand leaves the format as
        // it is.
        connect(hdr_, &QAbstractButton::clicked, this, [edit](bool ticked) {
            edit([ticked](ExportSettings& s) { s.hdr = ticked; });
            // HDR is kept only in HEIC files, so ticking it chooses HEIC too.
            if (ticked) edit([](ExportSettings& s) { s.format = ExportFormat::heic; });
        });
        hdrRow_ = optionRow("HDR", stack(true, 3,
                                         {hdr_, note("For RAW files and phone HDR photos. HDR screens show the "
                                                     "brighter highlights; other screens and apps show your normal "
                                                     "edit. Photos without HDR data export normally.")}));
        column()->addWidget(hdrRow_);
    }

    suffix_ = new QLineEdit;
    // The placeholder is only a hint in an empty field; the stored suffix stays empty.
    suffix_->setPlaceholderText(QStringLiteral("-vx"));
    styleTextField(suffix_, 11.5);
    suffix_->setFixedWidth(90);
    // Stored as typed, after every keystroke; the exporter makes it safe for a
    // file name.
    connect(suffix_, &QLineEdit::textEdited, this,
            [edit](const QString& text) { edit([&text](ExportSettings& s) { s.suffix = text.toStdString(); }); });
    auto* originalName = new TextBlock(localized("original name +"), noteFont(11), Palette::muted());
    originalName->setWraps(false);
    auto* nameRow = new QWidget;
    auto* nameLayout = new QHBoxLayout(nameRow);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->setSpacing(4);
    nameLayout->addWidget(originalName, 0, Qt::AlignVCenter);
    nameLayout->addWidget(suffix_, 0, Qt::AlignVCenter);
    nameLayout->addStretch(1);
    column()->addWidget(optionRow("File name", nameRow));

    keepMetadata_ = new TintCheckBox(localized("Keep camera, lens, date and copyright"));
    connect(keepMetadata_, &QAbstractButton::clicked, this,
            [edit](bool on) { edit([on](ExportSettings& s) { s.keepMetadata = on; }); });
    removeLocation_ = new TintCheckBox(localized("Remove location (GPS)"));
    connect(removeLocation_, &QAbstractButton::clicked, this,
            [edit](bool on) { edit([on](ExportSettings& s) { s.removeLocation = on; }); });
    column()->addWidget(optionRow("Photo info", stack(true, 6, {keepMetadata_, removeLocation_})));

    column()->addWidget(optionRow("Logo", buildLogoBlock()));

    socialPack_ = new TintCheckBox(localized("Also make 1:1, 4:5 and 9:16 versions (1080 px)"));
    connect(socialPack_, &QAbstractButton::clicked, this,
            [edit](bool on) { edit([on](ExportSettings& s) { s.socialPack = on; }); });
    column()->addWidget(optionRow(
        "Social Pack", stack(true, 3, {socialPack_, note("Framed automatically so faces sit on the upper third.")})));
}

// Builds the logo controls and returns them stacked in one widget for the caller to place in a
// row. What shows is decided later: refreshSettings shows the name once a logo is stored and the
// placement controls while the watermark is on, and chooseLogo shows or hides the problem line.
QWidget* ExportSheet::buildLogoBlock() {
    auto edit = [this](auto change) {
        ExportSettings settings = model_.exportSettings();
        change(settings);
        model_.setExportSettings(std::move(settings));
    };

    watermark_ = new TintCheckBox(localized("Add my logo (watermark)"));
    connect(watermark_, &QAbstractButton::clicked, this,
            [edit](bool on) { edit([on](ExportSettings& s) { s.watermark = on; }); });

    logoButton_ = new GlassButton(localized("Choose Logo…"), {false, 1});
    connect(logoButton_, &QAbstractButton::clicked, this, &ExportSheet::chooseLogo);
    logoName_ = new TextBlock;
    logoName_->setWraps(false);
    auto* logoRow = new QWidget;
    auto* logoLayout = new QHBoxLayout(logoRow);
    logoLayout->setContentsMargins(0, 0, 0, 0);
    logoLayout->setSpacing(8);
    logoLayout->addWidget(logoButton_, 0, Qt::AlignVCenter);
    logoLayout->addWidget(logoName_, 0, Qt::AlignVCenter);
    logoLayout->addStretch(1);

    // The model also reports this behind the sheet; it is shown here because
    // this is where the user chose the file.
    logoProblem_ = new TextBlock(localized("Couldn't use that logo file."), noteFont(10.5), Palette::goldLight());
    logoProblem_->hide();

    position_ = menuPicker();
    position_->setMaximumWidth(220);
    for (WatermarkPosition p : allWatermarkPositions()) position_->addItem(QString::fromStdString(title(p)));
    connect(position_, &QComboBox::activated, this, [edit](int i) {
        edit([i](ExportSettings& s) { s.watermarkPosition = allWatermarkPositions()[size_t(i)]; });
    });
    // The size is stored as a fraction, as is the opacity below: 16 becomes 0.16. The starting
    // values 16 and 90 appear again as fallbacks in refreshSettings.
    watermarkSize_ = new VxSlider({"Size", 5, 40, 16, 1, roundedPercent, {}});
    connect(watermarkSize_, &VxSlider::valueEdited, this,
            [edit](double v) { edit([v](ExportSettings& s) { s.watermarkSize = v / 100; }); });
    watermarkOpacity_ = new VxSlider({"Opacity", 20, 100, 90, 1, roundedPercent, {}});
    connect(watermarkOpacity_, &VxSlider::valueEdited, this,
            [edit](double v) { edit([v](ExportSettings& s) { s.watermarkOpacity = v / 100; }); });

    return stack(true, 6,
                 {watermark_, logoRow, logoProblem_, position_, watermarkSize_, watermarkOpacity_,
                  note("Optional. Off unless you turn it on. The logo is never placed over a face; if your chosen "
                       "corner would cover one, it moves to a free corner.")});
}

void ExportSheet::refreshSettings() {
    const ExportSettings& s = model_.exportSettings();
    // A value missing from the list shows the first entry. Only the display falls back; the stored
    // setting is not touched.
    auto indexOf = [](const auto& all, auto value) {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == value) return int(i);
        return 0;
    };
    format_->setCurrent(indexOf(allExportFormats(), s.format));
    // The slider is hidden for other formats but still receives its value, so it is right as soon
    // as JPEG or HEIC is chosen again.
    const bool compressed = s.format == ExportFormat::jpeg || s.format == ExportFormat::heic;
    quality_->setVisible(compressed);
    quality_->setValue(percentShown(s.quality, 92));
    color_->setCurrentIndex(indexOf(allExportColorSpaces(), s.colorSpace));
    // Ticked only while the file will be HEIC: HDR asked for in a JPEG shows
    // unticked and comes back when HEIC is chosen again.
    if (hdr_) hdr_->setChecked(s.hdr && s.format == ExportFormat::heic);
    const QString suffix = QString::fromStdString(s.suffix);
    // This also runs after the user's own keystrokes. setText moves the cursor to the end and
    // clears the undo history, so calling it with the same text would disturb typing in the middle
    // of the suffix.
    if (suffix_->text() != suffix) suffix_->setText(suffix);
    keepMetadata_->setChecked(s.keepMetadata);
    removeLocation_->setChecked(s.removeLocation);

    const bool hasLogo = s.watermarkPath.has_value();
    watermark_->setChecked(s.watermark);
    // The box cannot be clicked until a logo path is stored, which is what the button below it is
    // for.
    watermark_->setEnabled(hasLogo);
    logoButton_->setText(localized(hasLogo ? "Change Logo…" : "Choose Logo…"));
    // The two labels can differ in width, so the layout is told to ask for the button's size
    // again.
    logoButton_->updateGeometry();
    logoName_->setVisible(hasLogo);
    if (hasLogo)
        logoName_->setText(QString::fromStdString(AppModel::logoShownName(*s.watermarkPath)),
                           noteFont(10.5), Palette::muted());
    // The three placement controls follow the watermark setting, not whether a logo exists. Their
    // values are set below even while they are hidden.
    for (QWidget* w : std::initializer_list<QWidget*>{position_, watermarkSize_, watermarkOpacity_})
        w->setVisible(s.watermark);
    position_->setCurrentIndex(indexOf(allWatermarkPositions(), s.watermarkPosition));
    watermarkSize_->setValue(percentShown(s.watermarkSize, 16));
    watermarkOpacity_->setValue(percentShown(s.watermarkOpacity, 90));
    socialPack_->setChecked(s.socialPack);
}

void ExportSheet::refreshCount() {
    // Title and count are two runs of one block, so they share a line in different fonts and
    // colours.
    header_->setRuns({{localized("Export") + QLatin1Char(' '), KestoFonts::display(28, QFont::Light), Palette::ivory()},
                      {countText(int(model_.selectedPhotos().size())), KestoFonts::displayItalic(28, QFont::Light),
                       Palette::goldLight()}});
}

void ExportSheet::refreshProgress() {
    const auto& progress = model_.exportProgress();
    // The model holds a progress value only while there is something to report; 3 done of 12 reads
    // "Exporting 3/12" in English.
    progress_->setVisible(progress.has_value());
    if (progress)
        progress_->setText(L("Exporting ") + std::to_string(progress->done) + "/" + std::to_string(progress->total));
    // The button is off while progress exists, so a second export cannot be started from it.
    export_->setEnabled(!progress.has_value());
}

// Stores the long edge of a newly picked segment. With 3000 stored the sheet opens on segment 0,
// so picking Original at once changes nothing and 3000 stays; picking 2048 and then Original
// stores 2048 and then 0.
void ExportSheet::pickSize(int index) {
    // Picking the segment already shown is no change: a stored edge that is
    // none of the four stays until another segment is picked.
    if (index == sizeChoice_ || index < 0 || index >= int(sizes.size())) return;
    sizeChoice_ = index;
    ExportSettings settings = model_.exportSettings();
    settings.longEdge = sizes[size_t(index)];
    model_.setExportSettings(std::move(settings));
}

void ExportSheet::chooseLogo() {
    const bool usable = model_.chooseBrandLogo();
    // The model's message says why the file was refused.
    if (!usable)
        logoProblem_->setText(model_.exportMessage() ? QString::fromStdString(*model_.exportMessage())
                                                     : localized("Couldn't use that logo file."),
                              noteFont(10.5), Palette::goldLight());
    // Set after every attempt, so a usable logo also hides the message left by an earlier refusal.
    logoProblem_->setVisible(!usable);
}

} // namespace kesto::ui
