// The viewer's windows as a user meets them: the viewer opened modally from
// the capture station, the real report preview and help window over it, and
// keys and clicks delivered through the window system, which is where a
// modal window blocks input.
#include "Application.h"
#include "Help.h"
#include "MessageBoxes.h"
#include "QtTestSupport.h"
#include "RecordingBoxes.h"
#include "TapiDevice.h"
#include "TestSupport.h"
#include "TillscribeGlobals.h"
#include "TillscribeMainFm.h"
#include "TillscribeSearchResultsFm.h"
#include "TillscribeViewLogsFm.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tillscribe;
using test::ClickIn;
using test::PressIn;
using test::RunWhen;

namespace {

const QString kMustClose = QStringLiteral("Must close Print Preview First");

class ViewerWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMessageBoxes(&boxes);
        MainWindowServices services;
        services.captureFolder = dir.Folder();
        services.readSettings = [] { return MaintainSettings{"None Selected", "", false, 0, ""}; };
        services.writeSettings = [](const MaintainSettings &) {};
        services.tapiDevice = &tapi;
        main = std::make_unique<TfrmTillscribeMain>(services);
        main->show();
    }
    void TearDown() override
    {
        main.reset();
        SetMessageBoxes(nullptr);
    }

    test::TempDir dir;
    test::RecordingBoxes boxes;
    TapiDevice tapi;
    std::unique_ptr<TfrmTillscribeMain> main;
};

QToolButton *ToolButton(QWidget *window, const QString &text)
{
    for (QToolButton *button : window->findChildren<QToolButton *>())
        if (button->defaultAction() && button->defaultAction()->text() == text)
            return button;
    return nullptr;
}

// The offscreen platform leaves no window active when a modal dialog closes.
void Activate(QWidget *window)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

TEST_F(ViewerWindowsTest, PreviewAndHelpWorkOverTheModalViewer)
{
    const std::string journal = dir / "journal.txt";
    test::WriteFile(journal, "TOTAL 1.00\r\nCASH\r\nsubtotal 2.00\r\n");
    static_cast<TillscribeApplication *>(qApp)->SetHelpFile("TILLSCRIBE.hlp");
    ASSERT_FALSE(HelpDocumentPath("TILLSCRIBE.hlp").isEmpty()) << "the help document beside the tests";

    TfrmTillscribeViewLogs *viewer = nullptr;
    TfrmTillscribeSearchResults *results = nullptr;
    QPointer<QPrintPreviewDialog> preview;
    bool previewChecked = false, helpChecked = false, resultsClosed = false;

    // Inside the running preview: every window still takes input.
    const auto insidePreview = [&] {
        auto *page = preview->findChild<QPrintPreviewWidget *>();
        QToolButton *zoomIn = ToolButton(preview, QStringLiteral("Zoom in"));
        ASSERT_TRUE(page && zoomIn);
        const qreal zoom = page->zoomFactor();
        ClickIn(zoomIn);
        EXPECT_GT(page->zoomFactor(), zoom) << "the preview takes no clicks";

        // Escape in the results window, and closing the viewer: both refused
        // while the preview runs; Escape never closes the viewer.
        PressIn(results, Qt::Key_Escape);
        EXPECT_TRUE(results->isVisible());
        PressIn(viewer, Qt::Key_Escape);
        EXPECT_TRUE(viewer->isVisible());
        EXPECT_FALSE(viewer->close());
        EXPECT_EQ(boxes.shown, (QStringList{kMustClose, kMustClose}));

        // Help > Help Contents clicked in the viewer's menu: the help window
        // opens at the viewer's topic, scrolls and closes with its keys.
        auto *bar = viewer->findChild<QMenuBar *>();
        ASSERT_NE(bar, nullptr);
        QTest::mouseClick(viewer->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          bar->mapTo(viewer, bar->actionGeometry(bar->actions().at(2)).center()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          menu->actionGeometry(viewer->Contents1).center());
        QPointer<QTextBrowser> help = HelpWindow();
        ASSERT_TRUE(help && help->isVisible());
        EXPECT_EQ(help->source().fragment(), "context-5");
        EXPECT_GT(help->verticalScrollBar()->value(), 0);
        PressIn(help, Qt::Key_Home);
        EXPECT_EQ(help->verticalScrollBar()->value(), 0) << "the help window takes no keys";
        PressIn(help, Qt::Key_Escape);
        EXPECT_FALSE(help && help->isVisible());
        helpChecked = true;

        PressIn(preview, Qt::Key_Escape); // Print Preview returns
        previewChecked = true;
    };

    const auto openViewer = [this] { return main->findChild<TfrmTillscribeViewLogs *>(); };
    RunWhen("the viewer", [&] { return openViewer() && openViewer()->isVisible(); }, [&] {
        viewer = openViewer();
        RunWhen("the open dialog", [] { return qobject_cast<QFileDialog *>(QApplication::activeModalWidget()); },
                [&] {
                    auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                    dialog->selectFile(QString::fromStdString(journal));
                    static_cast<QDialog *>(dialog)->accept(); // as its Open button does
                });
        PressIn(viewer, Qt::Key_O, Qt::ControlModifier);
        ASSERT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - journal.txt");
        Activate(viewer); // as the window manager does when the dialog goes
        QTest::keyClicks(viewer->edtSearch, "total");
        ClickIn(viewer->btnFindAll);
        const auto windows = viewer->findChildren<TfrmTillscribeSearchResults *>();
        ASSERT_EQ(windows.size(), 1);
        results = windows.first();

        RunWhen("the preview",
                [&] {
                    preview = results->findChild<QPrintPreviewDialog *>();
                    return preview && preview->isVisible();
                },
                insidePreview);
        ClickIn(results->btnPrint); // returns once the preview has closed
        EXPECT_FALSE(results->FPreviewOpen);
        EXPECT_FALSE(preview);

        // Without a preview, Escape closes the results window.
        QPointer<TfrmTillscribeSearchResults> alive(results);
        PressIn(results, Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        resultsClosed = !alive;
        // The capture station's window stays blocked: no second viewer.
        ClickIn(main->btnView);
        EXPECT_EQ(main->findChildren<TfrmTillscribeViewLogs *>().size(), 1);
        ClickIn(viewer->btnClose);
    });
    main->btnView->click(); // returns when the viewer has closed

    EXPECT_TRUE(previewChecked);
    EXPECT_TRUE(helpChecked);
    EXPECT_TRUE(resultsClosed);
    EXPECT_EQ(openViewer(), nullptr);
    EXPECT_EQ(boxes.shown, (QStringList{kMustClose, kMustClose}));
}

} // namespace
