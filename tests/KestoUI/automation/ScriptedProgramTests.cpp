// The real program driven by its command line, as a script outside drives
// it: its result lines, its files and its exit status.

#ifdef ORVANE_PROGRAM_PATH

#include "support/TestSupport.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>

#include <sys/types.h>

namespace fs = std::filesystem;

static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

fs::path samplePhoto() { return fs::path(ORVANE_RESOURCES_DIR) / "Samples" / "sample.jpg"; }

struct Program {
    QProcess process;
    QStringList lines;
    QByteArray errors;

    // Starts the program in `folder` with the offscreen platform; the test
    // main has already pointed every per-user folder at a temporary one.
    // `variables` are set (or, when empty, unset) on top.
    void start(const QStringList& arguments, const fs::path& folder,
               const std::vector<std::pair<QString, QString>>& variables = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const auto& [name, value] : variables) {
            if (value.isEmpty())
                environment.remove(name);
            else
                environment.insert(name, value);
        }
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(folder.string()));
        process.start(QStringLiteral(ORVANE_PROGRAM_PATH), arguments);
        ASSERT_TRUE(process.waitForStarted(20000));
    }
    // Until the program has ended (or `last` has been printed).
    void read(const QString& last = {}, int millis = 180000) {
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        while (clock.elapsed() < millis) {
            process.waitForReadyRead(200);
            out += process.readAllStandardOutput();
            errors += process.readAllStandardError();
            lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
            if (!last.isEmpty() && !lines.isEmpty() && lines.back().startsWith(last)) return;
            if (process.state() == QProcess::NotRunning) break;
        }
        out += process.readAllStandardOutput();
        errors += process.readAllStandardError();
        lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

} // namespace

TEST(ScriptedProgram, OpenEnhanceSetExportSnapshotAndQuit) {
    const fs::path folder = kesto::test::freshFolder("program");
    fs::copy_file(samplePhoto(), folder / "harbour.jpg");
    fs::create_directories(folder / "out");
    Program orvane;
    orvane.start({"--open", "harbour.jpg", "--auto", "--set", "exposure=0.5", "--export-to", "out", "--snapshot",
                  "shot.png", "--size", "1280x800", "--quit"},
                 folder);
    orvane.read();
    ASSERT_EQ(orvane.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(orvane.process.exitCode(), 0);
    EXPECT_TRUE(orvane.errors.isEmpty()) << orvane.errors.toStdString();

    ASSERT_EQ(orvane.lines.size(), 6) << orvane.lines.join('\n').toStdString();
    EXPECT_EQ(orvane.lines[0], "EXPORT: Exported 1 photo to out.");
    EXPECT_EQ(orvane.lines[1], "STEP: delay");
    EXPECT_EQ(orvane.lines[2], "STEP: snapshot");
    const QRegularExpression snapshot(QStringLiteral("^SNAPSHOT: shot\\.png (\\d+) x (\\d+)$"));
    const auto shot = snapshot.match(orvane.lines[3]);
    ASSERT_TRUE(shot.hasMatch()) << orvane.lines[3].toStdString();
    EXPECT_TRUE(orvane.lines[4].startsWith("NOTES: ")) << "the enhancement's notes";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^RENDER_MS: [1-9]\\d*$")).match(orvane.lines[5]).hasMatch())
        << orvane.lines[5].toStdString();

    // The export and the snapshot are where the script said.
    int exports = 0;
    for (const auto& entry : fs::directory_iterator(folder / "out")) {
        ++exports;
        EXPECT_EQ(QImage(QString::fromStdString(entry.path().string())).size(), QSize(900, 562));
    }
    EXPECT_EQ(exports, 1);
    const QImage picture(QString::fromStdString((folder / "shot.png").string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), shot.captured(1).toInt());
    EXPECT_EQ(picture.height(), shot.captured(2).toInt());
    EXPECT_EQ(picture.size(), QSize(1280, 800) * picture.devicePixelRatio());
    // The photo fills the middle of the canvas: bright and varied there, not
    // the window's flat dark ground.
    double sum = 0, squares = 0;
    int count = 0;
    for (int y = picture.height() / 4; y < picture.height() * 3 / 4; y += 3)
        for (int x = picture.width() / 4; x < picture.width() * 3 / 4; x += 3) {
            const double grey = qGray(picture.pixel(x, y));
            sum += grey;
            squares += grey * grey;
            ++count;
        }
    const double mean = sum / count;
    EXPECT_GT(mean, 60);
    EXPECT_GT(std::sqrt(squares / count - mean * mean), 20);

    // The run worked in a private folder of its own: the user's support
    // folder holds no recipe, no library and nothing else of it.
    const fs::path support = kesto::test::temporaryRoot() / "data" / "Tarnholm Orvane";
    EXPECT_TRUE(!fs::exists(support) || fs::is_empty(support));
}

TEST(ScriptedProgram, LearnAllWithFourPhotosLearnsThree) {
    const fs::path folder = kesto::test::freshFolder("program");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) fs::copy_file(samplePhoto(), folder / name);
    Program orvane;
    orvane.start({"--open", ".", "--learn-all", "--delay", "0", "--quit"}, folder);
    orvane.read();
    EXPECT_EQ(orvane.process.exitCode(), 0);
    EXPECT_EQ(orvane.lines.value(0), "STYLE-COUNT: 3") << orvane.lines.join('\n').toStdString();
}

TEST(ScriptedProgram, ASwitchThatPrintsNothingEndsWithTheDelaySnapshotAndRenderTime) {
    const fs::path folder = kesto::test::freshFolder("program");
    Program orvane;
    orvane.start({"--no-overlay"}, folder);
    orvane.read(QStringLiteral("RENDER_MS:"));
    EXPECT_EQ(orvane.lines, QStringList({"STEP: delay", "STEP: snapshot", "RENDER_MS: 0"}));
    // Without "--quit" the program stays open for the user.
    EXPECT_EQ(orvane.process.state(), QProcess::Running);
}

// A private runtime folder (mode 0700, as the program wants one) whose
// contents the test can see.
fs::path privateRuntimeFolder() {
    const fs::path runtime = kesto::test::freshFolder("runtime");
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    return runtime;
}

class ScriptedProgramSignal : public ::testing::TestWithParam<int> {};

// An interrupted run removes its private folder all the same, and still ends
// as killed by the signal.
TEST_P(ScriptedProgramSignal, RemovesThePrivateFolder) {
    const fs::path runtime = privateRuntimeFolder();
    Program orvane;
    orvane.start({"--delay", "120"}, kesto::test::freshFolder("program"),
                 {{"XDG_RUNTIME_DIR", QString::fromStdString(runtime.string())}});
    orvane.read(QStringLiteral("STEP: delay"));
    ASSERT_EQ(orvane.lines, QStringList({"STEP: delay"}));
    ASSERT_FALSE(fs::is_empty(runtime)) << "the run's folder is there while it runs";
    ASSERT_EQ(::kill(pid_t(orvane.process.processId()), GetParam()), 0);
    ASSERT_TRUE(orvane.process.waitForFinished(30000));
    EXPECT_EQ(orvane.process.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(fs::is_empty(runtime)) << fs::directory_iterator(runtime)->path();
}

INSTANTIATE_TEST_SUITE_P(InterruptAndTerminate, ScriptedProgramSignal, ::testing::Values(SIGINT, SIGTERM));

// The program started through bash, so that a test can hand it what QProcess
// cannot: a name that is not UTF-8, a pipe whose reader leaves, a signal
// ignored from the start. The script finds the program in $ORVANE.
void startThroughShell(Program& orvane, const QString& script, const fs::path& folder,
                       const std::vector<std::pair<QString, QString>>& variables = {}) {
    auto all = variables;
    all.emplace_back(QStringLiteral("ORVANE"), QStringLiteral(ORVANE_PROGRAM_PATH));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const auto& [name, value] : all) environment.insert(name, value);
    orvane.process.setProcessEnvironment(environment);
    orvane.process.setWorkingDirectory(QString::fromStdString(folder.string()));
    orvane.process.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script});
    ASSERT_TRUE(orvane.process.waitForStarted(20000));
}

// A photo's name is bytes: one that is not UTF-8 opens and exports from the
// command line as it does from its folder.
TEST(ScriptedProgram, ANameThatIsNotUtf8OpensAndExports) {
    const fs::path folder = kesto::test::freshFolder("program");
    const std::string name = "caf\xe9.jpg";
    fs::copy_file(samplePhoto(), folder / name);
    Program orvane;
    startThroughShell(orvane,
                      QStringLiteral("exec \"$ORVANE\" --open \"$(printf 'caf\\351.jpg')\" --export-to out --delay 0 --quit"),
                      folder);
    orvane.read();
    EXPECT_EQ(orvane.process.exitCode(), 0);
    ASSERT_FALSE(orvane.lines.isEmpty());
    EXPECT_EQ(orvane.lines[0], "EXPORT: Exported 1 photo to out.");
    int exports = 0;
    if (fs::is_directory(folder / "out"))
        for (const auto& entry : fs::directory_iterator(folder / "out")) {
            ++exports;
            EXPECT_EQ(entry.path().filename().string().substr(0, 4), "caf\xe9") << "the name's bytes carried over";
        }
    EXPECT_EQ(exports, 1);
}

// A reader that goes away ends the run, its private folder removed, with the
// status a broken pipe gives.
TEST(ScriptedProgram, AReaderThatLeavesEndsTheRunCleanly) {
    const fs::path runtime = privateRuntimeFolder();
    const fs::path folder = kesto::test::freshFolder("program");
    fs::copy_file(samplePhoto(), folder / "a.jpg");
    Program orvane;
    startThroughShell(orvane,
                      QStringLiteral("\"$ORVANE\" --open a.jpg --export-to out --delay 0 --quit | true; "
                                     "echo \"status ${PIPESTATUS[0]}\""),
                      folder, {{"XDG_RUNTIME_DIR", QString::fromStdString(runtime.string())}});
    orvane.read();
    EXPECT_EQ(orvane.lines, QStringList({"status 141"}));
    EXPECT_TRUE(fs::is_empty(runtime)) << fs::directory_iterator(runtime)->path();
}

// A run started under nohup keeps ignoring SIGHUP; it still ends on SIGTERM.
TEST(ScriptedProgram, ASignalIgnoredAtTheStartStaysIgnored) {
    const fs::path runtime = privateRuntimeFolder();
    Program orvane;
    startThroughShell(orvane, QStringLiteral("trap '' HUP; exec \"$ORVANE\" --delay 120"),
                      kesto::test::freshFolder("program"),
                      {{"XDG_RUNTIME_DIR", QString::fromStdString(runtime.string())}});
    orvane.read(QStringLiteral("STEP: delay"));
    ASSERT_EQ(orvane.lines, QStringList({"STEP: delay"}));
    ASSERT_EQ(::kill(pid_t(orvane.process.processId()), SIGHUP), 0);
    EXPECT_FALSE(orvane.process.waitForFinished(1500)) << "ended by a signal it was told to ignore";
    ASSERT_EQ(::kill(pid_t(orvane.process.processId()), SIGTERM), 0);
    ASSERT_TRUE(orvane.process.waitForFinished(30000));
    EXPECT_TRUE(fs::is_empty(runtime));
}

// Without a private folder a scripted run does not start, and says so with
// its status too instead of staying open.
TEST(ScriptedProgram, NoPrivateFolderEndsWithAFailure) {
    const fs::path nowhere = kesto::test::freshFolder("nowhere") / "absent";
    Program orvane;
    orvane.start({"--open", "a.jpg", "--quit"}, kesto::test::freshFolder("program"),
                 {{"XDG_RUNTIME_DIR", QString::fromStdString(nowhere.string())},
                  {"TMPDIR", QString::fromStdString(nowhere.string())}});
    orvane.read({}, 60000);
    ASSERT_EQ(orvane.process.state(), QProcess::NotRunning) << "the run never ended";
    EXPECT_EQ(orvane.process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(orvane.process.exitCode(), 0);
    EXPECT_EQ(orvane.lines, QStringList({"SCRIPT-FAIL: no private folder could be made in " +
                                         QString::fromStdString(nowhere.string())}));
    EXPECT_FALSE(fs::exists(nowhere));
}

// Qt's own options, even with two dashes, are no switches: with nothing
// else the launch is an ordinary one and makes no private folder.
TEST(ScriptedProgram, QtsOptionsAloneMakeNoScriptedRun) {
    const fs::path runtime = privateRuntimeFolder();
    Program orvane;
    orvane.start({"--platform", "offscreen", "--style", "Fusion", "--reverse"}, kesto::test::freshFolder("program"),
                 {{"XDG_RUNTIME_DIR", QString::fromStdString(runtime.string())}});
    // An ordinary launch prints nothing; give it the time a scripted one
    // takes to print its first line.
    orvane.read({}, 3000);
    EXPECT_EQ(orvane.process.state(), QProcess::Running);
    EXPECT_TRUE(orvane.lines.isEmpty()) << orvane.lines.join('\n').toStdString();
    // The runtime folder holds only the window's own lock and socket.
    for (const auto& entry : fs::directory_iterator(runtime))
        EXPECT_EQ(entry.path().filename().string().rfind("orvane-script-", 0), std::string::npos) << entry.path();
}


// What a person types first: the usage, the version, and a mistake. Each is
// answered at once without a window or a private folder, on the stream a
// shell expects it on.
struct CommandLineCase {
    QStringList arguments;
    int status;
    const char* output; // in standard output, or "" when it stays empty
    const char* error;  // in standard error, or "" when it stays empty
};

void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.arguments.join(' ').toStdString(); }

class ScriptedProgramCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(ScriptedProgramCommandLine, AnswersAtOnce) {
    const CommandLineCase& c = GetParam();
    const fs::path runtime = privateRuntimeFolder();
    const fs::path folder = kesto::test::freshFolder("program");
    fs::copy_file(samplePhoto(), folder / "photo.jpg");
    Program orvane;
    orvane.start(c.arguments, folder, {{"XDG_RUNTIME_DIR", QString::fromStdString(runtime.string())}});
    orvane.read({}, 60000);
    ASSERT_EQ(orvane.process.state(), QProcess::NotRunning) << "ran on as a session";
    EXPECT_EQ(orvane.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(orvane.process.exitCode(), c.status);
    const QString output = orvane.lines.join(u'\n');
    const QString errors = QString::fromUtf8(orvane.errors);
    if (c.output[0] == '\0')
        EXPECT_TRUE(output.isEmpty()) << output.toStdString();
    else
        EXPECT_TRUE(output.contains(QLatin1String(c.output))) << output.toStdString();
    if (c.error[0] == '\0') {
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    } else {
        EXPECT_TRUE(errors.contains(QLatin1String(c.error))) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QLatin1String("orvane --help"))) << errors.toStdString();
    }
    EXPECT_FALSE(output.contains(QLatin1String("STEP:"))) << "ran as steps";
    EXPECT_TRUE(fs::is_empty(runtime)) << fs::directory_iterator(runtime)->path();
}

INSTANTIATE_TEST_SUITE_P(
    UsageVersionAndMistakes, ScriptedProgramCommandLine,
    ::testing::Values(
        CommandLineCase{{"--help"}, 0, "  --export-to DIR", ""},
        CommandLineCase{{"--help"}, 0, "docs/scripted-mode.md", ""},
        CommandLineCase{{"-h"}, 0, "Usage: orvane", ""},
        CommandLineCase{{"--open", "photo.jpg", "--quit", "--help"}, 0, "Usage: orvane", ""},
        CommandLineCase{{"--version"}, 0, "Orvane " ORVANE_VERSION " (build ", ""},
        CommandLineCase{{"--bogus"}, 2, "", "orvane: unknown option '--bogus'"},
        CommandLineCase{{"--ui-testing", "--quit"}, 2, "", "unknown option '--ui-testing'"},
        CommandLineCase{{"--"}, 2, "", "unknown option '--'"},
        CommandLineCase{{"--open", "photo.jpg", "--quit", "now"}, 2, "", "--quit takes no value, but was given 'now'"},
        CommandLineCase{{"--select", "0", "1", "--quit"}, 2, "", "--select takes one value"},
        CommandLineCase{{"photo.jpg", "--export-to", "out", "--quit"}, 2, "", "go after --open"},
        CommandLineCase{{"-x"}, 2, "", "unknown option '-x'"}));


// A signal in the middle of a batch export stops it after the photo being
// written: every file in the folder is whole, the EXPORT line says what was
// exported, and the run ends as killed by the signal, long before the batch
// would have.
TEST(ScriptedProgram, ASignalDuringABatchExportStopsItAfterThePhotoBeingWritten) {
    const fs::path folder = kesto::test::freshFolder("program");
    fs::create_directories(folder / "in");
    constexpr int photos = 30;
    for (int i = 0; i < photos; ++i)
        fs::copy_file(fs::path(ORVANE_FIXTURES_DIR) / "EveningGlow_2560x1600.jpg",
                      folder / "in" / (std::to_string(100 + i) + ".jpg"));
    Program orvane;
    orvane.start({"--open", "in", "--select-all", "--export-to", "out", "--delay", "0", "--quit"}, folder);
    const auto exported = [&] {
        std::vector<fs::path> files;
        std::error_code ec;
        for (fs::directory_iterator it(folder / "out", ec), end; !ec && it != end; it.increment(ec))
            files.push_back(it->path());
        return files;
    };
    const auto whole = [](const std::vector<fs::path>& files) {
        int count = 0;
        for (const fs::path& file : files)
            if (file.filename().string()[0] != '.') ++count;
        return count;
    };
    // Until the first photo is written (or the program has ended).
    for (int i = 0; i < 1800 && whole(exported()) == 0 && orvane.process.state() == QProcess::Running; ++i)
        orvane.process.waitForFinished(100);
    ASSERT_EQ(orvane.process.state(), QProcess::Running) << orvane.process.readAllStandardOutput().toStdString();
    ASSERT_EQ(::kill(pid_t(orvane.process.processId()), SIGTERM), 0);
    orvane.read({}, 60000);
    ASSERT_EQ(orvane.process.state(), QProcess::NotRunning) << "the batch ran on";
    EXPECT_EQ(orvane.process.exitStatus(), QProcess::CrashExit) << "ends as killed by the signal";

    const std::vector<fs::path> files = exported();
    const int written = whole(files);
    EXPECT_GE(written, 1);
    EXPECT_LT(written, photos) << "the whole batch was exported";
    for (const fs::path& file : files) {
        EXPECT_NE(file.filename().string()[0], '.') << "a partial file was left: " << file;
        EXPECT_FALSE(QImage(QString::fromStdString(file.string())).isNull()) << file;
    }
    ASSERT_FALSE(orvane.lines.isEmpty());
    EXPECT_EQ(orvane.lines.back(), QStringLiteral("EXPORT: Export stopped: %1 of %2 photos exported to out.")
                                       .arg(written)
                                       .arg(photos))
        << orvane.lines.join('\n').toStdString();
}


// The paths in a library file, or none while it is not there or not whole.
QStringList libraryPaths(const fs::path& dataHome) {
    QFile file(QString::fromStdString((dataHome / "Tarnholm Orvane" / "library.json").string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList paths;
    for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).array())
        paths << entry.toObject().value(QStringLiteral("path")).toString();
    return paths;
}

// Until the library file lists `count` photos (or 90 s have passed).
QStringList waitForLibrary(const fs::path& dataHome, qsizetype count) {
    QElapsedTimer clock;
    clock.start();
    QStringList paths = libraryPaths(dataHome);
    while (paths.size() < count && clock.elapsed() < 90000) {
        QThread::msleep(100);
        paths = libraryPaths(dataHome);
    }
    return paths;
}

class SecondLaunch : public ::testing::TestWithParam<int> {};

// Two windows on one library would each save their own list over the
// other's. Two launches on the same folders, the second some milliseconds
// after the first: one window stays, the other hands it its folder and ends
// with status 0, and the library holds the photos of both.
TEST_P(SecondLaunch, HandsItsPhotosToTheWindowThatHasTheLibrary) {
    const fs::path folder = kesto::test::freshFolder("program");
    const fs::path dataHome = kesto::test::freshFolder("data");
    for (const char* name : {"a/1.jpg", "a/2.jpg", "b/3.jpg", "b/4.jpg"}) {
        fs::create_directories((folder / name).parent_path());
        fs::copy_file(samplePhoto(), folder / name);
    }
    const std::vector<std::pair<QString, QString>> variables = {
        {"XDG_RUNTIME_DIR", QString::fromStdString(privateRuntimeFolder().string())},
        {"XDG_DATA_HOME", QString::fromStdString(dataHome.string())}};
    Program first, second;
    first.start({"a"}, folder, variables);
    QThread::msleep(GetParam());
    second.start({"b"}, folder, variables);

    // One of them ends at once, having handed its folder over.
    QElapsedTimer clock;
    clock.start();
    while (first.process.state() == QProcess::Running && second.process.state() == QProcess::Running &&
           clock.elapsed() < 60000) {
        // Each process's state changes only while it is waited on.
        first.process.waitForFinished(50);
        second.process.waitForFinished(50);
    }
    Program& ended = first.process.state() == QProcess::Running ? second : first;
    Program& window = &ended == &first ? second : first;
    ASSERT_NE(ended.process.state(), QProcess::Running) << "both windows stayed";
    EXPECT_EQ(ended.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended.process.exitCode(), 0) << ended.process.readAllStandardError().toStdString();

    QStringList paths = waitForLibrary(dataHome, 4);
    paths.sort();
    const QString root = QString::fromStdString(fs::weakly_canonical(folder).string());
    EXPECT_EQ(paths, QStringList({root + "/a/1.jpg", root + "/a/2.jpg", root + "/b/3.jpg", root + "/b/4.jpg"}));
    EXPECT_EQ(window.process.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(StartedApart, SecondLaunch, ::testing::Values(0, 1000));


// Every file named to --open is used or named with its reason (a photo that
// is missing keeps its place, as in the window); only folders pass over what
// they hold that is no photo.
TEST(ScriptedProgram, AFileThatAddsNoPhotoIsNamedWithItsReason) {
    const fs::path folder = kesto::test::freshFolder("program");
    fs::copy_file(samplePhoto(), folder / "photo.jpg");
    fs::copy_file(fs::path(ORVANE_FIXTURES_DIR) / "RAW_KODAK_C330_FORMAT_NONE_YRGB.raw",
                  folder / "RAW_KODAK_C330_FORMAT_NONE_YRGB.raw");
    Program orvane;
    orvane.start({"--open", "RAW_KODAK_C330_FORMAT_NONE_YRGB.raw", "missing.txt", "photo.jpg", "--export-to", "out",
                  "--delay", "0", "--quit"},
                 folder);
    orvane.read();
    EXPECT_EQ(orvane.process.exitCode(), 0);
    ASSERT_GE(orvane.lines.size(), 3) << orvane.lines.join('\n').toStdString();
    EXPECT_EQ(orvane.lines[0], "OPEN-FAIL: RAW_KODAK_C330_FORMAT_NONE_YRGB.raw: Orvane can't read this kind of file");
    EXPECT_EQ(orvane.lines[1], "OPEN-FAIL: missing.txt: the file is missing");
    EXPECT_EQ(orvane.lines[2], "EXPORT: Exported 1 photo to out.");
}

#endif
