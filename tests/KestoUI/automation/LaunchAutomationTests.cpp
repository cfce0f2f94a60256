// The scripted mode's steps against a real application model on a private
// support folder, with pauses that are recorded and cut short.

#include "KestoUI/automation/AutomationWindows.h"
#include "KestoUI/automation/AutomationRunner.h"
#include "KestoUI/automation/ScriptedSession.h"
#include "KestoUI/model/AppModel.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace kesto;
using namespace kesto::ui;
namespace fs = std::filesystem;

// GoogleTest finds this function through the argument's type. QString lives in the global
// namespace, so the function must too, outside the unnamed one below.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Remembers every pause asked for and ends it after at most 0.1 s: the polls
// of the waits keep their pace, so a wait gives the model's real work its
// real time, and the long fixed pauses cost almost nothing.
class RecordingClock final : public AutomationClock {
public:
    // In seconds and in the order asked for, with the full length and not the shortened one.
    std::vector<double> pauses;
    void after(std::chrono::nanoseconds duration, std::function<void()> resume) override {
        pauses.push_back(double(duration.count()) / 1e9);
        // Rounds up, so a pause below one millisecond does not become zero. A pause of 3 s is
        // recorded as 3 and ends after 100 ms.
        const auto millis = std::min<int64_t>(100, std::chrono::ceil<std::chrono::milliseconds>(duration).count());
        // The timer calls resume from the event loop and not from inside after(), so the script
        // advances only while events are processed.
        QTimer::singleShot(std::chrono::milliseconds(millis), QCoreApplication::instance(), std::move(resume));
    }
    // The pauses that are not the polls of a wait (0.1 s and 0.2 s).
    std::vector<double> fixedPauses() const {
        std::vector<double> fixed;
        // Exact comparison works because 100000000 / 1e9 is the same double as the literal 0.1,
        // and likewise for 0.2. A fixed pause of one of these lengths would be left out as well.
        for (double p : pauses)
            if (p != 0.1 && p != 0.2) fixed.push_back(p);
        return fixed;
    }
};

fs::path samplePhoto() { return fs::path(ORVANE_RESOURCES_DIR) / "Samples" / "sample.jpg"; }

// The tests work on copies, so each chooses the file names and the number of photos in its folder.
// An older copy is overwritten.
fs::path copyInto(const fs::path& file, const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    fs::copy_file(file, folder / name, fs::copy_options::overwrite_existing);
    return folder / name;
}

// Runs the event loop until the condition holds, or gives false after the time limit, two minutes
// by default. The condition is tested first, so if it holds already no event is processed.
bool waitFor(const std::function<bool()>& condition, int millis = 120000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > millis) return false;
        // Timers and queued results are delivered here; merely sleeping would keep the script from
        // moving on. The 5 ms bound makes sure the condition is looked at again soon.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// One scripted run with everything it reports back. The members stand in for the program around
// the script, and the optionals stay empty unless the script asks for an exit or an expansion.
struct ScriptRun {
    fs::path support = test::freshFolder("script-support");
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(support);
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    QStringList lines;
    std::optional<int> exitStatus;
    QList<QWidget*> windows;
    std::optional<std::set<std::string>> expanded;
    bool ended = false;

    // Keeps the wait for a delayed save short.
    ScriptRun() { model->setSaveDelay(std::chrono::milliseconds(1)); }
    // Work still under way belongs to the model, so it gets the chance to finish before the model
    // is destroyed.
    ~ScriptRun() { waitFor([&] { return model->pendingWork() == 0; }); }

    // Runs the whole command line (program path first) to its end.
    void run(QStringList arguments) {
        // The first entry is taken for the program's path and skipped; without this the first
        // switch would be lost.
        arguments.prepend(QStringLiteral("orvane"));
        AutomationEnvironment environment;
        environment.model = model.get();
        // Looks the list up at each call, so windows assigned before run() are seen.
        environment.windows = [this] { return windows; };
        environment.print = [this](const QString& line) { lines << line; };
        // Only notes the status, since a real exit would end the test program.
        environment.exit = [this](int status) { exitStatus = status; };
        environment.clock = clock;
        environment.expandSections = [this](const std::set<std::string>& sections) { expanded = sections; };
        environment.styleTestFile = test::freshFolder("style") / "vx-style-test.json";
        // Returns before the script is done: its steps continue from the event loop. The callbacks
        // point to this object, which is why run() waits for the end.
        startLaunchAutomation(arguments, std::move(environment), [this] { ended = true; });
        // A failed assertion here leaves run() only; the calling test goes on to its own checks.
        ASSERT_TRUE(waitFor([&] { return ended; }, 300000)) << "the run did not end";
    }
};

} // namespace

TEST(LaunchAutomation, ACommandLineWithoutSwitchesRunsNothing) {
    ScriptRun script;
    AutomationEnvironment environment;
    environment.model = script.model.get();
    environment.clock = script.clock;
    environment.print = [&](const QString& line) { script.lines << line; };
    startLaunchAutomation({"orvane", "photo.jpg", "-style", "fusion"}, environment, [&] { script.ended = true; });
    // Gives a wrongly queued step the chance to show itself before the checks.
    QCoreApplication::processEvents();
    // The completion callback belongs to scripted runs and is not called for other command lines,
    // so a caller cannot wait for it there.
    EXPECT_FALSE(script.ended);
    EXPECT_TRUE(script.clock->pauses.empty());
    EXPECT_TRUE(script.lines.isEmpty());
}

TEST(LaunchAutomation, AnUnknownSwitchGivesTheEndingOnly) {
    ScriptRun script;
    script.run({"--bogus", "value", "--tour-step", "3", "--5"});
    // The lines that end a scripted run even when no switch did anything. Without a photo the
    // render time is 0.
    EXPECT_EQ(script.lines, QStringList({"STEP: delay", "STEP: snapshot", "RENDER_MS: 0"}));
    // 0.6 s is the pause at the start and 1.5 s the delay used when "--delay" is absent.
    EXPECT_EQ(script.clock->fixedPauses(), std::vector<double>({0.6, 1.5}));
    EXPECT_FALSE(script.model->showTour()) << "--tour-step alone shows no tour";
    EXPECT_FALSE(script.exitStatus) << "without --quit the program stays open";
}

TEST(LaunchAutomation, DelaysAndTourStepsAreKeptInRange) {
    struct Case {
        QStringList arguments;
        double delay;
    };
    // Readable, finite delays are held between 0 and 600 s: -3 becomes 0 and 1e9 becomes 600. Text
    // that is no finite number gives the default of 1.5 instead, so "inf" does not end up as the
    // maximum.
    const Case cases[] = {
        {{"--delay", "0.25"}, 0.25}, {{"--delay", "abc"}, 1.5}, {{"--delay", "nan"}, 1.5},
        {{"--delay", "-3"}, 0},      {{"--delay", "inf"}, 1.5}, {{"--delay", "1e308"}, 600},
        {{"--delay", "1e9"}, 600},  {{"--delay", "-inf"}, 1.5}, {{"--delay"}, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        ScriptRun script;
        script.run(c.arguments);
        EXPECT_EQ(script.clock->fixedPauses(), std::vector<double>({0.6, c.delay}));
    }

    // Steps count from 0, so the last is tourStepCount - 1. Unreadable and negative ones become 0,
    // and 99999999999, too large for 32 bits, becomes the last step instead of wrapping around.
    for (const auto& [step, shown] : {std::pair{"2", 2}, {"x2", 0}, {"-4", 0}, {"99999999999", AppModel::tourStepCount - 1}}) {
        ScriptRun script;
        script.run({"--tour-step", step, "--tour", "--delay", "0"});
        EXPECT_TRUE(script.model->showTour());
        EXPECT_EQ(script.model->tourStep(), shown) << step;
    }
}

TEST(LaunchAutomation, SamplesAreLoadedAndWaitedFor) {
    ScriptRun script;
    // With no delay, the pictures checked below can be there only because the script waited for
    // them.
    script.run({"--samples", "--delay", "0"});
    ASSERT_FALSE(script.model->photos().empty());
    ASSERT_TRUE(script.model->current());
    EXPECT_TRUE(script.model->current()->analyzed);
    EXPECT_TRUE(script.model->preview());
    EXPECT_TRUE(script.model->before());
}

TEST(LaunchAutomation, OpenEnhanceSetExportAndQuit) {
    ScriptRun script;
    const fs::path photos = test::freshFolder("photos");
    const fs::path photo = copyInto(samplePhoto(), photos, "harbour.jpg");
    const fs::path out = test::freshFolder("out");
    // The switches' order on the line plays no part.
    script.run({"--quit", "--export-to", QString::fromStdString(out.string()), "--set", "exposure=0.5,Exposure=1",
                "--auto", "--open", QString::fromStdString(photo.string()), "--delay", "0"});

    // The notes differ with the photo, so that entry is compared with itself: this fixes its place
    // and the next line its beginning. value() gives an empty string for a bad index, so a list
    // that is too short fails the comparison instead of crashing.
    EXPECT_EQ(script.lines, QStringList({"SET: unknown slider Exposure", "EXPORT: Exported 1 photo to " +
                                             QString::fromStdString(out.filename().string()) + ".",
                                         "STEP: delay", "STEP: snapshot",
                                         script.lines.value(script.lines.size() - 2), // the notes of --auto
                                         "RENDER_MS: " + QString::number(script.model->renderMillis())}));
    EXPECT_TRUE(script.lines.value(script.lines.size() - 2).startsWith("NOTES: "));
    EXPECT_GT(script.model->renderMillis(), 0);
    EXPECT_EQ(script.exitStatus, 0);
    // The pictures let go for the export's full-size render are drawn again.
    EXPECT_TRUE(script.model->preview());
    EXPECT_TRUE(script.model->before());
    EXPECT_FALSE(script.model->lookThumbs().empty());

    // The enhancement landed before the slider step built on it.
    EXPECT_EQ(script.model->recipe().exposure, 0.5);
    // A recipe with nothing but the exposure would mean that "--set" had replaced the result of
    // "--auto".
    EXPECT_NE(script.model->recipe(), [] {
        EditRecipe plain;
        plain.exposure = 0.5;
        return plain;
    }());
    ASSERT_EQ(script.model->photos().size(), 1u);
    // Reads the stored recipe and not the one in memory. If nothing was saved, the default recipe
    // takes its place and its exposure fails the comparison.
    EXPECT_EQ(script.model->recipes().load(script.model->photos()[0]->url).value_or(EditRecipe()).exposure, 0.5) << "saved before the exit";

    std::vector<fs::path> exports;
    for (const auto& entry : fs::directory_iterator(out)) exports.push_back(entry.path());
    ASSERT_EQ(exports.size(), 1u);
    const fs::path exported = exports[0];
    // rfind with position 0 tests for a prefix, which leaves the rest of the exported name open.
    EXPECT_EQ(exported.filename().string().rfind("harbour", 0), 0u) << exported;
    const QImage picture(QString::fromStdString(exported.string()));
    EXPECT_EQ(picture.size(), QSize(900, 562));
    // Open, then wait for the photo, then the fixed pauses of --auto and
    // --set, the delay and the quit step's.
    EXPECT_EQ(script.clock->fixedPauses(), std::vector<double>({0.6, 0.8, 3, 1, 0, 0.4}));
}

TEST(LaunchAutomation, ExportToMakesItsFolderAndRefusesNone) {
    const fs::path photos = test::freshFolder("photos");
    const fs::path photo = copyInto(samplePhoto(), photos, "harbour.jpg");
    // Neither "new" nor "deeper" exists yet, so the export must create both levels.
    const fs::path out = test::freshFolder("out") / "new" / "deeper";
    {
        ScriptRun script;
        script.run({"--open", QString::fromStdString(photo.string()), "--export-to", QString::fromStdString(out.string()),
                    "--delay", "0", "--quit"});
        // The message names the last part of the path only.
        EXPECT_TRUE(script.lines.contains("EXPORT: Exported 1 photo to deeper.")) << script.lines.join("\n").toStdString();
        EXPECT_TRUE(fs::is_directory(out));
    }
    {
        ScriptRun script;
        // An empty value is refused with a line of its own, and the run still reaches its end.
        script.run({"--open", QString::fromStdString(photo.string()), "--export-to", "", "--delay", "0", "--quit"});
        EXPECT_TRUE(script.lines.contains("EXPORT-FAIL: --export-to needs a folder"))
            << script.lines.join("\n").toStdString();
    }
}

TEST(LaunchAutomation, MasksSettingsSectionsAndViewState) {
    ScriptRun script;
    const fs::path photos = test::freshFolder("photos");
    copyInto(samplePhoto(), photos, "a.jpg");
    copyInto(samplePhoto(), photos, "b.jpg");
    copyInto(samplePhoto(), photos, "c.jpg");
    // One command line for many steps, in an order unlike that of their effects. Wrong values are
    // mixed with good ones to show that they are dropped singly: "Sky" and "people" are no mask
    // names, infinity and "nan" are no settings, and "ivory" is no look.
    script.run({"--open", QString::fromStdString(photos.string()), "--select", "+2", "--mask", "radial", "Sky",
                "people", "sky", "--mask-set", "amount=50,size=3,feather=inf", "--set", " contrast = 10 ,",
                "--look", "Ivory", "--hover-look", "ivory", "--expand", "light,,curve,light", "--crop-aspect",
                "16:9", "--straighten", "-2.5", "--rate", "4", "--pick", "--select-all", "--scope", "Parade",
                "--compare", "split", "--split", "0.25", "--skin", "40", "--nr", "nan", "--finder", "--hold-before",
                "--export-sheet", "--save-look-sheet", "--delay", "0"});

    AppModel& model = *script.model;
    ASSERT_EQ(model.photos().size(), 3u);
    // "+2" moves two places on from the first photo, to the third.
    EXPECT_EQ(model.currentID(), model.photos()[2]->id);
    EXPECT_EQ(model.selection().size(), 3u);
    for (const PhotoRef& photo : model.photos()) {
        EXPECT_EQ(photo->rating(), 4) << "rated after the selection of all";
        EXPECT_EQ(photo->flag(), 1);
    }

    const EditRecipe& recipe = model.recipe();
    // Only the exact names "radial" and "sky" became layers, in the order given.
    ASSERT_EQ(recipe.masks.size(), 2u);
    EXPECT_EQ(recipe.masks[0].kind, MaskKind::radial);
    EXPECT_EQ(recipe.masks[1].kind, MaskKind::sky);
    EXPECT_EQ(recipe.masks[1].amount, 50);
    // "--mask-set" writes to the last layer alone, so the first keeps its default amount.
    EXPECT_EQ(recipe.masks[0].amount, MaskLayer(MaskKind::radial).amount);
    EXPECT_EQ(recipe.masks[1].feather, MaskLayer(MaskKind::sky).feather) << "infinity is no setting";
    EXPECT_EQ(recipe.contrast, 10);
    ASSERT_TRUE(recipe.look);
    EXPECT_EQ(recipe.look->name, "Ivory");
    EXPECT_FALSE(model.hoverLook()) << "look names are case-sensitive";
    ASSERT_TRUE(recipe.crop);
    EXPECT_EQ(recipe.crop->aspect, CropAspect::sixteenNine);
    EXPECT_EQ(recipe.crop->angle, -2.5);
    EXPECT_TRUE(model.cropMode());
    EXPECT_EQ(recipe.skinSmooth, 40);
    EXPECT_EQ(recipe.noiseReduction, EditRecipe().noiseReduction);

    // The empty piece is left out, and the second "light" adds nothing to a set.
    EXPECT_EQ(script.expanded, std::set<std::string>({"light", "curve"}));
    // "Parade" with a capital is an unknown word, which means the histogram.
    EXPECT_EQ(model.scopeMode(), ScopeMode::histogram);
    EXPECT_EQ(model.compare(), CompareMode::split);
    EXPECT_EQ(model.split(), 0.25);
    EXPECT_TRUE(model.neutralFinder());
    EXPECT_TRUE(model.holdBefore());
    EXPECT_TRUE(model.showExport());
    EXPECT_TRUE(model.showSaveLook());
    // The mask settings are applied before the export sheet opens, and the closing steps come
    // after both.
    EXPECT_EQ(script.lines.mid(0, 3), QStringList({"MASK-SET: unknown size", "STEP: export sheet", "STEP: delay"}));
}

TEST(LaunchAutomation, ChooseExportToAnswersTheFolderQuestionForThisRunOnly) {
    ScriptRun script;
    int asked = 0;
    // Stands for the program's own folder question. It counts its calls, so the test can tell
    // whether the script answered in its place.
    script.model->pickExportFolder = [&]() -> std::optional<fs::path> {
        ++asked;
        return std::nullopt;
    };
    const fs::path out = test::freshFolder("chosen");
    script.run({"--open", QString::fromStdString(samplePhoto().string()), "--choose-export-to",
                QString::fromStdString(out.string()), "--delay", "0"});
    ASSERT_FALSE(script.lines.isEmpty());
    EXPECT_EQ(script.lines[0], "CHOOSE-EXPORT: message=Exported 1 photo to " +
                                   QString::fromStdString(out.filename().string()) + ".");
    EXPECT_FALSE(fs::is_empty(out));
    // The export went through the path that asks for a folder, yet the question set above was not
    // put.
    EXPECT_EQ(asked, 0);
    ASSERT_TRUE(script.model->pickExportFolder);
    // The original function is back after the run: this call reaches it and raises the count from
    // 0 to 1.
    EXPECT_EQ(script.model->pickExportFolder(), std::nullopt);
    EXPECT_EQ(asked, 1) << "after the run the program asks again";
}

TEST(LaunchAutomation, LearnAllLearnsFromEveryPhotoButTheLast) {
    ScriptRun script;
    const fs::path photos = test::freshFolder("photos");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) copyInto(samplePhoto(), photos, name);
    // Must be set before the run, which could otherwise write the library file whose absence is
    // checked at the end.
    script.model->ephemeralLibrary = true;
    script.run({"--open", QString::fromStdString(photos.string()), "--learn-all", "--mystyle", "--delay", "0"});
    ASSERT_GE(script.lines.size(), 3);
    // Four photos are opened and the last one is left out, which makes three.
    EXPECT_EQ(script.lines[0], "STYLE-COUNT: 3");
    // The learned values depend on the photos, so only the two ends of the line are fixed.
    EXPECT_TRUE(script.lines[1].startsWith("MYSTYLE: temperature ")) << script.lines[1].toStdString();
    EXPECT_TRUE(script.lines[1].endsWith(" vs plain Enhance"));
    EXPECT_TRUE(script.lines[2].startsWith("MYSTYLE-NOTES: "));
    // The photo that was not learned from stays current, so the learned style can be compared on
    // it.
    EXPECT_EQ(script.model->currentID(), script.model->photos().back()->id);
    EXPECT_EQ(script.model->styleMemory->count(), size_t(0)) << "the test memory is emptied at the end";
    EXPECT_FALSE(fs::exists(script.support / "library.json")) << "an ephemeral library is never written";
}

TEST(LaunchAutomation, WindowSizeFullScreenAndSnapshot) {
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Orvane")));
    window.resize(600, 400);
    window.show();
    const fs::path folder = test::freshFolder("snap");
    const QString shot = QString::fromStdString((folder / "shot.png").string());

    ScriptRun script;
    script.windows = {&window};
    script.run({"--size", "1000x500", "--delay", "0"});
    // The size asked for is that of the central widget, not of the window around it.
    EXPECT_EQ(window.centralWidget()->size(), QSize(1000, 500));
    // Each of these is refused, so the window must keep the size from the run before.
    for (const char* size : {"1000X500", "10x20x30", "x"}) {
        ScriptRun again;
        again.windows = {&window};
        again.run({"--size", size, "--delay", "0"});
        EXPECT_EQ(window.centralWidget()->size(), QSize(1000, 500)) << size;
    }
    // A window beyond any screen would take gigabytes and a minute to draw.
    const int largest = largestWindowSide(window.devicePixelRatioF());
    // The limit applies to each side: the second size is narrow enough but one too high.
    for (const QString& size : {QStringLiteral("100000x100000"), QStringLiteral("400x%1").arg(largest + 1)}) {
        ScriptRun huge;
        huge.windows = {&window};
        huge.run({"--size", size, "--delay", "0"});
        EXPECT_EQ(window.centralWidget()->size(), QSize(1000, 500)) << size.toStdString();
        ASSERT_FALSE(huge.lines.isEmpty());
        // The placeholder %2 appears twice, and a single arg(largest) fills both places.
        EXPECT_EQ(huge.lines[0], QStringLiteral("SIZE-FAIL: %1 is larger than the largest window, %2 x %2")
                                     .arg(size)
                                     .arg(largest));
    }

    ScriptRun full;
    full.windows = {&window};
    full.run({"--snapshot", shot, "--fullscreen", "--delay", "0"});
    EXPECT_TRUE(window.windowState() & Qt::WindowFullScreen);
    // The 2.5 s between the opening pause and the delay belong to "--fullscreen".
    EXPECT_EQ(full.clock->fixedPauses(), std::vector<double>({0.6, 2.5, 0}));
    // The two step lines, the snapshot line and the render time, which puts the snapshot at index
    // 2.
    ASSERT_EQ(full.lines.size(), 4);
    const QImage picture(shot);
    ASSERT_FALSE(picture.isNull());
    // The pixel size depends on the screen, so the expected text is built from the picture that
    // was written.
    EXPECT_EQ(full.lines[2], "SNAPSHOT: " + shot + " " + QString::number(picture.width()) + " x " +
                                   QString::number(picture.height()));

    // Nothing written, no "SNAPSHOT:" line.
    QStringList printed;
    const LinePrinter print = [&](const QString& line) { printed << line; };
    // The folder for a snapshot is not created, unlike the one for an export.
    writeWindowSnapshot(QString::fromStdString((folder / "missing" / "shot.png").string()), {&window}, print);
    ASSERT_EQ(printed.size(), 1);
    EXPECT_TRUE(printed[0].startsWith("SNAPSHOT-FAIL: ")) << printed[0].toStdString();
    printed.clear();
    writeWindowSnapshot(shot, {}, print);
    EXPECT_EQ(printed, QStringList({"SNAPSHOT-FAIL: windows 0"}));

    // Only a regular file is replaced: a pipe (or a link to one) stays what it
    // is, and no temporary file is left beside it.
    const fs::path pipe = folder / "pipe.png";
    // Opening a pipe for writing normally waits for a reader, so a snapshot that opened it would
    // hang here. The kind of file must be found out first.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink(pipe, folder / "link.png");
    for (const fs::path& path : {pipe, folder / "link.png", folder}) {
        printed.clear();
        writeWindowSnapshot(QString::fromStdString(path.string()), {&window}, print);
        EXPECT_EQ(printed, QStringList({"SNAPSHOT-FAIL: " + QString::fromStdString(path.string()) +
                                        ": not a regular file"}));
    }
    // symlink_status does not follow links, so the next line sees the link itself and not the pipe
    // behind it.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "link.png")));

    // A write that fails says why, and the earlier picture stays whole.
    const auto before = fs::file_size(fs::path(shot.toStdString()));
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Sixteen bytes are too few for any PNG picture. The hard limit keeps its value, so that the
    // soft one can be raised again afterwards.
    const struct rlimit tiny {16, limit.rlim_max};
    // By default this signal ends the process when a file grows past the limit. Ignored, it lets
    // the write fail with EFBIG, the error expected below.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    printed.clear();
    writeWindowSnapshot(shot, {&window}, print);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Limit and signal handling apply to the whole process, so both are put back before the
    // checks, whose output may go to a file itself.
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(printed, QStringList({"SNAPSHOT-FAIL: " + shot + ": " + QString::fromLocal8Bit(std::strerror(EFBIG))}));
    // The same size as before shows that the failed write did not cut the earlier picture short.
    EXPECT_EQ(fs::file_size(fs::path(shot.toStdString())), before);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    // A temporary file left by the failed write would be a fourth entry.
    EXPECT_EQ(entries, 3) << "shot.png, the pipe and the link";

    // A hidden window is used when no other is left.
    window.hide();
    printed.clear();
    writeWindowSnapshot(shot, {&window}, print);
    ASSERT_EQ(printed.size(), 1);
    EXPECT_TRUE(printed[0].startsWith("SNAPSHOT: ")) << printed[0].toStdString();
}

TEST(ScriptedSession, APrivateFolderOfItsOwn) {
    const fs::path base = test::freshFolder("private");
    const auto session = ScriptedSession::make(base, true);
    ASSERT_TRUE(session);
    struct stat info {};
    ASSERT_EQ(::stat(session->folder().c_str(), &info), 0);
    // The mask keeps the permission bits alone; the owner has full access, and group and others
    // have none.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(session->folder().parent_path(), base);
    EXPECT_TRUE(fs::is_directory(session->supportFolder()));
    EXPECT_EQ(session->styleTestFile().parent_path(), session->folder());
    const auto other = ScriptedSession::make(base, false);
    ASSERT_TRUE(other);
    // Two sessions under the same base must not share a folder, or parallel runs would mix their
    // files.
    EXPECT_NE(other->folder(), session->folder());
    // The base folder must exist already; it is not created, and the result is empty.
    EXPECT_FALSE(ScriptedSession::make(base / "absent", true));

    EXPECT_TRUE(ScriptedSession::wantsIsolation({"orvane", "--open", "a.jpg"}));
    // These two switches opt out of the private folder, although each makes the command line a
    // scripted one.
    EXPECT_FALSE(ScriptedSession::wantsIsolation({"orvane", "--keep-library"}));
    EXPECT_FALSE(ScriptedSession::wantsIsolation({"orvane", "--restore"}));
}
