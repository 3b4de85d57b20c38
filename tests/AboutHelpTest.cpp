// The about window, the links and the help topics.
#include "Application.h"
#include "Help.h"
#include "MessageBoxes.h"
#include "ShellOpen.h"
#include "TapiDevice.h"
#include "TestSupport.h"
#include "TillscribeAboutFM.h"
#include "TillscribeGlobals.h"
#include "TillscribeMainFm.h"
#include "TillscribeDayGlanceFm.h"
#include "TillscribeReceiptsFm.h"
#include "TillscribeViewLogsFm.h"

#include <QAction>
#include <QDesktopServices>
#include <QUrl>
#include <QPointer>
#include <QScreen>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tillscribe;

namespace {

// Takes the links that the desktop would open: the desktop's own hook.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    // The targets in the order the desktop handed them over, as strings; tests compare the list
    // whole, so order and repeats both count.
    QStringList opened;
public slots:
    // A slot because setUrlHandler calls the handler by this method name, with the URL as its one
    // argument.
    void Open(const QUrl &url) { opened << url.toString(); }
};

// Each test gets a fresh main window built on a temporary capture folder and fixed settings, with
// web and mail links caught instead of opened.
class AboutHelpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registering both schemes routes every https and mailto link the code opens into
        // links.opened, so no browser or mail program starts.
        for (const char *scheme : {"https", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &links, "Open");
        // Reset on every test, because one test switches to a missing document and the application
        // object outlives each test.
        static_cast<TillscribeApplication *>(qApp)->SetHelpFile("TILLSCRIBE.hlp");
        MainWindowServices services;
        services.captureFolder = dir.Folder();
        // Reads return a fixed record and writes are dropped, so the tests touch no stored
        // settings.
        services.readSettings = [] { return MaintainSettings{"None Selected", "", false, 0, ""}; };
        services.writeSettings = [](const MaintainSettings &) {};
        services.tapiDevice = &tapi;
        // Built last, once its services are filled in; it holds a pointer to tapi, a member
        // declared earlier that outlives it.
        main = std::make_unique<TfrmTillscribeMain>(services);
    }
    void TearDown() override
    {
        // Freed before the link handlers are removed, the reverse of the order SetUp set them up
        // in.
        main.reset();
        for (const char *scheme : {"https", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        // A help window left open would carry its topic into the next test's HelpTopic check.
        if (QTextBrowser *help = HelpWindow())
            help->close();
    }
    // The topic the help window shows, or "" when none is open.
    static QString HelpTopic()
    {
        QTextBrowser *help = HelpWindow();
        // Only a visible window counts; the topic is the fragment of its source, so a source
        // ending in "#context-4" gives "context-4".
        return help && help->isVisible() ? help->source().fragment() : QString();
    }
    // Presses Enter in the about window as soon as it is up.
    void EnterWhenAboutOpens()
    {
        // Polls every 10 ms: the about window is modal, so the trigger call blocks in its own
        // event loop and only a timer queued beforehand can act inside it.
        QTimer::singleShot(10, [this] {
            if (auto *about = qobject_cast<TfrmTillscribeAbout *>(QApplication::activeModalWidget())) {
                // Read before Enter, since the window is freed once it closes.
                sawVersion = about->lblVersion->text();
                QTest::keyClick(about, Qt::Key_Return);
            } else {
                // Not up yet, so another try is queued; there is no limit, so a window that never
                // opens keeps the poll going.
                EnterWhenAboutOpens();
            }
        });
    }

    test::TempDir dir;
    TapiDevice tapi;
    LinkCatcher links;
    // A reference into links, so it shows every later open without a copy.
    const QStringList &opened = links.opened;
    QString sawVersion;
    std::unique_ptr<TfrmTillscribeMain> main;
};

TEST_F(AboutHelpTest, VersionFromTheBuildsVersionBlock)
{
    TfrmTillscribeAbout about;
    EXPECT_EQ(about.lblVersion->text(), "Version: 1.1.0.10");
    EXPECT_EQ(about.windowTitle(), "TILLSCRIBE About");
    EXPECT_EQ(about.size(), QSize(443, 354));
    EXPECT_EQ(MakerLogo().size(), QSize(300, 60));
    EXPECT_LE(MakerLogo().colorCount(), 256);
    EXPECT_EQ(ProgramPicture().size(), QSize(32, 32));
    EXPECT_EQ(ProgramPicture().depth(), 24);
}

TEST_F(AboutHelpTest, EachLinkHandsItsTargetOnceAndTheWindowStays)
{
    TfrmTillscribeAbout about;
    about.show();
    // Clicked in this order, which the expected list below must keep.
    for (QLabel *link : {static_cast<QLabel *>(about.lblWebSite), static_cast<QLabel *>(about.lblSalesAddress),
                         static_cast<QLabel *>(about.lblSupportAddress)})
        QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(opened, (QStringList{"https://www.example.com/", "mailto:sales@example.com",
                                   "mailto:support@example.com"}));
    // Opening a link must leave the about window showing.
    EXPECT_TRUE(about.isVisible());
    EXPECT_EQ(about.lblWebSite->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(about.lblSupportAddress->toolTip(), "Click to email support");
}

TEST_F(AboutHelpTest, LongTargetsAreHandedOverWhole)
{
    // Over 300 characters long, to check that ShellOpen hands the target over without cutting it
    // short.
    const QString target = "https://www.example.com/" + QString(300, 'a') + "/";
    ShellOpen(target);
    EXPECT_EQ(opened, QStringList{target});
}

TEST_F(AboutHelpTest, HelpMenusOpenTheirTopics)
{
    main->mnuHelpContents->trigger();
    EXPECT_EQ(HelpTopic(), "context-4");
    TfrmTillscribeViewLogs viewer;
    viewer.Contents1->trigger();
    EXPECT_EQ(HelpTopic(), "context-5");
    auto *receipts = new TfrmTillscribeReceipts(&viewer, {});
    receipts->btnHelp->click();
    EXPECT_EQ(HelpTopic(), "context-6");
    auto *day = new TfrmTillscribeDayGlance(&viewer, {}, QDate(2025, 12, 5));
    day->btnHelp->click();
    EXPECT_EQ(HelpTopic(), "context-7");
}

TEST_F(AboutHelpTest, AboutFromBothMenusClosesWithEnter)
{
    // Queued before trigger, which does not return until Enter has closed the window.
    EnterWhenAboutOpens();
    main->About1->trigger(); // returns once Enter has closed it
    EXPECT_EQ(sawVersion, "Version: 1.1.0.10");
    // A null result shows no about window stays a child of the main window after it closes.
    EXPECT_EQ(main->findChild<TfrmTillscribeAbout *>(), nullptr) << "freed when it closed";

    sawVersion.clear();
    TfrmTillscribeViewLogs viewer;
    EnterWhenAboutOpens();
    viewer.About1->trigger();
    EXPECT_EQ(sawVersion, "Version: 1.1.0.10");
    EXPECT_EQ(viewer.findChild<TfrmTillscribeAbout *>(), nullptr);
}

TEST_F(AboutHelpTest, MissingHelpDocumentIsSaidInTheHelpWindow)
{
    // Guards the premise: if such a file existed, the test would check nothing.
    ASSERT_TRUE(HelpDocumentPath("NO-SUCH-HELP.hlp").isEmpty());
    static_cast<TillscribeApplication *>(qApp)->SetHelpFile("NO-SUCH-HELP.hlp");
    ShowHelp(4);
    QTextBrowser *window = nullptr;
    // Takes the last top-level text browser in the list.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *browser = qobject_cast<QTextBrowser *>(w))
            window = browser;
    ASSERT_NE(window, nullptr);
    // The message names the .html document, so the .hlp name is turned into an .html one before
    // the lookup; the text is printed on failure.
    EXPECT_TRUE(window->toPlainText().contains("NO-SUCH-HELP.html was not found")) << window->toPlainText().toStdString();
    window->close();
}

// The help window opens wholly on the screen, frame and all, smaller where
// the screen is small (it opened 640x560 at y=479 on a 1024-pixel screen).
TEST_F(AboutHelpTest, HelpWindowOpensWhollyOnTheScreen)
{
    // Each case pairs a screen's free area with the inner size expected; an 800x480 area leaves
    // room for only 440 high, and 600x400 for 584x360, because the frame must fit too.
    const struct {
        const char *name;
        QRect available;
        QSize size;
    } screens[] = {
        {"1280x1024", QRect(0, 0, 1280, 1024), QSize(640, 560)},
        {"panel on top", QRect(0, 27, 1024, 741), QSize(640, 560)},
        {"small", QRect(0, 0, 800, 480), QSize(640, 440)},
        {"tiny", QRect(0, 0, 600, 400), QSize(584, 360)},
        {"second screen", QRect(1920, 0, 1366, 768), QSize(640, 560)},
    };
    for (const auto &s : screens) {
        // Worked out without a window, from the free area and the usual frame size alone.
        const QRect inside = HelpWindowGeometry(s.available, kUsualFrame);
        EXPECT_EQ(inside.size(), s.size) << s.name;
        // With the frame added back it must still lie inside the free area, also for the screen
        // offset to x=1920.
        EXPECT_TRUE(s.available.contains(inside.marginsAdded(kUsualFrame))) << s.name;
    }

    // The real window, with the real document, on this screen.
    static_cast<TillscribeApplication *>(qApp)->SetHelpFile("TILLSCRIBE.hlp");
    ShowHelp(5);
    // QPointer turns null if the window is deleted, so the later checks never touch a freed
    // widget.
    QPointer<QTextBrowser> window = HelpWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->isVisible());
    const QRect available = window->screen()->availableGeometry();
    // The frame geometry is checked, since a window whose inside fits can still put its title bar
    // off screen; y and height are printed on failure.
    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << window->frameGeometry().y() << "+" << window->frameGeometry().height();
    // What the document now tells.
    const QString text = window->toPlainText();
    // Phrases the document must contain, checking that the help text covers these features.
    for (const char *says : {"Search All Files", "Ctrl+Shift+F", "A full disk", "A pulled USB adapter",
                             "Find Next (F3) goes on to the next hit"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(says))) << says;
    window->close();
}

} // namespace

#include "AboutHelpTest.moc"
