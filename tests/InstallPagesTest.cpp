// Tillsetup's page window: the order of the pages, cancel, a full install.
#include "RecordingBoxes.h"
#include "TestSupport.h"
#include "installationV6.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tillscribe;
namespace fs = std::filesystem;

namespace {

// Each test runs with HOME, the Wine prefix and the destination all inside a TempDir.
class InstallPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keeps the real HOME (or "/root" if it is unset) for TearDown to restore. The XDG
        // variables are cleared so that paths come from the temporary HOME.
        home_ = std::getenv("HOME") ? std::getenv("HOME") : "/root";
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("WINEPREFIX", (dir / "home/.wine").c_str(), 1);
        fs::create_directories(dir / "home/.wine/drive_c/Program Files/TILLSCRIBE");
        // An old capture file in the Wine prefix's folder. A complete install is expected to
        // rename it to OLD.txt; a cancel before the copy must leave it as it is.
        test::WriteFile(dir / "home/.wine/drive_c/Program Files/TILLSCRIBE/OLD.CAP", "old");
        fs::create_directories(dir / "dist");
        test::WriteFile(dir / "program", "#!/bin/sh\n");
        // All three members are packed from the same small script; these tests need only that the
        // members exist.
        PackArchive(dir / "dist/files.1", {{kProgramFileName, dir / "program"},
                                           {kHelpFileName, dir / "program"},
                                           {kUninstallerName, dir / "program"}});
        options.distributionFolder = dir / "dist";
        options.destination = dir / "home/dest";
    }
    void TearDown() override { ::setenv("HOME", home_.c_str(), 1); }

    test::TempDir dir;
    InstallOptions options;
    std::string home_;
};

TEST_F(InstallPagesTest, PagesInOrderWithPreviousBackToTheFirst)
{
    InstallPages pages(options);
    pages.show();
    EXPECT_EQ(pages.windowTitle(), "TILLSCRIBE INSTALL");
    EXPECT_FALSE(pages.BackBtn->isVisible());
    EXPECT_EQ(pages.size(), QSize(478, 395));
    QStringList captions;
    // Five Proceed clicks visit five pages, and the title is collected after each one.
    for (int i = 0; i < 5; ++i) {
        pages.ProceedBtn->click();
        captions << pages.windowTitle();
    }
    EXPECT_EQ(captions, (QStringList{"Welcome", "Software license agreement", "Readme information",
                                     "Setup type", "Select folder in start menu"}));
    // Four Back clicks go from the fifth page back to "Welcome". A fifth reaches the first page,
    // where Back is hidden again.
    for (int i = 0; i < 4; ++i)
        pages.BackBtn->click();
    EXPECT_EQ(pages.windowTitle(), "Welcome");
    pages.BackBtn->click();
    EXPECT_EQ(pages.windowTitle(), "TILLSCRIBE INSTALL");
    EXPECT_FALSE(pages.BackBtn->isVisible());
}

TEST_F(InstallPagesTest, LicenseHasItsFourteenLines)
{
    InstallPages pages(options);
    // Two clicks reach the license page.
    pages.ProceedBtn->click();
    pages.ProceedBtn->click();
    const QStringList lines = pages.memLicense->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 14);
    EXPECT_EQ(lines[0], "      ");
    EXPECT_EQ(lines[13], QString(27, ' ') + "https://www.example.com/");
}

TEST_F(InstallPagesTest, CancelBeforeTheCopyCopiesAndRenamesNothing)
{
    InstallPages pages(options);
    pages.ProceedBtn->click();
    pages.ProceedBtn->click();
    // Cancel is pressed on the license page, before any copy.
    pages.CancelBtn->click();
    EXPECT_EQ(pages.windowTitle(), "Setup incomplete");
    EXPECT_FALSE(fs::exists(dir / "home/dest"));
    EXPECT_TRUE(fs::exists(dir / "home/.wine/drive_c/Program Files/TILLSCRIBE/OLD.CAP"));
}

TEST_F(InstallPagesTest, NextThroughEveryPageInstalls)
{
    InstallPages pages(options);
    // Six clicks: five go through the pages, and the sixth, on "Select folder in start menu", runs
    // the install.
    for (int i = 0; i < 6; ++i)
        pages.ProceedBtn->click();
    EXPECT_EQ(pages.windowTitle(), "Setup complete");
    EXPECT_TRUE(pages.Result().complete);
    EXPECT_TRUE(fs::exists(fs::path(dir / "home/dest") / kProgramFileName));
    EXPECT_TRUE(fs::exists(dir / "home/.wine/drive_c/Program Files/TILLSCRIBE/OLD.txt"));
    // After completion, Proceed reads "Finish".
    EXPECT_EQ(pages.ProceedBtn->text(), "Finish");
}

// The window installs through the same check as Tillsetup --silent: a
// damaged files.1 over an installation ends on "Setup incomplete", which
// says why, and the installation stays as it was.
TEST_F(InstallPagesTest, DamagedArchiveEndsIncompleteAndChangesNothing)
{
    // A silent install runs first, so the damaged archive is tried over an existing installation.
    // NEW.CAP adds a file that the snapshot must keep.
    ASSERT_TRUE(Install(options).complete);
    test::WriteFile(dir / "home/.wine/drive_c/Program Files/TILLSCRIBE/NEW.CAP", "new");
    const auto before = test::Snapshot(dir / "home");
    const std::string good = test::ReadFile(dir / "dist/files.1");
    // Dropping the last 8 bytes cuts off the gzip trailer, which gives the cut-short message
    // expected below.
    test::WriteFile(dir / "dist/files.1", good.substr(0, good.size() - 8));

    InstallPages pages(options);
    for (int i = 0; i < 6; ++i)
        pages.ProceedBtn->click();
    EXPECT_EQ(pages.windowTitle(), "Setup incomplete");
    EXPECT_FALSE(pages.Result().complete);
    // The page shows the archive path, the reason, and that nothing was copied.
    EXPECT_EQ(pages.memFailures->toPlainText().toStdString(),
              dir / "dist/files.1: damaged, it is cut short (its compressed data ends too early); nothing was copied");
    EXPECT_EQ(test::Snapshot(dir / "home"), before);
}

TEST_F(InstallPagesTest, EmptyOrRelativeDestinationSaysWhyAndStaysOnSetupType)
{
    // Message boxes are recorded instead of shown; the hook is reset to nullptr at the end.
    test::RecordingBoxes boxes;
    SetMessageBoxes(&boxes);
    InstallPages pages(options);
    for (int i = 0; i < 4; ++i)
        pages.ProceedBtn->click();
    ASSERT_EQ(pages.windowTitle(), "Setup type");
    // Empty text and a relative path each give one error box and keep the page.
    for (const char *typed : {"", "VELDRAN SYSTEMS/TILLSCRIBE"}) {
        pages.edtDestination->setText(QString::fromUtf8(typed));
        pages.ProceedBtn->click();
        EXPECT_EQ(pages.windowTitle(), "Setup type") << typed;
    }
    EXPECT_EQ(boxes.all,
              (std::vector<test::Box>{{MsgKind::Error, "Please enter the destination folder."},
                                      {MsgKind::Error, "The destination folder must be a full path, beginning with \"/\"."}}));
    // Mended, the installation goes on.
    pages.edtDestination->setText(QString::fromStdString(dir / "home/dest"));
    pages.ProceedBtn->click();
    EXPECT_EQ(pages.windowTitle(), "Select folder in start menu");
    SetMessageBoxes(nullptr);
}

// The product's name over the backdrop stands out from it: light letters on
// the dark top (they were black on near black).
TEST_F(InstallPagesTest, BackdropTitleIsReadable)
{
    TfrmVSixInstall backdrop(options);
    backdrop.resize(696, 485);
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    // Scaled to the widget's size, so pixel coordinates match the label's geometry when the grab
    // has a device pixel ratio above 1.
    const QImage shown = backdrop.grab().toImage().scaled(backdrop.size());
    const QRect title = backdrop.ProductLabel->geometry();
    ASSERT_FALSE(title.isEmpty());
    // Smallest and largest gray levels over every pixel of the label's rectangle.
    int darkest = 255, lightest = 0;
    for (int y = title.top(); y <= title.bottom(); ++y)
        for (int x = title.left(); x <= title.right(); ++x) {
            darkest = std::min(darkest, qGray(shown.pixel(x, y)));
            lightest = std::max(lightest, qGray(shown.pixel(x, y)));
        }
    // The letters are the lightest pixels there, far above the backdrop.
    EXPECT_GT(lightest, 200);
    EXPECT_GT(lightest - darkest, 150);
}

// Started from a file manager, Tillsetup has no terminal for its refusal.
TEST(Tillsetup, RefusalShownInABoxUnlessSilent)
{
    test::RecordingBoxes boxes;
    SetMessageBoxes(&boxes);
    // Both calls return 2; only the call that is not silent records a box.
    EXPECT_EQ(RefuseToStart("the path of the loading program was not passed", false), 2);
    EXPECT_EQ(RefuseToStart("not shown", true), 2);
    SetMessageBoxes(nullptr);
    EXPECT_EQ(boxes.all,
              (std::vector<test::Box>{{MsgKind::Error, "the path of the loading program was not passed"}}));
}

} // namespace
