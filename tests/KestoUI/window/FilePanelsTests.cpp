// What each open and save panel offers, from the model's requests.

#include "KestoUI/window/FilePanels.h"

#include "KestoUI/model/UserDefaults.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kesto::ui;

namespace {

using Purpose = PickRequest::Purpose;

TEST(FilePanels, EachRequestGetsItsPanel) {
    PickRequest photos;
    photos.purpose = Purpose::photos;
    photos.folders = photos.multiple = true;
    photos.message = "Choose photos or a folder (RAW, HEIC, JPEG, PNG, TIFF)";
    photos.extensions = {"jpg", "CR3", "heic"};
    const PanelSetup importing = panelSetup(photos);
    EXPECT_EQ(importing.mode, QFileDialog::ExistingFiles);
    EXPECT_TRUE(importing.filesAndFolders) << "folders are chosen in the same panel as photos";
    EXPECT_FALSE(importing.nativeAllowed) << "no desktop dialog takes files and folders at once";
    EXPECT_EQ(importing.title, QString::fromStdString(photos.message));
    EXPECT_EQ(importing.message, QString::fromStdString(photos.message));
    ASSERT_EQ(importing.nameFilters.size(), 1);
    EXPECT_TRUE(importing.nameFilters[0].endsWith("(*.jpg *.cr3 *.heic)")) << importing.nameFilters[0].toStdString();

    PickRequest folder;
    folder.purpose = Purpose::exportFolder;
    folder.files = false;
    folder.folders = folder.canCreateFolders = true;
    folder.prompt = "Export Here";
    folder.message = "Choose where to save the exported photos";
    const PanelSetup exporting = panelSetup(folder);
    EXPECT_EQ(exporting.mode, QFileDialog::Directory);
    EXPECT_TRUE(exporting.foldersOnly);
    EXPECT_FALSE(exporting.readOnly) << "a new folder may be made";
    EXPECT_TRUE(exporting.createTypedFolder);
    EXPECT_EQ(exporting.acceptLabel, "Export Here");
    EXPECT_TRUE(exporting.nameFilters.isEmpty());
    EXPECT_TRUE(exporting.nativeAllowed);

    PickRequest look;
    look.purpose = Purpose::lookSaveFile;
    look.save = true;
    look.extensions = {"vxlook"};
    look.suggestedName = "Warm Evening.vxlook";
    const PanelSetup saving = panelSetup(look);
    EXPECT_EQ(saving.accept, QFileDialog::AcceptSave);
    EXPECT_EQ(saving.suggestedName, "Warm Evening.vxlook");
    EXPECT_EQ(saving.defaultSuffix, "vxlook");
    EXPECT_EQ(saving.nameFilters, QStringList{"Looks (*.vxlook)"});
    EXPECT_TRUE(saving.message.isEmpty());
    EXPECT_FALSE(saving.title.isEmpty()) << "a panel without a message still has a title";

    PickRequest cube;
    cube.purpose = Purpose::cubeLUT;
    cube.message = "Choose your own .cube LUT";
    cube.extensions = {"cube"};
    const PanelSetup lut = panelSetup(cube);
    EXPECT_EQ(lut.mode, QFileDialog::ExistingFile);
    EXPECT_FALSE(lut.filesAndFolders);
    EXPECT_TRUE(lut.readOnly);
    EXPECT_EQ(lut.nameFilters, QStringList{"3D LUTs (*.cube)"});
}

// Answers the next panel once it shows: `answer` gets the dialog and may
// accept it. A message box over the panel is closed a moment later, and a
// panel that stays open after the answer is cancelled, so a panel that
// refuses never holds the test.
void answerNextPanel(std::function<void(QFileDialog&)> answer) {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        QPointer<QFileDialog> dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        QTimer::singleShot(800, dialog, [dialog] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
        });
        answer(*dialog);
        if (dialog && dialog->isVisible()) dialog->reject();
    });
    poll->start();
}

// Stands by while a panel opens and closes. Should that take very long, the
// panel is taken to wait on `target` for ever: it is released (a pipe opened
// for writing and closed, a folder moved away) so that the test fails
// instead of hanging.
class HangGuard {
public:
    HangGuard(std::filesystem::path target, bool pipe) : target_(std::move(target)), pipe_(pipe) {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, std::chrono::seconds(30), [this] { return stopped_; })) return;
            fired_ = true;
            while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopped_; })) release();
        });
    }
    ~HangGuard() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    bool fired() const {
        std::lock_guard lock(mutex_);
        return fired_;
    }

private:
    void release() {
        if (pipe_) {
            const int fd = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        } else {
            std::error_code ignored;
            std::filesystem::rename(target_, target_.string() + ".released", ignored);
        }
    }
    std::filesystem::path target_;
    bool pipe_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    bool fired_ = false;
    std::thread thread_;
};

struct SettingsTrap {
    const char* name;
    bool own;  // in the program's settings folder, else among every program's
    bool lock; // QtProject.conf.lock, else QtProject.conf
    bool pipe; // a pipe, else a folder
};

void PrintTo(const SettingsTrap& trap, std::ostream* out) { *out << trap.name; }

class ToolkitSettingsTraps : public ::testing::TestWithParam<SettingsTrap> {};

// Qt's panels keep their state in a settings file of their own, read as a
// panel opens and locked as it closes. A pipe or a folder there never holds
// a panel: the program's own copy is set aside, and every program's shared
// one is neither used nor touched.
TEST_P(ToolkitSettingsTraps, NeverHoldAPanel) {
    namespace fs = std::filesystem;
    const SettingsTrap& trap = GetParam();
    const fs::path folder = trap.own ? configFolder() : fs::path(std::getenv("XDG_CONFIG_HOME"));
    fs::create_directories(folder);
    const fs::path target = folder / (trap.lock ? "QtProject.conf.lock" : "QtProject.conf");
    std::error_code ignored;
    fs::remove(target, ignored); // what the panels wrote in an earlier case
    if (trap.pipe) ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    else
        ASSERT_TRUE(fs::create_directory(target));
    const auto made = fs::symlink_status(target).type();

    PickRequest photos;
    photos.purpose = Purpose::photos;
    bool shown = false;
    {
        const HangGuard guard(target, trap.pipe);
        DialogFilePicker picker({});
        answerNextPanel([&](QFileDialog& dialog) {
            shown = true;
            dialog.reject();
        });
        EXPECT_TRUE(picker.pick(photos).empty());
        EXPECT_FALSE(guard.fired()) << "the panel waited on " << target;
    }
    EXPECT_TRUE(shown);
    if (trap.own) {
        EXPECT_EQ(fs::symlink_status(target.string() + ".damaged").type(), made)
            << "set aside whole";
    } else {
        EXPECT_EQ(fs::symlink_status(target).type(), made) << "another program's file is left as it stands";
    }
    for (const char* suffix : {"", ".damaged", ".released"}) fs::remove_all(target.string() + suffix, ignored);
}

INSTANTIATE_TEST_SUITE_P(Panels, ToolkitSettingsTraps,
                         ::testing::Values(SettingsTrap{"SharedLockFolder", false, true, false},
                                           SettingsTrap{"SharedLockPipe", false, true, true},
                                           SettingsTrap{"SharedFilePipe", false, false, true},
                                           SettingsTrap{"OwnLockFolder", true, true, false},
                                           SettingsTrap{"OwnLockPipe", true, true, true},
                                           SettingsTrap{"OwnFilePipe", true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder typed several levels deep is made and chosen, and each panel
// opens where its kind was last left, also in a later run.
TEST(FilePanels, ATypedNestedFolderIsMadeAndEachPanelReopensWhereItWasLeft) {
    const auto home = kesto::test::freshFolder("panels");
    PickRequest folder;
    folder.purpose = Purpose::exportFolder;
    folder.files = false;
    folder.folders = folder.canCreateFolders = true;
    PickRequest photos;
    photos.purpose = Purpose::photos;
    photos.folders = photos.multiple = true;
    const QString start = QString::fromStdString(home.string());
    std::filesystem::create_directories(home / "imports");

    std::vector<std::filesystem::path> chosen;
    {
        DialogFilePicker picker({});
        answerNextPanel([&](QFileDialog& dialog) {
            dialog.setDirectory(start);
            auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(name);
            name->setText("out/a/b/c");
            static_cast<QDialog&>(dialog).accept(); // as the panel's button does
        });
        chosen = picker.pick(folder);
        ASSERT_EQ(chosen.size(), 1u);
        EXPECT_EQ(chosen[0], home / "out/a/b/c");
        EXPECT_TRUE(std::filesystem::is_directory(home / "out/a/b/c"));

        answerNextPanel([&](QFileDialog& dialog) {
            dialog.setDirectory(start);
            dialog.findChild<QLineEdit*>("fileNameEdit")->setText("imports");
            static_cast<QDialog&>(dialog).accept();
        });
        EXPECT_EQ(picker.pick(photos), std::vector<std::filesystem::path>{home / "imports"});
        answerNextPanel([&](QFileDialog& dialog) {
            dialog.setDirectory(start + "/out");
            dialog.reject();
        });
        EXPECT_TRUE(picker.pick(photos).empty()) << "a cancelled panel remembers nothing";
    }
    // A later run.
    DialogFilePicker picker({});
    QString opened;
    answerNextPanel([&](QFileDialog& dialog) {
        opened = dialog.directory().absolutePath();
        dialog.reject();
    });
    picker.pick(folder);
    EXPECT_EQ(opened, start + "/out/a/b/c");
    answerNextPanel([&](QFileDialog& dialog) {
        opened = dialog.directory().absolutePath();
        dialog.reject();
    });
    picker.pick(photos);
    EXPECT_EQ(opened, start + "/imports") << "the import panel keeps its own place";
}

// Return in the import panel imports what the file name field names,
// whatever the list's selection holds: the completer's list, opened and
// closed while typing, can leave rows of the list selected (the folder
// being browsed among them), and that folder with all its subfolders was
// imported in place of the one typed.
TEST(FilePanels, ReturnImportsWhatTheFieldNames) {
    const auto home = kesto::test::freshFolder("importfield");
    for (const char* folder : {"fx", "names", "other/deep"}) std::filesystem::create_directories(home / folder);
    for (const char* file : {"fx/a.jpg", "fx/b.jpg", "names/Colour.jpg", "top.jpg"})
        std::ofstream(home / file) << "x";
    PickRequest photos;
    photos.purpose = Purpose::photos;
    photos.folders = photos.multiple = true;
    const QString start = QString::fromStdString(home.string());
    using Paths = std::vector<std::filesystem::path>;
    struct Case {
        const char* what;
        QString typed;
        std::vector<QString> leftSelected; // rows the list keeps selected
        Paths expected;
    };
    const Case cases[] = {
        {"the folder browsed left selected", start + "/fx", {start}, {home / "fx"}},
        {"another folder left selected", start + "/fx", {start + "/other", start + "/names"}, {home / "fx"}},
        {"a name in the folder browsed", "fx", {start + "/names"}, {home / "fx"}},
    };
    DialogFilePicker picker({});
    for (const Case& c : cases) {
        answerNextPanel([&](QFileDialog& dialog) {
            dialog.setDirectory(start);
            auto* list = dialog.findChild<QListView*>("listView");
            auto* files = dialog.findChild<QFileSystemModel*>();
            auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(list && files && name);
            // The rows are left selected first and the name typed after, as
            // a person does: selecting rows writes their names into the
            // field, and the folder's rows may be listed at any moment.
            for (const QString& row : c.leftSelected)
                list->selectionModel()->select(files->index(row),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
            name->setFocus();
            name->setText(c.typed);
            QTest::keyClick(name, Qt::Key_Return);
        });
        EXPECT_EQ(picker.pick(photos), c.expected) << c.what;
    }
}

} // namespace
